// The probe snap-in: a small module written straight against the console interfaces, to
// prove the console host before the snap-in framework exists. Root "Probe" with the scope
// items Alpha and Beta, three result rows under Alpha, a scope menu, row verbs, a toolbar
// and a menu button, a 1000 ms tick counter, about information and a 4-byte console-file
// record. What the host would not print itself it writes as "probe: ..." lines.
#pragma once

#include "platform/console/comserver/ComObject.h"
#include "platform/console/mmc/Mmc.h"

#include <map>
#include <string>
#include <vector>

namespace pw::probe {

using namespace pw::com;
using namespace pw::mmc;

inline constexpr CLSID kProbeClass = {
    0x2E232DA2, 0x5DF6, 0x44C7, {0x95, 0x9F, 0x98, 0x35, 0xB2, 0xBB, 0xAE, 0xD5}};
inline constexpr CLSID kProbeAboutClass = {
    0x7FD9DD0C, 0xEBC0, 0x4F30, {0x94, 0x50, 0x8E, 0x0C, 0xCE, 0xAF, 0xFC, 0x55}};
inline constexpr GUID kProbeNodeType = {
    0x1F707E19, 0x87BE, 0x4184, {0x87, 0xA4, 0x50, 0xC4, 0xB6, 0x00, 0xA5, 0x18}};

// Scope cookies; result rows have the cookies 1..3 of their own.
inline constexpr MMC_COOKIE kRootCookie = 0;
inline constexpr MMC_COOKIE kAlphaCookie = 1;
inline constexpr MMC_COOKIE kBetaCookie = 2;

void WriteProbeLine(const std::string& text);

// What a probe data object stands for; foreign data objects do not answer it.
class IProbeDataObject : public IUnknown {
public:
    static constexpr IID kIid = {
        0x299E086F, 0xC421, 0x49AC, {0xA5, 0x87, 0x54, 0xEA, 0x4F, 0xC0, 0x85, 0xB9}};

    virtual MMC_COOKIE Cookie() = 0;
    virtual DATA_OBJECT_TYPES Type() = 0;
    // The rows of a multiple selection or of a move (cookie MMC_MULTI_SELECT_COOKIE).
    virtual const std::vector<MMC_COOKIE>& Rows() = 0;

protected:
    ~IProbeDataObject() = default;
};

// Serves the console's formats of one item through GetDataHere.
class TProbeDataObject : public TComImplements<TComObject, IDataObject, IProbeDataObject> {
public:
    TProbeDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, std::vector<MMC_COOKIE> rows = {})
        : FCookie(cookie), FType(type), FRows(std::move(rows)) {}

    // A new one in *out (E_POINTER for a null out).
    static HRESULT Make(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, std::vector<MMC_COOKIE> rows,
                        IDataObject** out);

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override { return E_NOTIMPL; }
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
        return E_NOTIMPL;
    }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT DUnadvise(DWORD connection) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA** out) override { return OLE_E_ADVISENOTSUPPORTED; }

    MMC_COOKIE Cookie() override { return FCookie; }
    DATA_OBJECT_TYPES Type() override { return FType; }
    const std::vector<MMC_COOKIE>& Rows() override { return FRows; }

private:
    MMC_COOKIE FCookie;
    DATA_OBJECT_TYPES FType;
    std::vector<MMC_COOKIE> FRows;
};

// A probe data object's interface, or null for a foreign or special one.
ComPtr<IProbeDataObject> ProbeData(IDataObject* dataObject);
// S_OK when both are probe data objects of the same item.
HRESULT CompareProbeData(IDataObject* a, IDataObject* b);
// An RGBA strip of count cells of size x size, each a colour of its own.
HBITMAP MakeStrip(int count, int size);
// text in task memory, as the console frees it.
LPOLESTR TaskString(const std::u16string& text);

