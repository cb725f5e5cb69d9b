/*
 * Exercises the gateway actions of a console over config.xml. These cover adding, editing and
 * deleting gateways and their forward hosts, and the dictionary-attack settings with their
 * whitelist. They also cover the checks a dialog applies to typed values, and saves refused by a
 * missing folder, a full disk or another program's change. The last tests start, stop and restart
 * an installed fixture service. The fixture points PROGRAMDATA and PW_SERVICE_STATE at temporary
 * folders, registers validators and the gateway actions, and opens consoles whose config document
 * is read from the file. Each action runs under a scripted driver that plays dialog steps and
 * message answers in order. Results are checked against the file's bytes, the document reread by a
 * new console, and the node's fields.
 */
#include "portdesk/GatewayActions.h"

#include "common/DataFolder.h"
#include "platform/ServiceTestSupport.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/System.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/files/FileIO.h"
#include "portdesk/GatewayConfigFile.h"
#include "portdesk/PortdeskTestSupport.h"
#include "portdesk/SvcCntrl.h"
#include "snapin/EasyActivationContext.h"
#include "snapin/SnapinTestSupport.h"
#include "snapin/Validators.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace pw::portdesk {

using namespace pw::snapin;
namespace {

using R = TActionResult;

// Every saved file starts with this line, so expected file texts are built on it.
const char* kHeader = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";

std::string MaskGuids(const std::string& text) {
    // Matches a braced, upper-case hex GUID. New gateways and hosts get such ids, so masking them
    // lets a whole file be compared text for text.
    static const std::regex guid(
        R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    return std::regex_replace(text, guid, "{GUID}");
}

// The fields of a set that hold a value ("" counts as absent), as "name=value" lines.
std::string Filled(const TSnapinFieldSet& set) {
    // Used to compare a node's fields before and after a refused save while ignoring fields left
    // empty.
    std::string out;
    for (int i = 0; i < set.Count(); ++i)
        if (!set.Items(i)->Value.empty())
            out += set.Items(i)->FieldName + "=" + set.Items(i)->Value + "\n";
    return out;
}

// While it lives, no file of this process grows past a few bytes, as on a full disk: a save
// fails at its write and leaves the file as it was.
class TFullDisk {
public:
    // SIGXFSZ is ignored first because a write past the soft limit would otherwise end the
    // process; with the signal ignored, the write fails with an error the save can report. Only
    // the soft limit is lowered, to 16 bytes, and the old limits are kept for the destructor.
    TFullDisk() {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = FOld;
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit goes back before the handler does, so no write can meet the lowered limit while
    // the default handler is back in place.
    ~TFullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    // A copy would restore the old limit and handler a second time when it was destroyed.
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

// A data folder, a service state folder, the module's action manager with the gateway
// actions, and a manager over config.xml in the data folder.
class GatewayActions : public ::testing::Test {
protected:
    // Validators and the action manager are set up before the gateway actions register into the
    // manager.
    void SetUp() override {
        InitializeValidators();
        LoadActivationFunctions();
        rt::SetOsMajorVersion(6);
        InitializeActionManager();
        RegisterGatewayActions();
    }
    // The driver and host UI pointers are cleared before FScript, which they point to, is
    // destroyed with the fixture. The manager and validators are then finalized in the reverse of
    // SetUp's order.
    void TearDown() override {
        vcl::SetModalDriver(nullptr);
        rt::SetHostUi(nullptr);
        FinalizeActionManager();
        FinalizeValidators();
    }

    // A console over config.xml holding text.
    std::unique_ptr<TSnapinManager> OpenConsole(const std::string& text) {
        // Replaces config.xml's contents before the console reads them, so each console starts
        // from the given text.
        WriteFileAtomic(ConfigFileName(), text);
        return OpenConsole();
    }
    // Opens a console over whatever config.xml holds now. Called after a save, it gives an
    // independent reading of the file to check against.
    std::unique_ptr<TSnapinManager> OpenConsole() {
        auto manager = NewSnapinManager();
        auto config = std::make_unique<TGatewayConfigDocument>();
        config->Open(ConfigFileName());
        manager->SetConfig(std::move(config));
        manager->RootNode()->SetNodeType("root");
        return manager;
    }
    void Play(std::vector<std::string> lines) {
        // One driver serves as both modal driver and host UI, so dialog steps and message answers
        // come from a single ordered script. Assigning a new FScript ends the previous one.
        FScript = std::make_unique<vcl::TScriptDriver>(std::move(lines));
        vcl::SetModalDriver(FScript.get());
        rt::SetHostUi(FScript.get());
    }
    TActionResult Run(TSnapinManager& manager, TSnapinFieldSet& fields, const char* actionId,
                      std::vector<std::string> script) {
        Play(std::move(script));
        snapin::test::TManagerHost host(manager);
        // The fields are passed by reference: actions that add something record its id in them, as
        // the add tests read back.
        const TActionResult result =
            ActionManager().ExecuteActionWithFields(&host, nullptr, fields, actionId);
        // A step left unplayed means the dialog or message the script expected never came.
        EXPECT_EQ(FScript->Remaining(), 0u) << "the whole script was played";
        return result;
    }
    static std::string File() { return ReadWholeFile(ConfigFileName()); }
    // A sheet's edit: the steps typed, and each piece of config.xml they change, before and
    // after.
    struct TSheetEdit {
        const char* label;
        std::vector<std::string> typed;
        std::vector<std::pair<std::string, std::string>> pieces;
    };
    // Runs actionId on a console over before: the steps shown (the values the sheet shows,
    // checked), the edit's steps and Enter. config.xml must then be before with the edit's
    // pieces replaced, byte for byte.
    void ExpectSheetEdit(const std::string& before, TSnapinFieldSet& fields, const char* actionId,
                         const std::vector<std::string>& shown, const TSheetEdit& edit,
                         TActionResult result) {
        SCOPED_TRACE(edit.label);
        auto console = OpenConsole(before);
        // The script runs in order: the checks of what the sheet shows, then the edit's steps,
        // then Enter.
        std::vector<std::string> script = shown;
        script.insert(script.end(), edit.typed.begin(), edit.typed.end());
        script.push_back("key enter");
        EXPECT_EQ(Run(*console, fields, actionId, script), result);
        EXPECT_TRUE(FScript->Failures().empty()) << ::testing::PrintToString(FScript->Failures());
        std::string want = before;
        // Each piece is replaced at its first occurrence in before, so each from text must appear
        // only once where it is meant.
        for (const auto& [from, to] : edit.pieces)
            want.replace(want.find(from), from.size(), to);
        EXPECT_EQ(File(), want);
    }
    // The fields of a forward host's row: its type, its gateway's id and its own.
    static void HostFields(TSnapinFieldSet& host, const char* gatewayId, const char* hostId) {
        host.SetValue("type", "ForwardHost");
        host.SetValue("GatewayId", gatewayId);
        host.SetValue("HostId", hostId);
    }
    // A forward host's dialog: the address it shows checked, another one typed, Enter.
    TActionResult EditAddress(TSnapinManager& manager, TSnapinFieldSet& host,
                              const std::string& from, const std::string& to) {
        return Run(manager, host, "properties",
                   {"expect value editAddress \"" + from + "\"", "set editAddress \"" + to + "\"",
                    "key enter"});
    }
    // svc_fixture installed as the gateway service.
    void Install(std::vector<std::string> extra) {
        // --record and its file go first, ahead of the test's options, so every install logs its
        // handler calls where Handlers reads them.
        extra.insert(extra.begin(), {"--record", FState.File("record.txt")});
        testing::InstallFixtureService(FState.Path(), kServiceName, extra);
    }
    std::vector<std::string> Handlers() {
        // Lines starting with "fds" are dropped; what is left is the ordered list of handler
        // calls.
        std::vector<std::string> lines = testing::ReadLines(FState.File("record.txt"));
        std::vector<std::string> handlers;
        for (const std::string& line : lines)
            if (line.rfind("fds", 0) != 0)
                handlers.push_back(line);
        return handlers;
    }
    // Service actions run on the root node of a console over a minimal config.
    TActionResult RunService(const char* actionId, std::vector<std::string> script = {}) {
        TSnapinFieldSet root;
        root.SetValue("type", "root");
        auto console = OpenConsole("<config/>");
        return Run(*console, root, actionId, std::move(script));
    }

    // The temporary folders are declared before the environment overrides that take their paths.
    // Members are built in declaration order and destroyed in reverse, so the variables are
    // restored before the folders go.
    testing::TTempFolder FData;
    testing::TTempFolder FState;
    testing::TScopedEnv FDataEnv{"PROGRAMDATA", FData.Path()};
    testing::TScopedEnv FStateEnv{"PW_SERVICE_STATE", FState.Path()};
    std::unique_ptr<vcl::TScriptDriver> FScript;
};

// Both gateways have a forward host h1, so a host is known only together with its gateway's id.
// The other host's id, h]2, contains a bracket.
const char* kTwoGateways =
    "<config><gateways>"
    "<gateway type=\"smtp\" id=\"g1\"><name>Mail in</name><address>0.0.0.0:25</address>"
    "<forwardList><server id=\"h1\"><address>10.0.0.1:25</address></server>"
    "<server id=\"h]2\"><address>10.0.0.2:25</address></server></forwardList></gateway>"
    "<gateway type=\"pop3\" id=\"g2\"><name>Pop</name><forwardList>"
    "<server id=\"h1\"><address>10.0.0.9:110</address></server></forwardList></gateway>"
    "</gateways></config>";

TEST_F(GatewayActions, AddingAGatewayWritesTheFileExactly) {
    auto console = OpenConsole("<config></config>");
    TSnapinFieldSet root;
    root.SetValue("type", "root");
    // Apply saves the new gateway; the OK after it must not add a second one.
    EXPECT_EQ(Run(*console, root, "AddSmtpGateway", {"click \"Apply\"", "key enter"}), R::Changed);
    const std::string file = File();
    // The expected layout uses two-space indents, CRLF line ends and self-closed empty elements,
    // with the generated id masked.
    EXPECT_EQ(MaskGuids(file), std::string(kHeader) +
                                   "<config>\r\n"
                                   "  <gateways>\r\n"
                                   "    <gateway type=\"smtp\" id=\"{GUID}\">\r\n"
                                   "      <name/>\r\n"
                                   "      <address>0.0.0.0:25</address>\r\n"
                                   "      <hostName>localhost</hostName>\r\n"
                                   "      <notes/>\r\n"
                                   "    </gateway>\r\n"
                                   "  </gateways>\r\n"
                                   "</config>\r\n")
        << "Apply then OK adds one gateway";
    // The new gateway's id is written back into the node's fields and matches the id in the file.
    ASSERT_TRUE(root.HasValue("GatewayId"));
    EXPECT_NE(file.find("id=\"" + root.GetValue("GatewayId") + "\""), std::string::npos);

    // The other types' defaults.
    TSnapinFieldSet again;
    again.SetValue("type", "root");
    // OK alone also adds a gateway; the imap4 type's default address uses port 143.
    EXPECT_EQ(Run(*console, again, "AddImap4Gateway", {"key enter"}), R::Changed);
    EXPECT_NE(File().find("<gateway type=\"imap4\""), std::string::npos);
    EXPECT_NE(File().find("<address>0.0.0.0:143</address>"), std::string::npos);
}

TEST_F(GatewayActions, EditingAGatewayKeepsNotesLinesAndFields) {
    auto console = OpenConsole(kTwoGateways);
    TSnapinFieldSet gateway;
    gateway.SetValue("type", "SMTP");
    gateway.SetValue("GatewayId", "g1");
    EXPECT_EQ(Run(*console, gateway, "properties",
                  {"set editName \"Mail out\"", "set memoNotes \"abc\"", "key enter"}),
              R::Changed);
    // The node's fields are refreshed from the saved values, including the address that was left
    // alone.
    EXPECT_EQ(gateway.GetValue("GatewayName"), "Mail out");
    EXPECT_EQ(gateway.GetValue("GatewayAddress"), "0.0.0.0:25");
    auto reopened = OpenConsole();
    TXmlElement* g1 = FindGateway(*reopened->GetConfig(), "g1");
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1->GetChildValue("name"), "Mail out");
    // The memo shows notes with a CRLF added at the end (as the CDATA test's expected display
    // shows), and that ending must not be saved.
    EXPECT_EQ(g1->GetChildValue("notes"), "abc") << "no line break added";
    EXPECT_EQ(g1->GetChildValue("hostName"), "");
    EXPECT_EQ(FindGateway(*reopened->GetConfig(), "g2")->GetChildValue("name"), "Pop");

    // Opened again, the notes come back unchanged: OK applies nothing.
    const std::string before = File();
    // Pressing Enter with nothing changed returns Done rather than Changed and leaves the file's
    // bytes as they were.
    EXPECT_EQ(Run(*console, gateway, "properties", {"key enter"}), R::Done);
    EXPECT_EQ(File(), before);

    // Notes of other line breaks, left alone while the name changes, are saved as they were.
    const std::string notes = "Relays each recipient.\nSecond line\n\n";
    // These notes use LF line ends and end with an empty line; only the name changes, so the notes
    // must come back exactly.
    auto other = OpenConsole("<config><gateways><gateway type=\"smtp\" id=\"g3\"><name>A</name>"
                             "<notes>" +
                             notes + "</notes></gateway></gateways></config>");
    TSnapinFieldSet third;
    third.SetValue("type", "SMTP");
    third.SetValue("GatewayId", "g3");
    EXPECT_EQ(Run(*other, third, "properties", {"set editName \"B\"", "key enter"}), R::Changed);
    EXPECT_EQ(FindGateway(*OpenConsole()->GetConfig(), "g3")->GetChildValue("notes"), notes);
}

// Text beside a comment and text in CDATA is shown in the gateway's sheet as the service
// reads it, and what is typed is written in its place, the comment kept; the lines of the
// fields left alone stay byte for byte.
TEST_F(GatewayActions, FieldsBesideCommentsAndInCdataAreShownAndWrittenAsTyped) {
    const std::string before =
        std::string(kHeader) +
        "<config>\r\n"
        "  <gateways>\r\n"
        "    <gateway type=\"smtp\" id=\"g1\">\r\n"
        "      <name>Mail in<!-- front door --></name>\r\n"
        "      <address>0.0.0.0:25</address>\r\n"
        "      <hostName>gateway.example.org<!-- public MX --></hostName>\r\n"
        "      <notes><![CDATA[Ask <ops> & wait]]></notes>\r\n"
        "    </gateway>\r\n"
        "  </gateways>\r\n"
        "</config>\r\n";
    // The sheet shows the name and host name without their comments, and the CDATA content as
    // plain text followed by the memo's CRLF.
    const std::vector<std::string> shown = {"expect value editName \"Mail in\"",
                                            "expect value editHostName \"gateway.example.org\"",
                                            "expect value memoNotes \"Ask <ops> & wait\\r\\n\""};
    // Each edit lists the exact bytes it changes. The comment after a name stays in place, while
    // notes typed anew replace the CDATA section with escaped-free plain text.
    const TSheetEdit edits[] = {
        {"the name beside a comment",
         {"set editName \"Front door\""},
         {{"<name>Mail in<!--", "<name>Front door<!--"}}},
        {"the host name beside a comment",
         {"set editHostName \"mx.example.org\""},
         {{"<hostName>gateway.example.org<!--", "<hostName>mx.example.org<!--"}}},
        {"both",
         {"set editName \"Front door\"", "set editHostName \"mx.example.org\""},
         {{"<name>Mail in<!--", "<name>Front door<!--"},
          {"<hostName>gateway.example.org<!--", "<hostName>mx.example.org<!--"}}},
        {"notes in CDATA",
         {"set memoNotes \"Call ops\""},
         {{"<notes><![CDATA[Ask <ops> & wait]]></notes>", "<notes>Call ops</notes>"}}},
    };
    for (const TSheetEdit& edit : edits) {
        TSnapinFieldSet gateway;
        gateway.SetValue("type", "SMTP");
        gateway.SetValue("GatewayId", "g1");
        ExpectSheetEdit(before, gateway, "properties", shown, edit, R::Changed);
        auto reopened = OpenConsole();
        TXmlElement* saved = FindGateway(*reopened->GetConfig(), "g1");
        ASSERT_NE(saved, nullptr);
        // The node's GatewayName field must match what a fresh reading of the file holds.
        EXPECT_EQ(saved->GetChildValue("name"), gateway.GetValue("GatewayName"))
            << edit.label << ": the tree shows what the file holds";
    }
}

TEST_F(GatewayActions, ForwardHostsAreFoundByTheirIdsOnly) {
    auto console = OpenConsole(kTwoGateways);
    TSnapinFieldSet host;
    HostFields(host, "g1", "h]2");
    // The host with the bracketed id is edited; the next checks show that only it changed.
    EXPECT_EQ(EditAddress(*console, host, "10.0.0.2:25", "10.0.0.3:25"), R::Changed);
    auto reopened = OpenConsole();
    TXmlDocument& config = *reopened->GetConfig();
    EXPECT_EQ(FindForwardHost(config, "g1", "h]2")->GetChildValue("address"), "10.0.0.3:25");
    // The other h1 hosts, in g1 and in g2, keep their addresses.
    EXPECT_EQ(FindForwardHost(config, "g1", "h1")->GetChildValue("address"), "10.0.0.1:25");
    EXPECT_EQ(FindForwardHost(config, "g2", "h1")->GetChildValue("address"), "10.0.0.9:110");

    // A stale host id touches nothing; an added host gets a new id.
    const std::string before = File();
    // No host has this id. The action still reports Changed, but the file's text, GUIDs masked,
    // stays as it was.
    host.SetValue("HostId", "gone");
    EXPECT_EQ(Run(*console, host, "properties", {"set editAddress \"1.2.3.4:25\"", "key enter"}),
              R::Changed);
    EXPECT_EQ(MaskGuids(File()), MaskGuids(before));
    TSnapinFieldSet gateway;
    gateway.SetValue("type", "POP3");
    gateway.SetValue("GatewayId", "g2");
    EXPECT_EQ(
        Run(*console, gateway, "AddForwardHost", {"set editAddress \"10.0.0.8:110\"", "key enter"}),
        R::Changed);
    auto third = OpenConsole();
    // AddForwardHost records the new host's id in the gateway's fields, and that id finds the host
    // in the reread file.
    TXmlElement* added = FindForwardHost(*third->GetConfig(), "g2", gateway.GetValue("HostId"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetChildValue("address"), "10.0.0.8:110");
}

// A handle reaches the element at its place only when that element has the handle's id (""
// for none): one whose id an earlier one shares is reached as itself, and a place another
// element holds now reaches nothing. Without a place an id reaches only the one element of
// its list that has it.
TEST_F(GatewayActions, AHandleReachesTheElementAtItsPlaceWithItsIdOnly) {
    TXmlDocument config;
    // Places count from 0. The gateways at 0 to 3 are g1 "First", g1 "Copy", g2 "Own" and one with
    // no id, "None". Copy's hosts at 0 to 2 are h1 "b", h1 "c" and one with no id, "d".
    config.LoadFromBytes("<config><gateways>"
                         "<gateway id=\"g1\"><name>First</name><forwardList>"
                         "<server id=\"h1\"><address>a</address></server></forwardList></gateway>"
                         "<gateway id=\"g1\"><name>Copy</name><forwardList>"
                         "<server id=\"h1\"><address>b</address></server>"
                         "<server id=\"h1\"><address>c</address></server>"
                         "<server><address>d</address></server></forwardList></gateway>"
                         "<gateway id=\"g2\"><name>Own</name></gateway>"
                         "<gateway><name>None</name></gateway>"
                         "</gateways></config>");
    // {"G1","1"} reaching Copy shows ids are compared regardless of letter case. {"g1","2"}
    // reaches nothing because place 2 holds g2. {"g1",""} fails because two gateways share g1,
    // while {"g2",""} finds the only one. A host is reached only after its gateway is reached.
    const struct {
        TElementHandle gateway;
        TElementHandle host; // none: the gateway is looked up
        const char* reached; // the gateway's name or the host's address; "" for nothing
    } cases[] = {
        {{"g1", "0"}, {}, "First"},      {{"g1", "1"}, {}, "Copy"},
        {{"G1", "1"}, {}, "Copy"},       {{"g1", "2"}, {}, ""},
        {{"", "3"}, {}, "None"},         {{"", "2"}, {}, ""},
        {{"g2", "3"}, {}, ""},           {{"g2", "4"}, {}, ""},
        {{"g2", "x"}, {}, ""},           {{"g1", ""}, {}, ""},
        {{"g2", ""}, {}, "Own"},         {{"", ""}, {}, ""},
        {{"g1", "1"}, {"h1", "1"}, "c"}, {{"g1", "1"}, {"h1", "0"}, "b"},
        {{"g1", "0"}, {"h1", "0"}, "a"}, {{"g1", "1"}, {"h1", "2"}, ""},
        {{"g1", "1"}, {"", "2"}, "d"},   {{"g1", "1"}, {"h1", ""}, ""},
        {{"g1", "0"}, {"h1", ""}, "a"},  {{"g1", ""}, {"h1", "0"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("gateway " + c.gateway.Id + "@" + c.gateway.Place + ", host " + c.host.Id +
                     "@" + c.host.Place);
        std::string reached;
        // An empty host handle means the gateway itself is looked up.
        if (c.host.Id.empty() && c.host.Place.empty()) {
            if (TXmlElement* gateway = FindGateway(config, c.gateway))
                reached = gateway->GetChildValue("name");
        } else if (TXmlElement* host = FindForwardHost(config, c.gateway, c.host)) {
            reached = host->GetChildValue("address");
        }
        EXPECT_EQ(reached, c.reached);
    }

    // A row whose place another forward host holds now deletes nothing, as one gone.
    auto console = OpenConsole(kTwoGateways);
    const std::string before = File();
    TSnapinFieldSet host;
    HostFields(host, "g1", "h1");
    // Place 1 in g1's list holds h]2, not h1, so the handle matches nothing. The deletion still
    // reports Changed, yet the file stays byte for byte.
    host.SetValue("GatewayPlace", "0");
    host.SetValue("HostPlace", "1");
    EXPECT_EQ(Run(*console, host, "delete", {"answer yes"}), R::Changed);
    EXPECT_EQ(File(), before);
}

TEST_F(GatewayActions, DictionaryAttackSettingsAndWhitelist) {
    auto console = OpenConsole("<config/>");
    TSnapinFieldSet root;
    root.SetValue("type", "root");
    const std::string before = File();
    // The sheet opens on defaults of 1800 and 10, and OK with them unchanged saves nothing.
    EXPECT_EQ(Run(*console, root, "DictionaryAttackProperties",
                  {"expect value editCacheFor \"1800\"", "expect value editFailCount \"10\"",
                   "key enter"}),
              R::Done);
    EXPECT_EQ(File(), before) << "the defaults are no change";

    // The settings are saved here, yet the result is still Done.
    EXPECT_EQ(
        Run(*console, root, "DictionaryAttackProperties", {"set editFailCount \"5\"", "key enter"}),
        R::Done)
        << "the settings never answer 2";
    // The first save writes the whole block: both numbers and an empty whitelist.
    EXPECT_NE(File().find("<rules>\r\n    <dictionaryAttack>\r\n      <cacheFor>1800</cacheFor>\r\n"
                          "      <failCount>5</failCount>\r\n      <whitelist/>"),
              std::string::npos)
        << File();

    // Each pattern as the administrator meant it: blanks around a line dropped, empty and
    // blank lines left out.
    EXPECT_EQ(Run(*console, root, "DictionaryAttackProperties",
                  {"set memoWhitelist \"192.168.0.0/16\\n  spaced.* \\n\\n \\t\\n*.example\"",
                   "key enter"}),
              R::Done);
    // The memo typed five lines. "  spaced.* " is trimmed, and the empty line and the line of a
    // blank and a tab are dropped, which leaves three addresses.
    auto reopened = OpenConsole();
    std::vector<std::string> addresses;
    reopened->GetConfig()
        ->Root()
        ->GetElement("rules/dictionaryAttack/whitelist")
        ->GetChildValues(addresses, "address");
    EXPECT_EQ(addresses, (std::vector<std::string>{"192.168.0.0/16", "spaced.*", "*.example"}));
    // The memo shows the entries joined by CRLF with a CRLF at the end; a single address replaces
    // them.
    EXPECT_EQ(
        Run(*console, root, "DictionaryAttackProperties",
            {"expect value memoWhitelist \"192.168.0.0/16\\r\\nspaced.*\\r\\n*.example\\r\\n\"",
             "set memoWhitelist \"1.2.3.4\"", "key enter"}),
        R::Done);
    addresses.clear();
    OpenConsole()
        ->GetConfig()
        ->Root()
        ->GetElement("rules/dictionaryAttack/whitelist")
        ->GetChildValues(addresses, "");
    // Only the new entry is left, so the earlier three were removed rather than kept beside it.
    EXPECT_EQ(addresses, std::vector<std::string>{"1.2.3.4"}) << "old children gone";
}

// A value the service cannot use is refused at OK and at Apply: a message over the sheet
// names the field and says what it takes, the field keeps what was typed, and nothing is
// saved. A value it can use is saved.
TEST_F(GatewayActions, FieldsRefuseWhatTheServiceCannotUse) {
    struct TCase {
        const char* type; // of the node: g1's, its host h1's row, or the root
        const char* action;
        const char* field;
        const char* value;
        const char* says; // the start of the refusal; null: saved
    };
    // The fail count takes 1 to 9999 and the cache time 60 to 999999, so 0, 10000 and 59 are
    // refused while 9999 and 60 are saved. " 600" is refused for its leading blank although 600 is
    // in range. Ports 99999 and 0 are refused.
    const TCase cases[] = {
        {"SMTP", "properties", "editAddress", "127.0.0.1:99999",
         "Listening Address (ip:port): \"127.0.0.1:99999\" is not a numeric address and a port"},
        {"SMTP", "properties", "editAddress", "abc", "Listening Address (ip:port): \"abc\""},
        {"SMTP", "properties", "editAddress", "999.1.1.1:25",
         "Listening Address (ip:port): \"999.1.1.1:25\""},
        {"SMTP", "properties", "editAddress", "127.0.0.1:2525", nullptr},
        {"SMTP", "properties", "editHostName", "bad host!",
         "Host Name (given in HELO to forward hosts): \"bad host!\" is not a domain name"},
        {"SMTP", "properties", "editHostName", "mx.example.org", nullptr},
        {"root", "AddPop3Gateway", "editAddress", "0.0.0.0:0",
         "Listening Address (ip:port): \"0.0.0.0:0\""},
        {"ForwardHost", "properties", "editAddress", "10.0.0.1:99999",
         "Forward Address (host:port): \"10.0.0.1:99999\" is not a host name or address and a "
         "port"},
        {"ForwardHost", "properties", "editAddress", "mail.example.org", "Forward Address"},
        {"ForwardHost", "properties", "editAddress", "mail.example.org:25", nullptr},
        {"SMTP", "AddForwardHost", "editAddress", "bad host!:25", "Forward Address"},
        {"root", "DictionaryAttackProperties", "editFailCount", "-3",
         "Required number of failures in cache for banning: \"-3\" is not a whole number from 1 "
         "to 9999."},
        {"root", "DictionaryAttackProperties", "editFailCount", "0", "Required number"},
        {"root", "DictionaryAttackProperties", "editFailCount", "10000", "Required number"},
        {"root", "DictionaryAttackProperties", "editFailCount", "9999", nullptr},
        {"root", "DictionaryAttackProperties", "editCacheFor", "ten minutes",
         "Time to cache entries (seconds): \"ten minutes\" is not a whole number from 60 to "
         "999999."},
        {"root", "DictionaryAttackProperties", "editCacheFor", "59", "Time to cache entries"},
        {"root", "DictionaryAttackProperties", "editCacheFor", " 600", "Time to cache entries"},
        {"root", "DictionaryAttackProperties", "editCacheFor", "60", nullptr},
    };
    // Every case runs once with Enter (OK) and once with Apply, each time from a fresh console
    // over kTwoGateways.
    for (const bool apply : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.action) + " " + c.field + " \"" + c.value + "\"" +
                         (apply ? ", Apply" : ", OK"));
            auto console = OpenConsole(kTwoGateways);
            const std::string file = File();
            TSnapinFieldSet fields;
            fields.SetValue("type", c.type);
            // The node's fields depend on its type: the root has none, a gateway node adds g1, and
            // a host row adds g1 and h1.
            if (std::string(c.type) != "root")
                fields.SetValue("GatewayId", "g1");
            if (std::string(c.type) == "ForwardHost")
                fields.SetValue("HostId", "h1");
            const std::string set = std::string("set ") + c.field + " \"" + c.value + "\"";
            const std::string press = apply ? "click \"Apply\"" : "key enter";
            std::vector<std::string> script = {set, press};
            // A refusal adds three steps: dismiss the message, check that the field still holds
            // the typed text, and cancel. An accepted Apply leaves the dialog open, so it is
            // closed with Cancel; an accepted OK closes it by itself.
            if (c.says != nullptr)
                script.insert(script.end(),
                              {"answer ok",
                               std::string("expect value ") + c.field + " \"" + c.value + "\"",
                               "click \"Cancel\""});
            else if (apply)
                script.push_back("click \"Cancel\"");
            Run(*console, fields, c.action, script);
            if (c.says == nullptr) {
                EXPECT_TRUE(FScript->Messages().empty());
                EXPECT_NE(File(), file) << "saved";
                // The accepted value appears as an element's text.
                EXPECT_NE(File().find(std::string(">") + c.value + "<"), std::string::npos);
                continue;
            }
            ASSERT_EQ(FScript->Messages().size(), 1u);
            EXPECT_NE(FScript->Messages()[0].find(c.says), std::string::npos)
                << FScript->Messages()[0];
            // No failures means the step checking the field's kept value matched.
            EXPECT_TRUE(FScript->Failures().empty());
            EXPECT_EQ(File(), file) << "nothing saved";
        }
    }

    // A value the file held, left as it was, keeps no other edit from being saved.
    auto console = OpenConsole("<config><gateways><gateway type=\"smtp\" id=\"g1\">"
                               "<name>Old</name><address>abc:25</address></gateway>"
                               "</gateways></config>");
    // The file's address "abc:25" would be refused if typed, yet left unedited it does not stop
    // the name from being saved.
    TSnapinFieldSet gateway;
    gateway.SetValue("type", "SMTP");
    gateway.SetValue("GatewayId", "g1");
    EXPECT_EQ(Run(*console, gateway, "properties", {"set editName \"New\"", "key enter"}),
              R::Changed);
    EXPECT_TRUE(FScript->Messages().empty());
    EXPECT_NE(File().find("<name>New</name>"), std::string::npos);
    EXPECT_NE(File().find("<address>abc:25</address>"), std::string::npos);
}

// The whitelist is written only where its memo changed: a change of the cache time alone
// leaves it byte for byte (the comment, the attribute, the element name, the blanks of an
// entry, CDATA), and a line added, changed or removed changes only its own entry. The memo
// shows each entry as the service reads it.
TEST_F(GatewayActions, TheWhitelistIsWrittenOnlyWhereItsMemoChanged) {
    // The whitelist mixes a comment, an element named ip that has an attribute, an entry with
    // surrounding blanks, and a CDATA entry.
    const std::string before = std::string(kHeader) +
                               "<config>\r\n"
                               "  <rules>\r\n"
                               "    <dictionaryAttack>\r\n"
                               "      <cacheFor>1800</cacheFor>\r\n"
                               "      <failCount>10</failCount>\r\n"
                               "      <whitelist>\r\n"
                               "        <!-- office -->\r\n"
                               "        <ip note=\"hq\">10.0.0.0/8</ip>\r\n"
                               "        <address>  192.168.*  </address>\r\n"
                               "        <address><![CDATA[172.16.0.0/12]]></address>\r\n"
                               "      </whitelist>\r\n"
                               "    </dictionaryAttack>\r\n"
                               "  </rules>\r\n"
                               "</config>\r\n";
    const std::string ip = "        <ip note=\"hq\">10.0.0.0/8</ip>\r\n";
    const std::string blanks = "        <address>  192.168.*  </address>\r\n";
    const std::string cdata = "        <address><![CDATA[172.16.0.0/12]]></address>\r\n";
    // Lines added anywhere are written as address elements without blanks, next to the entry that
    // follows or precedes them. A changed line replaces only its own element. A removed line
    // deletes only its element.
    const TSheetEdit edits[] = {
        {"the cache time alone",
         {"set editCacheFor \"3600\""},
         {{"<cacheFor>1800<", "<cacheFor>3600<"}}},
        {"a line added at the end",
         {"set memoWhitelist \"10.0.0.0/8\\n  192.168.*  \\n172.16.0.0/12\\n10.1.*\""},
         {{cdata, cdata + "        <address>10.1.*</address>\r\n"}}},
        {"a line added at the top, next to the entry after it",
         {"set memoWhitelist \"8.8.8.8\\n10.0.0.0/8\\n  192.168.*  \\n172.16.0.0/12\""},
         {{ip, "        <address>8.8.8.8</address>\r\n" + ip}}},
        {"a line changed in the middle, in its place",
         {"set memoWhitelist \"10.0.0.0/8\\n192.168.0.0/16\\n172.16.0.0/12\""},
         {{blanks, "        <address>192.168.0.0/16</address>\r\n"}}},
        {"a line removed", {"set memoWhitelist \"10.0.0.0/8\\n172.16.0.0/12\\n\""}, {{blanks, ""}}},
        {"a new line's blanks and an empty line left out",
         {"set memoWhitelist \"10.0.0.0/8\\n  192.168.*  \\n\\n172.16.0.0/12\\n  10.2.* \""},
         {{cdata, cdata + "        <address>10.2.*</address>\r\n"}}},
    };
    for (const TSheetEdit& edit : edits) {
        TSnapinFieldSet root;
        root.SetValue("type", "root");
        // The memo shows each entry's text as read (the ip element's text, the blanks kept, the
        // CDATA content), leaves out the comment, and ends with CRLF.
        ExpectSheetEdit(before, root, "DictionaryAttackProperties",
                        {"expect value memoWhitelist \"10.0.0.0/8\\r\\n  192.168.*  "
                         "\\r\\n172.16.0.0/12\\r\\n\""},
                        edit, R::Done);
    }
}

TEST_F(GatewayActions, DeletingAsksFirst) {
    auto console = OpenConsole(kTwoGateways);
    const std::string before = File();
    TSnapinFieldSet gateway;
    gateway.SetValue("type", "SMTP");
    gateway.SetValue("GatewayId", "g1");
    // Cancelling the question returns Done and saves nothing.
    EXPECT_EQ(Run(*console, gateway, "delete",
                  {"expect message \"Are you sure you wish to delete the selected gateway?\"",
                   "answer cancel"}),
              R::Done);
    EXPECT_EQ(File(), before);

    TSnapinFieldSet host;
    HostFields(host, "g2", "h1");
    // Only g2's h1 is deleted; g1's h1 remains.
    EXPECT_EQ(Run(*console, host, "delete", {"answer yes"}), R::Changed);
    EXPECT_EQ(FindForwardHost(*OpenConsole()->GetConfig(), "g2", "h1"), nullptr);
    EXPECT_NE(FindForwardHost(*OpenConsole()->GetConfig(), "g1", "h1"), nullptr);

    EXPECT_EQ(Run(*console, gateway, "delete", {"answer yes"}), R::Changed);
    const std::string after = File();
    // Deleting a gateway removes its forward hosts with it.
    EXPECT_EQ(after.find("g1"), std::string::npos) << "the gateway went with its forward hosts";
    EXPECT_EQ(after.find("10.0.0.1"), std::string::npos);
    // Deleting a gateway that is already gone reports Changed but leaves the file as it was.
    EXPECT_EQ(Run(*console, gateway, "delete", {"answer yes"}), R::Changed) << "already gone";
    EXPECT_EQ(File(), after);
}

// The service takes every child of "gateways" and of "forwardList" whatever its name: so do
// the dialogs and the deletions.
TEST_F(GatewayActions, ElementsNamedOtherwiseAreFoundByTheirIds) {
    // Here the gateway element is named smtpGateway and its host element is named host.
    auto console = OpenConsole("<config><gateways>"
                               "<smtpGateway type=\"smtp\" id=\"g1\"><name>Relay</name>"
                               "<forwardList><host id=\"h1\"><address>10.0.0.1:25</address>"
                               "</host></forwardList></smtpGateway>"
                               "<gateway type=\"pop3\" id=\"g2\"><name>Pop</name></gateway>"
                               "</gateways></config>");
    TSnapinFieldSet gateway;
    gateway.SetValue("type", "SMTP");
    gateway.SetValue("GatewayId", "g1");
    EXPECT_EQ(Run(*console, gateway, "properties",
                  {"expect value editName \"Relay\"", "set editName \"Relay out\"", "key enter"}),
              R::Changed);
    // The name is rewritten inside the differently named element, with the saved layout's
    // indentation.
    EXPECT_NE(File().find("<smtpGateway type=\"smtp\" id=\"g1\">\r\n      <name>Relay out</name>"),
              std::string::npos)
        << File();
    TSnapinFieldSet host;
    HostFields(host, "g1", "h1");
    EXPECT_EQ(EditAddress(*console, host, "10.0.0.1:25", "10.0.0.2:25"), R::Changed);
    EXPECT_NE(File().find("<address>10.0.0.2:25</address>"), std::string::npos) << File();
    EXPECT_EQ(Run(*console, host, "delete", {"answer yes"}), R::Changed);
    EXPECT_EQ(File().find("h1"), std::string::npos) << File();
    EXPECT_EQ(Run(*console, gateway, "delete", {"answer yes"}), R::Changed);
    EXPECT_EQ(File().find("smtpGateway"), std::string::npos) << File();
    EXPECT_NE(File().find("id=\"g2\""), std::string::npos) << "the other gateway stays";
}

TEST_F(GatewayActions, ASecondConsolesSaveAfterTheFirstIsRefused) {
    auto first = OpenConsole(kTwoGateways);
    // The second console reads the file before the first one saves, so its document is out of date
    // once the first deletes a host.
    auto second = OpenConsole();
    TSnapinFieldSet host;
    HostFields(host, "g2", "h1");
    EXPECT_EQ(Run(*first, host, "delete", {"answer yes"}), R::Changed);
    const std::string saved = File();
    TSnapinFieldSet gateway;
    gateway.SetValue("type", "SMTP");
    gateway.SetValue("GatewayId", "g1");
    try {
        // The second console's save raises an Exception instead of returning, and the file keeps
        // the first console's change.
        Run(*second, gateway, "delete", {"answer yes"});
        FAIL() << "the second console must not overwrite the first one's change";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "config.xml was changed by another program; nothing was saved. "
                               "The console shows that change as soon as none of its "
                               "dialogs is open; make yours again then.");
    }
    EXPECT_EQ(File(), saved);
    // The first console keeps saving.
    EXPECT_EQ(Run(*first, gateway, "delete", {"answer yes"}), R::Changed);
}

// A save refused while a dialog or a deletion changes the configuration (config.xml's folder
// gone, a full disk) leaves the console holding what the file holds: the refused element is
// not in the document, the node's fields are as before, and a later save writes only what
// was saved since.
TEST_F(GatewayActions, ARefusedSaveLeavesTheConsoleAsTheFileIs) {
    struct TCase {
        const char* label;
        const char* type; // of g1's node, of its forward host h1's row, or of the root
        const char* action;
        std::vector<std::string> steps; // a dialog is then told of the refusal and cancelled
    };
    const TCase cases[] = {
        {"a new gateway's first Apply",
         "root",
         "AddSmtpGateway",
         {"set editName \"never saved\"", "click \"Apply\""}},
        {"a new gateway's OK",
         "root",
         "AddPop3Gateway",
         {"set editName \"never saved\"", "key enter"}},
        {"a gateway's properties",
         "SMTP",
         "properties",
         {"set editName \"never saved\"", "set editAddress \"0.0.0.0:2525\"", "key enter"}},
        {"a new forward host",
         "SMTP",
         "AddForwardHost",
         {"set editAddress \"10.9.9.9:25\"", "key enter"}},
        {"a forward host's properties",
         "ForwardHost",
         "properties",
         {"set editAddress \"10.9.9.9:25\"", "key enter"}},
        {"the dictionary-attack settings",
         "root",
         "DictionaryAttackProperties",
         {"set editFailCount \"3\"", "key enter"}},
        {"deleting a gateway", "SMTP", "delete", {"answer yes"}},
        {"deleting a forward host", "ForwardHost", "delete", {"answer yes"}},
    };
    // Each case runs once with config.xml's folder gone and once with a full disk.
    for (const bool fullDisk : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (fullDisk ? ", full disk" : ", folder gone"));
            auto console = OpenConsole(kTwoGateways);
            const std::string file = File();
            // The document's text before the action, which the refusal must leave unchanged.
            const std::string held = console->GetConfig()->GetValue();
            TSnapinFieldSet fields;
            fields.SetValue("type", c.type);
            if (std::string(c.type) != "root")
                fields.SetValue("GatewayId", "g1");
            if (std::string(c.type) == "ForwardHost")
                fields.SetValue("HostId", "h1");
            const std::string before = Filled(fields);
            const bool deleting = std::string(c.action) == "delete";
            std::vector<std::string> script = c.steps;
            // Dialogs get an answer to the refusal message and are then cancelled; a deletion has
            // no dialog to cancel.
            if (!deleting)
                script.insert(script.end(), {"answer ok", "click \"Cancel\""});
            {
                std::optional<TFullDisk> disk;
                std::optional<testing::TFolderGone> gone;
                if (fullDisk)
                    disk.emplace();
                else
                    gone.emplace();
                // A dialog shows the refusal and ends with Done; a deletion lets the Exception
                // escape instead.
                try {
                    EXPECT_EQ(Run(*console, fields, c.action, script), R::Done);
                    EXPECT_EQ(FScript->Messages().size(), 1u) << "the refusal was shown";
                    EXPECT_FALSE(deleting);
                } catch (const Exception&) {
                    EXPECT_TRUE(deleting) << "only a deletion raises the refusal";
                }
            }
            EXPECT_EQ(File(), file);
            EXPECT_EQ(console->GetConfig()->GetValue(), held);
            EXPECT_EQ(Filled(fields), before);

            // Saved once the file is back: only the new change.
            TSnapinFieldSet root;
            root.SetValue("type", "root");
            // This add saves the whole document, so any trace of the refused change would now
            // reach the file.
            ASSERT_EQ(Run(*console, root, "AddImap4Gateway", {"key enter"}), R::Changed);
            auto reopened = OpenConsole();
            TXmlDocument& saved = *reopened->GetConfig();
            EXPECT_EQ(File().find("never saved"), std::string::npos);
            EXPECT_EQ(File().find("10.9.9.9"), std::string::npos);
            EXPECT_EQ(saved.Root()->GetElement("rules"), nullptr);
            // Three gateways: g1, g2 and the one just added.
            EXPECT_EQ(saved.Root()->FindChild("gateways")->ChildCount(), 3);
            ASSERT_NE(FindGateway(saved, "g1"), nullptr);
            EXPECT_EQ(FindGateway(saved, "g1")->GetChildValue("address"), "0.0.0.0:25");
            EXPECT_EQ(FindForwardHost(saved, "g1", "h1")->GetChildValue("address"), "10.0.0.1:25");
            // g1 keeps both its forward hosts, so a refused host deletion removed nothing.
            EXPECT_EQ(FindGateway(saved, "g1")->FindChild("forwardList")->ChildCount(), 2);
        }
    }
}

