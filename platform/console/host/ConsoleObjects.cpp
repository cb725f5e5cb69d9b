/*
 * Implements the console-side COM objects a snap-in talks to: the scope and view consoles, verbs,
 * image lists, the control bar with its toolbars and menu buttons, the context-menu and
 * property-sheet callbacks, a composite data object for multi-select, and the node manager with
 * its factory. Most interface methods run their body through THostObject::Serve, which checks for
 * an injected result, lets the body fill an argument string, traces the call with its result, and
 * turns any exception into E_UNEXPECTED. The objects keep no namespace of their own. They forward
 * to the host's interfaces (IObjectHost for lines and tracing, IScopeItems for the namespace,
 * IViewPanes for views, IPropertyChanges for node notifications) and to the TView found by view
 * number. Every fact the console would show is written with FHost->Line.
 */
#include "platform/console/host/ConsoleObjects.h"

#include "platform/console/host/HostText.h"
#include "platform/console/runtime/Runtime.h"

namespace pw::host {

namespace rt = pw::rt;

// Registers with the host only when there is a host and the object is tracked. The destructor
// tests the same two conditions, so each Track is matched by exactly one Untrack.
THostObject::THostObject(IObjectHost* host, bool tracked) : FHost(host), FTracked(tracked) {
    if (FHost && FTracked)
        FHost->Track(this);
}

THostObject::~THostObject() {
    if (FHost && FTracked)
        FHost->Untrack(this);
}

// When the count reaches zero the object deletes itself, which also runs the Untrack in the
// destructor. A returned 0 means the caller must not touch the object again. For example, a count
// of 1 returns 0 and frees it.
ULONG THostObject::DoRelease() {
    ULONG left = --FRefs;
    if (left == 0)
        delete this;
    return left;
}

// The order matters. With no host, E_UNEXPECTED is returned untraced. An injected result is
// checked before the body, so the body never runs and the trace reads "injected". The body is
// traced only after it returns, so args can carry outputs such as "-> #5". Every exception ends as
// E_UNEXPECTED, so nothing raised crosses back into the snap-in.
template <class Body>
HRESULT THostObject::Serve(const char* name, Body&& body) {
    if (FHost == nullptr)
        return E_UNEXPECTED;
    try {
        if (std::optional<HRESULT> injected = FHost->Injected(name)) {
            FHost->Trace(name, "injected", *injected);
            return *injected;
        }
        std::string args;
        HRESULT hr = body(args);
        FHost->Trace(name, args, hr);
        return hr;
    } catch (const std::exception& e) {
        // Writing the error line can itself throw. The inner guard swallows that so the call still
        // returns E_UNEXPECTED.
        try {
            FHost->Line(std::string("error ") + Quote(std::string(name) + ": " + e.what()));
        } catch (...) {
        }
        return E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

namespace {

// Adds a reference before handing the pointer out, so the receiver owns one reference and must
// release it. The result is always S_OK.
template <class T>
HRESULT Give(T* object, void** out) {
    object->AddRef();
    *out = object;
    return S_OK;
}

bool Is(REFIID iid, const IID& wanted) {
    return iid == wanted;
}

// Renders only the fields whose mask bit is set. For example, a mask with SDI_STR and SDI_IMAGE
// yields "mask=… str="Name" image=3". The text is compared against the MMC_CALLBACK sentinel
// before any conversion, because the sentinel is not a real string.
std::string ScopeItemArgs(const SCOPEDATAITEM& item, IObjectHost& host) {
    std::string args = "mask=" + Hex32(item.mask);
    if (item.mask & SDI_STR)
        args += item.displayname == MMC_CALLBACK ? " str=callback"
                                                 : " str=" + Quote(Utf16ToUtf8(item.displayname));
    if (item.mask & SDI_IMAGE)
        args += " image=" + std::to_string(item.nImage);
    if (item.mask & SDI_OPENIMAGE)
        args += " open=" + std::to_string(item.nOpenImage);
    if (item.mask & SDI_CHILDREN)
        args += " children=" + std::to_string(item.cChildren);
    if (item.mask & SDI_PARAM)
        args += " param=" + host.ParamText(item.lParam);
    return args;
}

// The column is printed only together with the text, because the RDI_STR branch emits both in one
// step.
std::string ResultItemArgs(const RESULTDATAITEM& item, IObjectHost& host) {
    std::string args = "mask=" + Hex32(item.mask) + " id=" + std::to_string(item.itemID);
    if (item.mask & RDI_STR)
        args +=
            " col=" + std::to_string(item.nCol) +
            (item.str == MMC_CALLBACK ? " str=callback" : " str=" + Quote(Utf16ToUtf8(item.str)));
    if (item.mask & RDI_IMAGE)
        args += " image=" + std::to_string(item.nImage);
    if (item.mask & RDI_STATE)
        args += " state=" + std::to_string(item.nState);
    if (item.mask & RDI_PARAM)
        args += " param=" + host.ParamText(item.lParam);
    if (item.mask & RDI_INDEX)
        args += " index=" + std::to_string(item.nIndex);
    return args;
}

HWND MainWindow() {
    // One window stands for the console's frame; nothing draws into it.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10));
}

} // namespace

// TScopeConsole

HRESULT TScopeConsole::QueryInterface(REFIID iid, void** out) {
    // The out pointer is cleared before matching, so every failure leaves it null. IUnknown,
    // IConsole and IConsole2 all hand out the same IConsole2 pointer, which keeps one identity.
    // The scope console also answers IConsoleNameSpace2, but not IResultData or IHeaderCtrl.
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IConsole) || Is(iid, IID_IConsole2))
        return Give(static_cast<IConsole2*>(this), out);
    if (Is(iid, IID_IConsoleNameSpace2))
        return Give(static_cast<IConsoleNameSpace2*>(this), out);
    return E_NOINTERFACE;
}

// Hands the snap-in the model's scope image list with a reference of its own added by Give.
HRESULT TScopeConsole::QueryScopeImageList(IImageList** out) {
    return Serve("IConsole.QueryScopeImageList", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        return Give(FScope->ScopeImages(), reinterpret_cast<void**>(out));
    });
}

