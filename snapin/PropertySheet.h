// The change tracking of a property dialog: one wrapper per control of the form reads and
// writes the control's value as text, learns of changes through the control's own events
// (whose handlers it keeps and calls) and compares with a snapshot; the manager enables the
// Apply button while some control differs and runs the apply sequence (validate, OnApply,
// snapshot). The manager must be destroyed before the form: its wrappers put the controls'
// own handlers back.
#pragma once

#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/Forms.h"
#include "platform/console/ui/StdCtrls.h"
#include "snapin/EasyActivationContext.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::snapin {

class TPropertySheetManager;
class TSnapinManager;

class TPropertySheetControl : public vcl::TObject {
public:
    // An enabling condition: the control is enabled while pattern matches Control's value.
    struct TEnableCondition {
        std::string Pattern;
        vcl::TControl* Control;
    };

    // Hooks the control's change events and gives list-like controls the icon lists.
    TPropertySheetControl(TPropertySheetManager* manager, vcl::TControl* control);
    // Puts each saved handler back into the event it was taken from.
    ~TPropertySheetControl() override;

    TPropertySheetManager* Manager() const { return FManager; }
    vcl::TControl* Control() const { return FControl; }
    bool Modified = false;
    bool ModifiedByEvent() const { return FModifiedByEvent; }
    std::string ValidatorNames;
    // A field of whole numbers (an edit of subtype "number"), with the bounds given.
    struct TNumberRange {
        std::optional<long long> Min;
        std::optional<long long> Max;
    };
    std::optional<TNumberRange> NumberRange;
    // The field's label, which names it in a refusal; empty: the refusal names no field.
    std::string FieldCaption;
    const std::string& SnapshotValue() const { return FSnapshotValue; }
    std::vector<TEnableCondition> EnableConditions;

    // The control's value as text; "" for a class without one. A memo whose lines were not
    // changed gives back exactly the text written into it.
    std::string GetValue() const;
    // Writes the value; nothing for a class without one.
    void SetValue(const std::string& value);
    void SetIntValue(int value) { SetValue(std::to_string(value)); }
    void Snapshot();
    bool IsModified() const;
    bool IsEnabled() const { return FControl->Enabled(); }
    void SetEnabled(bool value);
    void UpdateEnabled();
    // While the control is enabled: runs the named validators on the value and, for a field
    // of numbers, refuses a value that is no whole number within its range; a value is
    // judged only when it differs from the snapshot. Raises EValidator, its message led by
    // the field's label.
    void Validate() const;

    vcl::TEdit* AsEdit() const { return dynamic_cast<vcl::TEdit*>(FControl); }
    vcl::TMaskEdit* AsMaskEdit() const { return dynamic_cast<vcl::TMaskEdit*>(FControl); }
    vcl::TLabel* AsLabel() const { return dynamic_cast<vcl::TLabel*>(FControl); }
    vcl::TComboBox* AsComboBox() const { return dynamic_cast<vcl::TComboBox*>(FControl); }
    vcl::TComboBoxEx* AsComboBoxEx() const { return dynamic_cast<vcl::TComboBoxEx*>(FControl); }
    vcl::TListView* AsListView() const { return dynamic_cast<vcl::TListView*>(FControl); }
    vcl::TMemo* AsMemo() const { return dynamic_cast<vcl::TMemo*>(FControl); }
    vcl::TCheckBox* AsCheckBox() const { return dynamic_cast<vcl::TCheckBox*>(FControl); }
    vcl::TRadioButton* AsRadioButton() const { return dynamic_cast<vcl::TRadioButton*>(FControl); }
    vcl::TTreeView* AsTreeView() const { return dynamic_cast<vcl::TTreeView*>(FControl); }

private:
    void ChangeHook(vcl::TObject* sender);
    void ListSelectItem(vcl::TObject* sender, vcl::TListItem* item, bool selected);
    void ListChange(vcl::TObject* sender, vcl::TListItem* item);
    void ListInsert(vcl::TObject* sender, vcl::TListItem* item);
    void ListDeletion(vcl::TObject* sender, vcl::TListItem* item);

    // A memo's value: the text last written into it while its lines are those that text
    // made (lines alone lose the line breaks a text used and how it ended), else the lines
    // with CR LF between them.
    std::string MemoValue(const vcl::TMemo& memo) const;

    TPropertySheetManager* FManager;
    vcl::TControl* FControl;
    bool FModifiedByEvent = false;
    std::string FSnapshotValue;
    std::string FMemoText;
    // The one notification event hooked (edit, memo, combo box, check box, radio button) and
    // the handler it held.
    vcl::TNotifyEvent* FHookedEvent = nullptr;
    vcl::TNotifyEvent FSavedEvent;
    // The list view's handlers.
    vcl::TLVSelectItemEvent FSavedSelectItem;
    vcl::TLVChangeEvent FSavedChange;
    vcl::TLVChangeEvent FSavedInsert;
    vcl::TLVDeletedEvent FSavedDeletion;
};

class TPropertySheetManager : public vcl::TObject {
public:
    // Activates the module's activation context for the manager's life; applies the dialog
    // font to form when given. snapinManager supplies the icon lists (may be null).
    TPropertySheetManager(vcl::TForm* form, TSnapinManager* snapinManager);
    // Frees the wrappers in order (each restores its control's events); not the form.
    ~TPropertySheetManager() override;

    vcl::TForm* Form() const { return FForm; }
    vcl::TButton* ApplyButton() const { return FApplyButton; }
    TSnapinManager* SnapinManager() const { return FSnapinManager; }
    int WrapperCount() const { return static_cast<int>(FWrappers.size()); }
    TPropertySheetControl* Wrappers(int index) const;
    const TEasyContextActivation& Activation() const { return *FActivation; }

    // Makes every window, wraps every control of the form (the form first, then what it
    // owns, depth first), activates the first page of each page control, snapshots, and
    // wires applyButton (may be null) to Apply.
    void Attach(vcl::TForm* form, vcl::TButton* applyButton);
    // Exact, case-sensitive; null when none.
    TPropertySheetControl* FindByName(std::string_view name) const;
    TPropertySheetControl* FindByControl(const vcl::TControl* control) const;
    // FindByName that raises "No such control: NAME".
    TPropertySheetControl& ControlNamed(std::string_view name) const;
    // Nothing when the control has no wrapper.
    void SetValidators(const vcl::TControl* control, const std::string& names);

    // Apply is enabled exactly when some wrapper is modified.
    void UpdateState();
    void SnapshotAll();
    // The first failure propagates.
    void ValidateAll();
    // ValidateAll, OnApply, SnapshotAll; a failure leaves at once, Apply stays enabled.
    void Apply();

    vcl::TNotifyEvent OnApply;

private:
    void Wrap(vcl::TComponent& component);
    void ApplyClick(vcl::TObject* sender) { Apply(); }

    vcl::TForm* FForm;
    std::vector<std::pair<std::string, std::unique_ptr<TPropertySheetControl>>> FWrappers;
    vcl::TButton* FApplyButton = nullptr;
    std::unique_ptr<TEasyContextActivation> FActivation;
    TSnapinManager* FSnapinManager;
};

} // namespace pw::snapin
