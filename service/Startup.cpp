#include "service/Startup.h"

#include "platform/text/TextCase.h"
#include "service/DayLog.h"
#include "service/GatewayConfig.h"
#include "service/ImapGateway.h"
#include "service/IpBlacklist.h"
#include "service/Pop3Gateway.h"
#include "service/SmtpGateway.h"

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

} // namespace

std::vector<std::unique_ptr<TBaseGateway>>& Gateways() {
    static std::vector<std::unique_ptr<TBaseGateway>> gateways;
    return gateways;
}

void StartGateways() {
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
    for (auto& gateway : gateways)
        gateway.reset();
    gateways.clear();
}

} // namespace pw