HRESULT TScopeConsole::QueryResultImageList(IImageList** out) {
    // The component data has no result pane of its own; views have theirs.
    return Serve("IConsole.QueryResultImageList", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return E_UNEXPECTED;
    });
}

// The component data's console has no verbs. The out pointer is cleared and E_UNEXPECTED returned,
// as for the result image list.
HRESULT TScopeConsole::QueryConsoleVerb(IConsoleVerb** out) {
    return Serve("IConsole.QueryConsoleVerb", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return E_UNEXPECTED;
    });
}

// The scope console takes no header, so every call fails whatever the argument.
HRESULT TScopeConsole::SetHeader(IHeaderCtrl*) {
    return Serve("IConsole.SetHeader", [&](std::string&) { return E_UNEXPECTED; });
}

// Both consoles forward UpdateAllViews to the same IViewPanes. The update therefore reaches all
// views whichever console the snap-in called. The data and hint go through ParamText only for the
// trace.
HRESULT TScopeConsole::UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) {
    return Serve("IConsole.UpdateAllViews", [&](std::string& args) {
        args = "data=" + FHost->ParamText(data) + " hint=" + FHost->ParamText(hint);
        return FViews->UpdateAllViews(dataObject, data, hint);
    });
}

// With no view of its own, the scope console targets whichever view is active at the time of the
// call. The model queues the selection rather than running it here.
HRESULT TScopeConsole::SelectScopeItem(HSCOPEITEM item) {
    return Serve("IConsole.SelectScopeItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        return FViews->QueueSelectScopeItem(FViews->ActiveView(), item);
    });
}

HRESULT TScopeConsole::GetMainWindow(HWND* window) {
    return Serve("IConsole.GetMainWindow", [&](std::string&) {
        if (window == nullptr)
            return E_POINTER;
        *window = MainWindow();
        return S_OK;
    });
}

// The args are built before NsInsert so the request is traced as given. The new handle is read
// back from item->ID and appended only on S_OK.
HRESULT TScopeConsole::InsertItem(SCOPEDATAITEM* item) {
    return Serve("IConsoleNameSpace2.InsertItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        args = ScopeItemArgs(*item, *FHost) + " relative=#" + std::to_string(item->relativeID);
        HRESULT hr = FScope->NsInsert(item);
        if (hr == S_OK)
            args += " -> #" + std::to_string(item->ID);
        return hr;
    });
}

// Traces the target item, then the masked fields, and forwards the item unchanged to the model.
HRESULT TScopeConsole::SetItem(SCOPEDATAITEM* item) {
    return Serve("IConsoleNameSpace2.SetItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        args = "#" + std::to_string(item->ID) + " " + ScopeItemArgs(*item, *FHost);
        return FScope->NsSet(*item);
    });
}

// Any nonzero deleteThis counts as true.
HRESULT TScopeConsole::DeleteItem(HSCOPEITEM item, LONG deleteThis) {
    return Serve("IConsoleNameSpace2.DeleteItem", [&](std::string& args) {
        args = "#" + std::to_string(item) + " this=" + std::to_string(deleteThis);
        return FScope->NsDelete(item, deleteThis != 0);
    });
}

// The child and cookie pointers go to the model unchecked. Null handling, like the end-of-children
// result, is left to NsChild.
HRESULT TScopeConsole::GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) {
    return Serve("IConsoleNameSpace2.GetChildItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        return FScope->NsChild(item, child, cookie);
    });
}