// The script's host UI with a step of the test's run when a message box opens, as an
// administrator who mends the cause of an error while it is shown.
class THookedUi : public rt::IHostUi {
public:
    // Forwards every call to ui unchanged, but runs onMessage first each time a message box is to
    // be shown.
    THookedUi(rt::IHostUi& ui, std::function<void()> onMessage)
        : FUi(ui), FOnMessage(std::move(onMessage)) {}
    void Beep(uint32_t type) override { FUi.Beep(type); }
    int ShowMessage(const rt::MessageRequest& request) override {
        // The step runs before the box is answered, so the cause can be mended while the message
        // is up.
        FOnMessage();
        return FUi.ShowMessage(request);
    }
    int TrackPopupMenu(const std::vector<rt::MenuChoice>& items, int x, int y) override {
        return FUi.TrackPopupMenu(items, x, y);
    }
    std::optional<std::string> ReadLine(std::string_view prompt) override {
        return FUi.ReadLine(prompt);
    }
    void WriteLine(std::string_view text) override { FUi.WriteLine(text); }
    bool IsTerminal() override { return FUi.IsTerminal(); }
    void Fail(std::string_view why) override { FUi.Fail(why); }
    void ReportError(std::string_view text) override { FUi.ReportError(text); }

private:
    rt::IHostUi& FUi;
    std::function<void()> FOnMessage;
};

