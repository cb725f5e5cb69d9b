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

inline constexpr com::CLSID kProbeClass = {
    0x2E232DA2, 0x5DF6, 0x44C7, {0x95, 0x9F, 0x98, 0x35, 0xB2, 0xBB, 0xAE, 0xD5}};
inline constexpr com::CLSID kProbeAboutClass = {
    0x7FD9DD0C, 0xEBC0, 0x4F30, {0x94, 0x50, 0x8E, 0x0C, 0xCE, 0xAF, 0xFC, 0x55}};
inline constexpr com::GUID kProbeNodeType = {
    0x1F707E19, 0x87BE, 0x4184, {0x87, 0xA4, 0x50, 0xC4, 0xB6, 0x00, 0xA5, 0x18}};

// Scope cookies; result rows have the cookies 1..3 of their own.
inline constexpr mmc::MMC_COOKIE kRootCookie = 0;
inline constexpr mmc::MMC_COOKIE kAlphaCookie = 1;
inline constexpr mmc::MMC_COOKIE kBetaCookie = 2;

void WriteProbeLine(const std::string& text);

// What a probe data object stands for; foreign data objects do not answer it.
class IProbeDataObject : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x299E086F, 0xC421, 0x49AC, {0xA5, 0x87, 0x54, 0xEA, 0x4F, 0xC0, 0x85, 0xB9}};

    virtual mmc::MMC_COOKIE Cookie() = 0;
    virtual mmc::DATA_OBJECT_TYPES Type() = 0;
    // The rows of a multiple selection or of a move (cookie MMC_MULTI_SELECT_COOKIE).
    virtual const std::vector<mmc::MMC_COOKIE>& Rows() = 0;

protected:
    ~IProbeDataObject() = default;
};

// Serves the console's formats of one item through GetDataHere.
class TProbeDataObject
    : public com::TComImplements<com::TComObject, com::IDataObject, IProbeDataObject> {
public:
    TProbeDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                     std::vector<mmc::MMC_COOKIE> rows = {})
        : FCookie(cookie), FType(type), FRows(std::move(rows)) {}

    // A new one in *out (E_POINTER for a null out).
    static com::HRESULT Make(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                             std::vector<mmc::MMC_COOKIE> rows, com::IDataObject** out);

    com::HRESULT GetData(com::FORMATETC* format, com::STGMEDIUM* medium) override;
    com::HRESULT GetDataHere(com::FORMATETC* format, com::STGMEDIUM* medium) override;
    com::HRESULT QueryGetData(com::FORMATETC* format) override { return com::E_NOTIMPL; }
    com::HRESULT GetCanonicalFormatEtc(com::FORMATETC* in, com::FORMATETC* out) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT SetData(com::FORMATETC* format, com::STGMEDIUM* medium,
                         com::BOOL release) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT EnumFormatEtc(com::DWORD direction, com::IEnumFORMATETC** out) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT DAdvise(com::FORMATETC* format, com::DWORD flags, com::IAdviseSink* sink,
                         com::DWORD* connection) override {
        return com::OLE_E_ADVISENOTSUPPORTED;
    }
    com::HRESULT DUnadvise(com::DWORD connection) override { return com::OLE_E_ADVISENOTSUPPORTED; }
    com::HRESULT EnumDAdvise(com::IEnumSTATDATA** out) override {
        return com::OLE_E_ADVISENOTSUPPORTED;
    }

    mmc::MMC_COOKIE Cookie() override { return FCookie; }
    mmc::DATA_OBJECT_TYPES Type() override { return FType; }
    const std::vector<mmc::MMC_COOKIE>& Rows() override { return FRows; }

private:
    mmc::MMC_COOKIE FCookie;
    mmc::DATA_OBJECT_TYPES FType;
    std::vector<mmc::MMC_COOKIE> FRows;
};

// A probe data object's interface, or null for a foreign or special one.
com::ComPtr<IProbeDataObject> ProbeData(com::IDataObject* dataObject);
// S_OK when both are probe data objects of the same item.
com::HRESULT CompareProbeData(com::IDataObject* a, com::IDataObject* b);
// An RGBA strip of count cells of size x size, each a colour of its own.
com::HBITMAP MakeStrip(int count, int size);
// text in task memory, as the console frees it.
com::LPOLESTR TaskString(const std::u16string& text);