HRESULT TScopeConsole::GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) {
    return Serve("IConsoleNameSpace2.GetNextItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        return FScope->NsNext(item, next, cookie);
    });
}

// TViewConsole

HRESULT TViewConsole::QueryInterface(REFIID iid, void** out) {
    // One object serves IConsole2, IResultData and IHeaderCtrl. This is what lets SetHeader
    // recognise its own header by comparing pointers.
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IConsole) || Is(iid, IID_IConsole2))
        return Give(static_cast<IConsole2*>(this), out);
    if (Is(iid, IID_IResultData))
        return Give(static_cast<IResultData*>(this), out);
    if (Is(iid, IID_IHeaderCtrl))
        return Give(static_cast<IHeaderCtrl*>(this), out);
    return E_NOINTERFACE;
}

// Looks the view up by number on every call instead of holding a pointer. A view closed after the
// snap-in got this console is found as null, and the callers then return E_UNEXPECTED.
TView* TViewConsole::ViewOrNull() {
    return FHost ? FViews->FindView(FViewNumber) : nullptr;
}

HRESULT TViewConsole::QueryScopeImageList(IImageList** out) {
    return Serve("IConsole.QueryScopeImageList", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        return Give(FScope->ScopeImages(), reinterpret_cast<void**>(out));
    });
}

// Each view has its own result image list. The call fails if the view is gone or has no list yet.
HRESULT TViewConsole::QueryResultImageList(IImageList** out) {
    return Serve("IConsole.QueryResultImageList", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        TView* view = ViewOrNull();
        if (view == nullptr || view->resultImages == nullptr)
            return E_UNEXPECTED;
        return Give(view->resultImages, reinterpret_cast<void**>(out));
    });
}

// The verbs are per view, handed out with an added reference. The call fails once the view is
// closed or has no verb object.
HRESULT TViewConsole::QueryConsoleVerb(IConsoleVerb** out) {
    return Serve("IConsole.QueryConsoleVerb", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        TView* view = ViewOrNull();
        if (view == nullptr || view->verbs == nullptr)
            return E_UNEXPECTED;
        return Give(view->verbs, reinterpret_cast<void**>(out));
    });
}

// Only null or this console's own IHeaderCtrl is accepted; any other header gets E_INVALIDARG. The
// trace records which of the three was passed.
HRESULT TViewConsole::SetHeader(IHeaderCtrl* header) {
    return Serve("IConsole.SetHeader", [&](std::string& args) {
        bool own = header == static_cast<IHeaderCtrl*>(this);
        args = header == nullptr ? "null" : own ? "own" : "foreign";
        return header == nullptr || own ? S_OK : E_INVALIDARG;
    });
}

HRESULT TViewConsole::UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) {
    return Serve("IConsole.UpdateAllViews", [&](std::string& args) {
        args = "data=" + FHost->ParamText(data) + " hint=" + FHost->ParamText(hint);
        return FViews->UpdateAllViews(dataObject, data, hint);
    });
}

// Unlike the scope console, this queues the selection for this console's own view, not the active
// one.
HRESULT TViewConsole::SelectScopeItem(HSCOPEITEM item) {
    return Serve("IConsole.SelectScopeItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        return FViews->QueueSelectScopeItem(FViewNumber, item);
    });
}

HRESULT TViewConsole::GetMainWindow(HWND* window) {
    return Serve("IConsole.GetMainWindow", [&](std::string&) {
        if (window == nullptr)
            return E_POINTER;
        *window = MainWindow();
        return S_OK;
    });
}

// The args are traced even when the view is gone. After a successful insert, the output line gives
// the id the row list assigned and the position IndexOf reports for it, so sorted or indexed
// inserts show where the row landed.
HRESULT TViewConsole::InsertItem(RESULTDATAITEM* item) {
    return Serve("IResultData.InsertItem", [&](std::string& args) {
        TView* view = ViewOrNull();
        if (item == nullptr)
            return E_POINTER;
        args = ResultItemArgs(*item, *FHost);
        if (view == nullptr)
            return E_UNEXPECTED;
        HRESULT hr = view->rows.Insert(item);
        if (hr == S_OK) {
            args += " -> id=" + std::to_string(item->itemID);
            FHost->Line(ViewName(FViewNumber) + " row insert id=" + std::to_string(item->itemID) +
                        " at=" + std::to_string(*view->rows.IndexOf(item->itemID)) +
                        " param=" + FHost->ParamText(item->lParam));
        }
        return hr;
    });
}

// The column argument is only traced. Rows are deleted by id alone, and a line is written only
// when the row list accepts the id.
HRESULT TViewConsole::DeleteItem(HRESULTITEM item, int column) {
    return Serve("IResultData.DeleteItem", [&](std::string& args) {
        args = "id=" + std::to_string(item) + " col=" + std::to_string(column);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        HRESULT hr = view->rows.Delete(item);
        if (hr == S_OK)
            FHost->Line(ViewName(FViewNumber) + " row delete id=" + std::to_string(item));
        return hr;
    });
}