// A new gateway's Apply refused, then applied again in the same dialog once there is room:
// one gateway, under the id its node's fields hold.
TEST_F(GatewayActions, ANewGatewayAppliedAgainAfterARefusalIsAddedOnce) {
    auto console = OpenConsole("<config/>");
    TSnapinFieldSet root;
    root.SetValue("type", "root");
    // The disk is full from the start, so the first Apply is refused.
    std::optional<TFullDisk> disk(std::in_place);
    // The script is: type a name, Apply (refused), dismiss the message, Apply again, then Enter.
    Play({"set editName \"Mail in\"", "click \"Apply\"", "answer ok", "click \"Apply\"",
          "key enter"});
    // The limit is lifted as soon as the refusal message shows, so the second Apply can write.
    THookedUi ui(*FScript, [&] { disk.reset(); });
    rt::SetHostUi(&ui);
    snapin::test::TManagerHost host(*console);
    EXPECT_EQ(ActionManager().ExecuteActionWithFields(&host, nullptr, root, "AddSmtpGateway"),
              R::Changed);
    EXPECT_EQ(FScript->Remaining(), 0u);
    ASSERT_EQ(FScript->Messages().size(), 1u);
    EXPECT_NE(FScript->Messages()[0].find("Cannot write file"), std::string::npos)
        << FScript->Messages()[0];

    // The console's document matches the file exactly after the dialog closes.
    EXPECT_EQ(console->GetConfig()->GetValue(), File());
    auto reopened = OpenConsole();
    TXmlElement* gateways = reopened->GetConfig()->Root()->FindChild("gateways");
    ASSERT_NE(gateways, nullptr);
    ASSERT_EQ(gateways->ChildCount(), 1);
    // The second Apply reused the id held in the node's fields instead of adding a gateway under a
    // new one.
    EXPECT_EQ(gateways->FindChild("gateway")->GetAttribute("id"), root.GetValue("GatewayId"));
    EXPECT_EQ(gateways->FindChild("gateway")->GetChildValue("name"), "Mail in");
}

