/*
 * Keeps a view's toolbar: images by index and an ordered list of buttons. AddBitmap cuts cells out
 * of a bitmap through CopyStrip and appends the first count of them after the highest index held.
 * InsertButton places a button at a position in the list. SetButtonState sets or clears one state
 * bit of the button found by command id. Each call runs inside Serve, and each change prints a
 * line for the view.
 */
#include "platform/console/host/objects/Toolbar.h"

#include "platform/console/runtime/Runtime.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

HRESULT TToolbar::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IToolbar*>(this), iid, out);
}

HRESULT TToolbar::AddBitmap(int count, HBITMAP bitmap, int cx, int cy, COLORREF mask) {
    return Serve("IToolbar.AddBitmap", [&](std::string& args) {
        args = std::to_string(count) + " " + std::to_string(cx) + "x" + std::to_string(cy) +
               " mask=" + Hex32(mask);
        if (count <= 0 || cx <= 0 || cy <= 0)
            return E_INVALIDARG;
        // New images continue after the highest index held: with images 0 to 3, they start at 4.
        // An empty toolbar starts at 0.
        int start = FImages.empty() ? 0 : FImages.rbegin()->first + 1;
        std::map<int, TImage> images;
        int cells = 0;
        // The strip must hold at least count cells, and cells past count are dropped. The cells go
        // to a local map first, so a refused strip leaves FImages unchanged.
        if (!CopyStrip(bitmap, start, cx, cy, mask, images, &cells) || cells < count)
            return E_INVALIDARG;
        for (int i = 0; i < count; ++i)
            FImages[start + i] = std::move(images[start + i]);
        FHost->Line(ViewName(FViewNumber) + " " + Name() + " bitmap " + args);
        return S_OK;
    });
}

HRESULT TToolbar::InsertButton(int index, MMCBUTTON* button) {
    return Serve("IToolbar.InsertButton", [&](std::string& args) {
        if (button == nullptr)
            return E_POINTER;
        TBarButton added;
        added.bitmap = button->nBitmap;
        added.command = button->idCommand;
        added.state = button->fsState;
        added.type = button->fsType;
        if (button->lpButtonText)
            added.text = button->lpButtonText;
        if (button->lpTooltipText)
            added.tooltip = button->lpTooltipText;
        args = std::to_string(index) + " id=" + std::to_string(added.command) +
               " image=" + std::to_string(added.bitmap) + " state=" + Hex32(added.state) + " " +
               Quote(Utf16ToUtf8(added.text.c_str())) + " " +
               Quote(Utf16ToUtf8(added.tooltip.c_str()));
        // The arguments are traced before this check. An index equal to the size appends; a
        // negative index or one past the end is refused.
        if (index < 0 || static_cast<size_t>(index) > FButtons.size())
            return E_INVALIDARG;
        FButtons.insert(FButtons.begin() + index, added);
        FHost->Line(ViewName(FViewNumber) + " " + Name() + " button " + args);
        return S_OK;
    });
}

HRESULT TToolbar::SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) {
    return Serve("IToolbar.SetButtonState", [&](std::string& args) {
        args = std::to_string(commandId) + " state=" + std::to_string(state) +
               " on=" + std::to_string(on);
        TBarButton* button = FindButton(commandId);
        if (button == nullptr)
            return E_INVALIDARG;
        // Each button state maps to one toolbar state bit; any other state maps to 0 and is
        // refused.
        BYTE bit = state == ENABLED         ? TBSTATE_ENABLED
                   : state == HIDDEN        ? TBSTATE_HIDDEN
                   : state == INDETERMINATE ? TBSTATE_INDETERMINATE
                                            : 0;
        if (bit == 0)
            return E_INVALIDARG;
        BYTE before = button->state;
        // Only that bit is set or cleared. A checked button stays checked when HIDDEN is set. A
        // change that leaves the state as it was prints nothing.
        button->state = on ? (button->state | bit) : (button->state & ~bit);
        if (before != button->state)
            FHost->Line(ViewName(FViewNumber) + " " + Name() + " button " +
                        std::to_string(commandId) + " state=" + Hex32(button->state));
        return S_OK;
    });
}

} // namespace pw::host
