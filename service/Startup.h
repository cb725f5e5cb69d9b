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
// raises; gateways started before it stay in Gateways. Raises before any gateway starts
// when the data folder cannot be written ("Cannot write to the data folder <folder>:
// <reason>"), since no client could be served.
void StartGateways();

// Stops every gateway from accepting and tells their sessions to end (BeginStop), then frees
// them in list order: each waits for its sessions within the stop grace (kStopGraceMs, for
// all gateways together), closes the connections still open and waits for its workers.
void StopGateways();

} // namespace pw