// Succeeds whenever the view exists, and writes "rows cleared" even when the list was already
// empty.
HRESULT TViewConsole::DeleteAllRsltItems() {
    return Serve("IResultData.DeleteAllRsltItems", [&](std::string&) {
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        view->rows.DeleteAllResultRows();
        FHost->Line(ViewName(FViewNumber) + " rows cleared");
        return S_OK;
    });
}

// A successful SetItem writes no output line; only the trace records it.
HRESULT TViewConsole::SetItem(RESULTDATAITEM* item) {
    return Serve("IResultData.SetItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        args = ResultItemArgs(*item, *FHost);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        return view->rows.Set(*item);
    });
}

// The resulting index is appended whatever the row list returned, so a failed search shows
// whatever nIndex holds afterwards.
HRESULT TViewConsole::GetNextItem(RESULTDATAITEM* item) {
    return Serve("IResultData.GetNextItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        args = "from=" + std::to_string(item->nIndex);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        HRESULT hr = view->rows.GetNext(item);
        args += " -> index=" + std::to_string(item->nIndex);
        return hr;
    });
}

// Both index and id go to the row list, which decides how to match them. A line is written only on
// S_OK.
HRESULT TViewConsole::ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove) {
    return Serve("IResultData.ModifyItemState", [&](std::string& args) {
        args = "index=" + std::to_string(index) + " id=" + std::to_string(item) +
               " add=" + std::to_string(add) + " remove=" + std::to_string(remove);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        HRESULT hr = view->rows.ModifyState(index, item, add, remove);
        if (hr == S_OK)
            FHost->Line(ViewName(FViewNumber) + " row state id=" + std::to_string(item) +
                        " add=" + std::to_string(add) + " remove=" + std::to_string(remove));
        return hr;
    });
}

// Nothing is redrawn. The id is only checked to exist, and a line records the update.
HRESULT TViewConsole::UpdateItem(HRESULTITEM item) {
    return Serve("IResultData.UpdateItem", [&](std::string& args) {
        args = "id=" + std::to_string(item);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        HRESULT hr = view->rows.CheckId(item);
        if (hr == S_OK)
            FHost->Line(ViewName(FViewNumber) + " row update id=" + std::to_string(item));
        return hr;
    });
}

// Bit 0 of options is read as the descending flag: options=1 sorts descending, options=0
// ascending. The sort runs through the model's SortRows, not the row list directly. It always
// succeeds once the view exists.
HRESULT TViewConsole::Sort(int column, DWORD options, LPARAM user) {
    return Serve("IResultData.Sort", [&](std::string& args) {
        args = "col=" + std::to_string(column) + " options=" + std::to_string(options) +
               " user=" + FHost->ParamText(user);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        FViews->SortRows(FViewNumber, column, (options & 1) != 0, user);
        return S_OK;
    });
}

// A negative count is rejected. Any other count is passed to the row list and logged.
HRESULT TViewConsole::SetItemCount(int count, DWORD options) {
    return Serve("IResultData.SetItemCount", [&](std::string& args) {
        args = "count=" + std::to_string(count) + " options=" + std::to_string(options);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        if (count < 0)
            return E_INVALIDARG;
        view->rows.SetItemCount(count);
        FHost->Line(ViewName(FViewNumber) + " setitemcount " + std::to_string(count));
        return S_OK;
    });
}

// The index may equal the column count, which appends, but may not exceed it. With 2 columns, 0, 1
// and 2 are valid and 3 fails. A null title is stored as empty text. The args are built first, so
// rejected calls are traced too.
HRESULT TViewConsole::InsertColumn(int column, const OLECHAR* title, int format, int width) {
    return Serve("IHeaderCtrl.InsertColumn", [&](std::string& args) {
        std::string text = Utf16ToUtf8(title);
        args = std::to_string(column) + " " + Quote(text) + " " + std::to_string(width) + " " +
               ColumnFormatName(format);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        if (column < 0 || static_cast<size_t>(column) > view->columns.size())
            return E_INVALIDARG;
        TColumn added{title ? std::u16string(title) : std::u16string(), format, width};
        view->columns.insert(view->columns.begin() + column, added);
        FHost->Line(ViewName(FViewNumber) + " header insert " + args);
        return S_OK;
    });
}

HRESULT TViewConsole::DeleteColumn(int column) {
    return Serve("IHeaderCtrl.DeleteColumn", [&](std::string& args) {
        args = std::to_string(column);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // Fails once no column is left, which ends a snap-in's delete-all loop.
        if (column < 0 || static_cast<size_t>(column) >= view->columns.size())
            return E_INVALIDARG;
        view->columns.erase(view->columns.begin() + column);
        FHost->Line(ViewName(FViewNumber) + " header delete " + args);
        return S_OK;
    });
}

