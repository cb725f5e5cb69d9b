#include "service/Pop3Gateway.h"

#include "platform/text/TextCase.h"
#include "service/Common.h"
#include "service/GatewayConfig.h"
#include "service/IpBlacklist.h"

#include <vector>

namespace pw {
namespace {

constexpr const char* kProductName = "VeltraneGateway";
constexpr std::string_view kProductWord = "VELTRANE";
constexpr const char* kNotVeltrane = "450 peer is not running Veltrane";
constexpr const char* kCannotConnect = "-ERR cannot connect to server";
constexpr const char* kUnableToConnect = "-ERR unable to connect to server";
constexpr const char* kUnknownCommand = "-ERR unknown command";
constexpr const char* kInvalidCredentials = "-ERR invalid character in username or password";
constexpr const char* kIdleTimeout = "-ERR idle timeout, closing connection";

bool NamesProduct(std::string_view greeting) {
    return UpperCaseAnsi(greeting).find(kProductWord) != std::string::npos;
}

// A byte below 32 (NUL, CR, LF, TAB and the rest) would end or split the command
// line at the forward host (RFC 1939 section 3: arguments are printable).
bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32)
            return true;
    }
    return false;
}

// The "address" text of each element child of forwardList, in document order; empty
// when the gateway has no forwardList.
std::vector<std::string> ForwardAddresses(TXmlElement* element) {
    std::vector<std::string> addresses;
    TConfigLock lock(ConfigLock());
    if (!element->HasChild("forwardList"))
        return addresses;
    TXmlElement* list = element->ChildNamed("forwardList");
    for (int i = 0; i < list->ChildCount(); ++i) {
        TXmlElement* server = list->Child(i);
        if (server->IsElement())
            addresses.push_back(server->GetChildValue("address"));
    }
    return addresses;
}

} // namespace

// --- TPop3Client

TPop3Client::TPop3Client(std::string userName, std::string password, std::string server,
                         TForwardConnector connect)
    : UserName(std::move(userName)), Password(std::move(password)), Server(std::move(server)),
      FConnect(std::move(connect)) {}

TPop3Client::~TPop3Client() {
    IOHandler = nullptr;
    Client.reset();
    CloseLog();
}

bool TPop3Client::Login(bool& temporary, std::string& reply) {
    bool loggedIn = false;
    try {
        Client = FConnect(Server);
        IOHandler = Client.get();
        ReadCommand();
        if (!NamesProduct(Line)) {
            temporary = true;
            reply = kNotVeltrane;
            return false;
        }
        if (IsPop3Ok()) {
            SendLine("USER " + UserName);
            ReadCommand();
            if (IsPop3Ok()) {
                SendLine("PASS " + Password);
                ReadCommand();
                loggedIn = IsPop3Ok();
            }
        } else {
            temporary = true;
        }
        reply = LineText();
    } catch (const std::exception&) {
        temporary = true;
        reply = kUnableToConnect;
        return false;
    }
    if (!loggedIn) {
        // The outcome is decided: a host that refused and then hung up still refused.
        try {
            SendQuit();
        } catch (const std::exception&) {
        }
    }
    return loggedIn;
}

void TPop3Client::SendQuit() {
    SendLine("QUIT");
    ReadCommand();
}

// --- TPop3Session

const TPop3Session::TCommand TPop3Session::kCommands[] = {
    {"USER", &TPop3Session::HandleUser},
    {"PASS", &TPop3Session::HandlePass},
    {"QUIT", &TPop3Session::HandleQuit},
    {nullptr, &TPop3Session::HandleUnknown},
};

void TPop3Session::Run() {
    SendLine(Greeting());
    for (;;) {
        if (!ReadClientCommand()) {
            EndIdleSession(kIdleTimeout);
            State = TState::Closed;
            return;
        }
        HandleCommand();
        if (State == TState::Closed || !IsConnected())
            return;
    }
}

