/*
 * Tracks whether a property dialog's controls differ from their loaded values and keeps the Apply
 * button in step. Each wrapper puts its own handler into the control's change events and still
 * calls the handler it replaced. It reads and writes the control's value as text, so "modified"
 * can be a text comparison against a snapshot. The manager owns the wrappers. Every hooked event
 * ends in the manager's UpdateState, which reruns the enable conditions and decides Apply. Apply
 * validates the wrappers, calls OnApply, then snapshots again.
 */
#include "snapin/PropertySheet.h"

#include "common/wildcards.h"
#include "platform/base/Exception.h"
#include "platform/console/ui/SysUtils.h"
#include "snapin/DlgSupport.h"
#include "snapin/SnapinNodes.h"
#include "snapin/Validators.h"

#include <charconv>
#include <set>

namespace pw::snapin {
namespace {

// The indexes in text, a comma list read up to its first empty field.
std::set<int> IndexList(const std::string& text) {
    std::set<int> indexes;
    size_t start = 0;
    // A trailing comma yields an empty field and ends the loop. "1,,3" stops at the empty field,
    // so it gives {1} only. A field that is not a non-negative number is skipped: "2,x,4" gives
    // {2,4}.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string field = text.substr(start, end - start);
        if (field.empty())
            break;
        const int index = vcl::StrToIntDef(field, -1);
        if (index >= 0)
            indexes.insert(index);
        start = end + 1;
    }
    return indexes;
}

std::string Joined(const std::vector<int>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out;
}

} // namespace

// --- TPropertySheetControl ---

TPropertySheetControl::TPropertySheetControl(TPropertySheetManager* manager, vcl::TControl* control)
    : FManager(manager), FControl(control) {
    const vcl::TNotifyEvent changeHook(this, &TPropertySheetControl::ChangeHook);
    TIconResourceLibrary* icons = nullptr;
    // Without a snap-in manager, no icon lists are assigned, but the events are still hooked.
    if (manager->SnapinManager())
        icons = &manager->SnapinManager()->Icons();

    if (auto* edit = dynamic_cast<vcl::TCustomEdit*>(control))
        FHookedEvent = &edit->OnChange;
    else if (auto* memo = dynamic_cast<vcl::TMemo*>(control))
        FHookedEvent = &memo->OnChange;
    else if (auto* combo = dynamic_cast<vcl::TComboBox*>(control))
        FHookedEvent = &combo->OnChange;
    else if (auto* comboEx = dynamic_cast<vcl::TComboBoxEx*>(control)) {
        FHookedEvent = &comboEx->OnChange;
        if (icons)
            comboEx->Images = &icons->SmallImages();
    } else if (auto* button = dynamic_cast<vcl::TButtonControl*>(control))
        FHookedEvent = &button->OnClick;
    else if (auto* tree = dynamic_cast<vcl::TTreeView*>(control)) {
        if (icons)
            tree->Images = &icons->SmallImages();
    } else if (auto* list = dynamic_cast<vcl::TListView*>(control)) {
        // A list view has four events, each saved and replaced separately. It takes no part in
        // FHookedEvent.
        FSavedSelectItem = list->OnSelectItem;
        list->OnSelectItem = vcl::TLVSelectItemEvent(this, &TPropertySheetControl::ListSelectItem);
        FSavedChange = list->OnChange;
        list->OnChange = vcl::TLVChangeEvent(this, &TPropertySheetControl::ListChange);
        FSavedInsert = list->OnInsert;
        list->OnInsert = vcl::TLVChangeEvent(this, &TPropertySheetControl::ListInsert);
        FSavedDeletion = list->OnDeletion;
        list->OnDeletion = vcl::TLVDeletedEvent(this, &TPropertySheetControl::ListDeletion);
        if (icons) {
            list->SmallImages = &icons->SmallImages();
            list->LargeImages = &icons->LargeImages();
        }
        // A list without checkboxes is judged by the Modified flag rather than by comparing
        // values. Only insertions and deletions set that flag. Selection changes only rerun
        // UpdateState.
        FModifiedByEvent = !list->Checkboxes;
    }
    // Tree views and other classes hook nothing here, so only value comparison at UpdateState time
    // can show them as modified.
    if (FHookedEvent) {
        FSavedEvent = *FHookedEvent;
        *FHookedEvent = changeHook;
    }
}