// TConsoleVerbs

HRESULT TConsoleVerbs::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IConsoleVerb))
        return Give(static_cast<IConsoleVerb*>(this), out);
    return E_NOINTERFACE;
}

// Only verbs from MMC_VERB_OPEN to MMC_VERB_CUT and only the ENABLED and HIDDEN states are
// accepted. Each verb keeps the two flags separately, and the call sets or clears the one named. A
// line is written only when a flag actually changes, so repeating a call is silent. The lookup
// uses FindView, so a closed view gives E_UNEXPECTED.
HRESULT TConsoleVerbs::SetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) {
    return Serve("IConsoleVerb.SetVerbState", [&](std::string& args) {
        args = VerbName(verb) + " state=" + std::to_string(state) + " on=" + std::to_string(on);
        TView* view = FViews->FindView(FViewNumber);
        if (view == nullptr)
            return E_UNEXPECTED;
        if (verb < MMC_VERB_OPEN || verb > MMC_VERB_CUT || (state != ENABLED && state != HIDDEN))
            return E_INVALIDARG;
        TVerbState& verbState = view->verbStates[verb];
        TVerbState before = verbState;
        (state == ENABLED ? verbState.enabled : verbState.hidden) = on != 0;
        if (before.enabled != verbState.enabled || before.hidden != verbState.hidden)
            FHost->Line(ViewName(FViewNumber) + " verb " + VerbName(verb) +
                        " hidden=" + std::to_string(verbState.hidden) +
                        " enabled=" + std::to_string(verbState.enabled));
        return S_OK;
    });
}

// TImageList

bool CopyStrip(HBITMAP bitmap, int start, int cellWidth, int cellHeight,
               std::map<int, TImage>& images, int* count) {
    // Cuts a horizontal strip into cells stored under consecutive indices from start. Existing
    // entries at those indices are overwritten; others are kept. It fails if the bitmap's size or
    // pixels cannot be read, or if the pixel buffer is not exactly width × height × 4 bytes.
    int width = 0, height = 0;
    if (!rt::BitmapSize(bitmap, &width, &height))
        return false;
    std::vector<uint8_t> rgba = rt::BitmapRgba(bitmap);
    if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return false;
    // A missing or oversized cell height falls back to the bitmap's height.
    if (cellHeight <= 0 || cellHeight > height)
        cellHeight = height;
    // A missing cell width gives square cells. For example, a 64×16 strip read with 0,0 yields
    // four 16×16 cells.
    if (cellWidth <= 0)
        cellWidth = cellHeight;
    // Whole cells only: a 70-pixel-wide strip with 16-pixel cells gives 4 cells, and the last 6
    // columns are dropped.
    int cells = cellWidth > 0 ? width / cellWidth : 0;
    for (int cell = 0; cell < cells; ++cell) {
        TImage image;
        image.width = cellWidth;
        image.height = cellHeight;
        image.rgba.reserve(static_cast<size_t>(cellWidth) * static_cast<size_t>(cellHeight) * 4);
        for (int y = 0; y < cellHeight; ++y) {
            // The byte offset of row y of a cell within the whole strip. For cell 2, y=1, width 64
            // and cellWidth 16, it is (64 + 32) × 4 = 384.
            size_t row = (static_cast<size_t>(y) * static_cast<size_t>(width) +
                          static_cast<size_t>(cell) * static_cast<size_t>(cellWidth)) *
                         4;
            image.rgba.insert(image.rgba.end(), rgba.begin() + static_cast<std::ptrdiff_t>(row),
                              rgba.begin() + static_cast<std::ptrdiff_t>(
                                                 row + static_cast<size_t>(cellWidth) * 4));
        }
        images[start + cell] = std::move(image);
    }
    *count = cells;
    return true;
}

HRESULT TImageList::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IImageList))
        return Give(static_cast<IImageList*>(this), out);
    return E_NOINTERFACE;
}

// Either bitmap may be null. Each is split with cells sized from its own height. The small strip
// is copied before the large one, so a failure on the large strip leaves the small images stored
// but FMask unchanged. The output line reports 0 for a missing bitmap.
HRESULT TImageList::ImageListSetStrip(LONG_PTR* small, LONG_PTR* large, LONG start, COLORREF mask) {
    return Serve("IImageList.ImageListSetStrip", [&](std::string& args) {
        args = "start=" + std::to_string(start) + " mask=" + Hex32(mask);
        if (start < 0)
            return E_INVALIDARG;
        int smallCount = 0, largeCount = 0;
        auto* smallBitmap = reinterpret_cast<HBITMAP>(small);
        auto* largeBitmap = reinterpret_cast<HBITMAP>(large);
        if (smallBitmap && !CopyStrip(smallBitmap, start, 0, 0, FSmall, &smallCount))
            return E_INVALIDARG;
        if (largeBitmap && !CopyStrip(largeBitmap, start, 0, 0, FLarge, &largeCount))
            return E_INVALIDARG;
        FMask = mask;
        FHost->Line(FName + " strip start=" + std::to_string(start) + " small=" +
                    std::to_string(smallCount) + " large=" + std::to_string(largeCount));
        return S_OK;
    });
}

