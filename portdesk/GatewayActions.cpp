/*
 * Implements the snap-in actions that edit the gateway service's configuration document and
 * control the service itself. Property sheets find their gateway or forward host through an
 * id-and-place handle taken from the selected row's fields. They write the dialog's values into
 * the document, mirror some of them into the row's fields, and then save. If saving throws, Save
 * puts those fields back. The typed gateway sheet creates the element before the shared Apply
 * fills it in. RegisterGatewayActions binds each action to its action id and node type through
 * small factory lambdas.
 */
#include "portdesk/GatewayActions.h"

#include "common/DataFolder.h"
#include "platform/console/ui/SysUtils.h"
#include "platform/guid/NewGuid.h"
#include "platform/text/TextCase.h"
#include "portdesk/GatewayConfigFile.h"
#include "portdesk/SvcCntrl.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pw::portdesk {

using namespace pw::snapin;

namespace {

// The ConfirmDelete answer that lets a delete go ahead; any other answer returns Done and leaves
// the document as it was.
constexpr int kAnswerYes = 6;

// Reads only the table's first field set; gives an empty string when there is no table or no set.
std::string FieldValue(TSnapinFieldTable* table, std::string_view name) {
    TSnapinFieldSet* set = table != nullptr ? table->First() : nullptr;
    return set != nullptr ? set->GetValue(name) : std::string();
}

// Dereferences GetConfig without checking it, so the manager must already hold a loaded
// configuration.
TXmlDocument& Config(ISnapinHost* component) {
    return *component->GetManager().GetConfig();
}

int ConfirmDelete(ISnapinHost* component, const std::string& instruction, const std::string& text) {
    return component->GetManager().ShowTaskMessage(
        instruction, text, vcl::TMsgDlgType::mtConfirmation,
        {vcl::TMsgDlgBtn::mbYes, vcl::TMsgDlgBtn::mbCancel});
}

} // namespace

namespace {

// The child of list (any name: the service takes every child of "gateways" and of
// "forwardList") that handle names. Ids are not unique in a file written by hand (a gateway
// block copied, its id kept): an id alone never tells which of those is meant.
TXmlElement* FindChildByHandle(TXmlElement* list, const TElementHandle& handle) {
    // A null list, which a failed lookup of the parent passes in, gives null so that lookups can
    // be chained.
    if (list == nullptr)
        return nullptr;
    // A place selects one child, and that child must still carry the handle's id (compared with
    // SameText). Otherwise the result is null rather than whatever element now stands there.
    if (!handle.Place.empty()) {
        TXmlElement* placed = list->FindByPlace("", handle.Place);
        return placed != nullptr && SameText(placed->GetAttribute("id"), handle.Id) ? placed
                                                                                    : nullptr;
    }
    // With no place, an empty id matches nothing, even though a child may have no id attribute.
    if (handle.Id.empty())
        return nullptr;
    TXmlElement* found = nullptr;
    for (int i = 0; i < list->ChildCount(); ++i) {
        TXmlElement* child = list->Child(i);
        if (!child->IsElement() || !SameText(child->GetAttribute("id"), handle.Id))
            continue;
        // A second child with the same id makes the result null: for ids A, B, A and handle A,
        // nothing is returned.
        if (found != nullptr)
            return nullptr;
        found = child;
    }
    return found;
}

// Place comes from its own field; when it is empty, the lookup falls back to a unique id.
TElementHandle GatewayHandle(TSnapinFieldTable* table) {
    return {FieldValue(table, "GatewayId"), FieldValue(table, "GatewayPlace")};
}

TElementHandle HostHandle(TSnapinFieldTable* table) {
    return {FieldValue(table, "HostId"), FieldValue(table, "HostPlace")};
}

// The forward host of a row's fields.
TXmlElement* HostOfFields(ISnapinHost* component, TSnapinFieldTable* table) {
    // Null when either the gateway or its host cannot be found from the row's fields.
    return FindForwardHost(Config(component), GatewayHandle(table), HostHandle(table));
}

} // namespace

TXmlElement* FindGateway(TXmlDocument& config, const TElementHandle& gateway) {
    return FindChildByHandle(config.Root()->ChildNamed("gateways"), gateway);
}

