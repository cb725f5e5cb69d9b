// The gateway's snap-in as the console loads it: the real module libportdesk.so in the console
// host's model, over a data folder, a registry file and a service state folder of the test's
// own, with svc_fixture installed as the gateway service where the service matters.
#include "common/DataFolder.h"
#include "platform/ServiceTestSupport.h"
#include "platform/console/comserver/ComExports.h"
#include "platform/console/host/HostText.h"
#include "platform/console/host/model/ConsoleModel.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/files/FileIO.h"
#include "portdesk/GatewaySnapinComponent.h"
#include "portdesk/PortdeskTestSupport.h"
#include "portdesk/SvcCntrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::portdesk {

using namespace pw::com;
using namespace pw::mmc;
namespace {

using host::TConsoleModel;

const char* kHeader = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
const char* kOneGateway = "<config><gateways><gateway type=\"smtp\" id=\"g1\"><name>Mail in</name>"
                          "<address>0.0.0.0:25</address></gateway></gateways></config>";

class PortdeskComponent : public ::testing::Test {
protected:
    PortdeskComponent() {
        FOldRegistry = rt::RegistryFile();
        rt::SetRegistryReadOnly(false);
        rt::SetRegistryFile(FRegistry.File("registry.xml"));
    }
    ~PortdeskComponent() override {
        if (FModel) {
            if (FModel->HasSnapin()) {
                EXPECT_TRUE(FModel->Close(false).Clean());
            }
            FModel.reset();
        }
        rt::SetRegistryFile(FOldRegistry);
    }

    // The module loaded into a console model and registered.
    TConsoleModel& Console() {
        if (!FModel) {
            FModel = std::make_unique<TConsoleModel>(
                [this](std::string_view line) { FLines.emplace_back(line); });
            FModel->LoadModule(PW_PORTDESK_MODULE);
            EXPECT_EQ(FModel->RegisterModule(true), S_OK);
        }
        return *FModel;
    }
    // The snap-in added and its root selected, as an administrator opens the console.
    HSCOPEITEM Open() {
        Console().AddSnapin(std::nullopt);
        const HSCOPEITEM root = Console().ResolvePath("/");
        Console().Select(-1, root);
        return root;
    }
    std::string RootCaption() { return Console().ScopeText(Console().ResolvePath("/")); }
    // The lines the console printed for one step.
    template <typename Step>
    std::vector<std::string> Printed(Step step) {
        FLines.clear();
        step();
        return std::exchange(FLines, {});
    }
    // "enabled" or "disabled" for each of the root's three service menu items.
    std::vector<std::string> ServiceMenuStates() {
        std::vector<std::string> states;
        std::vector<std::string> menu = Printed([&] { Console().DumpMenu(-1, std::nullopt); });
        for (const char* caption : {"\"Start Service\"", "\"Stop Service\"", "\"Restart Service\""})
            for (const std::string& line : menu)
                if (line.find(caption) != std::string::npos)
                    states.push_back(line.find(" disabled") != std::string::npos ? "disabled"
                                                                                 : "enabled");
        return states;
    }
    void InstallService() { testing::InstallFixtureService(FState.Path(), kServiceName); }

