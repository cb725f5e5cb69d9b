#include "service/ForwardHost.h"

#include "platform/text/TextCase.h"

#include <algorithm>

namespace pw {

bool NamesProduct(std::string_view greeting) {
    return UpperCaseAnsi(greeting).find("VELTRANE") != std::string::npos;
}

int QuitReplyWaitMs(int replyMs) {
    return replyMs > 0 ? std::min(kQuitReplyMs, replyMs) : kQuitReplyMs;
}

// --- TForwardHostStream

TForwardHostStream::TForwardHostStream(std::string server, TForwardConnector connect)
    : Server(std::move(server)), FConnect(std::move(connect)) {}

TForwardHostStream::~TForwardHostStream() {
    IOHandler = nullptr;
    Client.reset();
}

void TForwardHostStream::ConnectHost() {
    // A connect may wait for long: what the thread has logged is on disk before it.
    FlushThreadLogs();
    Client = FConnect(Server);
    IOHandler = Client.get();
}

void TForwardHostStream::EndWithQuit(const std::function<void()>& quit) {
    const int waitMs = QuitReplyWaitMs(Client->ReadTimeout());
    try {
        // A host that has stopped reading holds the close no longer than a reply.
        Client->SetWriteTimeout(waitMs);
        SetReadTimeout(waitMs);
        quit();
    } catch (const EProtocolLogError&) {
        throw; // a log of this thread: ours all the same
    } catch (const std::exception&) {
        // Answered or not, lost or not: the connection closes now.
    }
}

// --- TForwardRoute

TForwardRoute::TForwardRoute(TRouteTable& table, std::string key, TCachedRoute cached)
    : FTable(table), FKey(std::move(key)), FCached(cached) {}

TForwardOutcome TForwardRoute::Try(const TForwardHostEntry& host, const TAttempt& attempt) {
    const TForwardOutcome outcome = attempt(host);
    if (outcome == TForwardOutcome::Temporary)
        FAnyTemporary = true;
    return outcome;
}

TForwardOutcome TForwardRoute::Walk(const TForwardList& list, const TAttempt& attempt) {
    FAnyTemporary = false;
    TForwardOutcome outcome = TForwardOutcome::Refused;
    const std::string cached = FTable.Lookup(FKey);
    if (!cached.empty()) {
        FCurrent = nullptr;
        outcome = Try({cached, false}, attempt);
        if (outcome == TForwardOutcome::Accepted || FCached == TCachedRoute::Alone)
            return outcome;
    }
    for (const TForwardHostEntry& host : list) {
        FCurrent = &host;
        FSettled = false;
        outcome = Try(host, attempt);
        if (FSettled)
            return outcome;
        if (outcome == TForwardOutcome::Accepted) {
            FTable.AddRoute(FKey, host.Address);
            return outcome;
        }
    }
    FCurrent = nullptr;
    return outcome;
}

void TForwardRoute::Settle() {
    if (FCurrent == nullptr || FSettled)
        return;
    FTable.AddRoute(FKey, FCurrent->Address);
    FSettled = true;
}

} // namespace pw