TXmlElement* FindForwardHost(TXmlDocument& config, const TElementHandle& gateway,
                             const TElementHandle& host) {
    TXmlElement* gateways = config.Root()->FindChild("gateways");
    TXmlElement* found = FindChildByHandle(gateways, gateway);
    // When the gateway is not found, the null list makes the host lookup null too.
    return FindChildByHandle(found ? found->FindChild("forwardList") : nullptr, host);
}

// --- Property dialogs ---

TPropertySheetControl& TAction_Properties_BaseGateway::Control(std::string_view name) const {
    return Dialog().Manager()->ControlNamed(name);
}

TXmlElement* TAction_Properties_BaseGateway::Gateway() {
    return FindGateway(Config(Component), GatewayHandle(FieldTable));
}

void TAction_Properties_BaseGateway::SetField(std::string_view name, const std::string& value) {
    // Without a table or set, nothing is written and nothing is recorded, so Save has nothing to
    // restore.
    TSnapinFieldSet* set = FieldTable != nullptr ? FieldTable->First() : nullptr;
    if (set == nullptr)
        return;
    // Only the value before the first write of each name is kept. If one Apply writes a field
    // twice, a failed save still restores the value the row had before that Apply.
    const bool recorded = std::any_of(FWrittenFields.begin(), FWrittenFields.end(),
                                      [&](const auto& field) { return field.first == name; });
    if (!recorded)
        FWrittenFields.emplace_back(name, set->GetValue(name));
    set->SetValue(name, value);
}

// Call after the document and fields are written: a throw restores every recorded field to its
// earlier value and rethrows. Either way the record is cleared, ready for the next Apply.
void TAction_Properties_BaseGateway::Save() {
    try {
        SaveGatewayConfig(Config(Component));
    } catch (...) {
        // Fields were recorded only when the table had a set.
        for (const auto& [name, before] : FWrittenFields)
            FieldTable->First()->SetValue(name, before);
        FWrittenFields.clear();
        throw;
    }
    FWrittenFields.clear();
}

void TAction_Properties_BaseGateway::Prepare() {
    TSnapinPropertySheetImplementation::Prepare();
    // Every action id other than "properties" (the Add ids, for example) opens the sheet as new.
    IsNew = ActionId != "properties";
}

bool TAction_Properties_BaseGateway::Load() {
    // With no gateway found, the controls keep what they already show.
    if (TXmlElement* gateway = Gateway()) {
        Control("editName").SetValue(gateway->GetChildValue("name"));
        Control("editAddress").SetValue(gateway->GetChildValue("address"));
        Control("editHostName").SetValue(gateway->GetChildValue("hostName"));
        Control("memoNotes").SetValue(gateway->GetChildValue("notes"));
    }
    return TSnapinPropertySheetImplementation::Load();
}

bool TAction_Properties_BaseGateway::Apply() {
    if (TXmlElement* gateway = Gateway()) {
        const std::string name = Control("editName").GetValue();
        // Name and address are mirrored into the row's fields as well as the document; host name
        // and notes go only into the document.
        gateway->ChildNamed("name")->SetValue(name);
        SetField("GatewayName", name);
        const std::string address = Control("editAddress").GetValue();
        gateway->ChildNamed("address")->SetValue(address);
        SetField("GatewayAddress", address);
        gateway->ChildNamed("hostName")->SetValue(Control("editHostName").GetValue());
        gateway->ChildNamed("notes")->SetValue(Control("memoNotes").GetValue());
    }
    // When Save throws, the base Apply is never reached.
    Save();
    return TSnapinPropertySheetImplementation::Apply();
}

TAction_Properties_TypedGateway::TAction_Properties_TypedGateway(
    ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* fieldTable,
    std::string dialogName, std::string actionId, std::string type, std::string defaultAddress)
    : TAction_Properties_BaseGateway(component, node, fieldTable, std::move(dialogName),
                                     std::move(actionId)),
      FType(std::move(type)), FDefaultAddress(std::move(defaultAddress)) {}