    testing::TTempFolder FData;
    testing::TTempFolder FState;
    testing::TTempFolder FRegistry;
    testing::TScopedEnv FDataEnv{"PROGRAMDATA", FData.Path()};
    testing::TScopedEnv FStateEnv{"PW_SERVICE_STATE", FState.Path()};
    std::string FOldRegistry;
    std::vector<std::string> FLines;
    std::unique_ptr<TConsoleModel> FModel;
};

TEST_F(PortdeskComponent, TheFirstRunCreatesAnEmptyConfigurationAndALaterOneKeepsIt) {
    struct TCase {
        const char* name;
        const char* existing; // null: no file yet
        std::string fileAfter;
        size_t gateways;
    };
    const TCase cases[] = {
        {"first run", nullptr, std::string(kHeader) + "<config/>\r\n", 0},
        {"existing file", kOneGateway, kOneGateway, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TTempFolder data;
        testing::TScopedEnv dataEnv("PROGRAMDATA", data.Path());
        const std::string file = data.File("VeltraneGateway/config.xml");
        ASSERT_EQ(ConfigFileName(), file);
        if (c.existing != nullptr)
            WriteFileAtomic(file, c.existing);
        FModel.reset();
        const HSCOPEITEM root = Open();
        EXPECT_EQ(ReadWholeFile(file), c.fileAfter);
        Console().Expand(root, true);
        EXPECT_EQ(Console().Node(root)->children.size(), c.gateways);
        EXPECT_TRUE(Console().Close(false).Clean());
    }
}

TEST_F(PortdeskComponent, AMalformedConfigurationFailsTheCreation) {
    WriteFileAtomic(ConfigFileName(), "<config><gateways></config>");
    EXPECT_ANY_THROW(Console().AddSnapin(std::nullopt));
    EXPECT_FALSE(Console().HasSnapin());
    EXPECT_EQ(ReadWholeFile(ConfigFileName()), "<config><gateways></config>");
}

// Without the service, and with the service installed but stopped, the console offers Start;
// the state shows from the first tick on, with the root's "environment" icon.
TEST_F(PortdeskComponent, AStoppedOrMissingServiceOffersOnlyStart) {
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        if (installed)
            InstallService();
        FModel.reset();
        const HSCOPEITEM root = Open();
        EXPECT_EQ(RootCaption(), "Veltrane Cluster Gateway");
        Console().Tick(1);
        EXPECT_EQ(RootCaption(), "Veltrane Cluster Gateway (Stopped)");
        EXPECT_EQ(Console().Node(root)->image, 7);
        EXPECT_EQ(Console().Node(root)->openImage, 7);
        EXPECT_EQ(ServiceMenuStates(),
                  (std::vector<std::string>{"enabled", "disabled", "disabled"}));
        EXPECT_TRUE(Console().Close(false).Clean());
    }
}

TEST_F(PortdeskComponent, TheCaptionAndTheActionsFollowStartAndStop) {
    InstallService();
    Open();
    Console().Tick(1);
    ASSERT_EQ(RootCaption(), "Veltrane Cluster Gateway (Stopped)");

    Console().RunCommand(-1, std::nullopt, "Start Service");
    EXPECT_EQ(ServiceGetState("", kServiceName), SERVICE_RUNNING);
    EXPECT_EQ(RootCaption(), "Veltrane Cluster Gateway (Running)");
    EXPECT_EQ(ServiceMenuStates(), (std::vector<std::string>{"disabled", "enabled", "enabled"}));

    Console().RunCommand(-1, std::nullopt, "Stop Service");
    EXPECT_EQ(RootCaption(), "Veltrane Cluster Gateway (Stopped)");
    EXPECT_EQ(ServiceMenuStates(), (std::vector<std::string>{"enabled", "disabled", "disabled"}));
}

// A service started elsewhere shows at the next tick.
TEST_F(PortdeskComponent, AServiceStartedElsewhereShowsAtTheNextTick) {
    InstallService();
    Open();
    Console().Tick(1);
    ASSERT_EQ(RootCaption(), "Veltrane Cluster Gateway (Stopped)");
    ASSERT_TRUE(ServiceStartAndWait("", kServiceName));
    EXPECT_EQ(RootCaption(), "Veltrane Cluster Gateway (Stopped)");
    Console().Tick(1);
    EXPECT_EQ(RootCaption(), "Veltrane Cluster Gateway (Running)");
    EXPECT_EQ(ServiceMenuStates(), (std::vector<std::string>{"disabled", "enabled", "enabled"}));
    ASSERT_TRUE(ServiceStopAndWait("", kServiceName));
}

// A paused service reads as paused, offers Stop and Restart and not Start; Stop stops it and
// Restart runs it again.
TEST_F(PortdeskComponent, APausedServiceIsShownPausedAndCanBeStoppedOrRestarted) {
    InstallService();
    Open();
    auto pause = [] {
        TServiceHandle service = TServiceManager().OpenService(kServiceName);
        service.Control(SERVICE_CONTROL_PAUSE);
        ASSERT_EQ(WaitForServiceState(service, SERVICE_PAUSE_PENDING, std::chrono::seconds(30))
                      .dwCurrentState,
                  SERVICE_PAUSED);
    };
    const std::vector<std::string> stopOnly = {"disabled", "enabled", "enabled"};
    struct TCase {
        const char* command;
        const char* caption;
        int state;
    } const cases[] = {
        {"Stop Service", "Veltrane Cluster Gateway (Stopped)", SERVICE_STOPPED},
        {"Restart Service", "Veltrane Cluster Gateway (Running)", SERVICE_RUNNING},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.command);
        if (ServiceGetState("", kServiceName) != SERVICE_RUNNING) {
            ASSERT_TRUE(ServiceStartAndWait("", kServiceName));
        }
        pause();
        Console().Tick(1);
        EXPECT_EQ(RootCaption(), "Veltrane Cluster Gateway (Paused)");
        EXPECT_EQ(ServiceMenuStates(), stopOnly);
        Console().RunCommand(-1, std::nullopt, c.command);
        EXPECT_EQ(ServiceGetState("", kServiceName), c.state);
        EXPECT_EQ(RootCaption(), c.caption);
    }
    ASSERT_TRUE(ServiceStopAndWait("", kServiceName));
}