TPropertySheetControl::~TPropertySheetControl() {
    if (FHookedEvent)
        *FHookedEvent = FSavedEvent;
    // The list view handlers are restored only when the control is still a TListView. That is the
    // same test that saved them.
    if (auto* list = dynamic_cast<vcl::TListView*>(FControl)) {
        list->OnSelectItem = FSavedSelectItem;
        list->OnChange = FSavedChange;
        list->OnInsert = FSavedInsert;
        list->OnDeletion = FSavedDeletion;
    }
}

void TPropertySheetControl::ChangeHook(vcl::TObject* sender) {
    // Set before the saved handler runs, so that handler and UpdateState both see the control as
    // changed.
    Modified = true;
    if (FSavedEvent)
        FSavedEvent(sender);
    FManager->UpdateState();
}

void TPropertySheetControl::ListSelectItem(vcl::TObject* sender, vcl::TListItem* item,
                                           bool selected) {
    if (FSavedSelectItem)
        FSavedSelectItem(sender, item, selected);
    FManager->UpdateState();
}

void TPropertySheetControl::ListChange(vcl::TObject* sender, vcl::TListItem* item) {
    if (FSavedChange)
        FSavedChange(sender, item);
    FManager->UpdateState();
}

void TPropertySheetControl::ListInsert(vcl::TObject* sender, vcl::TListItem* item) {
    if (FSavedInsert)
        FSavedInsert(sender, item);
    // Does not call UpdateState, so Apply reflects an insertion or deletion only at the next state
    // update.
    Modified = true;
}

void TPropertySheetControl::ListDeletion(vcl::TObject* sender, vcl::TListItem* item) {
    if (FSavedDeletion)
        FSavedDeletion(sender, item);
    Modified = true;
}

std::string TPropertySheetControl::GetValue() const {
    if (auto* edit = dynamic_cast<const vcl::TCustomEdit*>(FControl))
        return edit->Text();
    if (auto* label = dynamic_cast<const vcl::TLabel*>(FControl))
        return label->Caption();
    if (auto* combo = dynamic_cast<const vcl::TComboBox*>(FControl))
        return combo->Style == vcl::TComboBoxStyle::csDropDownList
                   ? std::to_string(combo->ItemIndex())
                   : combo->Text();
    if (auto* comboEx = dynamic_cast<const vcl::TComboBoxEx*>(FControl))
        return std::to_string(comboEx->ItemIndex());
    if (auto* memo = dynamic_cast<const vcl::TMemo*>(FControl))
        return MemoValue(*memo);
    if (auto* button = dynamic_cast<const vcl::TButtonControl*>(FControl))
        return button->Checked() ? "1" : "0";
    // Checked items when the list has checkboxes, otherwise selected items. With items 0 and 3
    // checked the value is "0,3".
    if (auto* list = dynamic_cast<const vcl::TListView*>(FControl)) {
        std::vector<int> marked;
        for (int i = 0; i < list->ItemCount(); ++i)
            if (list->Checkboxes ? list->Items(i)->Checked() : list->Items(i)->Selected())
                marked.push_back(i);
        return Joined(marked);
    }
    if (auto* tree = dynamic_cast<const vcl::TTreeView*>(FControl)) {
        // The image index of every node, in node order. The value therefore changes when a node's
        // image or the node count changes.
        std::vector<int> images;
        for (int i = 0; i < tree->NodeCount(); ++i)
            images.push_back(tree->Nodes(i).ImageIndex);
        return Joined(images);
    }
    return {};
}

std::string TPropertySheetControl::MemoValue(const vcl::TMemo& memo) const {
    const vcl::TStringList& lines = memo.Lines();
    vcl::TStringList written;
    written.SetText(FMemoText);
    bool same = written.Count() == lines.Count();
    // Line-by-line comparison: text "a\nb" written, lines still "a","b", so FMemoText comes back
    // unchanged rather than "a\r\nb".
    for (int i = 0; same && i < lines.Count(); ++i)
        same = written[i] == lines[i];
    if (same)
        return FMemoText;
    std::string text;
    for (int i = 0; i < lines.Count(); ++i)
        text += (i == 0 ? "" : "\r\n") + lines[i];
    return text;
}