class TProbeComponentData
    : public TComImplements<TComObject, IComponentData, IExtendContextMenu, IPersistStream> {
public:
    // IComponentData
    HRESULT Initialize(IUnknown* console) override;
    HRESULT CreateComponent(IComponent** out) override;
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                   LPARAM param) override;
    HRESULT Destroy() override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject* a, IDataObject* b) override {
        return CompareProbeData(a, b);
    }
    // IExtendContextMenu
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                         LONG* allowed) override;
    HRESULT Command(LONG commandId, IDataObject* dataObject) override;
    // IPersistStream: the tick count, 4 bytes.
    HRESULT GetClassID(CLSID* classId) override;
    HRESULT IsDirty() override { return FTicks == FSavedTicks ? S_FALSE : S_OK; }
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    // The model the views show: scope texts and the rows under Alpha.
    std::string ScopeText(MMC_COOKIE cookie) const;
    const std::map<MMC_COOKIE, std::string>& Rows() const { return FRows; }
    void RenameRow(MMC_COOKIE row, const std::string& text);
    void RemoveRow(MMC_COOKIE row) { FRows.erase(row); }

protected:
    void* GetInterface(REFIID iid) override;

private:
    struct TScopeItem {
        std::string text;
        HSCOPEITEM id = 0;
    };
    void InsertChildren(HSCOPEITEM root);
    void LoadScopeImages();

    ComPtr<IConsole> FConsole;
    ComPtr<IConsoleNameSpace2> FNameSpace;
    std::map<MMC_COOKIE, TScopeItem> FScope{{kRootCookie, {"Probe"}}};
    std::map<MMC_COOKIE, std::string> FRows{{1, "row 1"}, {2, "row 2"}, {3, "row 3"}};
    std::u16string FDisplay;
    UINT FTimer = 0;
    uint32_t FTicks = 0;
    uint32_t FSavedTicks = 0;
};

// One console view.
class TProbeComponent
    : public TComImplements<TComObject, IComponent, IExtendControlbar, IExtendPropertySheet> {
public:
    explicit TProbeComponent(TProbeComponentData* data) : FData(data) {}

    // IComponent
    HRESULT Initialize(IConsole* console) override;
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                   LPARAM param) override;
    HRESULT Destroy(MMC_COOKIE cookie) override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* options) override;
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject* a, IDataObject* b) override {
        return CompareProbeData(a, b);
    }
    // IExtendControlbar
    HRESULT SetControlbar(IControlbar* controlbar) override;
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    // IExtendPropertySheet
    HRESULT CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                IDataObject* dataObject) override;
    HRESULT QueryPagesFor(IDataObject* dataObject) override;

private:
    void Show(MMC_COOKIE cookie);
    void SetVerbs(IProbeDataObject* selected);
    // The rows a data object names: its own row, or the rows of a selection or a move.
    std::vector<MMC_COOKIE> RowsOf(IProbeDataObject* data);
    std::vector<MMC_COOKIE> SelectedRows();
    void DeleteRows(const std::vector<MMC_COOKIE>& rows);
    void ShowActionsMenu();

    ComPtr<TProbeComponentData> FData;
    ComPtr<IConsole> FConsole;
    ComPtr<IResultData> FResultData;
    ComPtr<IHeaderCtrl> FHeader;
    ComPtr<IControlbar> FControlbar;
    ComPtr<IToolbar> FToolbar;
    ComPtr<IMenuButton> FMenuButton;
    std::map<MMC_COOKIE, HRESULTITEM> FRowIds; // rows shown: cookie -> the console's id
    std::u16string FDisplay;
};

class TProbeAbout : public TComImplements<TComObject, ISnapinAbout> {
public:
    HRESULT GetSnapinDescription(LPOLESTR* text) override;
    HRESULT GetProvider(LPOLESTR* text) override;
    HRESULT GetSnapinVersion(LPOLESTR* text) override;
    HRESULT GetSnapinImage(HICON* icon) override;
    HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large,
                                 COLORREF* mask) override;
};

} // namespace pw::probe
