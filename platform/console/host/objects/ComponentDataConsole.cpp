/*
 * Implements the console interfaces handed to a snap-in's component data: IConsole2 and the
 * scope-item namespace. Each method runs its body inside Serve under an "Interface.Method" name.
 * Each body writes a text summary of its arguments into args and then forwards to the scope-item
 * store (FScope) or the view panes (FViews). The result-pane calls (result image list, console
 * verb, header) return E_UNEXPECTED, because component data owns no result pane. ScopeItemArgs
 * renders a SCOPEDATAITEM as text for these summaries.
 */
#include "platform/console/host/objects/ComponentDataConsole.h"

#include "platform/console/host/objects/ImageList.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace {

// Lists only the fields whose mask bit is set, in a fixed order. For example, with
// SDI_STR|SDI_IMAGE, name "Root" and nImage 3, the result is "mask=…" followed by " str=" with the
// quoted UTF-8 name and " image=3".
std::string ScopeItemArgs(const SCOPEDATAITEM& item, IObjectHost& host) {
    std::string args = "mask=" + Hex32(item.mask);
    // MMC_CALLBACK is a sentinel pointer, not text, so it is shown as "callback" instead of being
    // converted.
    if (item.mask & SDI_STR)
        args += item.displayname == MMC_CALLBACK ? " str=callback"
                                                 : " str=" + Quote(Utf16ToUtf8(item.displayname));
    if (item.mask & SDI_IMAGE)
        args += " image=" + std::to_string(item.nImage);
    if (item.mask & SDI_OPENIMAGE)
        args += " open=" + std::to_string(item.nOpenImage);
    if (item.mask & SDI_CHILDREN)
        args += " children=" + std::to_string(item.cChildren);
    // lParam is turned into text by the host, not printed as a raw number.
    if (item.mask & SDI_PARAM)
        args += " param=" + host.ParamText(item.lParam);
    return args;
}

} // namespace

// The out pointer is cleared first, so every failure leaves it null. IUnknown, IConsole and
// IConsole2 all return the same IConsole2 base, which keeps the IUnknown identity stable.
HRESULT TComponentDataConsole::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IConsole) || Is(iid, IID_IConsole2))
        return Give(static_cast<IConsole2*>(this), out);
    if (Is(iid, IID_IConsoleNameSpace2))
        return Give(static_cast<IConsoleNameSpace2*>(this), out);
    return E_NOINTERFACE;
}

HRESULT TComponentDataConsole::QueryScopeImageList(IImageList** out) {
    return Serve("IConsole.QueryScopeImageList", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        // The namespace's own image list is handed out as the scope image list.
        return Give(FScope->ScopeImages(), reinterpret_cast<void**>(out));
    });
}

HRESULT TComponentDataConsole::QueryResultImageList(IImageList** out) {
    // The component data has no result pane of its own; views have theirs.
    return Serve("IConsole.QueryResultImageList", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return E_UNEXPECTED;
    });
}

// There is no per-selection verb set at this level. The output is cleared and the call is refused.
HRESULT TComponentDataConsole::QueryConsoleVerb(IConsoleVerb** out) {
    return Serve("IConsole.QueryConsoleVerb", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return E_UNEXPECTED;
    });
}

// The header pointer is ignored. Headers belong to a view's component console.
HRESULT TComponentDataConsole::SetHeader(IHeaderCtrl*) {
    return Serve("IConsole.SetHeader", [&](std::string&) { return E_UNEXPECTED; });
}

HRESULT TComponentDataConsole::UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) {
    return Serve("IConsole.UpdateAllViews", [&](std::string& args) {
        args = "data=" + FHost->ParamText(data) + " hint=" + FHost->ParamText(hint);
        return FViews->UpdateAllViews(dataObject, data, hint);
    });
}

HRESULT TComponentDataConsole::SelectScopeItem(HSCOPEITEM item) {
    return Serve("IConsole.SelectScopeItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        // Component data is not tied to a view, so the selection goes to whichever view is active
        // at call time. It is passed to the view panes' queue instead of being applied here.
        return FViews->QueueSelectScopeItem(FViews->ActiveView(), item, true);
    });
}

HRESULT TComponentDataConsole::GetMainWindow(HWND* window) {
    return Serve("IConsole.GetMainWindow", [&](std::string&) {
        // Both failure and success paths are inside Serve, so a null output pointer is also
        // recorded under this call's name.
        if (window == nullptr)
            return E_POINTER;
        *window = MainWindow();
        return S_OK;
    });
}

HRESULT TComponentDataConsole::InsertItem(SCOPEDATAITEM* item) {
    return Serve("IConsoleNameSpace2.InsertItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        // The summary is built before the insert, so a failed insert still has its arguments
        // recorded.
        args = ScopeItemArgs(*item, *FHost) + " relative=#" + std::to_string(item->relativeID);
        HRESULT hr = FScope->NsInsert(item);
        // NsInsert writes the new handle into item->ID. It is appended only on success.
        if (hr == S_OK)
            args += " -> #" + std::to_string(item->ID);
        return hr;
    });
}

HRESULT TComponentDataConsole::SetItem(SCOPEDATAITEM* item) {
    return Serve("IConsoleNameSpace2.SetItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        args = "#" + std::to_string(item->ID) + " " + ScopeItemArgs(*item, *FHost);
        return FScope->NsSet(*item);
    });
}

HRESULT TComponentDataConsole::DeleteItem(HSCOPEITEM item, LONG deleteThis) {
    return Serve("IConsoleNameSpace2.DeleteItem", [&](std::string& args) {
        args = "#" + std::to_string(item) + " this=" + std::to_string(deleteThis);
        // Nonzero deleteThis removes the item as well as its children. Zero removes only the
        // children.
        return FScope->NsDelete(item, deleteThis != 0);
    });
}

HRESULT TComponentDataConsole::GetChildItem(HSCOPEITEM item, HSCOPEITEM* child,
                                            MMC_COOKIE* cookie) {
    return Serve("IConsoleNameSpace2.GetChildItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        // The child and cookie output pointers are passed through as received.
        return FScope->NsChild(item, child, cookie);
    });
}

HRESULT TComponentDataConsole::GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) {
    return Serve("IConsoleNameSpace2.GetNextItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        return FScope->NsNext(item, next, cookie);
    });
}

} // namespace pw::host