void TPropertySheetControl::SetValue(const std::string& value) {
    if (auto* edit = dynamic_cast<vcl::TCustomEdit*>(FControl)) {
        edit->SetText(value);
    } else if (auto* label = dynamic_cast<vcl::TLabel*>(FControl)) {
        label->SetCaption(value);
    } else if (auto* combo = dynamic_cast<vcl::TComboBox*>(FControl)) {
        if (combo->Style == vcl::TComboBoxStyle::csDropDownList)
            combo->SetItemIndex(vcl::StrToIntDef(value, combo->ItemIndex()));
        else
            combo->SetText(value);
    } else if (auto* comboEx = dynamic_cast<vcl::TComboBoxEx*>(FControl)) {
        comboEx->SetItemIndex(vcl::StrToIntDef(value, comboEx->ItemIndex()));
    } else if (auto* memo = dynamic_cast<vcl::TMemo*>(FControl)) {
        // Saved before the lines are set so MemoValue can return this exact text while the lines
        // still match it.
        FMemoText = value;
        memo->Lines().SetText(value);
    } else if (auto* button = dynamic_cast<vcl::TButtonControl*>(FControl)) {
        button->SetChecked(value == "1");
    } else if (auto* list = dynamic_cast<vcl::TListView*>(FControl)) {
        // Every item is set, so items not listed are turned off. Indexes at or beyond ItemCount
        // are ignored: "1,9" on three items turns on only item 1.
        const std::set<int> marked = IndexList(value);
        for (int i = 0; i < list->ItemCount(); ++i) {
            const bool on = marked.count(i) > 0;
            if (list->Checkboxes)
                list->Items(i)->SetChecked(on);
            else
                list->Items(i)->SetSelected(on);
        }
    }
}

void TPropertySheetControl::Snapshot() {
    FSnapshotValue = GetValue();
    // Clearing Modified makes event-tracked lists unmodified as well as matching the new snapshot
    // for the others.
    Modified = false;
}

bool TPropertySheetControl::IsModified() const {
    return FModifiedByEvent ? Modified : GetValue() != FSnapshotValue;
}

void TPropertySheetControl::SetEnabled(bool value) {
    SetControlEnabled(*FControl, value);
}

void TPropertySheetControl::UpdateEnabled() {
    if (EnableConditions.empty())
        return;
    bool enabled = true;
    // All conditions must hold. A condition whose control has no wrapper is skipped, so a dialog
    // with only such conditions enables the control.
    for (const auto& condition : EnableConditions) {
        const TPropertySheetControl* wrapper = FManager->FindByControl(condition.Control);
        if (!wrapper)
            continue;
        // Once a condition fails, later patterns are not matched, and enabled stays false.
        if (enabled)
            enabled = MatchPattern(wrapper->GetValue(), condition.Pattern);
        // A "1" pattern (a checked box) also needs the source control to be enabled. A ticked but
        // disabled check box therefore disables its dependents, and this cascades down a chain.
        // The source's enabled state is read as it stands in this UpdateState pass. A source
        // wrapped after this control may not have been updated yet.
        if (condition.Pattern == "1")
            enabled = enabled && wrapper->IsEnabled();
    }
    SetEnabled(enabled);
}

namespace {

// Refuses a value that is no whole decimal number within range.
void ValidateNumber(const std::string& value, const TPropertySheetControl::TNumberRange& range) {
    long long number = 0;
    const char* end = value.data() + value.size();
    // from_chars takes an optional '-' but no '+' or spaces. Text like "12a" fails the at == end
    // test, and a number past the long long range fails through its error code.
    const auto [at, error] = std::from_chars(value.data(), end, number);
    const bool whole = !value.empty() && error == std::errc() && at == end;
    if (whole && (!range.Min || number >= *range.Min) && (!range.Max || number <= *range.Max))
        return;
    // With Min 1 and Max 10 and value "0" the message is "\"0\" is not a whole number from 1 to
    // 10.".
    std::string takes = "a whole number";
    if (range.Min && range.Max)
        takes += " from " + std::to_string(*range.Min) + " to " + std::to_string(*range.Max);
    else if (range.Min)
        takes += " of at least " + std::to_string(*range.Min);
    else if (range.Max)
        takes += " of at most " + std::to_string(*range.Max);
    throw EValidator("\"" + value + "\" is not " + takes + ".");
}

} // namespace

void TPropertySheetControl::Validate() const {
    if (!IsEnabled())
        return;
    // The value is judged only where it was changed: one the file held, left as it was,
    // keeps no other edit of the dialog from being saved.
    const std::string value = GetValue();
    const bool changed = value != FSnapshotValue;
    try {
        // The changed flag is passed so each validator can apply the same unchanged-value rule.
        // The number check is skipped outright when unchanged.
        GlobalValidators().ValidateList(value, ValidatorNames, changed);
        if (NumberRange && changed)
            ValidateNumber(value, *NumberRange);
    } catch (const EValidator& e) {
        if (FieldCaption.empty())
            throw;
        // The caption is put in front of the first validator's message, so one failure per control
        // is reported.
        throw EValidator(FieldCaption + ": " + e.what());
    }
}