TEST_F(GatewayActions, StartStopAndRestart) {
    Install({});
    // Restart on a stopped service only starts it.
    EXPECT_EQ(RunService("RestartService"), R::Done) << "a stopped service is only started";
    EXPECT_TRUE(ServiceIsRunning("", kServiceName));
    EXPECT_EQ(RunService("RestartService"), R::Done);
    EXPECT_EQ(RunService("StopService"), R::Done);
    EXPECT_EQ(RunService("StopService"), R::Done) << "stopping a stopped service succeeds";
    EXPECT_EQ(RunService("StartService"), R::Done);
    // The service writes its record on its own, so the test waits for five lines. Start; restart
    // as stop and start; stop; no call for stopping a stopped service; then start.
    EXPECT_TRUE(testing::WaitUntil([&] { return Handlers().size() >= 5u; }));
    EXPECT_EQ(Handlers(), (std::vector<std::string>{"start", "stop", "start", "stop", "start"}));
    EXPECT_EQ(RunService("StopService"), R::Done);
}

TEST_F(GatewayActions, ARestartWhoseStopFailsDoesNotStart) {
    // With --fail-stop the fixture service refuses to stop, giving "busy" as its reason.
    Install({"--fail-stop", "busy"});
    ASSERT_EQ(RunService("StartService"), R::Done);
    EXPECT_EQ(RunService("RestartService"), R::Failed);
    // The restart stops at the failed stop and never calls start again.
    EXPECT_EQ(Handlers(), (std::vector<std::string>{"start", "stop"}));
}

