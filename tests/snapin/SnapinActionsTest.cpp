/*
 * Tests the snap-in action manager. Registrations are tried in order, and the first whose id
 * matches without regard to case and whose node type equals the "type" field, or is "*", runs. A
 * new implementation is created for each run, and its result is returned. Property sheet actions
 * are driven by a scripted modal driver. They give Done when nothing was applied, Changed after an
 * apply, and Failed for an error while showing. Load errors and the driver's own errors reach the
 * caller. The fixture counts live implementations and checks in TearDown that none leaked.
 */
#include "snapin/SnapinActions.h"

#include "platform/console/runtime/System.h"
#include "platform/console/ui/ModalDriver.h"
#include "snapin/SnapinTestSupport.h"
#include "snapin/Validators.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pw::snapin {
namespace {

using R = TActionResult;

// Records which registration ran; its code is the registration's.
struct TRun {
    std::string registration;
    std::string actionId;
};

// Logs each Execute with its registration's label and the id it received, then returns the
// configured result or raises. FAlive counts live instances, so TearDown can show that each one
// was freed, including after a raise.
class TRecordingImplementation : public TSnapinActionImplementation {
public:
    TRecordingImplementation(ISnapinHost* component, TSnapinScopeNode* node,
                             TSnapinFieldTable* table, const std::string& actionId,
                             std::vector<TRun>& runs, std::string registration,
                             std::optional<TActionResult> code, int& alive)
        : TSnapinActionImplementation(component, node, table, actionId), FRuns(runs),
          FRegistration(std::move(registration)), FCode(code), FAlive(alive) {
        ++FAlive;
    }
    ~TRecordingImplementation() override { --FAlive; }

    TActionResult Execute() override {
        FRuns.push_back({FRegistration, ActionId});
        if (!FCode)
            throw Exception("implementation failed");
        return *FCode;
    }

private:
    std::vector<TRun>& FRuns;
    std::string FRegistration;
    std::optional<TActionResult> FCode; // none: Execute raises
    int& FAlive;
};

class SnapinActions : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeValidators();
        LoadActivationFunctions();
        rt::SetOsMajorVersion(6);
        FManager->Icons().Add("ENVIRONMENT");
    }
    // The driver and host UI globals point at FScript, which is freed with the fixture, so they
    // are cleared first.
    void TearDown() override {
        vcl::SetModalDriver(nullptr);
        rt::SetHostUi(nullptr);
        FinalizeValidators();
        EXPECT_EQ(FAlive, 0) << "every implementation was freed";
    }

    // The factory captures the label and result by value, so every execution gets a fresh
    // implementation built with that registration's behaviour.
    void RegisterBasic(TSnapinActionManager& actions, const char* registration, const char* id,
                       const char* nodeType, std::optional<TActionResult> code) {
        actions.Register(std::make_unique<TSnapinBasicAction>(
            [this, registration, code](ISnapinHost* component, TSnapinScopeNode* node,
                                       TSnapinFieldTable* table, const std::string& actionId) {
                return std::make_unique<TRecordingImplementation>(
                    component, node, table, actionId, FRuns, registration, code, FAlive);
            },
            id, nodeType));
    }
    // One script serves both as the modal driver and as the host UI; a later Play replaces it.
    void Play(std::vector<std::string> lines) {
        FScript = std::make_unique<vcl::TScriptDriver>(std::move(lines));
        vcl::SetModalDriver(FScript.get());
        rt::SetHostUi(FScript.get());
    }

    // Declared before FHost, which is built from *FManager during member initialization.
    std::unique_ptr<TSnapinManager> FManager = NewSnapinManager();
    test::TManagerHost FHost{*FManager};
    std::unique_ptr<vcl::TScriptDriver> FScript;
    std::vector<TRun> FRuns;
    int FAlive = 0;
};