// --- TPropertySheetManager ---

TPropertySheetManager::TPropertySheetManager(vcl::TForm* form, TSnapinManager* snapinManager)
    : FForm(form), FActivation(std::make_unique<TEasyContextActivation>()),
      FSnapinManager(snapinManager) {
    // The context stays active until the destructor resets FActivation after the wrappers are
    // gone.
    FActivation->SetActive(true);
    if (form)
        ApplyDialogFont(*form);
}

TPropertySheetManager::~TPropertySheetManager() {
    // Each wrapper is freed explicitly before the vector is cleared, so every control gets its
    // handlers back while the activation context still exists.
    for (auto& wrapper : FWrappers)
        wrapper.second.reset();
    FWrappers.clear();
    FActivation.reset();
}

TPropertySheetControl* TPropertySheetManager::Wrappers(int index) const {
    if (index < 0 || index >= WrapperCount())
        throw vcl::EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FWrappers[static_cast<size_t>(index)].second.get();
}

void TPropertySheetManager::Wrap(vcl::TComponent& component) {
    // Ownership order, depth first: a control is wrapped before the components it owns. The name
    // stored beside it is the one at wrap time, while FindByName reads the current name.
    if (auto* control = dynamic_cast<vcl::TControl*>(&component))
        FWrappers.emplace_back(control->Name(),
                               std::make_unique<TPropertySheetControl>(this, control));
    for (int i = 0; i < component.ComponentCount(); ++i)
        Wrap(*component.Components(i));
    // The first page is activated after the page control's children are wrapped.
    if (auto* pages = dynamic_cast<vcl::TPageControl*>(&component); pages && pages->PageCount())
        pages->SetActivePage(pages->Pages(0));
}

void TPropertySheetManager::Attach(vcl::TForm* form, vcl::TButton* applyButton) {
    FForm = form;
    FApplyButton = applyButton;
    // Windows are made before wrapping, and the wrappers then hook the controls.
    TEasyContextActivation::AllocateChildHandles(*form);
    Wrap(*form);
    // UpdateState applies the enable conditions. SnapshotAll then makes every wrapper unmodified
    // and disables Apply, whatever UpdateState found.
    UpdateState();
    SnapshotAll();
    // The button's OnClick is replaced outright, not saved.
    if (FApplyButton)
        FApplyButton->OnClick = vcl::TNotifyEvent(this, &TPropertySheetManager::ApplyClick);
}

TPropertySheetControl* TPropertySheetManager::FindByName(std::string_view name) const {
    for (const auto& [wrapperName, wrapper] : FWrappers)
        if (wrapper->Control()->Name() == name)
            return wrapper.get();
    return nullptr;
}

TPropertySheetControl* TPropertySheetManager::FindByControl(const vcl::TControl* control) const {
    for (const auto& entry : FWrappers)
        if (entry.second->Control() == control)
            return entry.second.get();
    return nullptr;
}

TPropertySheetControl& TPropertySheetManager::ControlNamed(std::string_view name) const {
    TPropertySheetControl* wrapper = FindByName(name);
    if (!wrapper)
        throw Exception("No such control: " + std::string(name));
    return *wrapper;
}

void TPropertySheetManager::SetValidators(const vcl::TControl* control, const std::string& names) {
    if (TPropertySheetControl* wrapper = FindByControl(control))
        wrapper->ValidatorNames = names;
}

void TPropertySheetManager::UpdateState() {
    // Apply starts disabled and is enabled by the first modified wrapper. After that, IsModified
    // is not evaluated, but UpdateEnabled still runs for every wrapper.
    if (FApplyButton)
        FApplyButton->SetEnabled(false);
    for (const auto& entry : FWrappers) {
        entry.second->UpdateEnabled();
        if (FApplyButton && !FApplyButton->Enabled() && entry.second->IsModified())
            FApplyButton->SetEnabled(true);
    }
}

void TPropertySheetManager::SnapshotAll() {
    if (FApplyButton)
        FApplyButton->SetEnabled(false);
    for (const auto& entry : FWrappers)
        entry.second->Snapshot();
}

void TPropertySheetManager::ValidateAll() {
    for (const auto& entry : FWrappers)
        entry.second->Validate();
}

void TPropertySheetManager::Apply() {
    ValidateAll();
    // OnApply runs only when every enabled control validated. An exception from ValidateAll or
    // OnApply skips the snapshot, so the changes still count as modified.
    if (OnApply)
        OnApply(this);
    SnapshotAll();
}

} // namespace pw::snapin