void TAction_Properties_TypedGateway::Prepare() {
    TAction_Properties_BaseGateway::Prepare();
    // A new gateway starts with its type's default listen address and the local host name.
    if (IsNew) {
        Control("editAddress").SetValue(FDefaultAddress);
        Control("editHostName").SetValue("localhost");
    }
}

bool TAction_Properties_TypedGateway::Apply() {
    // The new id is written to the row's fields before the base Apply, which looks the gateway up
    // through Gateway() using those fields.
    if (IsNew) {
        TXmlElement* gateway =
            Config(Component).Root()->ChildNamed("gateways")->AddChild("gateway");
        gateway->SetAttribute("type", FType);
        gateway->SetAttribute("id", NewGuidString());
        SetField("GatewayId", gateway->GetAttribute("id"));
    }
    return TAction_Properties_BaseGateway::Apply();
}

bool TAction_Properties_ForwardHost::Load() {
    // Unlike the gateway sheet, this Load does not call the base Load.
    if (TXmlElement* host = HostOfFields(Component, FieldTable))
        Control("editAddress").SetValue(host->GetChildValue("address"));
    return true;
}

bool TAction_Properties_ForwardHost::Apply() {
    const std::string address = Control("editAddress").GetValue();
    if (IsNew) {
        // The new host goes into the forward list of the row's gateway. With no gateway found,
        // nothing is added, but Save still runs.
        if (TXmlElement* gateway = Gateway()) {
            TXmlElement* host = gateway->ChildNamed("forwardList")->AddChild("server");
            host->SetAttribute("id", NewGuidString());
            SetField("HostId", host->GetAttribute("id"));
            host->ChildNamed("address")->SetValue(address);
        }
    } else if (TXmlElement* host = HostOfFields(Component, FieldTable)) {
        host->ChildNamed("address")->SetValue(address);
    }
    Save();
    return TSnapinPropertySheetImplementation::Apply();
}

namespace {

// The whitelist's entries: its child elements, whatever their names, in document order;
// comments and text between them are none.
std::vector<TXmlElement*> WhitelistEntries(TXmlElement* whitelist) {
    std::vector<TXmlElement*> entries;
    // A null whitelist gives no entries.
    for (int i = 0; whitelist != nullptr && i < whitelist->ChildCount(); ++i)
        if (TXmlElement* child = whitelist->Child(i); child->IsElement())
            entries.push_back(child);
    return entries;
}

// The memo's text for the whitelist: one line per entry, its text as the service reads it.
std::string WhitelistText(TXmlElement* whitelist) {
    // Gives each entry's value on its own line, in entry order. Apply compares the memo against
    // this same text.
    vcl::TStringList lines;
    for (TXmlElement* entry : WhitelistEntries(whitelist))
        lines.Add(entry->GetValue());
    return lines.Text();
}

// For each old text the index of the line it stays as, or -1: a longest common subsequence
// of the texts and the lines, compared exactly.
std::vector<int> MatchLines(const std::vector<std::string>& texts,
                            const std::vector<std::string>& lines) {
    std::vector<int> match(texts.size(), -1);
    std::size_t head = 0;
    // Equal leading pairs are matched first. For texts a,b,c,d and lines a,x,c,d, the head covers
    // a.
    while (head < texts.size() && head < lines.size() && texts[head] == lines[head]) {
        match[head] = static_cast<int>(head);
        ++head;
    }
    std::size_t tailTexts = texts.size();
    std::size_t tailLines = lines.size();
    // Equal trailing pairs are matched next, without crossing the head. In the example this covers
    // d and then c, leaving only b against x.
    while (tailTexts > head && tailLines > head && texts[tailTexts - 1] == lines[tailLines - 1]) {
        --tailTexts;
        --tailLines;
        match[tailTexts] = static_cast<int>(tailLines);
    }
    const std::size_t n = tailTexts - head;
    const std::size_t m = tailLines - head;
    // Beyond this, the lines between the unchanged head and tail are all taken as new.
    constexpr std::size_t kMaxCells = 4'000'000;
    // With an empty middle on either side, or a table above the limit, the unmatched middle
    // entries are deleted and their lines inserted as new ones.
    if (n == 0 || m == 0 || (n + 1) * (m + 1) > kMaxCells)
        return match;
    // length[i][j]: the longest common subsequence of texts[head+i..] and lines[head+j..].
    std::vector<std::uint32_t> length((n + 1) * (m + 1), 0);
    auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
    // Rows n and column m stay zero as base cases, so the table fills backwards from them.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            length[at(i, j)] = texts[head + i] == lines[head + j]
                                   ? length[at(i + 1, j + 1)] + 1
                                   : std::max(length[at(i + 1, j)], length[at(i, j + 1)]);
    // The walk takes equal pairs and otherwise skips on the side that keeps the longer
    // subsequence, with ties skipping an old text. Matched indices therefore rise on both sides.
    // In the example b versus x matches nothing, which gives 0,-1,2,3.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (texts[head + i] == lines[head + j]) {
            match[head + i] = static_cast<int>(head + j);
            ++i;
            ++j;
        } else if (length[at(i + 1, j)] >= length[at(i, j + 1)]) {
            ++i;
        } else {
            ++j;
        }
    }
    return match;
}

