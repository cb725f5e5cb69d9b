/*
 * Tests the property sheet manager over a form holding one control of each class that has a value,
 * plus an Apply button. Attach wraps the form and each control it owns. It hooks their change
 * events while the controls' own handlers still run. Apply is enabled only while some value
 * differs from the last snapshot. The tests cover value text by class, a memo's byte-exact round
 * trip, the apply sequence with validators and OnApply, enabling conditions, and the restoring of
 * each control's own handlers when the manager goes away.
 */
#include "snapin/PropertySheet.h"

#include "platform/console/runtime/System.h"
#include "snapin/Validators.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::snapin {
namespace {

// The form is both owner and parent, so the manager's Attach finds the control in the form's
// ownership order under the given name.
template <typename T>
T* Add(vcl::TForm& form, const char* name) {
    auto* control = new T(&form);
    control->SetParent(&form);
    control->SetName(name);
    return control;
}

// A form with one control of each class that has a value, its own change handlers
// counting, and an Apply button.
class PropertySheetManager : public ::testing::Test {
protected:
    // Validators and activation functions are set up before any manager exists, and the OS major
    // version is fixed at 6 before any window is made.
    void SetUp() override {
        InitializeValidators();
        LoadActivationFunctions();
        rt::SetOsMajorVersion(6);
        FEdit = Add<vcl::TEdit>(FForm, "editName");
        FEdit->OnChange = vcl::TNotifyEvent::Lambda([this](vcl::TObject*) { ++FEditChanges; });
        FMemo = Add<vcl::TMemo>(FForm, "memoNotes");
        FCheck = Add<vcl::TCheckBox>(FForm, "checkActive");
        FCombo = Add<vcl::TComboBox>(FForm, "dropdownKind");
        FCombo->OnChange = vcl::TNotifyEvent::Lambda([this](vcl::TObject*) { ++FComboChanges; });
        for (const char* item : {"a", "b", "c"})
            FCombo->Items().Add(item);
        FList = Add<vcl::TListView>(FForm, "listHosts");
        FList->AddItem("one");
        FList->AddItem("two");
        FApply = Add<vcl::TButton>(FForm, "buttonApply");
        // Made after all six controls, so the Attach on the next line wraps them all.
        FManager = std::make_unique<snapin::TPropertySheetManager>(&FForm, nullptr);
        FManager->Attach(&FForm, FApply);
    }
    // The reverse of SetUp's order: the manager goes before the validators it may use are
    // finalized.
    void TearDown() override {
        FManager.reset();
        FinalizeValidators();
    }

    TPropertySheetControl& Wrapper(const char* name) { return FManager->ControlNamed(name); }

