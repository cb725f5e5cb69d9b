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

// Gives each fake every listed interface with QueryInterface, but fixed reference counts, so the
// object's own scope alone decides when it goes away.
template <typename... Interfaces>
class TUncounted : public Interfaces... {
public:
    // Walks the interface list left to right in a fold over the comma operator. The `*out ==
    // nullptr` test makes the first match win, so IID_IUnknown answers with the first listed
    // interface, for example IConsole for TFakeConsole.
    com::HRESULT QueryInterface(com::REFIID iid, void** out) override {
        *out = nullptr;
        ((*out == nullptr && (iid == Interfaces::kIid || iid == com::IID_IUnknown)
              ? (*out = static_cast<Interfaces*>(this), 0)
              : 0),
         ...);
        return *out != nullptr ? com::S_OK : com::E_NOINTERFACE;
    }
    // Fixed numbers rather than a count: a caller comparing counts sees 2 after any AddRef and 1
    // after any Release.
    com::ULONG AddRef() override { return 2; }
    com::ULONG Release() override { return 1; }
};

// One recorded ImageListSetStrip call; the two widths are measured from the bitmaps passed, not
// given by the caller.
struct TStripCall {
    com::LONG start;
    int smallWidth, largeWidth;
    com::COLORREF mask;
};

class TFakeImageList : public TUncounted<mmc::IImageList> {
public:
    std::vector<TStripCall> calls;
    com::HRESULT ImageListSetStrip(com::LONG_PTR* small, com::LONG_PTR* large, com::LONG start,
                                   com::COLORREF mask) override {
        // Both bitmaps write into the one height variable, which is then dropped; only the width
        // of each whole strip is kept.
        int sw = 0, lw = 0, h = 0;
        rt::BitmapSize(reinterpret_cast<com::HBITMAP>(small), &sw, &h);
        rt::BitmapSize(reinterpret_cast<com::HBITMAP>(large), &lw, &h);
        calls.push_back({start, sw, lw, mask});
        return com::S_OK;
    }
};

class TFakeConsole : public TUncounted<mmc::IConsole, mmc::IConsoleNameSpace2> {
public:
    std::vector<std::string> calls;
    std::vector<mmc::SCOPEDATAITEM> inserted;
    std::vector<mmc::SCOPEDATAITEM> set; // SetItem calls
    // Each parent id's children in insertion order; GetChildItem and GetNextItem walk these lists,
    // and DeleteItem takes ids out of them.
    std::map<mmc::HSCOPEITEM, std::vector<mmc::HSCOPEITEM>> children;
    // Ids start at 1 so that 0 can mean "no item": a failed insertion, no first child, or no next
    // sibling.
    mmc::HSCOPEITEM nextId = 1;
    // Returned only after the item has been given an id and recorded, so a test can make the
    // console report an error for an item it did insert.
    com::HRESULT insertResult = com::S_OK;
    // Compared with the count of items inserted so far, so 0 fails the very first call. A failed
    // call records nothing, so the count stays put and every later insertion fails too.
    int failInsertAfter = -1; // the insertion number that fails, -1: none
    TFakeImageList scopeImages;
    std::function<void()> onDelete; // runs inside DeleteItem
    std::function<void()> onUpdate; // runs inside UpdateAllViews

    com::HRESULT QueryScopeImageList(mmc::IImageList** out) override {
        *out = &scopeImages;
        return com::S_OK;
    }
    com::HRESULT QueryResultImageList(mmc::IImageList** out) override {
        *out = nullptr;
        return com::E_NOTIMPL;
    }
    com::HRESULT QueryConsoleVerb(mmc::IConsoleVerb** out) override {
        *out = nullptr;
        return com::E_NOTIMPL;
    }
    com::HRESULT SetHeader(mmc::IHeaderCtrl*) override { return com::S_OK; }
    com::HRESULT UpdateAllViews(com::IDataObject*, com::LPARAM data, com::LONG_PTR hint) override {
        calls.push_back("UpdateAllViews " + std::to_string(data) + " " + std::to_string(hint));
        if (onUpdate)
            onUpdate();
        return com::S_OK;
    }
    com::HRESULT SelectScopeItem(mmc::HSCOPEITEM item) override {
        calls.push_back("SelectScopeItem " + std::to_string(item));
        return com::S_OK;
    }
    com::HRESULT GetMainWindow(com::HWND* window) override {
        *window = nullptr;
        return com::S_OK;
    }

    com::HRESULT InsertItem(mmc::SCOPEDATAITEM* item) override {
        int number = static_cast<int>(inserted.size());
        if (number == failInsertAfter) {
            item->ID = 0;
            calls.push_back("InsertItem failed");
            return com::E_FAIL;
        }
        // The id goes into the caller's structure before the copy is taken, so `inserted` holds
        // the assigned ID and the caller sees it as well.
        item->ID = nextId++;
        inserted.push_back(*item);
        children[item->relativeID].push_back(item->ID);
        calls.push_back("InsertItem " + std::to_string(item->ID) + " parent=" +
                        std::to_string(item->relativeID) + " mask=" + std::to_string(item->mask));
        return insertResult;
    }
    com::HRESULT SetItem(mmc::SCOPEDATAITEM* item) override {
        set.push_back(*item);
        calls.push_back("SetItem " + std::to_string(item->ID) +
                        " mask=" + std::to_string(item->mask));
        return com::S_OK;
    }
    com::HRESULT DeleteItem(mmc::HSCOPEITEM item, com::LONG) override {
        calls.push_back("DeleteItem " + std::to_string(item));
        // Runs before the id leaves the child lists, so the handler still sees the deleted item in
        // the tree.
        if (onDelete)
            onDelete();
        // Only the item itself leaves the lists; an entry keyed by the deleted id, with its own
        // children, is kept.
        for (auto& [parent, list] : children)
            std::erase(list, item);
        return com::S_OK;
    }
    com::HRESULT GetChildItem(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* child,
                              mmc::MMC_COOKIE* cookie) override {
        // operator[] adds an empty list for an unknown parent, which answers 0 (no child); the
        // cookie is left unwritten.
        auto& list = children[item];
        *child = list.empty() ? 0 : list.front();
        return com::S_OK;
    }
    com::HRESULT GetNextItem(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* next,
                             mmc::MMC_COOKIE* cookie) override {
        *next = 0;
        // Looks for the item in every parent's list and answers the entry after it; a last child
        // and an unknown id both give 0.
        for (auto& [parent, list] : children)
            for (size_t i = 0; i + 1 < list.size(); ++i)
                if (list[i] == item)
                    *next = list[i + 1];
        return com::S_OK;
    }
};

struct TMenuLine {
    std::u16string name;
    com::LONG command, insertion, flags, special;
};

class TFakeMenuCallback : public TUncounted<mmc::IContextMenuCallback> {
public:
    std::vector<TMenuLine> items;
    // Compared with the count of lines recorded so far, so 0 fails the first AddItem.
    int failAt = -1; // the call number that fails
    com::HRESULT AddItem(mmc::CONTEXTMENUITEM* item) override {
        // Fails only once: failAt is cleared, and the "(failed)" placeholder moves the count on,
        // so the next call succeeds.
        if (static_cast<int>(items.size()) == failAt) {
            failAt = -1;
            items.push_back({u"(failed)", 0, 0, 0, 0});
            return com::E_FAIL;
        }
        items.push_back({item->strName, item->lCommandID, item->lInsertionPointID, item->fFlags,
                         item->fSpecialFlags});
        return com::S_OK;
    }
};

} // namespace pw::snapin::test
