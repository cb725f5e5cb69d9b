// The framework's helpers at the COM boundary: every interface operation runs inside
// ComBoundary, which turns an exception into a result code; results read back are tested for
// S_OK. Also the readers of data objects (the framework's own record among them), the
// property-change notification, menu flags and image strips for the console's image lists.
#pragma once

#include "platform/console/comserver/OleErrors.h"
#include "platform/console/mmc/Mmc.h"
#include "snapin/SnapinData.h"

#include <cstdint>
#include <string>

namespace pw::snapin {

// Raised by an operation that failed where the administrator has been told already, or that
// had nothing to act on: the boundary answers E_FAIL and shows nothing.
class ESilentFailure : public Exception {
public:
    using Exception::Exception;
};

// Shows e's message in an error box; a failing EOleSysError gives its code, an ESilentFailure
// E_FAIL without a box, anything else E_UNEXPECTED.
com::HRESULT HandleComException(const Exception& e) noexcept;

// Runs body inside the COM boundary: no exception leaves it.
template <typename F>
com::HRESULT ComBoundary(F&& body) noexcept {
    try {
        return body();
    } catch (const Exception& e) {
        return HandleComException(e);
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

// TRUE for the console's special data objects (-10..0).
com::BOOL IsSpecialDataObject(const com::IDataObject* dataObject);
// -10..-1.
bool IsSpecialCookie(mmc::MMC_COOKIE cookie);

// A new block of size bytes filled by GetDataHere of format cf; S_FALSE for a null object,
// E_OUTOFMEMORY, or the call's failure (the block then freed). *block is null unless S_OK.
com::HRESULT GetDataHereGlobal(com::IDataObject* dataObject, com::CLIPFORMAT cf, com::SIZE_T size,
                               com::HGLOBAL* block);
// GetData of format cf; the caller releases the medium (rt::ReleaseStgMedium).
com::HRESULT GetDataGlobal(com::IDataObject* dataObject, com::CLIPFORMAT cf,
                           com::STGMEDIUM* medium);

// Tells the console's node manager of a property change; the result of OleInitialize.
com::HRESULT NotifyPropertyChange(com::LONG_PTR handle, com::LPARAM param);
// E_INVALIDARG for null, E_FAIL when handle is no live block of 16 bytes, else frees it.
com::HRESULT FreeNotifyHandle(com::LONG_PTR handle);

// A property request's notify handle, freed when the guard goes: only the snap-in frees
// notify handles, on every path.
class TNotifyHandleGuard {
public:
    explicit TNotifyHandleGuard(com::LONG_PTR handle) : FHandle(handle) {}
    ~TNotifyHandleGuard() { FreeNotifyHandle(FHandle); }
    TNotifyHandleGuard(const TNotifyHandleGuard&) = delete;
    TNotifyHandleGuard& operator=(const TNotifyHandleGuard&) = delete;

private:
    com::LONG_PTR FHandle;
};

// The console's IConsole of console (raises E_POINTER for null, or the query's failure)
// and its IConsole2 where it has one, for the component data and every view alike.
void QueryConsole(com::IUnknown* console, com::ComPtr<mmc::IConsole>& console1,
                  com::ComPtr<mmc::IConsole2>& console2);

struct TMenuFlags {
    com::LONG flags;
    com::LONG special;
};
// The context-menu flags of a menu item.
TMenuFlags MenuItemFlags(const TMenuItem& item);

// Loads both image lists into the console's list in chunks of 32 images; nothing when
// both are null or empty. Counts from whichever list is set.
void SetImageListStrips(mmc::IImageList* imageList, TImageList* small, TImageList* large);
// A strip of count size x size cells from image start on (blank cells past the list or for a
// null list); mask: the colour of the strip's bottom-left pixel. The caller frees the strip.
com::HBITMAP BuildImageStrip(TImageList* list, int start, int count, com::COLORREF& mask, int size);

// Adds one top-level menu item to the console's context menu: a first "+" puts it at the
// New point, a first "!" at the Tasks point (the mark removed), else at the top.
com::HRESULT AddContextMenuItem(const TMenuItem& entry, mmc::IContextMenuCallback* callback);

// A task-memory copy of text as UTF-16 with its NUL (the console frees it).
com::LPOLESTR TaskMemString(const std::string& text);
// The cookie of a scope item: 0 for the root (and for none), else its live handle.
mmc::MMC_COOKIE CookieOf(const TScopeItem* item);
// The namespace record of item: mask, images, a display name asked back, its cookie.
mmc::SCOPEDATAITEM ScopeDataItem(const TScopeItem& item, com::DWORD mask);

// Restores a value when it goes out of scope.
template <typename T>
class TRestore {
public:
    TRestore(T& field, T value) : FField(field), FOld(field) { FField = value; }
    TRestore(T& field, T value, T after) : FField(field), FOld(after) { FField = value; }
    ~TRestore() { FField = FOld; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& FField;
    T FOld;
};

} // namespace pw::snapin
