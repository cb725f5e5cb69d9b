// Service start and stop: one gateway per element of "gateways" (SMTP, POP3 or IMAP4
// by its "type"), started in document order, then the dictionary-attack settings. The
// started gateways live in one owning list until the service stops or the process ends.
#pragma once

#include "service/Gateway.h"

#include <memory>
#include <vector>

namespace pw {

// The started gateways, in the order they were started.
std::vector<std::unique_ptr<TBaseGateway>>& Gateways();

// Starts a gateway for each child element of "gateways" whose "type" is "smtp", "pop3" or
// "imap4" (without case; others are skipped), then applies "rules/dictionaryAttack" to the
// blacklist when both elements exist. Raises what a gateway's construction or start
// raises; gateways started before it stay in Gateways.
void StartGateways();

// Frees every gateway in list order: each closes its listener and its connections and
// waits for its workers.
void StopGateways();

} // namespace pw
