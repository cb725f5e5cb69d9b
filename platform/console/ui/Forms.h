// Forms: a caption, a frame around the client area, a modal result, and a modal run that
// the modal driver (ModalDriver.h) performs for the person who answers it.
#pragma once

#include "platform/console/ui/Controls.h"

#include <string>
#include <string_view>

namespace pw::vcl {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum class TPosition { poDesigned, poScreenCenter };

// The frame of each border style: how much wider and higher the form is than its client
// area (bsDialog: 3 px each side, 22 px caption and 3 px bottom edge).
struct TFrameSize {
    int width, height;
};
TFrameSize FrameSize(TFormBorderStyle style);

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string_view caption) { FCaption = std::string(caption); }
    std::string CaptionText() const override { return FCaption; }

    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    TPosition Position = TPosition::poDesigned;

    int ClientWidth() const override { return Width() - FrameSize(BorderStyle).width; }
    int ClientHeight() const override { return Height() - FrameSize(BorderStyle).height; }
    // Sizes the form so that its client area has this size.
    void SetClientWidth(int width) { SetWidth(width + FrameSize(BorderStyle).width); }
    void SetClientHeight(int height) { SetHeight(height + FrameSize(BorderStyle).height); }

    int ModalResult = 0;
    // ModalResult := 0; every window of the form is made; OnActivate; the modal driver runs
    // the form until ModalResult is not 0; that result.
    int ShowModal();
    // The close box: ModalResult := mrCancel.
    void Close();

    TNotifyEvent OnActivate;

private:
    std::string FCaption;
};

} // namespace pw::vcl