// Several rows selected offer what applies to several rows (Delete), not the commands of
// the pane's item (New, Dictionary Attack Settings, the tasks) nor one row's (New Forward
// Host); one row still offers its own.
TEST_F(PortdeskComponent, SeveralRowsOfferNoneOfTheirPanesCommands) {
    WriteFileAtomic(ConfigFileName(),
                    "<config><gateways>"
                    "<gateway type=\"smtp\" id=\"g1\"><name>One</name><forwardList>"
                    "<server id=\"h1\"><address>10.0.0.1:25</address></server>"
                    "<server id=\"h2\"><address>10.0.0.2:25</address></server></forwardList>"
                    "</gateway><gateway type=\"pop3\" id=\"g2\"><name>Two</name></gateway>"
                    "</gateways></config>");
    struct TCase {
        const char* label;
        const char* path;
        std::vector<int> rows;
        std::vector<std::string> captions; // of the menu, in order
    } const cases[] = {
        {"two gateways at the root", "/", {0, 1}, {}},
        {"two forward hosts", "/One", {0, 1}, {}},
        {"one gateway at the root", "/", {0}, {"\"Forward Host\""}},
    };
    Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        Console().Select(-1, Console().ResolvePath(c.path));
        Console().SelectRows(-1, c.rows);
        std::vector<std::string> captions;
        for (const std::string& line : Printed([&] { Console().DumpMenu(-1, std::nullopt); }))
            if (size_t quote = line.find('"'); quote != std::string::npos)
                captions.push_back(line.substr(quote, line.find('"', quote + 1) - quote + 1));
        EXPECT_EQ(captions, c.captions);
        std::vector<std::string> verbs = Printed([&] { Console().DumpVerbs(-1); });
        EXPECT_TRUE(std::any_of(verbs.begin(), verbs.end(), [](const std::string& line) {
            return line.find("DELETE hidden=0 enabled=1") != std::string::npos;
        })) << ::testing::PrintToString(verbs);
    }
}