// Control bar and its controls

std::string TBarControl::Name() const {
    // The number comes from the control bar's shared counter. A toolbar and a menu button created
    // one after another therefore get consecutive numbers. Any type other than TOOLBAR is named
    // "menubutton".
    return (FType == TOOLBAR ? "toolbar " : "menubutton ") + std::to_string(FNumber);
}

HRESULT TControlbar::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IControlbar))
        return Give(static_cast<IControlbar*>(this), out);
    return E_NOINTERFACE;
}

// Matches only the exact pointer Unknown() returns for a control; another interface pointer to the
// same control is not found.
TBarControl* TControlbar::Find(IUnknown* control) {
    for (TBarControl* c : FControls)
        if (c->Unknown() == control)
            return c;
    return nullptr;
}

// Only TOOLBAR and MENUBUTTON with a non-null owner are accepted. The control bar keeps the
// reference the new control starts with. The extra AddRef is the caller's, so the control outlives
// the snap-in's release until ReleaseControls drops the bar's reference.
HRESULT TControlbar::Create(MMC_CONTROL_TYPE type, IExtendControlbar* owner, IUnknown** out) {
    return Serve("IControlbar.Create", [&](std::string& args) {
        args = type == TOOLBAR ? "toolbar" : type == MENUBUTTON ? "menubutton" : "other";
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (owner == nullptr || (type != TOOLBAR && type != MENUBUTTON))
            return E_INVALIDARG;
        TBarControl* control = nullptr;
        if (type == TOOLBAR)
            control = new TToolbar(FHost, FViewNumber, FNextNumber++, owner);
        else
            control = new TMenuButton(FHost, FViewNumber, FNextNumber++, owner);
        FControls.push_back(control); // the control bar's reference
        control->Unknown()->AddRef();
        *out = control->Unknown();
        FHost->Line(ViewName(FViewNumber) + " " + control->Name() + " created");
        return S_OK;
    });
}

// The type passed must match the control's own type. A line is written only on the change to
// attached, so attaching twice is silent but still succeeds.
HRESULT TControlbar::Attach(MMC_CONTROL_TYPE type, IUnknown* control) {
    return Serve("IControlbar.Attach", [&](std::string& args) {
        TBarControl* found = Find(control);
        args = found ? found->Name() : "unknown";
        if (found == nullptr || found->Type() != type)
            return E_INVALIDARG;
        if (!found->Attached())
            FHost->Line(ViewName(FViewNumber) + " " + found->Name() + " attached");
        found->SetAttached(true);
        return S_OK;
    });
}

// Unlike Attach, the type is not checked. Detaching an already detached control succeeds silently.
HRESULT TControlbar::Detach(IUnknown* control) {
    return Serve("IControlbar.Detach", [&](std::string& args) {
        TBarControl* found = Find(control);
        args = found ? found->Name() : "unknown";
        if (found == nullptr)
            return E_INVALIDARG;
        if (found->Attached())
            FHost->Line(ViewName(FViewNumber) + " " + found->Name() + " detached");
        found->SetAttached(false);
        return S_OK;
    });
}

// The list is moved out and cleared before any Release. A release that deletes a control, or
// reenters the bar, then finds no controls left. The clear makes the moved-from vector definitely
// empty. ReleaseOwner runs on each control before the bar's reference is dropped.
void TControlbar::ReleaseControls() {
    std::vector<TBarControl*> controls = std::move(FControls);
    FControls.clear();
    for (TBarControl* control : controls) {
        control->ReleaseOwner();
        control->Unknown()->Release();
    }
}

HRESULT TToolbar::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IToolbar))
        return Give(static_cast<IToolbar*>(this), out);
    return E_NOINTERFACE;
}

// New images go after the highest index already held, starting at 0 when there are none. With
// images 0 to 3 held, the next bitmap starts at 4. The strip is cut into a local map first, so a
// failure leaves FImages untouched. It must hold at least count cells of cx×cy; cells beyond count
// are discarded.
HRESULT TToolbar::AddBitmap(int count, HBITMAP bitmap, int cx, int cy, COLORREF mask) {
    return Serve("IToolbar.AddBitmap", [&](std::string& args) {
        args = std::to_string(count) + " " + std::to_string(cx) + "x" + std::to_string(cy) +
               " mask=" + Hex32(mask);
        if (count <= 0 || cx <= 0 || cy <= 0)
            return E_INVALIDARG;
        int start = FImages.empty() ? 0 : FImages.rbegin()->first + 1;
        std::map<int, TImage> images;
        int cells = 0;
        if (!CopyStrip(bitmap, start, cx, cy, images, &cells) || cells < count)
            return E_INVALIDARG;
        for (int i = 0; i < count; ++i)
            FImages[start + i] = std::move(images[start + i]);
        FHost->Line(ViewName(FViewNumber) + " " + Name() + " bitmap " + args);
        return S_OK;
    });
}

