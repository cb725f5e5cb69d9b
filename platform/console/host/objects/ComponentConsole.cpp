/*
 * Implements, on one object tied to one view number, the IConsole2, IResultData and IHeaderCtrl
 * methods a snap-in component calls. Each interface method runs its body inside Serve under its
 * interface-qualified name, filling args with a text of its arguments and returning the body's
 * HRESULT. The view is looked up through ViewOrNull on every call, so a view that is gone yields
 * E_UNEXPECTED rather than a stale pointer. Row and column changes go to the view's own objects,
 * are logged through FHost with the view's name, and row changes are reported to FViews.
 */
#include "platform/console/host/objects/ComponentConsole.h"

#include "platform/console/host/objects/ConsoleVerbs.h"
#include "platform/console/host/objects/ImageList.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace {

// Adds only the parts whose RDI_ bit is set in mask; a callback string shows as str=callback
// instead of being read as text.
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

} // namespace

HRESULT TComponentConsole::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // IUnknown, IConsole and IConsole2 all give the IConsole2 base, so each query for them returns
    // the same pointer.
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IConsole) || Is(iid, IID_IConsole2))
        return Give(static_cast<IConsole2*>(this), out);
    if (Is(iid, IID_IResultData))
        return Give(static_cast<IResultData*>(this), out);
    if (Is(iid, IID_IHeaderCtrl))
        return Give(static_cast<IHeaderCtrl*>(this), out);
    return E_NOINTERFACE;
}

TView* TComponentConsole::ViewOrNull() {
    // Without a host there is no view; otherwise the view is found again by number on each call.
    return FHost ? FViews->FindView(FViewNumber) : nullptr;
}

HRESULT TComponentConsole::QueryScopeImageList(IImageList** out) {
    return Serve("IConsole.QueryScopeImageList", [&](std::string&) {
        if (out == nullptr)
            return E_POINTER;
        // The scope image list is not the view's, so this answers even when the view is gone.
        return Give(FScope->ScopeImages(), reinterpret_cast<void**>(out));
    });
}

HRESULT TComponentConsole::QueryResultImageList(IImageList** out) {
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

HRESULT TComponentConsole::QueryConsoleVerb(IConsoleVerb** out) {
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

HRESULT TComponentConsole::SetHeader(IHeaderCtrl* header) {
    return Serve("IConsole.SetHeader", [&](std::string& args) {
        // Only null or this object's own IHeaderCtrl is accepted; any other header is rejected
        // with E_INVALIDARG.
        bool own = header == static_cast<IHeaderCtrl*>(this);
        args = header == nullptr ? "null" : own ? "own" : "foreign";
        return header == nullptr || own ? S_OK : E_INVALIDARG;
    });
}

HRESULT TComponentConsole::UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) {
    return Serve("IConsole.UpdateAllViews", [&](std::string& args) {
        args = "data=" + FHost->ParamText(data) + " hint=" + FHost->ParamText(hint);
        // Whatever FViews returns is passed back to the snap-in.
        return FViews->UpdateAllViews(dataObject, data, hint);
    });
}

HRESULT TComponentConsole::SelectScopeItem(HSCOPEITEM item) {
    return Serve("IConsole.SelectScopeItem", [&](std::string& args) {
        args = "#" + std::to_string(item);
        // The selection is queued rather than made during the call, with whether this component's
        // view is the active one.
        return FViews->QueueSelectScopeItem(FViewNumber, item, FViews->ActiveView() == FViewNumber);
    });
}

HRESULT TComponentConsole::GetMainWindow(HWND* window) {
    return Serve("IConsole.GetMainWindow", [&](std::string&) {
        if (window == nullptr)
            return E_POINTER;
        *window = MainWindow();
        return S_OK;
    });
}

HRESULT TComponentConsole::InsertItem(RESULTDATAITEM* item) {
    return Serve("IResultData.InsertItem", [&](std::string& args) {
        TView* view = ViewOrNull();
        if (item == nullptr)
            return E_POINTER;
        args = ResultItemArgs(*item, *FHost);
        if (view == nullptr)
            return E_UNEXPECTED;
        // On success Insert has set item->itemID, which the log line and the row's index after
        // insertion use.
        HRESULT hr = view->rows.Insert(item);
        if (hr == S_OK) {
            args += " -> id=" + std::to_string(item->itemID);
            FHost->Line(ViewName(FViewNumber) + " row insert id=" + std::to_string(item->itemID) +
                        " at=" + std::to_string(*view->rows.IndexOf(item->itemID)) +
                        " param=" + FHost->ParamText(item->lParam));
            // The flag to RowsChanged tells whether rows may have been removed: false here since a
            // row was only added.
            FViews->RowsChanged(FViewNumber, false);
        }
        return hr;
    });
}

HRESULT TComponentConsole::DeleteItem(HRESULTITEM item, int column) {
    return Serve("IResultData.DeleteItem", [&](std::string& args) {
        args = "id=" + std::to_string(item) + " col=" + std::to_string(column);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        HRESULT hr = view->rows.Delete(item);
        if (hr == S_OK) {
            FHost->Line(ViewName(FViewNumber) + " row delete id=" + std::to_string(item));
            // True because a row was removed, as for clearing and for a shrinking SetItemCount.
            FViews->RowsChanged(FViewNumber, true);
        }
        return hr;
    });
}

HRESULT TComponentConsole::DeleteAllRsltItems() {
    return Serve("IResultData.DeleteAllRsltItems", [&](std::string&) {
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        view->rows.DeleteAllResultRows();
        FHost->Line(ViewName(FViewNumber) + " rows cleared");
        FViews->RowsChanged(FViewNumber, true);
        return S_OK;
    });
}

HRESULT TComponentConsole::SetItem(RESULTDATAITEM* item) {
    return Serve("IResultData.SetItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        args = ResultItemArgs(*item, *FHost);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // Changing a row's fields is neither logged nor reported to FViews; the result of rows.Set
        // is returned as it is.
        return view->rows.Set(*item);
    });
}