// "hidden" never runs, because "smtp properties" comes earlier and its node type also matches
// "SMTP" without regard to case. StartService is registered only for root, so on SMTP it finds
// nothing and gives NoAction.
TEST_F(SnapinActions, TheFirstRegistrationThatFitsRuns) {
    TSnapinActionManager actions;
    RegisterBasic(actions, "smtp properties", "properties", "smtp", R::Changed);
    RegisterBasic(actions, "any properties", "properties", "*", R::Done);
    RegisterBasic(actions, "hidden", "properties", "SMTP", R::NothingDone);
    RegisterBasic(actions, "any delete", "delete", "*", R::Changed);
    RegisterBasic(actions, "host delete", "delete", "ForwardHost", R::Done);
    RegisterBasic(actions, "start", "StartService", "root", std::nullopt);

    struct Case {
        const char* actionId;
        const char* type;
        TActionResult want;
        const char* ran;
    } const cases[] = {
        {"properties", "SMTP", R::Changed, "smtp properties"},
        {"PROPERTIES", "smtp", R::Changed, "smtp properties"},
        {"properties", "POP3", R::Done, "any properties"},
        {"properties", "root", R::Done, "any properties"},
        {"delete", "ForwardHost", R::Changed, "any delete"}, // "*" first hides the typed one
        {"AddDomain", "root", R::NoAction, ""},
        {"AddServer", "", R::NoAction, ""},
        {"StartService", "SMTP", R::NoAction, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.actionId) + " on " + c.type);
        FRuns.clear();
        TSnapinFieldSet fields;
        fields.SetValue("type", c.type);
        EXPECT_EQ(actions.ExecuteActionWithFields(&FHost, nullptr, fields, c.actionId), c.want);
        // An empty label means no registration should run.
        if (*c.ran) {
            ASSERT_EQ(FRuns.size(), 1u) << "no further action is tried";
            EXPECT_EQ(FRuns[0].registration, c.ran);
            // Run with "PROPERTIES", the implementation still receives "properties", the id as
            // registered.
            EXPECT_EQ(FRuns[0].actionId, actions.FindById(c.actionId)->Id)
                << "the implementation gets the registered id";
        } else {
            EXPECT_TRUE(FRuns.empty());
        }
    }

    TSnapinFieldSet root;
    root.SetValue("type", "root");
    // The implementation raises here; TearDown's FAlive check shows it was still freed.
    EXPECT_THROW(actions.ExecuteActionWithFields(&FHost, nullptr, root, "StartService"), Exception)
        << "an implementation's error reaches the caller, the implementation freed";
}

// A table with no fields offers no type, so only a "*" registration can run; without one the
// result is NoAction.
TEST_F(SnapinActions, AnEmptyFieldTableHasNoType) {
    TSnapinActionManager actions;
    RegisterBasic(actions, "typed", "properties", "smtp", R::Changed);
    RegisterBasic(actions, "any", "properties", "*", R::Done);
    TSnapinFieldTable empty;
    EXPECT_EQ(actions.ExecuteAction(&FHost, nullptr, empty, "properties"), R::Done);
    EXPECT_EQ(FRuns.at(0).registration, "any");
    TSnapinActionManager typedOnly;
    RegisterBasic(typedOnly, "typed", "properties", "smtp", R::Changed);
    EXPECT_EQ(typedOnly.ExecuteAction(&FHost, nullptr, empty, "properties"), R::NoAction);
}

// The module-wide manager exists only between these two calls, so the test brackets its own use.
TEST_F(SnapinActions, TheModulesManagerLivesFromInitialisationToFinalisation) {
    InitializeActionManager();
    RegisterBasic(ActionManager(), "any", "properties", "*", R::NothingDone);
    EXPECT_EQ(ActionManager().Count(), 1);
    EXPECT_EQ(ActionManager().Items(0)->List, nullptr) << "a registered action has no list";
    TSnapinFieldSet fields;
    EXPECT_EQ(ActionManager().ExecuteActionWithFields(&FHost, nullptr, fields, "properties"),
              R::NothingDone);
    FinalizeActionManager();
}

// A property sheet over the SMTP gateway dialog that counts its applies; IsNew sheets fill
// a default in Prepare.
class TGatewaySheet : public TSnapinPropertySheetImplementation {
public:
    TGatewaySheet(ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* table,
                  const std::string& dialogName, const std::string& actionId,
                  std::vector<std::string>& log, bool isNew, bool failLoad, bool failShow)
        : TSnapinPropertySheetImplementation(component, node, table, dialogName, actionId),
          FLog(log), FIsNew(isNew), FFailLoad(failLoad), FFailShow(failShow) {}
    ~TGatewaySheet() override { FLog.push_back("freed"); }

    // IsNew is set here, ahead of the rest of the sheet's work. With FFailShow, the raise comes
    // from the form's activation, that is, out of the modal showing.
    void Prepare() override {
        IsNew = FIsNew;
        if (IsNew)
            Dialog().ControlByName("editName")->SetValue("New gateway");
        if (FFailShow)
            Dialog().Form()->OnActivate =
                vcl::TNotifyEvent::Lambda([](vcl::TObject*) { throw Exception("cannot show"); });
    }
    bool Load() override {
        if (FFailLoad)
            throw Exception("cannot load");
        Dialog().ControlByName("editName")->SetValue("Mail in");
        return true;
    }
    // Logs the value being applied, then lets the base class do its apply.
    bool Apply() override {
        FLog.push_back(std::string("apply ") + (IsNew ? "new " : "") +
                       Dialog().ControlByName("editName")->GetValue());
        return TSnapinPropertySheetImplementation::Apply();
    }

private:
    std::vector<std::string>& FLog;
    bool FIsNew, FFailLoad, FFailShow;
};