// The button and tooltip texts are copied into owned strings, so the snap-in's buffers need not
// outlive the call. The index may range from 0 to the button count inclusive, and args are built
// before that check so rejected calls are traced.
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
        if (index < 0 || static_cast<size_t>(index) > FButtons.size())
            return E_INVALIDARG;
        FButtons.insert(FButtons.begin() + index, added);
        FHost->Line(ViewName(FViewNumber) + " " + Name() + " button " + args);
        return S_OK;
    });
}

namespace {

// Returns the first button with the command id. The pointer points into the vector and holds only
// until the vector next changes.
TBarButton* FindButton(std::vector<TBarButton>& buttons, int commandId) {
    for (TBarButton& b : buttons)
        if (b.command == commandId)
            return &b;
    return nullptr;
}

} // namespace

// ENABLED, HIDDEN and INDETERMINATE map to their TBSTATE bits, and any other state is rejected.
// Only that one bit is set or cleared: hiding an enabled button keeps TBSTATE_ENABLED set. A line
// is written only if the state byte changed.
HRESULT TToolbar::SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) {
    return Serve("IToolbar.SetButtonState", [&](std::string& args) {
        args = std::to_string(commandId) + " state=" + std::to_string(state) +
               " on=" + std::to_string(on);
        TBarButton* button = FindButton(FButtons, commandId);
        if (button == nullptr)
            return E_INVALIDARG;
        BYTE bit = state == ENABLED         ? TBSTATE_ENABLED
                   : state == HIDDEN        ? TBSTATE_HIDDEN
                   : state == INDETERMINATE ? TBSTATE_INDETERMINATE
                                            : 0;
        if (bit == 0)
            return E_INVALIDARG;
        BYTE before = button->state;
        button->state = on ? (button->state | bit) : (button->state & ~bit);
        if (before != button->state)
            FHost->Line(ViewName(FViewNumber) + " " + Name() + " button " +
                        std::to_string(commandId) + " state=" + Hex32(button->state));
        return S_OK;
    });
}

HRESULT TMenuButton::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IMenuButton))
        return Give(static_cast<IMenuButton*>(this), out);
    return E_NOINTERFACE;
}

// A command id already present keeps its place and flags. Only its texts are replaced, with no
// output line. New ids are appended in call order.
HRESULT TMenuButton::AddButton(int commandId, LPOLESTR text, LPOLESTR tooltip) {
    return Serve("IMenuButton.AddButton", [&](std::string& args) {
        TBarButton added;
        added.command = commandId;
        if (text)
            added.text = text;
        if (tooltip)
            added.tooltip = tooltip;
        args = std::to_string(commandId) + " " + Quote(Utf16ToUtf8(added.text.c_str())) + " " +
               Quote(Utf16ToUtf8(added.tooltip.c_str()));
        if (TBarButton* existing = FindButton(FButtons, commandId)) {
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

// Menu buttons keep separate enabled and hidden flags rather than a state byte. Only those two
// states are accepted, and a line is written only when the named flag changes.
HRESULT TMenuButton::SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) {
    return Serve("IMenuButton.SetButtonState", [&](std::string& args) {
        args = std::to_string(commandId) + " state=" + std::to_string(state) +
               " on=" + std::to_string(on);
        TBarButton* button = FindButton(FButtons, commandId);
        if (button == nullptr || (state != ENABLED && state != HIDDEN))
            return E_INVALIDARG;
        bool& flag = state == ENABLED ? button->enabled : button->hidden;
        if (flag != (on != 0)) {
            flag = on != 0;
            FHost->Line(ViewName(FViewNumber) + " " + Name() + " button " +
                        std::to_string(commandId) + " enabled=" + std::to_string(button->enabled) +
                        " hidden=" + std::to_string(button->hidden));
        }
        return S_OK;
    });
}

// TMenuCallback

HRESULT TMenuCallback::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IContextMenuCallback))
        return Give(static_cast<IContextMenuCallback*>(this), out);
    return E_NOINTERFACE;
}

