#include "snapin/SnapinComponent.h"

#include "snapin/ConsoleFile.h"

namespace pw::snapin {

TSnapinConsoleComponent::TSnapinConsoleComponent() : TComponent(nullptr) {}

TSnapinConsoleComponent::~TSnapinConsoleComponent() {
    FManager.reset();
}

void TSnapinConsoleComponent::Init() {}

std::unique_ptr<TSnapinManager> TSnapinConsoleComponent::CreateManager() {
    return NewSnapinManager<TSnapinManager>();
}

void TSnapinConsoleComponent::Attach(TSnapinComponentData* componentData) {
    if (componentData != nullptr)
        FComponentData = componentData;
}

void TSnapinConsoleComponent::BindScopeItem(TScopeItem*, TSnapinScopeNode*) {}
void TSnapinConsoleComponent::RebuildScopeChildren(TScopeItem*, TSnapinScopeNode*) {}
void TSnapinConsoleComponent::DispatchActionClick(TObject*) {}
TSnapinToolbarButton* TSnapinConsoleComponent::FindToolbarButton(std::string_view) {
    return nullptr;
}
TSnapinScopeNode* TSnapinConsoleComponent::NodeOf(const TScopeItem* item) {
    return item == nullptr ? nullptr : dynamic_cast<TSnapinScopeNode*>(item->Data);
}
TSnapinActionEntry* TSnapinConsoleComponent::ActionOf(TObject*) {
    return nullptr;
}
void TSnapinConsoleComponent::DoScopeShow(TObject*, bool) {}
void TSnapinConsoleComponent::DoScopeExpand(TObject*, bool, bool&) {}
void TSnapinConsoleComponent::DoScopeProperties(TObject*, bool&) {}
void TSnapinConsoleComponent::DoScopeRefresh(TObject*) {}
void TSnapinConsoleComponent::DoScopeDelete(TObject*, bool&) {}
void TSnapinConsoleComponent::DoScopeRename(TObject*, const std::string&, bool&) {}
void TSnapinConsoleComponent::DoResultProperties(TObject*, bool&) {}
void TSnapinConsoleComponent::DoResultRefresh(TObject*) {}
void TSnapinConsoleComponent::DoResultDelete(TObject*, bool&) {}
void TSnapinConsoleComponent::DoResultRename(TObject*, const std::string&, bool&) {}
void TSnapinConsoleComponent::DoPasteQuery(TObject*, TObject*, bool&) {}
void TSnapinConsoleComponent::DoPaste(TObject*, TObject*, bool&) {}
void TSnapinConsoleComponent::DoOwnerData(TObject*, TResultItem*) {}
void TSnapinConsoleComponent::DoTimer(TObject*) {}
void TSnapinConsoleComponent::DoActionChanged(TObject*) {}
void TSnapinConsoleComponent::BindResultRows(TScopeItem*, TSnapinScopeNode*) {}
void TSnapinConsoleComponent::UnbindTree(TScopeItem*, bool) {}
void TSnapinConsoleComponent::ReleaseActionItems(TScopeItem*) {}
TSnapinScopeNode* TSnapinConsoleComponent::PrepareRow(TObject*, TResultItem*& row) {
    row = nullptr;
    return nullptr;
}

// --- TSnapinConsoleComponentData ---

TSnapinConsoleComponentData::~TSnapinConsoleComponentData() {
    FConsoleComponents.clear();
    FDocument.reset();
}

void TSnapinConsoleComponentData::Initialize() {
    FDocument = std::make_unique<TXmlDocument>();
    FDocument->SetValue("<console/>");
    FDirty = false;
    FConsoleComponents.clear();
    TSnapinComponentData::Initialize();
}

HRESULT TSnapinConsoleComponentData::Destroy() {
    return TSnapinComponentData::Destroy();
}

HRESULT TSnapinConsoleComponentData::GetClassID(CLSID* classId) {
    if (classId == nullptr)
        return E_POINTER;
    GetClassID(*classId);
    return S_OK;
}

HRESULT TSnapinConsoleComponentData::IsDirty() {
    return FDirty ? S_OK : S_FALSE;
}

HRESULT TSnapinConsoleComponentData::Load(IStream*) {
    return E_NOTIMPL;
}

HRESULT TSnapinConsoleComponentData::Save(IStream*, BOOL) {
    return E_NOTIMPL;
}

HRESULT TSnapinConsoleComponentData::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr)
        return E_POINTER;
    *size = kConsoleFileSizeMax;
    return S_OK;
}

void TSnapinConsoleComponentData::GetClassID(CLSID& classId) {
    classId = kConsoleFileClassID;
}

std::unique_ptr<TSnapinConsoleComponent> TSnapinConsoleComponentData::CreateConsoleComponent() {
    return MakeComponent<TSnapinConsoleComponent>();
}

TSnapinData* TSnapinConsoleComponentData::CreateSnapinData() {
    return nullptr;
}

void* TSnapinConsoleComponentData::GetInterface(REFIID iid) {
    if (iid == IID_IPersist)
        return static_cast<IPersist*>(static_cast<IPersistStream*>(this));
    return TComImplements::GetInterface(iid);
}

// --- TSnapinConsoleAbout ---

TSnapinConsoleAbout::~TSnapinConsoleAbout() = default;

std::unique_ptr<TSnapinConsoleComponent> TSnapinConsoleAbout::CreateConsoleComponent() {
    return MakeComponent<TSnapinConsoleComponent>();
}

TSnapinData* TSnapinConsoleAbout::CreateSnapinData() {
    if (!FConsoleComponent)
        FConsoleComponent = CreateConsoleComponent();
    return FConsoleComponent->SnapinData();
}

} // namespace pw::snapin