// Done when the dialog closes with nothing applied, and Changed once any apply ran, even if the
// sheet is then cancelled. The new sheet starts with Apply enabled, and its log shows Prepare's
// "New gateway" being applied.
TEST_F(SnapinActions, PropertySheetResultCodes) {
    struct Case {
        const char* label;
        bool isNew;
        std::vector<std::string> script;
        TActionResult want;
        std::vector<std::string> wantLog;
    } const cases[] = {
        {"OK unchanged", false, {"expect enabled \"Apply\" 0", "key enter"}, R::Done, {"freed"}},
        {"Cancel before any apply",
         false,
         {"set editName \"x\"", "click \"Cancel\""},
         R::Done,
         {"freed"}},
        {"Cancel after an apply",
         false,
         {"set editName \"x\"", "click \"Apply\"", "click \"Cancel\""},
         R::Changed,
         {"apply x", "freed"}},
        {"two applies",
         true,
         {"expect enabled \"Apply\" 1", "click \"Apply\"", "expect enabled \"Apply\" 0",
          "set editName \"y\"", "click \"Apply\"", "click \"Cancel\""},
         R::Changed,
         {"apply new New gateway", "apply y", "freed"}},
    };
    TSnapinActionManager actions;
    bool isNew = false;
    std::vector<std::string> log;
    // The factory reads isNew by reference, so each case's value reaches the sheet it builds.
    actions.Register(std::make_unique<TSnapinPropertySheetAction>(
        [&](ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* table,
            const std::string& dialogName, const std::string& actionId) {
            return std::make_unique<TGatewaySheet>(component, node, table, dialogName, actionId,
                                                   log, isNew, false, false);
        },
        "SmtpGateway", "properties", "smtp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        isNew = c.isNew;
        log.clear();
        Play(c.script);
        TSnapinFieldSet fields;
        fields.SetValue("type", "SMTP");
        EXPECT_EQ(actions.ExecuteActionWithFields(&FHost, nullptr, fields, "properties"), c.want);
        EXPECT_EQ(log, c.wantLog);
        // Every scripted line was used, so the dialog closed exactly where the script expected.
        EXPECT_EQ(FScript->Remaining(), 0u);
    }
}

TEST_F(SnapinActions, PropertySheetFailures) {
    std::vector<std::string> log;
    auto sheet = [&](const char* dialog, bool failLoad, bool failShow) {
        return std::make_unique<TSnapinPropertySheetAction>(
            [&log, failLoad, failShow](ISnapinHost* component, TSnapinScopeNode* node,
                                       TSnapinFieldTable* table, const std::string& dialogName,
                                       const std::string& actionId) {
                return std::make_unique<TGatewaySheet>(component, node, table, dialogName, actionId,
                                                       log, false, failLoad, failShow);
            },
            dialog, "properties", "*");
    };
    TSnapinFieldTable table;

    try {
        sheet("NoSuchDialog", false, false)->Execute(&FHost, nullptr, &table);
        FAIL() << "a missing dialog definition must raise";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No such dialog definition: NoSuchDialog");
    }

    // Load raises, the error reaches the caller, and the log shows the sheet was still freed.
    EXPECT_THROW(sheet("SmtpGateway", true, false)->Execute(&FHost, nullptr, &table), Exception);
    EXPECT_EQ(log, std::vector<std::string>{"freed"}) << "a failed Load frees the sheet";

    log.clear();
    Play({});
    // An error while showing becomes the Failed result rather than a raise.
    EXPECT_EQ(sheet("SmtpGateway", false, true)->Execute(&FHost, nullptr, &table), R::Failed)
        << "an error out of the modal showing";
    EXPECT_EQ(log, std::vector<std::string>{"freed"});

    // The script ends while the dialog is still open, so the driver's error passes through as an
    // exception.
    Play({"set editName \"x\""});
    EXPECT_THROW(sheet("SmtpGateway", false, false)->Execute(&FHost, nullptr, &table),
                 vcl::DriverError)
        << "the driver's own errors are no failure result";

    // Replaces the dialog definitions with a tabbed dialog and a popup, each holding an edit whose
    // validator is not registered.
    FManager->Dialogs()->SetValue(
        R"(<dialogs><dialog id="Bad"><tab id="t"><control type="edit" id="Name" validators="nosuch"/></tab></dialog>
        <dialog id="Ask" type="popup"><control type="edit" id="Name" validators="nosuch"/></dialog></dialogs>)");
    log.clear();
    Play({"set editName \"x\"", "click \"OK\"", "expect message \"nosuch\"", "answer ok",
          "click \"Cancel\""});
    // OK shows the unknown validator's message and keeps the dialog open, so only Cancel closes
    // it, with nothing applied.
    EXPECT_EQ(sheet("Bad", false, false)->Execute(&FHost, nullptr, &table), R::Done)
        << "an unknown validator is shown and the dialog stays open";
    EXPECT_EQ(log, std::vector<std::string>{"freed"});
    EXPECT_EQ(FScript->Messages().size(), 1u);

    log.clear();
    // Enter on the popup closes it with no validation, so the unknown validator never raises.
    Play({"set editName \"x\"", "key enter"});
    EXPECT_EQ(sheet("Ask", false, false)->Execute(&FHost, nullptr, &table), R::Done)
        << "a popup's OK closes without validating or applying";
    EXPECT_EQ(log, std::vector<std::string>{"freed"});
}

} // namespace
} // namespace pw::snapin