    // Declared before FManager, so the manager, destroyed first, never outlives the form and its
    // controls.
    vcl::TForm FForm{nullptr};
    vcl::TEdit* FEdit = nullptr;
    vcl::TMemo* FMemo = nullptr;
    vcl::TCheckBox* FCheck = nullptr;
    vcl::TComboBox* FCombo = nullptr;
    vcl::TListView* FList = nullptr;
    vcl::TButton* FApply = nullptr;
    std::unique_ptr<snapin::TPropertySheetManager> FManager;
    int FEditChanges = 0;
    int FComboChanges = 0;
};

// The form has no name, which is why the list starts with an empty string.
TEST_F(PropertySheetManager, AttachWrapsEveryControlInOwnershipOrderAndDisablesApply) {
    std::vector<std::string> names;
    for (int i = 0; i < FManager->WrapperCount(); ++i)
        names.push_back(FManager->Wrappers(i)->Control()->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"", "editName", "memoNotes", "checkActive",
                                               "dropdownKind", "listHosts", "buttonApply"}));
    EXPECT_EQ(FManager->Wrappers(0)->Control(), &FForm) << "the form first";
    EXPECT_FALSE(FApply->Enabled());
    EXPECT_TRUE(FEdit->HandleAllocated()) << "every window exists after Attach";
    // Holds either when the activation object was created and is active, or when it was never
    // created.
    EXPECT_TRUE(FManager->Activation().Active() || !FManager->Activation().Created());
    EXPECT_EQ(FManager->FindByName("EditName"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(FManager->FindByControl(FMemo), &Wrapper("memoNotes"));
    try {
        FManager->ControlNamed("editNothing");
        FAIL() << "an unknown name must raise";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No such control: editNothing");
    }
}

// The snapshot is taken at Attach. Apply is enabled at the first difference and disabled when the
// value returns to the snapshot. The Modified field keeps any change until SnapshotAll, while
// IsModified() compares values.
TEST_F(PropertySheetManager, ApplyFollowsTheDifferenceFromTheSnapshot) {
    FEdit->SetText("x");
    EXPECT_TRUE(FApply->Enabled()) << "one character typed";
    EXPECT_EQ(FEditChanges, 1) << "the edit's own handler still runs";
    FEdit->SetText("");
    EXPECT_FALSE(FApply->Enabled()) << "erased again: equal to the snapshot";
    EXPECT_TRUE(Wrapper("editName").Modified) << "Modified stays set until the snapshot";

    Wrapper("editName").SetValue("new");
    EXPECT_TRUE(FApply->Enabled()) << "SetValue raises the change event";
    FManager->SnapshotAll();
    EXPECT_FALSE(FApply->Enabled());
    EXPECT_FALSE(Wrapper("editName").IsModified());
    EXPECT_EQ(Wrapper("editName").SnapshotValue(), "new");
    // Setting the value the snapshot already holds leaves Apply disabled.
    Wrapper("editName").SetValue("new");
    EXPECT_FALSE(FApply->Enabled()) << "the same value again is no change";
}

// A memo's value is what was written into it, byte for byte, until its lines change; then
// its lines with CR LF between them, none added after the last.
TEST_F(PropertySheetManager, AMemoGivesBackTheTextWrittenIntoIt) {
    struct Case {
        const char* label;
        const char* written;
        const char* typed; // null: the lines are left as written
        const char* want;
    } const cases[] = {
        {"LF line breaks and a last one", "one\ntwo\n", nullptr, "one\ntwo\n"},
        {"no line break at the end", "one\r\ntwo", nullptr, "one\r\ntwo"},
        {"blank lines", "\r\n\r\n", nullptr, "\r\n\r\n"},
        {"empty", "", nullptr, ""},
        {"one line typed into an empty memo", "", "Line one", "Line one"},
        {"a line typed after the written ones", "one\ntwo\n", "one\ntwo\nthree",
         "one\r\ntwo\r\nthree"},
        {"the same lines typed again", "one\ntwo\n", "one\r\ntwo", "one\ntwo\n"},
    };
    // The cases share one memo; each writes with SetValue and snapshots first, so a case starts
    // from its own written text. For example, "one\ntwo\n" retyped as "one\r\ntwo" gives the same
    // lines, so the written bytes come back unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Wrapper("memoNotes").SetValue(c.written);
        FManager->SnapshotAll();
        if (c.typed != nullptr)
            FMemo->Lines().SetText(c.typed);
        EXPECT_EQ(Wrapper("memoNotes").GetValue(), c.want);
        // A memo counts as modified exactly when the text it gives back differs from the text
        // written.
        EXPECT_EQ(Wrapper("memoNotes").IsModified(), std::string(c.want) != c.written);
    }
}

// A check box takes only "1" as checked, so "true" reads back "0". A list view's value is its
// selected indices joined by commas, and the expectations show that reading stops at the first
// empty item. For example, ",1" gives "" and "1,,0" gives "1". A button has no value.
TEST_F(PropertySheetManager, ValuesAsTextByClass) {
    struct Case {
        const char* control;
        const char* set;
        const char* want;
    } const cases[] = {
        {"editName", "text", "text"},       {"memoNotes", "a\r\nb", "a\r\nb"},
        {"checkActive", "1", "1"},          {"checkActive", "true", "0"},
        {"dropdownKind", "typed", "typed"}, {"listHosts", "1", "1"},
        {"listHosts", "0,1", "0,1"},        {"listHosts", ",1", ""},
        {"listHosts", "1,,0", "1"},         {"buttonApply", "ignored", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " := " + c.set);
        Wrapper(c.control).SetValue(c.set);
        EXPECT_EQ(Wrapper(c.control).GetValue(), c.want);
    }
    Wrapper("checkActive").SetIntValue(1);
    EXPECT_TRUE(FCheck->Checked());
    EXPECT_EQ(Wrapper("memoNotes").AsMemo(), FMemo);
    EXPECT_EQ(Wrapper("memoNotes").AsEdit(), nullptr);
}

// In drop-down-list style the value is the selected index as text, "-1" for none, and a text that
// is no integer leaves the index unchanged.
TEST_F(PropertySheetManager, ADropDownListReadsAndWritesItsIndex) {
    FCombo->Style = vcl::TComboBoxStyle::csDropDownList;
    TPropertySheetControl& combo = Wrapper("dropdownKind");
    EXPECT_EQ(combo.GetValue(), "-1") << "nothing selected";
    combo.SetValue("2");
    EXPECT_EQ(FCombo->ItemIndex(), 2);
    combo.SetValue("x");
    EXPECT_EQ(FCombo->ItemIndex(), 2) << "no integer keeps the index";
    EXPECT_EQ(combo.GetValue(), "2");
    // A user's selection goes through the event the manager hooked, and it reaches both the
    // manager and the combo box's own OnChange.
    FCombo->UserSelect(0);
    EXPECT_TRUE(FApply->Enabled()) << "a person's selection reaches the manager";
    EXPECT_EQ(FComboChanges, 1);
}