// Every state has its word in the caption, and Stop and Restart go with the states that take
// a stop.
TEST(PortdeskServiceState, EachStateHasItsWordAndItsActions) {
    struct TCase {
        int state;
        const char* text;
        bool stoppable;
    } const cases[] = {
        {-1, "Stopped", false},
        {SERVICE_STOPPED, "Stopped", false},
        {SERVICE_START_PENDING, "Starting", false},
        {SERVICE_STOP_PENDING, "Stopping", false},
        {SERVICE_RUNNING, "Running", true},
        {SERVICE_CONTINUE_PENDING, "Continuing", true},
        {SERVICE_PAUSE_PENDING, "Pausing", true},
        {SERVICE_PAUSED, "Paused", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_STREQ(ServiceStateText(c.state), c.text);
        EXPECT_EQ(ServiceAcceptsStop(c.state), c.stoppable);
    }
}

// A new gateway whose first Apply could not be saved (config.xml's folder gone meanwhile) is
// not in the tree the console builds afterwards, and the file keeps its one gateway.
TEST_F(PortdeskComponent, AGatewayRefusedAtItsFirstApplyIsNotShownLater) {
    WriteFileAtomic(ConfigFileName(), kOneGateway);
    const HSCOPEITEM root = Open();
    Console().Expand(root, true);
    ASSERT_EQ(Console().Node(root)->children.size(), 1u);
    vcl::TScriptDriver script(
        {"set editName \"never saved\"", "click \"&Apply\"", "answer ok", "click \"&Cancel\""});
    rt::SetHostUi(&script);
    {
        const testing::TFolderGone gone;
        Console().RunCommand(-1, std::nullopt, "+SMTP Gateway");
    }
    rt::SetHostUi(nullptr);
    EXPECT_EQ(script.Remaining(), 0u);
    EXPECT_EQ(script.Messages().size(), 1u) << "the refusal was shown";
    EXPECT_TRUE(script.Failures().empty()) << ::testing::PrintToString(script.Failures());

    // The root's children built again from the configuration.
    Console().RunVerb(-1, MMC_VERB_REFRESH, "");
    EXPECT_EQ(Console().Node(root)->children.size(), 1u);
    EXPECT_EQ(ReadWholeFile(ConfigFileName()), kOneGateway);
}

// config.xml changed by another console shows at the next tick, the gateway shown staying
// shown; the console's own saves, a tick while its dialog is open and a file that does not
// parse (reported once) leave the tree as it is.
TEST_F(PortdeskComponent, AConfigurationChangedByAnotherProgramShowsAtTheNextTick) {
    const std::string kTwoGateways =
        "<config><gateways><gateway type=\"smtp\" id=\"g1\"><name>Mail in</name>"
        "<address>0.0.0.0:25</address></gateway><gateway type=\"pop3\" id=\"g2\">"
        "<name>Mailbox access</name><address>0.0.0.0:110</address><forwardList><server "
        "id=\"h1\"><address>127.0.0.1:1111</address></server></forwardList></gateway>"
        "</gateways></config>";
    WriteFileAtomic(ConfigFileName(), kOneGateway);
    const HSCOPEITEM root = Open();
    Console().Expand(root, true);
    auto children = [&] { return Console().Node(root)->children; };
    auto captions = [&] {
        std::vector<std::string> texts;
        for (HSCOPEITEM child : children())
            texts.push_back(Console().ScopeText(child));
        return texts;
    };
    Console().Select(-1, Console().ResolvePath("/Mail in"));
    vcl::TScriptDriver script({"tick", "click \"&Cancel\"", "answer ok"});
    rt::SetHostUi(&script);

    SCOPED_TRACE("changed by another program");
    WriteFileAtomic(ConfigFileName(), kTwoGateways);
    Console().Tick(1);
    EXPECT_EQ(captions(), (std::vector<std::string>{"Mail in", "Mailbox access"}));
    EXPECT_EQ(Console().ScopeText(Console().View(-1).shown), "Mail in") << "still shown";

    SCOPED_TRACE("its own save");
    std::vector<HSCOPEITEM> before = children();
    Console().Select(-1, Console().ResolvePath("/Mailbox access"));
    Console().SelectRows(-1, {0});
    {
        vcl::TScriptDriver yes({"answer yes"});
        rt::SetHostUi(&yes);
        Console().RunVerb(-1, MMC_VERB_DELETE, "");
        rt::SetHostUi(&script);
    }
    ASSERT_EQ(ReadWholeFile(ConfigFileName()).find("h1"), std::string::npos) << "saved";
    Console().Tick(1);
    EXPECT_EQ(children(), before) << "the tree was not built again";

    SCOPED_TRACE("a tick while a dialog is open");
    WriteFileAtomic(ConfigFileName(), kOneGateway);
    Console().Select(-1, root);
    Console().RunCommand(-1, std::nullopt, "+SMTP Gateway"); // tick, Cancel
    EXPECT_EQ(children(), before) << "not while the dialog was open";
    Console().Tick(1);
    EXPECT_EQ(captions(), std::vector<std::string>{"Mail in"});

    SCOPED_TRACE("a file that does not parse");
    before = children();
    WriteFileAtomic(ConfigFileName(), "<config><gateways></config>");
    Console().Tick(3);
    EXPECT_EQ(children(), before);
    EXPECT_EQ(script.Messages().size(), 1u) << "reported once";
    EXPECT_EQ(script.Remaining(), 0u);
    WriteFileAtomic(ConfigFileName(), kTwoGateways);
    Console().Tick(1);
    EXPECT_EQ(captions(), (std::vector<std::string>{"Mail in", "Mailbox access"}));
    rt::SetHostUi(nullptr);
    EXPECT_TRUE(script.Failures().empty()) << ::testing::PrintToString(script.Failures());
}

// A hand-written config.xml, in the form the console writes: two gateways and their forward
// hosts, none with an id (neither the service nor the README asks for them).
std::string HandWritten(const std::vector<std::string>& handHosts) {
    std::string hosts;
    for (const std::string& address : handHosts)
        hosts += "        <server>\r\n          <address>" + address +
                 "</address>\r\n        </server>\r\n";
    return std::string(kHeader) +
           "<config>\r\n"
           "  <gateways>\r\n"
           "    <gateway type=\"smtp\">\r\n"
           "      <name>First</name>\r\n"
           "      <forwardList>\r\n"
           "        <server>\r\n          <address>127.0.0.1:2500</address>\r\n        "
           "</server>\r\n"
           "      </forwardList>\r\n"
           "    </gateway>\r\n"
           "    <gateway type=\"smtp\">\r\n"
           "      <name>Hand</name>\r\n"
           "      <address>127.0.0.1:2525</address>\r\n"
           "      <hostName/>\r\n"
           "      <notes>Line one\nline two</notes>\r\n"
           "      <forwardList>\r\n" +
           hosts +
           "      </forwardList>\r\n"
           "    </gateway>\r\n"
           "  </gateways>\r\n"
           "</config>\r\n";
}

// Delete and Properties on each row of a gateway's forward hosts without ids reach exactly
// that row, and write no ids into the file.
TEST_F(PortdeskComponent, ForwardHostsWithoutIdsAreEditedAndDeletedRowByRow) {
    const std::vector<std::string> hosts = {"127.0.0.1:2526", "127.0.0.1:2528", "127.0.0.1:2529"};
    for (const bool deleting : {false, true}) {
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE((deleting ? "delete row " : "properties of row ") + std::to_string(row));
            WriteFileAtomic(ConfigFileName(), HandWritten(hosts));
            FModel.reset();
            Open();
            Console().Select(-1, Console().ResolvePath("/Hand"));
            ASSERT_EQ(Console().View(-1).rows.Count(), 3);
            Console().SelectRows(-1, {row});
            const std::string address = hosts[static_cast<size_t>(row)];
            vcl::TScriptDriver script(
                deleting ? std::vector<std::string>{"answer yes"}
                         : std::vector<std::string>{"expect value editAddress \"" + address + "\"",
                                                    "set editAddress \"127.0.0.1:2600\"",
                                                    "click \"&OK\""});
            rt::SetHostUi(&script);
            Console().RunVerb(-1, deleting ? MMC_VERB_DELETE : MMC_VERB_PROPERTIES, "");
            rt::SetHostUi(nullptr);
            EXPECT_EQ(script.Remaining(), 0u);
            EXPECT_TRUE(script.Failures().empty()) << ::testing::PrintToString(script.Failures());

            std::vector<std::string> want = hosts;
            if (deleting)
                want.erase(want.begin() + row);
            else
                want[static_cast<size_t>(row)] = "127.0.0.1:2600";
            EXPECT_EQ(ReadWholeFile(ConfigFileName()), HandWritten(want));
            ASSERT_EQ(Console().View(-1).rows.Count(), static_cast<int>(want.size()));
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(Console().RowText(Console().View(-1), static_cast<int>(i), 0), want[i]);
            EXPECT_TRUE(Console().Close(false).Clean());
        }
    }
}

