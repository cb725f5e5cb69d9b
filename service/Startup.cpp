#include "service/Startup.h"

#include "common/DataFolder.h"
#include "platform/base/Exception.h"
#include "platform/text/TextCase.h"
#include "service/DayLog.h"
#include "service/GatewayConfig.h"
#include "service/ImapGateway.h"
#include "service/IpBlacklist.h"
#include "service/Pop3Gateway.h"
#include "service/SmtpGateway.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace pw {
namespace {

// The gateway for a "type" attribute, or nullptr for a type the service does not serve.
std::unique_ptr<TBaseGateway> CreateGateway(const std::string& type, TXmlElement* element) {
    if (SameText(type, "smtp"))
        return CreateSmtpGateway(element);
    if (SameText(type, "pop3"))
        return CreatePop3Gateway(element);
    if (SameText(type, "imap4"))
        return CreateImapGateway(element);
    return nullptr;
}

// The "dictionaryAttack" element of "rules", or nullptr when either is missing.
TXmlElement* DictionaryAttackSettings() {
    TConfigLock lock(ConfigLock());
    TXmlElement* root = Config().Root();
    if (!root->HasChild("rules"))
        return nullptr;
    TXmlElement* rules = root->FindChild("rules");
    return rules->HasChild("dictionaryAttack") ? rules->FindChild("dictionaryAttack") : nullptr;
}

// Raises when the data folder takes no file: the day log and the protocol logs could not be
// written, and every client would be turned away. A probe file of one byte is made and
// removed again.
void CheckDataFolderWritable() {
    const std::string folder = ServiceDataFolder();
    std::string probe = folder + "/.write-test-XXXXXX";
    int error = 0;
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        error = errno;
    } else {
        if (::write(fd, "x", 1) != 1)
            error = errno != 0 ? errno : ENOSPC;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        ::unlink(probe.c_str());
    }
    if (error != 0)
        throw Exception("Cannot write to the data folder " + folder + ": " +
                        std::system_category().message(error));
}

} // namespace

std::vector<std::unique_ptr<TBaseGateway>>& Gateways() {
    static std::vector<std::unique_ptr<TBaseGateway>> gateways;
    return gateways;
}

void StartGateways() {
    CheckDataFolderWritable();
    TXmlElement* gateways;
    {
        TConfigLock lock(ConfigLock());
        gateways = Config().Root()->ChildNamed("gateways");
    }
    // Gateways started earlier already serve while later ones are made, so every
    // lookup holds ConfigLock; the lock is never held while a gateway starts.
    for (int i = 0;; ++i) {
        TXmlElement* element;
        std::string type;
        {
            TConfigLock lock(ConfigLock());
            if (i >= gateways->ChildCount())
                break;
            element = gateways->Child(i);
            if (!element->IsElement())
                continue;
            type = element->GetAttribute("type");
        }
        std::unique_ptr<TBaseGateway> gateway = CreateGateway(type, element);
        if (!gateway)
            continue;
        gateway->Start(); // a gateway that fails to start is freed here
        Gateways().push_back(std::move(gateway));
    }
    if (TXmlElement* settings = DictionaryAttackSettings())
        if (std::vector<std::string> notes = IpBlacklist().LoadSettings(settings); !notes.empty())
            LogFile().WriteLines(0, notes);
}

void StopGateways() {
    auto& gateways = Gateways();
    // Every gateway stops accepting and tells its sessions first, so that their stop
    // graces run side by side.
    for (auto& gateway : gateways)
        gateway->BeginStop();
    for (auto& gateway : gateways)
        gateway.reset();
    gateways.clear();
}

} // namespace pw