// Without check boxes, inserts and deletes mark the list modified without comparing values, and an
// insert does not refresh Apply. With check boxes, values are compared, so unchecking returns the
// list to unmodified.
TEST_F(PropertySheetManager, AListViewWithoutCheckBoxesCountsInsertsAndDeletes) {
    TPropertySheetControl& list = Wrapper("listHosts");
    EXPECT_TRUE(list.ModifiedByEvent());
    FList->AddItem("three");
    EXPECT_TRUE(list.IsModified());
    EXPECT_FALSE(FApply->Enabled()) << "an insert updates no state";
    FManager->SnapshotAll();
    EXPECT_FALSE(list.IsModified());
    FList->DeleteItem(0);
    EXPECT_TRUE(list.IsModified());

    // A separate form, because the fixture's list view has no check boxes; this manager is
    // attached with no Apply button.
    vcl::TForm form(nullptr);
    auto* checked = Add<vcl::TListView>(form, "listChecked");
    checked->Checkboxes = true;
    checked->AddItem("a");
    snapin::TPropertySheetManager manager(&form, nullptr);
    manager.Attach(&form, nullptr);
    TPropertySheetControl& wrapper = manager.ControlNamed("listChecked");
    EXPECT_FALSE(wrapper.ModifiedByEvent());
    checked->Items(0)->SetChecked(true);
    EXPECT_TRUE(wrapper.IsModified());
    checked->Items(0)->SetChecked(false);
    EXPECT_FALSE(wrapper.IsModified()) << "with check boxes the values are compared";
}

// Clicking Apply validates the enabled fields, then runs OnApply with the manager as sender, then
// snapshots and disables Apply. A validation error raises before OnApply runs. An exception out of
// OnApply leaves Apply enabled.
TEST_F(PropertySheetManager, TheApplySequence) {
    FEdit->SetText("changed");
    std::vector<std::string> seen;
    FManager->OnApply = vcl::TNotifyEvent::Lambda([&](vcl::TObject* sender) {
        EXPECT_EQ(sender, FManager.get());
        seen.push_back(Wrapper("editName").IsModified() ? "modified" : "unchanged");
    });
    FApply->Click();
    EXPECT_EQ(seen, std::vector<std::string>{"modified"}) << "OnApply runs before the snapshot";
    EXPECT_FALSE(FApply->Enabled());

    // Names a validator that was never registered, so Apply raises EValidator while the edit is
    // enabled.
    Wrapper("editName").ValidatorNames = "nosuchvalidator";
    FEdit->SetText("again");
    EXPECT_THROW(FManager->Apply(), EValidator);
    EXPECT_EQ(seen.size(), 1u) << "a failed validation raises no OnApply";
    EXPECT_TRUE(FApply->Enabled()) << "and takes no snapshot";
    // The unknown validator stays assigned; only disabling the edit lets the next Apply pass.
    FEdit->SetEnabled(false);
    FManager->Apply();
    EXPECT_EQ(seen.size(), 2u) << "a disabled field is not validated";

    FManager->OnApply =
        vcl::TNotifyEvent::Lambda([](vcl::TObject*) { throw Exception("apply failed"); });
    FMemo->Lines().Add("x");
    EXPECT_THROW(FManager->Apply(), Exception);
    EXPECT_TRUE(FApply->Enabled());
}

// Each enabling condition pairs a value with a control. The edit is enabled only while the check
// box reads "1" and is itself enabled. Checking the box re-evaluates this through its change
// event, with no UpdateState call in between.
TEST_F(PropertySheetManager, EnablingConditions) {
    TPropertySheetControl& edit = Wrapper("editName");
    edit.EnableConditions.push_back({"1", FCheck});
    FManager->UpdateState();
    EXPECT_FALSE(FEdit->Enabled()) << "the check box is not checked";
    FCheck->SetChecked(true);
    EXPECT_TRUE(FEdit->Enabled());
    FCheck->SetEnabled(false);
    FManager->UpdateState();
    EXPECT_FALSE(FEdit->Enabled()) << "\"1\" also needs the check box enabled";
    // A condition with no control is skipped, so the edit is enabled again.
    edit.EnableConditions = {{"*", nullptr}};
    FManager->UpdateState();
    EXPECT_TRUE(FEdit->Enabled()) << "a condition without a wrapper is passed over";
}

// After the manager is gone, each control's own handler runs once per change. Events that had no
// handler of their own before Attach are unassigned again.
TEST_F(PropertySheetManager, DestroyingTheManagerRestoresTheControlsOwnHandlers) {
    FManager.reset();
    FEdit->SetText("after");
    EXPECT_EQ(FEditChanges, 1);
    FCombo->UserSelect(1);
    EXPECT_EQ(FComboChanges, 1) << "the combo box's own handler is back in the hooked event";
    FCheck->SetChecked(true); // reaches no wrapper
    FList->AddItem("x");
    EXPECT_FALSE(FCombo->OnSelect.IsAssigned());
    EXPECT_FALSE(FCheck->OnClick.IsAssigned());
    EXPECT_FALSE(FList->OnInsert.IsAssigned());
}

} // namespace
} // namespace pw::snapin