// A start that fails tells why, as the service recorded it, under the message: from Start
// and from the start half of Restart.
TEST_F(GatewayActions, AFailedStartTellsWhy) {
    Install({"--fail-start", "no configuration"});
    // The message carries the reason the service recorded, after a blank line.
    const std::string message = "expect message \"The Veltrane Cluster Gateway service could not "
                                "be started.  Please check that it is properly installed.\\n\\n"
                                "Service failed on start: no configuration\"";
    for (const char* action : {"StartService", "RestartService"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(RunService(action, {message, "answer ok"}), R::Failed);
        EXPECT_EQ(FScript->Messages().size(), 1u);
        // The test waits until the service is stopped, so the next action starts from the same
        // state.
        EXPECT_TRUE(testing::WaitUntil(
            [] { return ServiceGetState("", kServiceName) == static_cast<int>(SERVICE_STOPPED); }));
    }
}

TEST_F(GatewayActions, AServiceThatCannotBeOpenedIsNamedInTheMessage) {
    // Nothing is installed here, so the service cannot be opened; the script answers the one
    // message box.
    EXPECT_EQ(RunService("StartService", {"answer ok"}), R::Failed);
    ASSERT_EQ(FScript->Messages().size(), 1u);
    EXPECT_NE(FScript->Messages()[0].find("properly installed.\n\n"), std::string::npos)
        << FScript->Messages()[0];
}

} // namespace
} // namespace pw::portdesk