void TPop3Session::HandleCommand() {
    const TCommand* command = kCommands;
    while (command->Name != nullptr && !CommandIs(command->Name))
        ++command;
    (this->*command->Handler)();
}

std::string TPop3Session::Greeting() {
    TConfigLock lock(ConfigLock());
    if (Element->HasChild("banner"))
        return Element->GetChildValue("banner");
    return "+OK welcome " + Element->GetChildValue("hostname") + " (" + kProductName + "/" +
           GatewayVersion() + ")";
}

void TPop3Session::HandleUser() {
    UserName = Argument(-1);
    if (UserName.empty()) {
        SendLine("-ERR must provide username");
        return;
    }
    SendLine("+OK");
}

void TPop3Session::HandlePass() {
    if (UserName.empty()) {
        SendLine("-ERR username first");
        return;
    }
    Password = Argument(-1);
    // A refusal is counted before it is answered, so that a client cannot escape the
    // count by hanging up at once.
    if (HasControlCharacter(UserName) || HasControlCharacter(Password)) {
        IpBlacklist().RecordFailure(PeerIP);
        SendLine(kInvalidCredentials);
        return;
    }
    std::unique_ptr<TPop3Client> forward =
        RouteLogin(AccountTable(), UserName, Password, FTemporary, FReply);
    if (!forward) {
        if (!FTemporary)
            IpBlacklist().RecordFailure(PeerIP);
        SendLine(FReply);
        return;
    }
    SendLine(FReply);
    RelayLoggedIn(*forward);
}

void TPop3Session::HandleQuit() {
    SendLine("+OK goodbye");
    Disconnect();
    State = TState::Closed;
}

void TPop3Session::HandleUnknown() {
    SendLine(kUnknownCommand);
}

void TPop3Session::RelayLoggedIn(TPop3Client& forward) {
    State = TState::Relaying;
    RelayTo(*forward.Client, Gateway->Timeouts().RelayIdleMs);
    Disconnect();
    State = TState::Closed;
}

std::unique_ptr<TPop3Client> TPop3Session::TryLogin(const std::string& server,
                                                    const std::string& userName,
                                                    const std::string& password, bool& temporary,
                                                    std::string& reply) {
    reply.clear();
    auto client = std::make_unique<TPop3Client>(
        userName, password, server,
        [this](const std::string& address) { return ConnectForwardHost(address); });
    if (!client->Login(temporary, reply))
        client.reset();
    return client;
}

std::unique_ptr<TPop3Client> TPop3Session::RouteLogin(TPop3AccountTable& table,
                                                      const std::string& userName,
                                                      const std::string& password, bool& temporary,
                                                      std::string& reply) {
    temporary = false;
    reply.clear();
    std::unique_ptr<TPop3Client> client;
    const std::string cached = table.Lookup(userName);
    if (!cached.empty())
        client = TryLogin(cached, userName, password, temporary, reply);
    // A cached host that now refuses sends the login through the whole list, itself
    // included: the mailbox may have moved.
    if (!client) {
        for (const std::string& address : ForwardAddresses(Element)) {
            client = TryLogin(address, userName, password, temporary, reply);
            if (client) {
                table.AddRoute(userName, address);
                break;
            }
        }
    }
    if (!client && !StartsText("-ERR ", reply))
        reply = kCannotConnect;
    return client;
}

TPop3AccountTable& TPop3Session::AccountTable() {
    auto* table = dynamic_cast<TPop3AccountTable*>(&RouteTable());
    if (table == nullptr)
        throw Exception("The route cache of a POP3 gateway is not a TPop3AccountTable.");
    return *table;
}

// --- The gateway

std::unique_ptr<TBaseGateway> CreatePop3Gateway(TXmlElement* element) {
    return std::make_unique<TPop3Gateway>(element, SessionFactoryOf<TPop3Session>());
}

} // namespace pw