// Makes the whitelist's entries the memo's lines and touches nothing else: an entry whose
// text is still a line stays as it is (its name, attributes, CDATA and blanks), one whose
// line is gone goes, and a new line becomes an "address" entry where the lines put it (in
// the place of the entries it replaces), its surrounding blanks dropped (a pattern is
// matched as written) and an empty one left out. Comments stay where they are.
void UpdateWhitelist(TXmlElement* whitelist, const std::vector<std::string>& lines) {
    const std::vector<TXmlElement*> entries = WhitelistEntries(whitelist);
    std::vector<std::string> texts;
    for (TXmlElement* entry : entries)
        texts.push_back(entry->GetValue());
    const std::vector<int> match = MatchLines(texts, lines);

    // When a gap has no entries to replace, its new lines go just after this kept entry.
    TXmlElement* kept = nullptr; // the last entry kept so far
    std::size_t entry = 0;
    std::size_t line = 0;
    // Each pass handles one gap and then steps past one kept entry. With match 0,-1,2,3 for
    // a,b,c,d, the second pass inserts x where b stands, then deletes b, leaving a,x,c,d.
    while (entry < entries.size() || line < lines.size()) {
        // A gap: the entries up to the next kept one and the lines up to its line.
        std::size_t nextEntry = entry;
        while (nextEntry < entries.size() && match[nextEntry] < 0)
            ++nextEntry;
        const std::size_t nextLine =
            nextEntry < entries.size() ? static_cast<std::size_t>(match[nextEntry]) : lines.size();
        // New lines take the place of the first replaced entry, go after the last kept one, go
        // before the next kept one, or go at the end, in that order of choice.
        int place;
        if (entry < nextEntry)
            place = whitelist->IndexOf(entries[entry]);
        else if (kept != nullptr)
            place = whitelist->IndexOf(kept) + 1;
        else if (nextEntry < entries.size())
            place = whitelist->IndexOf(entries[nextEntry]);
        else
            place = whitelist->ChildCount();
        // Inserting before the old entries are deleted keeps place valid, because each insert only
        // shifts the entries that follow it.
        for (; line < nextLine; ++line)
            if (std::string pattern = vcl::Trim(lines[line]); !pattern.empty())
                whitelist->InsertChild(place++, "address")->SetValue(pattern);
        for (; entry < nextEntry; ++entry)
            entries[entry]->Delete();
        // When no kept entry remains, both loops have already run to the ends, so the while loop
        // ends.
        if (nextEntry < entries.size()) {
            kept = entries[nextEntry];
            entry = nextEntry + 1;
            line = nextLine + 1;
        }
    }
}

} // namespace

bool TAction_Properties_DictionaryAttack::Load() {
    // With no settings element, the controls show 1800 and 10, and the whitelist memo keeps what
    // it held.
    TXmlElement* settings = Config(Component).Root()->GetElement("rules/dictionaryAttack");
    if (!settings) {
        Control("editCacheFor").SetIntValue(1800);
        Control("editFailCount").SetIntValue(10);
        return true;
    }
    Control("editCacheFor").SetValue(settings->GetChildValue("cacheFor"));
    Control("editFailCount").SetValue(settings->GetChildValue("failCount"));
    Control("memoWhitelist").SetValue(WhitelistText(settings->FindChild("whitelist")));
    return true;
}

