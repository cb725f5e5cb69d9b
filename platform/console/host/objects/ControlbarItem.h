// A control on a view's control bar, a toolbar or a menu button: its buttons, its images
// (toolbars), whether it is attached and the snap-in's object that owns it.
#pragma once

#include "platform/console/host/objects/HostObject.h"
#include "platform/console/host/objects/ImageList.h"

#include <map>
#include <string>
#include <vector>

namespace pw::host {

struct TBarButton {
    int bitmap = 0;
    int command = 0;
    com::BYTE state = 0;
    com::BYTE type = 0;
    std::u16string text, tooltip;
    bool enabled = true, hidden = false; // menu buttons
};

// A toolbar or menu button on a view's control bar.
class TControlbarItem : public THostObject {
public:
    TControlbarItem(IObjectHost* host, int viewNumber, mmc::MMC_CONTROL_TYPE type, int number,
                    mmc::IExtendControlbar* owner)
        : THostObject(host), FViewNumber(viewNumber), FType(type), FNumber(number), FOwner(owner) {}

    mmc::MMC_CONTROL_TYPE Type() const { return FType; }
    int Number() const { return FNumber; }
    bool Attached() const { return FAttached; }
    void SetAttached(bool attached) { FAttached = attached; }
    mmc::IExtendControlbar* Owner() const { return FOwner.Get(); }
    void ReleaseOwner() { FOwner = nullptr; }
    std::vector<TBarButton>& Buttons() { return FButtons; }
    std::map<int, TImage>& Images() { return FImages; }
    virtual com::IUnknown* Unknown() = 0;
    std::string Name() const;

protected:
    TBarButton* FindButton(int commandId);

    int FViewNumber;
    mmc::MMC_CONTROL_TYPE FType;
    int FNumber;
    com::ComPtr<mmc::IExtendControlbar> FOwner;
    bool FAttached = false;
    std::vector<TBarButton> FButtons;
    std::map<int, TImage> FImages;
};

} // namespace pw::host