class TProbeComponentData
    : public com::TComImplements<com::TComObject, mmc::IComponentData, mmc::IExtendContextMenu,
                                 com::IPersistStream> {
public:
    // IComponentData
    com::HRESULT Initialize(com::IUnknown* console) override;
    com::HRESULT CreateComponent(mmc::IComponent** out) override;
    com::HRESULT Notify(com::IDataObject* dataObject, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                        com::LPARAM param) override;
    com::HRESULT Destroy() override;
    com::HRESULT QueryDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                                 com::IDataObject** out) override;
    com::HRESULT GetDisplayInfo(mmc::SCOPEDATAITEM* item) override;
    com::HRESULT CompareObjects(com::IDataObject* a, com::IDataObject* b) override {
        return CompareProbeData(a, b);
    }
    // IExtendContextMenu
    com::HRESULT AddMenuItems(com::IDataObject* dataObject, mmc::IContextMenuCallback* callback,
                              com::LONG* allowed) override;
    com::HRESULT Command(com::LONG commandId, com::IDataObject* dataObject) override;
    // IPersistStream: the tick count, 4 bytes.
    com::HRESULT GetClassID(com::CLSID* classId) override;
    com::HRESULT IsDirty() override { return FTicks == FSavedTicks ? com::S_FALSE : com::S_OK; }
    com::HRESULT Load(com::IStream* stream) override;
    com::HRESULT Save(com::IStream* stream, com::BOOL clearDirty) override;
    com::HRESULT GetSizeMax(com::ULARGE_INTEGER* size) override;

    // The model the views show: scope texts and the rows under Alpha.
    std::string ScopeText(mmc::MMC_COOKIE cookie) const;
    const std::map<mmc::MMC_COOKIE, std::string>& Rows() const { return FRows; }
    void RenameRow(mmc::MMC_COOKIE row, const std::string& text);
    void RemoveRow(mmc::MMC_COOKIE row) { FRows.erase(row); }

protected:
    void* GetInterface(com::REFIID iid) override;

private:
    struct TScopeItem {
        std::string text;
        mmc::HSCOPEITEM id = 0;
    };
    void InsertChildren(mmc::HSCOPEITEM root);
    void LoadScopeImages();

    com::ComPtr<mmc::IConsole> FConsole;
    com::ComPtr<mmc::IConsoleNameSpace2> FNameSpace;
    std::map<mmc::MMC_COOKIE, TScopeItem> FScope{{kRootCookie, {"Probe"}}};
    std::map<mmc::MMC_COOKIE, std::string> FRows{{1, "row 1"}, {2, "row 2"}, {3, "row 3"}};
    std::u16string FDisplay;
    com::UINT FTimer = 0;
    uint32_t FTicks = 0;
    uint32_t FSavedTicks = 0;
};

// One console view.
class TProbeComponent
    : public com::TComImplements<com::TComObject, mmc::IComponent, mmc::IExtendControlbar,
                                 mmc::IExtendPropertySheet> {
public:
    explicit TProbeComponent(TProbeComponentData* data) : FData(data) {}

    // IComponent
    com::HRESULT Initialize(mmc::IConsole* console) override;
    com::HRESULT Notify(com::IDataObject* dataObject, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                        com::LPARAM param) override;
    com::HRESULT Destroy(mmc::MMC_COOKIE cookie) override;
    com::HRESULT QueryDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                                 com::IDataObject** out) override;
    com::HRESULT GetResultViewType(mmc::MMC_COOKIE cookie, com::LPOLESTR* viewType,
                                   com::LONG* options) override;
    com::HRESULT GetDisplayInfo(mmc::RESULTDATAITEM* item) override;
    com::HRESULT CompareObjects(com::IDataObject* a, com::IDataObject* b) override {
        return CompareProbeData(a, b);
    }
    // IExtendControlbar
    com::HRESULT SetControlbar(mmc::IControlbar* controlbar) override;
    com::HRESULT ControlbarNotify(mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                                  com::LPARAM param) override;
    // IExtendPropertySheet
    com::HRESULT CreatePropertyPages(mmc::IPropertySheetCallback* callback, com::LONG_PTR handle,
                                     com::IDataObject* dataObject) override;
    com::HRESULT QueryPagesFor(com::IDataObject* dataObject) override;

private:
    void Show(mmc::MMC_COOKIE cookie);
    void SetVerbs(IProbeDataObject* selected);
    // The rows a data object names: its own row, or the rows of a selection or a move.
    std::vector<mmc::MMC_COOKIE> RowsOf(IProbeDataObject* data);
    std::vector<mmc::MMC_COOKIE> SelectedRows();
    void DeleteRows(const std::vector<mmc::MMC_COOKIE>& rows);
    void ShowActionsMenu();

    com::ComPtr<TProbeComponentData> FData;
    com::ComPtr<mmc::IConsole> FConsole;
    com::ComPtr<mmc::IResultData> FResultData;
    com::ComPtr<mmc::IHeaderCtrl> FHeader;
    com::ComPtr<mmc::IControlbar> FControlbar;
    com::ComPtr<mmc::IToolbar> FToolbar;
    com::ComPtr<mmc::IMenuButton> FMenuButton;
    std::map<mmc::MMC_COOKIE, mmc::HRESULTITEM> FRowIds; // rows shown: cookie -> the console's id
    std::u16string FDisplay;
};

class TProbeAbout : public com::TComImplements<com::TComObject, mmc::ISnapinAbout> {
public:
    com::HRESULT GetSnapinDescription(com::LPOLESTR* text) override;
    com::HRESULT GetProvider(com::LPOLESTR* text) override;
    com::HRESULT GetSnapinVersion(com::LPOLESTR* text) override;
    com::HRESULT GetSnapinImage(com::HICON* icon) override;
    com::HRESULT GetStaticFolderImage(com::HBITMAP* small, com::HBITMAP* smallOpen,
                                      com::HBITMAP* large, com::COLORREF* mask) override;
};

} // namespace pw::probe