bool TAction_Properties_DictionaryAttack::Apply() {
    TXmlDocument& config = Config(Component);
    // The settings path is reached with ChildNamed at each level, while Load uses a path lookup
    // that may find nothing.
    TXmlElement* settings = config.Root()->ChildNamed("rules")->ChildNamed("dictionaryAttack");
    settings->ChildNamed("cacheFor")->SetValue(Control("editCacheFor").GetValue());
    settings->ChildNamed("failCount")->SetValue(Control("editFailCount").GetValue());
    TXmlElement* whitelist = settings->ChildNamed("whitelist");
    // The memo gives back the text it was given while its lines are unchanged: a whitelist
    // whose memo was not changed is not written.
    const std::string memo = Control("memoWhitelist").GetValue();
    // An unchanged memo leaves the whitelist element exactly as it was read.
    if (memo != WhitelistText(whitelist)) {
        vcl::TStringList lines;
        // The memo text is split into lines, and UpdateWhitelist compares them exactly with the
        // entries' values.
        lines.SetText(memo);
        std::vector<std::string> values;
        for (int i = 0; i < lines.Count(); ++i)
            values.push_back(lines[i]);
        UpdateWhitelist(whitelist, values);
    }
    Save();
    // Unlike the gateway sheets, this Apply does not call the base Apply.
    return true;
}

// --- Deleting ---

TActionResult TAction_Delete_Gateway::Execute() {
    // Any answer but yes returns Done, and the document is not touched.
    if (ConfirmDelete(Component, "Delete Gateway?",
                      "Are you sure you wish to delete the selected gateway?") != kAnswerYes)
        return TActionResult::Done;
    TXmlDocument& config = Config(Component);
    // A gateway that cannot be found is neither deleted nor saved, yet the result is still
    // Changed.
    if (TXmlElement* gateway = FindGateway(config, GatewayHandle(FieldTable))) {
        gateway->Delete();
        // A failed save propagates from Execute after the element is already gone from the
        // document.
        SaveGatewayConfig(config);
    }
    return TActionResult::Changed;
}

TActionResult TAction_Delete_ForwardHost::Execute() {
    if (ConfirmDelete(Component, "Delete Forward Host?",
                      "Are you sure you wish to delete the selected forward host?") != kAnswerYes)
        return TActionResult::Done;
    TXmlDocument& config = Config(Component);
    // The host is found through both the gateway handle and the host handle of the row.
    if (TXmlElement* host = HostOfFields(Component, FieldTable)) {
        host->Delete();
        SaveGatewayConfig(config);
    }
    return TActionResult::Changed;
}

namespace {

// Starts the service; a failed start is told with the reason the service manager recorded
// under the message.
TActionResult StartService(ISnapinHost* component) {
    std::string failure;
    // failure receives the reason the service manager recorded, and it is shown only when it is
    // not empty.
    if (ServiceStartAndWait("", kServiceName, failure))
        return TActionResult::Done;
    TSnapinManager& manager = component->GetManager();
    const std::string message = "The Veltrane Cluster Gateway service could not be started.  "
                                "Please check that it is properly installed.";
    // The translated message is followed by a blank line and the recorded reason.
    std::string text = manager.Translate(message, message);
    if (!failure.empty())
        text += "\n\n" + failure;
    manager.ShowTaskMessage("Unable to Start Service", text, vcl::TMsgDlgType::mtWarning,
                            {vcl::TMsgDlgBtn::mbOK});
    return TActionResult::Failed;
}

} // namespace

TActionResult TAction_StartService::Execute() {
    return StartService(Component);
}

TActionResult TAction_StopService::Execute() {
    // Gives no message on failure, unlike a failed start.
    return ServiceStopAndWait("", kServiceName) ? TActionResult::Done : TActionResult::Failed;
}

