// A modal form offered to a host that draws forms itself (rt::IModalForm): described as
// JSON and performed one command line of the modal driver's language at a time, all in
// the code of the module that shows the form.
#pragma once

#include "platform/console/runtime/HostUi.h"
#include "platform/console/ui/Forms.h"

namespace pw::vcl {

class TModalFormSession final : public rt::IModalForm {
public:
    explicit TModalFormSession(TForm& form) : FForm(form) {}

    std::string Description() override;
    std::string Execute(std::string_view command) override;
    int ControlCount() override;
    std::string CommandName(int control) override;
    std::optional<std::string> Picture(int control) override;
    bool HasResult() override { return FForm.ModalResult != 0; }
    void Cancel() override;

private:
    TForm& FForm;
};

} // namespace pw::vcl