// A gateway without an id, from the tree and as a row of the root's list: its own dialog
// (its notes saved as they were), its own deletion; once the gateway before it is gone it
// still lists its own forward hosts.
TEST_F(PortdeskComponent, AGatewayWithoutAnIdIsReachedFromTheTreeAndTheRootsList) {
    const std::vector<std::string> hosts = {"127.0.0.1:2526"};
    const std::string file = HandWritten(hosts);
    auto renamed = [&](const std::string& text) {
        std::string out = text;
        out.replace(out.find("<name>Hand</name>"), 17, "<name>Renamed</name>");
        return out;
    };
    struct TCase {
        const char* label;
        const char* path;
        std::vector<int> rows; // selected in the pane of path; none: the item itself
    } const cases[] = {
        {"in the tree", "/Hand", {}},
        {"as a row of the root's list", "/", {1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileAtomic(ConfigFileName(), file);
        FModel.reset();
        Open();
        Console().Select(-1, Console().ResolvePath(c.path));
        if (!c.rows.empty())
            Console().SelectRows(-1, c.rows);
        vcl::TScriptDriver script(
            {"expect value editName \"Hand\"", "set editName \"Renamed\"", "click \"&OK\""});
        rt::SetHostUi(&script);
        Console().RunVerb(-1, MMC_VERB_PROPERTIES, "");
        rt::SetHostUi(nullptr);
        EXPECT_EQ(script.Remaining(), 0u);
        EXPECT_TRUE(script.Failures().empty()) << ::testing::PrintToString(script.Failures());
        EXPECT_EQ(ReadWholeFile(ConfigFileName()), renamed(file));
        EXPECT_TRUE(Console().Close(false).Clean());
    }

    // Double-clicked in the root's list, it opens as in the tree.
    WriteFileAtomic(ConfigFileName(), file);
    FModel.reset();
    Open();
    Console().DoubleClick(-1, 1);
    EXPECT_EQ(Console().View(-1).shown, Console().ResolvePath("/Hand"));
    EXPECT_TRUE(Console().Close(false).Clean());

    // The first gateway deleted from the root's list: the second keeps its own hosts.
    WriteFileAtomic(ConfigFileName(), file);
    FModel.reset();
    Open();
    Console().SelectRows(-1, {0});
    vcl::TScriptDriver yes({"answer yes"});
    rt::SetHostUi(&yes);
    Console().RunVerb(-1, MMC_VERB_DELETE, "");
    rt::SetHostUi(nullptr);
    EXPECT_EQ(ReadWholeFile(ConfigFileName()).find("First"), std::string::npos);
    Console().Select(-1, Console().ResolvePath("/Hand"));
    ASSERT_EQ(Console().View(-1).rows.Count(), 1);
    EXPECT_EQ(Console().RowText(Console().View(-1), 0, 0), "127.0.0.1:2526");
}

// A gateway of a hand-copied config.xml: gateways have the id "{G1}" and every forward host
// "{H1}", as when an administrator copies a block and changes only its name or address.
struct TCopiedGateway {
    std::string Name;
    std::string Address;
    std::vector<std::string> Hosts;
    std::string Added = {}; // the address of a forward host the console added, its id masked
    std::string Id = "{G1}";
};

std::string HandCopied(const std::vector<TCopiedGateway>& gateways) {
    auto host = [](const std::string& id, const std::string& address) {
        return "        <server id=\"" + id + "\">\r\n          <address>" + address +
               "</address>\r\n        </server>\r\n";
    };
    std::string text = std::string(kHeader) + "<config>\r\n  <gateways>\r\n";
    for (const TCopiedGateway& gateway : gateways) {
        text += "    <gateway type=\"smtp\" id=\"" + gateway.Id + "\">\r\n      <name>" +
                gateway.Name + "</name>\r\n      <address>" + gateway.Address +
                "</address>\r\n      <hostName/>\r\n      <notes/>\r\n      <forwardList>\r\n";
        for (const std::string& address : gateway.Hosts)
            text += host("{H1}", address);
        if (!gateway.Added.empty())
            text += host("{GUID}", gateway.Added);
        text += "      </forwardList>\r\n    </gateway>\r\n";
    }
    return text + "  </gateways>\r\n</config>\r\n";
}

std::string MaskGuids(const std::string& text) {
    static const std::regex guid(
        R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    return std::regex_replace(text, guid, "{GUID}");
}

const std::vector<TCopiedGateway> kCopied = {
    {"First", "127.0.0.1:2525", {"127.0.0.1:2500", "127.0.0.1:2501"}},
    {"Copy", "127.0.0.1:2625", {"127.0.0.1:2626", "127.0.0.1:2628"}},
};

// Properties, Delete and a new forward host on a gateway or a forward host whose id an
// earlier one shares reach that one, not the earlier: from the tree, as a row of the root's
// list, as a row of a gateway's forward hosts.
TEST_F(PortdeskComponent, ElementsSharingAnIdAreEachReachedAsThemselves) {
    using TChange = std::function<void(std::vector<TCopiedGateway>&)>;
    struct TCase {
        const char* label;
        const char* path;
        std::vector<int> rows; // selected in the pane of path; none: the item itself
        MMC_CONSOLE_VERB verb;
        const char* command; // run from the menu in place of the verb
        std::vector<std::string> script;
        TChange change; // what the file then holds
    };
    const std::vector<std::string> renaming = {"expect value editName \"Copy\"",
                                               "set editName \"Renamed\"", "click \"&OK\""};
    auto editing = [](const char* from) {
        return std::vector<std::string>{"expect value editAddress \"" + std::string(from) + "\"",
                                        "set editAddress \"127.0.0.1:2600\"", "click \"&OK\""};
    };
    const TCase cases[] = {
        {"the copied gateway's properties, in the tree",
         "/Copy",
         {},
         MMC_VERB_PROPERTIES,
         nullptr,
         renaming,
         [](auto& g) { g[1].Name = "Renamed"; }},
        {"the copied gateway's properties, in the root's list",
         "/",
         {1},
         MMC_VERB_PROPERTIES,
         nullptr,
         renaming,
         [](auto& g) { g[1].Name = "Renamed"; }},
        {"the copied gateway deleted from the root's list",
         "/",
         {1},
         MMC_VERB_DELETE,
         nullptr,
         {"answer yes"},
         [](auto& g) { g.erase(g.begin() + 1); }},
        {"a forward host added to the copied gateway",
         "/Copy",
         {},
         MMC_VERB_NONE,
         "+Forward Host",
         {"set editAddress \"127.0.0.1:2629\"", "click \"&OK\""},
         [](auto& g) { g[1].Added = "127.0.0.1:2629"; }},
        {"a copied forward host's properties",
         "/First",
         {1},
         MMC_VERB_PROPERTIES,
         nullptr,
         editing("127.0.0.1:2501"),
         [](auto& g) { g[0].Hosts[1] = "127.0.0.1:2600"; }},
        {"a copied forward host deleted",
         "/First",
         {1},
         MMC_VERB_DELETE,
         nullptr,
         {"answer yes"},
         [](auto& g) { g[0].Hosts.erase(g[0].Hosts.begin() + 1); }},
        {"a copied forward host of the copied gateway, its properties",
         "/Copy",
         {1},
         MMC_VERB_PROPERTIES,
         nullptr,
         editing("127.0.0.1:2628"),
         [](auto& g) { g[1].Hosts[1] = "127.0.0.1:2600"; }},
        {"a copied forward host of the copied gateway deleted",
         "/Copy",
         {1},
         MMC_VERB_DELETE,
         nullptr,
         {"answer yes"},
         [](auto& g) { g[1].Hosts.erase(g[1].Hosts.begin() + 1); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileAtomic(ConfigFileName(), HandCopied(kCopied));
        FModel.reset();
        Open();
        Console().Select(-1, Console().ResolvePath(c.path));
        if (!c.rows.empty())
            Console().SelectRows(-1, c.rows);
        vcl::TScriptDriver script(c.script);
        rt::SetHostUi(&script);
        if (c.command != nullptr)
            Console().RunCommand(-1, std::nullopt, c.command);
        else
            Console().RunVerb(-1, c.verb, "");
        rt::SetHostUi(nullptr);
        EXPECT_EQ(script.Remaining(), 0u);
        EXPECT_TRUE(script.Failures().empty()) << ::testing::PrintToString(script.Failures());

        std::vector<TCopiedGateway> want = kCopied;
        c.change(want);
        EXPECT_EQ(MaskGuids(ReadWholeFile(ConfigFileName())), HandCopied(want));
        EXPECT_TRUE(Console().Close(false).Clean());
    }
}

// After another program's change the gateway shown is shown again by an id no other gateway
// has, wherever it moved; without one (or with one that others share) only when the gateway
// now at its place is the same, as its contents tell: a gateway inserted or deleted before
// it, or a change of it, shows the root rather than another gateway that Delete and
// Properties would then act on.
TEST_F(PortdeskComponent, TheGatewayShownIsShownAgainAfterAnotherProgramsChange) {
    std::vector<TCopiedGateway> copiedMore = kCopied;
    copiedMore[1].Hosts.push_back("127.0.0.1:2627");
    std::vector<TCopiedGateway> copiedMoved = kCopied;
    copiedMoved.insert(copiedMoved.begin() + 1,
                       {"Other", "127.0.0.1:2425", {"127.0.0.1:2400"}, "", "{G2}"});
    std::vector<TCopiedGateway> copiedAfter = kCopied;
    copiedAfter.push_back({"Third", "127.0.0.1:2725", {"127.0.0.1:2700"}});
    const std::string moved =
        "<config><gateways><gateway type=\"smtp\" id=\"g0\"><name>Before</name></gateway>"
        "<gateway type=\"smtp\" id=\"g1\"><name>Mail in</name><address>0.0.0.0:25</address>"
        "</gateway></gateways></config>";
    const std::string hand = HandWritten({"127.0.0.1:2526"});
    auto edited = [&](std::string from, const std::string& text, const std::string& to) {
        return from.replace(from.find(text), text.size(), to);
    };
    const std::string inserted = edited(hand, "  <gateways>\r\n",
                                        "  <gateways>\r\n    <gateway type=\"pop3\">\r\n"
                                        "      <name>Inserted</name>\r\n    </gateway>\r\n");
    std::string firstDeleted = hand;
    const std::size_t first = firstDeleted.find("    <gateway");
    firstDeleted.erase(first, firstDeleted.find("    <gateway", first + 1) - first);
    struct TCase {
        const char* label;
        std::string before;
        const char* shown;
        std::string after;
        const char* shownAfter; // null: the root
    } const cases[] = {
        {"a gateway without an id, one inserted before it", hand, "/Hand", inserted, nullptr},
        {"a gateway without an id, the one before it deleted", hand, "/Hand", firstDeleted,
         nullptr},
        {"a gateway without an id, changed", hand, "/Hand",
         HandWritten({"127.0.0.1:2526", "127.0.0.1:2527"}), nullptr},
        {"a gateway without an id, the one before it changed in its place", hand, "/Hand",
         edited(hand, "<name>First</name>", "<name>Renamed</name>"), "/Hand"},
        {"a gateway whose id an earlier one shares, changed", HandCopied(kCopied), "/Copy",
         HandCopied(copiedMore), nullptr},
        {"a gateway whose id an earlier one shares, one added after it", HandCopied(kCopied),
         "/Copy", HandCopied(copiedAfter), "/Copy"},
        {"a gateway of its own id, moved", kOneGateway, "/Mail in", moved, "/Mail in"},
        {"a gateway whose id an earlier one shares, moved", HandCopied(kCopied), "/Copy",
         HandCopied(copiedMoved), nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileAtomic(ConfigFileName(), c.before);
        FModel.reset();
        const HSCOPEITEM root = Open();
        Console().Select(-1, Console().ResolvePath(c.shown));
        WriteFileAtomic(ConfigFileName(), c.after);
        Console().Tick(1);
        const HSCOPEITEM shown = Console().View(-1).shown;
        EXPECT_EQ(shown, c.shownAfter != nullptr ? Console().ResolvePath(c.shownAfter) : root)
            << Console().ScopeText(shown);
        EXPECT_TRUE(Console().Close(false).Clean());
    }
}

// Properties is offered for one row, a forward host's or a gateway's in the root's list, and
// not for several selected together, which would open nothing.
TEST_F(PortdeskComponent, PropertiesIsOfferedWhereItOpensADialog) {
    WriteFileAtomic(ConfigFileName(), HandWritten({"127.0.0.1:2526", "127.0.0.1:2528"}));
    Open();
    struct TCase {
        const char* path;
        std::vector<int> rows;
        bool offered;
    } const cases[] = {
        {"/", {1}, true},
        {"/", {0, 1}, false},
        {"/Hand", {0}, true},
        {"/Hand", {0, 1}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " rows " + ::testing::PrintToString(c.rows));
        Console().Select(-1, Console().ResolvePath(c.path));
        Console().SelectRows(-1, c.rows);
        const host::TVerbState state = Console().View(-1).verbStates[MMC_VERB_PROPERTIES];
        EXPECT_EQ(state.enabled && !state.hidden, c.offered);
    }
}

// A gateway element named otherwise lists its forward hosts, and one added shows.
TEST_F(PortdeskComponent, AGatewayElementNamedOtherwiseListsItsForwardHosts) {
    WriteFileAtomic(ConfigFileName(),
                    "<config><gateways><smtpGateway type=\"smtp\" id=\"g1\"><name>Relay</name>"
                    "<forwardList><server id=\"h1\"><address>10.0.0.1:25</address></server>"
                    "</forwardList></smtpGateway></gateways></config>");
    Open();
    Console().Select(-1, Console().ResolvePath("/Relay"));
    ASSERT_EQ(Console().View(-1).rows.Count(), 1);
    EXPECT_EQ(Console().RowText(Console().View(-1), 0, 0), "10.0.0.1:25");
    vcl::TScriptDriver script({"set editAddress \"10.0.0.2:25\"", "click \"&OK\""});
    rt::SetHostUi(&script);
    Console().RunCommand(-1, std::nullopt, "+Forward Host");
    rt::SetHostUi(nullptr);
    EXPECT_EQ(script.Remaining(), 0u);
    ASSERT_EQ(Console().View(-1).rows.Count(), 2);
    EXPECT_EQ(Console().RowText(Console().View(-1), 1, 0), "10.0.0.2:25");
}

// A save over another program's change is refused with a message that asks for no restart:
// Cancel closes the dialog and the next tick shows the other program's change.
TEST_F(PortdeskComponent, ARefusedSaveIsShownByTheNextTickOnceTheDialogIsClosed) {
    WriteFileAtomic(ConfigFileName(), kOneGateway);
    Open();
    Console().Select(-1, Console().ResolvePath("/Mail in"));
    const std::string other =
        "<config><gateways><gateway type=\"smtp\" id=\"g1\"><name>Theirs</name>"
        "<address>0.0.0.0:25</address></gateway></gateways></config>";
    WriteFileAtomic(ConfigFileName(), other);
    vcl::TScriptDriver script({"set editName \"Mine\"", "click \"&OK\"",
                               "expect message \"as soon as none of its dialogs is open\"",
                               "answer ok", "click \"&Cancel\""});
    rt::SetHostUi(&script);
    Console().RunVerb(-1, MMC_VERB_PROPERTIES, "");
    rt::SetHostUi(nullptr);
    EXPECT_EQ(script.Remaining(), 0u);
    EXPECT_TRUE(script.Failures().empty()) << ::testing::PrintToString(script.Failures());
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0].find("reopen"), std::string::npos) << script.Messages()[0];
    EXPECT_EQ(ReadWholeFile(ConfigFileName()), other);
    Console().Tick(1);
    EXPECT_EQ(Console().ScopeText(Console().ResolvePath("/Theirs")), "Theirs");
}

TEST_F(PortdeskComponent, RegistrationWritesTheSnapinsEntries) {
    Console();
    const std::string clsid = rt::GuidToString(kPortdeskClassId);
    const std::string about = rt::GuidToString(kPortdeskAboutClassId);
    EXPECT_EQ(clsid, "{5B3E8C10-27AD-4F61-8E04-3C9A71D2B6F4}");
    EXPECT_EQ(about, "{A7C41E92-6D35-4B08-9F2E-D81B53E6C027}");
    const std::string key = "SOFTWARE\\Microsoft\\MMC\\Snapins\\" + clsid;
    EXPECT_EQ(rt::RegistryDump(HKEY_LOCAL_MACHINE, key),
              (std::vector<std::string>{
                  "HKLM\\" + key,
                  "  @ = \"Veltrane Cluster Gateway\"",
                  "  \"Provider\" = \"Orbelund\"",
                  "  \"NameString\" = \"Veltrane Cluster Gateway\"",
                  "  \"About\" = \"" + about + "\"",
                  "HKLM\\" + key + "\\StandAlone",
                  "  @ = \"\"",
              }));
    const std::string module = std::filesystem::canonical(PW_PORTDESK_MODULE).string();
    for (const std::string& id : {clsid, about}) {
        SCOPED_TRACE(id);
        std::vector<std::string> com = rt::RegistryDump(HKEY_CLASSES_ROOT, "CLSID\\" + id);
        auto has = [&com](const std::string& line) {
            return std::find(com.begin(), com.end(), line) != com.end();
        };
        EXPECT_TRUE(has("  @ = \"" + module + "\"")) << ::testing::PrintToString(com);
        EXPECT_TRUE(has("  \"ThreadingModel\" = \"Both\"")) << ::testing::PrintToString(com);
    }
    EXPECT_EQ(Console().RegisterModule(false), S_OK);
    EXPECT_TRUE(rt::RegistryDump(HKEY_LOCAL_MACHINE, key).empty());
}

// The about object, asked before any snap-in instance exists, reads the module's version
// texts and, as it builds a console component of its own, creates config.xml.
TEST_F(PortdeskComponent, AboutInformationBeforeAnyInstanceCreatesTheConfigFile) {
    ASSERT_FALSE(FileExists(ConfigFileName()));
    void* module = dlopen(PW_PORTDESK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getClassObject =
        reinterpret_cast<com::TDllGetClassObject>(dlsym(module, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<com::TDllCanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(kPortdeskAboutClassId, IID_IClassFactory, factory.PutVoid()),
                  S_OK);
        ComPtr<ISnapinAbout> about;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISnapinAbout, about.PutVoid()), S_OK);
        auto text = [&](HRESULT (ISnapinAbout::*get)(LPOLESTR*)) {
            LPOLESTR value = nullptr;
            EXPECT_EQ((about.Get()->*get)(&value), S_OK);
            std::string result = host::Utf16ToUtf8(value);
            rt::CoTaskMemFree(value);
            return result;
        };
        EXPECT_EQ(text(&ISnapinAbout::GetProvider), "Orbelund");
        EXPECT_EQ(text(&ISnapinAbout::GetSnapinVersion), PW_CONSOLE_VERSION);
        EXPECT_EQ(text(&ISnapinAbout::GetSnapinDescription),
                  "The Veltrane Cluster Gateway provides access to multiple mail services on "
                  "different ports or even other machines through a single address "
                  "transparently.");
        EXPECT_EQ(ReadWholeFile(ConfigFileName()), std::string(kHeader) + "<config/>\r\n");
    }
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_EQ(dlclose(module), 0);
}

} // namespace
} // namespace pw::portdesk
