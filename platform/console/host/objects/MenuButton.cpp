/*
 * Keeps the entries of a view's menu button by command id. AddButton appends an entry, or replaces
 * the texts of an entry whose id is already there, keeping its place and flags. SetButtonState
 * sets the enabled or hidden flag of an entry. Both run inside Serve; the only host lines printed
 * are for a newly added entry and for a flag that actually changed.
 */
#include "platform/console/host/objects/MenuButton.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

HRESULT TMenuButton::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IMenuButton*>(this), iid, out);
}

HRESULT TMenuButton::AddButton(int commandId, LPOLESTR text, LPOLESTR tooltip) {
    return Serve("IMenuButton.AddButton", [&](std::string& args) {
        TBarButton added;
        added.command = commandId;
        // A null text or tooltip stays empty and prints as an empty quoted word.
        if (text)
            added.text = text;
        if (tooltip)
            added.tooltip = tooltip;
        args = std::to_string(commandId) + " " + Quote(Utf16ToUtf8(added.text.c_str())) + " " +
               Quote(Utf16ToUtf8(added.tooltip.c_str()));
        // A re-added id is traced but prints no button line.
        if (TBarButton* existing = FindButton(commandId)) {
            // The same command added again replaces its texts.
            existing->text = added.text;
            existing->tooltip = added.tooltip;
            return S_OK;
        }
        FButtons.push_back(added);
        FHost->Line(ViewName(FViewNumber) + " " + Name() + " button " + args);
        return S_OK;
    });
}

HRESULT TMenuButton::SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) {
    return Serve("IMenuButton.SetButtonState", [&](std::string& args) {
        args = std::to_string(commandId) + " state=" + std::to_string(state) +
               " on=" + std::to_string(on);
        TBarButton* button = FindButton(commandId);
        // Only ENABLED and HIDDEN apply to a menu-button entry; any other state, like an unknown
        // id, gives E_INVALIDARG.
        if (button == nullptr || (state != ENABLED && state != HIDDEN))
            return E_INVALIDARG;
        bool& flag = state == ENABLED ? button->enabled : button->hidden;
        // on counts as true when it is non-zero, so 2 sets the flag too. Setting a flag to the
        // value it already has returns S_OK and prints nothing.
        if (flag != (on != 0)) {
            flag = on != 0;
            FHost->Line(ViewName(FViewNumber) + " " + Name() + " button " +
                        std::to_string(commandId) + " enabled=" + std::to_string(button->enabled) +
                        " hidden=" + std::to_string(button->hidden));
        }
        return S_OK;
    });
}

} // namespace pw::host