HRESULT TComponentConsole::GetNextItem(RESULTDATAITEM* item) {
    return Serve("IResultData.GetNextItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        args = "from=" + std::to_string(item->nIndex);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        HRESULT hr = view->rows.GetNext(item);
        // args records the index after GetNext even when it failed.
        args += " -> index=" + std::to_string(item->nIndex);
        return hr;
    });
}

HRESULT TComponentConsole::ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove) {
    return Serve("IResultData.ModifyItemState", [&](std::string& args) {
        args = "index=" + std::to_string(index) + " id=" + std::to_string(item) +
               " add=" + std::to_string(add) + " remove=" + std::to_string(remove);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // Logged only when the rows accept the change.
        HRESULT hr = view->rows.ModifyState(index, item, add, remove);
        if (hr == S_OK)
            FHost->Line(ViewName(FViewNumber) + " row state id=" + std::to_string(item) +
                        " add=" + std::to_string(add) + " remove=" + std::to_string(remove));
        return hr;
    });
}

HRESULT TComponentConsole::UpdateItem(HRESULTITEM item) {
    return Serve("IResultData.UpdateItem", [&](std::string& args) {
        args = "id=" + std::to_string(item);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // Only checks that the id exists and logs it; the row itself is not changed here.
        HRESULT hr = view->rows.CheckId(item);
        if (hr == S_OK)
            FHost->Line(ViewName(FViewNumber) + " row update id=" + std::to_string(item));
        return hr;
    });
}

HRESULT TComponentConsole::Sort(int column, DWORD options, LPARAM user) {
    return Serve("IResultData.Sort", [&](std::string& args) {
        args = "col=" + std::to_string(column) + " options=" + std::to_string(options) +
               " user=" + FHost->ParamText(user);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // Only bit 0 of options reaches SortRows, as its boolean; once a view exists the call
        // always reports S_OK.
        FViews->SortRows(FViewNumber, column, (options & 1) != 0, user);
        return S_OK;
    });
}

HRESULT TComponentConsole::SetItemCount(int count, DWORD options) {
    return Serve("IResultData.SetItemCount", [&](std::string& args) {
        args = "count=" + std::to_string(count) + " options=" + std::to_string(options);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // A negative count is rejected before anything changes.
        if (count < 0)
            return E_INVALIDARG;
        const int before = view->rows.Count();
        view->rows.SetItemCount(count);
        FHost->Line(ViewName(FViewNumber) + " setitemcount " + std::to_string(count));
        // e.g. setting 10 rows to 4 reports a removal, while setting 4 to 10 does not.
        FViews->RowsChanged(FViewNumber, view->rows.Count() < before);
        return S_OK;
    });
}

HRESULT TComponentConsole::InsertColumn(int column, const OLECHAR* title, int format, int width) {
    return Serve("IHeaderCtrl.InsertColumn", [&](std::string& args) {
        std::string text = Utf16ToUtf8(title);
        args = std::to_string(column) + " " + Quote(text) + " " + std::to_string(width) + " " +
               ColumnFormatName(format);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // column may equal the current count, which appends: with 2 columns, 0, 1 and 2 are valid.
        if (column < 0 || static_cast<size_t>(column) > view->columns.size())
            return E_INVALIDARG;
        // A null title is stored as an empty string.
        TColumn added{title ? std::u16string(title) : std::u16string(), format, width};
        view->columns.insert(view->columns.begin() + column, added);
        FHost->Line(ViewName(FViewNumber) + " header insert " + args);
        return S_OK;
    });
}

HRESULT TComponentConsole::DeleteColumn(int column) {
    return Serve("IHeaderCtrl.DeleteColumn", [&](std::string& args) {
        args = std::to_string(column);
        TView* view = ViewOrNull();
        if (view == nullptr)
            return E_UNEXPECTED;
        // Fails once no column is left, which ends a snap-in's delete-all loop.
        if (column < 0 || static_cast<size_t>(column) >= view->columns.size())
            return E_INVALIDARG;
        // The columns after it move down by one, so repeated deletes of column 0 remove them all.
        view->columns.erase(view->columns.begin() + column);
        FHost->Line(ViewName(FViewNumber) + " header delete " + args);
        return S_OK;
    });
}

} // namespace pw::host