TActionResult TAction_RestartService::Execute() {
    // A paused service is stopped first as a running one.
    if (ServiceAcceptsStop(ServiceGetState("", kServiceName)) &&
        !ServiceStopAndWait("", kServiceName))
        return TActionResult::Failed;
    return StartService(Component);
}

// --- Registration ---

namespace {

// Adapts an action type with the four-argument constructor to the factory signature the action
// manager registers.
template <typename T>
TActionImplementationClass Basic() {
    return [](ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* fieldTable,
              const std::string& actionId) -> std::unique_ptr<TSnapinActionImplementation> {
        return std::make_unique<T>(component, node, fieldTable, actionId);
    };
}

// Builds the property-sheet factory, which also passes the dialog name.
template <typename T>
TPropertySheetImplementationClass Sheet() {
    return [](ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* fieldTable,
              const std::string& dialogName,
              const std::string& actionId) -> std::unique_ptr<TSnapinPropertySheetImplementation> {
        return std::make_unique<T>(component, node, fieldTable, dialogName, actionId);
    };
}

// The captured pointers point to string literals, so they stay valid for as long as the factory is
// kept.
TPropertySheetImplementationClass GatewaySheet(const char* type, const char* defaultAddress) {
    return [type, defaultAddress](
               ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* fieldTable,
               const std::string& dialogName,
               const std::string& actionId) -> std::unique_ptr<TSnapinPropertySheetImplementation> {
        return std::make_unique<TAction_Properties_TypedGateway>(
            component, node, fieldTable, dialogName, actionId, type, defaultAddress);
    };
}

} // namespace

void RegisterGatewayActions() {
    TSnapinActionManager& actions = ActionManager();
    // Each registration binds a factory to a dialog, an action id and a node type, where "*"
    // stands for any node type.
    auto sheet = [&actions](TPropertySheetImplementationClass implementation, const char* dialog,
                            const char* id, const char* nodeType) {
        actions.Register(std::make_unique<TSnapinPropertySheetAction>(std::move(implementation),
                                                                      dialog, id, nodeType));
    };
    auto basic = [&actions](TActionImplementationClass implementation, const char* id,
                            const char* nodeType) {
        actions.Register(
            std::make_unique<TSnapinBasicAction>(std::move(implementation), id, nodeType));
    };
    const struct {
        const char* Type;
        const char* DefaultAddress;
        const char* Dialog;
        const char* AddId;
    } gateways[] = {
        {"smtp", "0.0.0.0:25", "SmtpGateway", "AddSmtpGateway"},
        {"pop3", "0.0.0.0:110", "Pop3Gateway", "AddPop3Gateway"},
        {"imap4", "0.0.0.0:143", "Imap4Gateway", "AddImap4Gateway"},
    };
    for (const auto& g : gateways) {
        // Properties are bound to the lowercase node type, and the Add action is bound to every
        // node; both open the type's dialog.
        sheet(GatewaySheet(g.Type, g.DefaultAddress), g.Dialog, "properties", g.Type);
        sheet(GatewaySheet(g.Type, g.DefaultAddress), g.Dialog, g.AddId, "*");
    }
    sheet(Sheet<TAction_Properties_DictionaryAttack>(), "DictionaryAttack",
          "DictionaryAttackProperties", "*");
    sheet(Sheet<TAction_Properties_ForwardHost>(), "ForwardHost", "properties", "ForwardHost");
    sheet(Sheet<TAction_Properties_ForwardHost>(), "ForwardHost", "AddForwardHost", "*");
    // Delete is registered for these uppercase node type names.
    for (const char* type : {"SMTP", "POP3", "IMAP4"})
        basic(Basic<TAction_Delete_Gateway>(), "delete", type);
    // Deleting a forward host needs the row to carry both a gateway handle and a host handle.
    basic(Basic<TAction_Delete_ForwardHost>(), "delete", "ForwardHost");
    // The service actions are registered for any node type.
    basic(Basic<TAction_StartService>(), "StartService", "*");
    basic(Basic<TAction_StopService>(), "StopService", "*");
    basic(Basic<TAction_RestartService>(), "RestartService", "*");
}

} // namespace pw::portdesk
