// A scripted stand-in for the console's side of the framework's calls, for in-process tests:
// it records every call as a line, hands out namespace ids from 1 and answers with the
// results a test sets. Its objects live on the test's stack: references are not counted.
#pragma once

#include "platform/console/mmc/Mmc.h"
#include "platform/console/runtime/Gdi.h"
#include "platform/text/Utf16.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pw::snapin::test {

using namespace pw::mmc;

template <typename... Interfaces>
class TUncounted : public Interfaces... {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        ((*out == nullptr && (iid == Interfaces::kIid || iid == IID_IUnknown)
              ? (*out = static_cast<Interfaces*>(this), 0)
              : 0),
         ...);
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

struct TStripCall {
    LONG start;
    int smallWidth, largeWidth;
    COLORREF mask;
};

class TFakeImageList : public TUncounted<IImageList> {
public:
    std::vector<TStripCall> calls;
    HRESULT ImageListSetStrip(LONG_PTR* small, LONG_PTR* large, LONG start,
                              COLORREF mask) override {
        int sw = 0, lw = 0, h = 0;
        rt::BitmapSize(reinterpret_cast<HBITMAP>(small), &sw, &h);
        rt::BitmapSize(reinterpret_cast<HBITMAP>(large), &lw, &h);
        calls.push_back({start, sw, lw, mask});
        return S_OK;
    }
};

class TFakeConsole : public TUncounted<IConsole, IConsoleNameSpace2> {
public:
    std::vector<std::string> calls;
    std::vector<SCOPEDATAITEM> inserted;
    std::vector<SCOPEDATAITEM> set; // SetItem calls
    std::map<HSCOPEITEM, std::vector<HSCOPEITEM>> children;
    HSCOPEITEM nextId = 1;
    HRESULT insertResult = S_OK;
    int failInsertAfter = -1; // the insertion number that fails, -1: none
    TFakeImageList scopeImages;
    std::function<void()> onDelete; // runs inside DeleteItem
    std::function<void()> onUpdate; // runs inside UpdateAllViews

    HRESULT QueryScopeImageList(IImageList** out) override {
        *out = &scopeImages;
        return S_OK;
    }
    HRESULT QueryResultImageList(IImageList** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT QueryConsoleVerb(IConsoleVerb** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetHeader(IHeaderCtrl*) override { return S_OK; }
    HRESULT UpdateAllViews(IDataObject*, LPARAM data, LONG_PTR hint) override {
        calls.push_back("UpdateAllViews " + std::to_string(data) + " " + std::to_string(hint));
        if (onUpdate)
            onUpdate();
        return S_OK;
    }
    HRESULT SelectScopeItem(HSCOPEITEM item) override {
        calls.push_back("SelectScopeItem " + std::to_string(item));
        return S_OK;
    }
    HRESULT GetMainWindow(HWND* window) override {
        *window = nullptr;
        return S_OK;
    }

    HRESULT InsertItem(SCOPEDATAITEM* item) override {
        int number = static_cast<int>(inserted.size());
        if (number == failInsertAfter) {
            item->ID = 0;
            calls.push_back("InsertItem failed");
            return E_FAIL;
        }
        item->ID = nextId++;
        inserted.push_back(*item);
        children[item->relativeID].push_back(item->ID);
        calls.push_back("InsertItem " + std::to_string(item->ID) + " parent=" +
                        std::to_string(item->relativeID) + " mask=" + std::to_string(item->mask));
        return insertResult;
    }
    HRESULT SetItem(SCOPEDATAITEM* item) override {
        set.push_back(*item);
        calls.push_back("SetItem " + std::to_string(item->ID) +
                        " mask=" + std::to_string(item->mask));
        return S_OK;
    }
    HRESULT DeleteItem(HSCOPEITEM item, LONG) override {
        calls.push_back("DeleteItem " + std::to_string(item));
        if (onDelete)
            onDelete();
        for (auto& [parent, list] : children)
            std::erase(list, item);
        return S_OK;
    }
    HRESULT GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) override {
        auto& list = children[item];
        *child = list.empty() ? 0 : list.front();
        return S_OK;
    }
    HRESULT GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) override {
        *next = 0;
        for (auto& [parent, list] : children)
            for (size_t i = 0; i + 1 < list.size(); ++i)
                if (list[i] == item)
                    *next = list[i + 1];
        return S_OK;
    }
};

struct TMenuLine {
    std::u16string name;
    LONG command, insertion, flags, special;
};

class TFakeMenuCallback : public TUncounted<IContextMenuCallback> {
public:
    std::vector<TMenuLine> items;
    int failAt = -1; // the call number that fails
    HRESULT AddItem(CONTEXTMENUITEM* item) override {
        if (static_cast<int>(items.size()) == failAt) {
            failAt = -1;
            items.push_back({u"(failed)", 0, 0, 0, 0});
            return E_FAIL;
        }
        items.push_back({item->strName, item->lCommandID, item->lInsertionPointID, item->fFlags,
                         item->fSpecialFlags});
        return S_OK;
    }
};

} // namespace pw::snapin::test