// The name and status texts are copied into the entry and their pointers cleared in the stored
// item, so no pointer into the snap-in's memory is kept. Entries pile up in call order, duplicate
// ids included. Only the trace records the call.
HRESULT TMenuCallback::AddItem(CONTEXTMENUITEM* item) {
    return Serve("IContextMenuCallback.AddItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        TMenuEntry entry;
        entry.item = *item;
        if (item->strName)
            entry.name = item->strName;
        if (item->strStatusBarText)
            entry.status = item->strStatusBarText;
        entry.item.strName = nullptr;
        entry.item.strStatusBarText = nullptr;
        args = std::to_string(item->lCommandID) + " " + Quote(Utf16ToUtf8(entry.name.c_str())) +
               " at=" + InsertionPointName(item->lInsertionPointID) +
               " flags=" + std::to_string(item->fFlags) +
               " special=" + std::to_string(item->fSpecialFlags);
        FEntries.push_back(std::move(entry));
        return S_OK;
    });
}

// Only the interfaces are matched here.
HRESULT TPropertySheetCallback::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IPropertySheetCallback))
        return Give(static_cast<IPropertySheetCallback*>(this), out);
    return E_NOINTERFACE;
}

// TCompositeDataObject

HRESULT TCompositeDataObject::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IDataObject))
        return Give(static_cast<IDataObject*>(this), out);
    return E_NOINTERFACE;
}

// Answers two formats. CCF_OBJECT_TYPES_IN_MULTI_SELECT is passed to the inner data object.
// CCF_MULTI_SELECT_SNAPINS gets a fresh global block holding an SMMCDataObjects with a count of
// one, naming the inner object. Only an HGLOBAL medium is offered. Because pUnkForRelease is null,
// the receiver owns the block. Every other format gets DV_E_FORMATETC.
HRESULT TCompositeDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    return Serve("IDataObject.GetData", [&](std::string& args) {
        if (format == nullptr || medium == nullptr)
            return E_POINTER;
        args = Quote(rt::GetClipboardFormatNameA(format->cfFormat));
        if (format->cfFormat == rt::RegisterClipboardFormatA(CCF_OBJECT_TYPES_IN_MULTI_SELECT))
            return FInner ? FInner->GetData(format, medium) : DV_E_FORMATETC;
        if (format->cfFormat != rt::RegisterClipboardFormatA(CCF_MULTI_SELECT_SNAPINS))
            return DV_E_FORMATETC;
        if ((format->tymed & TYMED_HGLOBAL) == 0)
            return DV_E_TYMED;
        HGLOBAL block = rt::GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, sizeof(SMMCDataObjects));
        if (block == nullptr)
            return E_OUTOFMEMORY;
        auto* data = static_cast<SMMCDataObjects*>(rt::GlobalLock(block));
        data->count = 1;
        data->lpDataObject[0] = FInner.Get();
        rt::GlobalUnlock(block);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    });
}

// No format can be written into a caller's medium. Only the requested format's name is traced.
HRESULT TCompositeDataObject::GetDataHere(FORMATETC* format, STGMEDIUM*) {
    return Serve("IDataObject.GetDataHere", [&](std::string& args) {
        if (format)
            args = Quote(rt::GetClipboardFormatNameA(format->cfFormat));
        return DV_E_FORMATETC;
    });
}

// The remaining data-object methods bypass Serve, so they are neither traced nor open to injected
// results.
HRESULT TCompositeDataObject::QueryGetData(FORMATETC*) {
    return E_NOTIMPL;
}

HRESULT TCompositeDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) {
    return E_NOTIMPL;
}

HRESULT TCompositeDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) {
    return E_NOTIMPL;
}

HRESULT TCompositeDataObject::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

// Advise connections are not supported.
HRESULT TCompositeDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TCompositeDataObject::DUnadvise(DWORD) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TCompositeDataObject::EnumDAdvise(IEnumSTATDATA** out) {
    if (out)
        *out = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

// Node manager

HRESULT TNodeManager::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_INodeManagerNotify))
        return Give(static_cast<INodeManagerNotify*>(this), out);
    return E_NOINTERFACE;
}

// Passes the handle and parameter straight to the model's property-change handler. Only the
// parameter is traced.
HRESULT TNodeManager::Notify(LONG_PTR handle, LPARAM param) {
    return Serve("INodeManager.Notify", [&](std::string& args) {
        args = "param=" + FHost->ParamText(param);
        return FChanges->NodeManagerNotify(handle, param);
    });
}

HRESULT TNodeManagerFactory::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IClassFactory))
        return Give(static_cast<IClassFactory*>(this), out);
    return E_NOINTERFACE;
}

// Aggregation is refused. The new manager is queried for the requested interface and then released
// once to drop the reference it was created with. On success only the caller's reference remains;
// on failure the object deletes itself. An exception from creation is reported as E_OUTOFMEMORY.
HRESULT TNodeManagerFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    if (FHost == nullptr)
        return E_UNEXPECTED;
    try {
        auto* manager = new TNodeManager(FHost, FChanges);
        HRESULT hr = manager->QueryInterface(iid, out);
        manager->Release();
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Server locking is not tracked; the call always succeeds.
HRESULT TNodeManagerFactory::LockServer(BOOL) {
    return S_OK;
}

} // namespace pw::host
