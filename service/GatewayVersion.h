// The version text of the gateway, shown by the SMTP and POP3 greetings and the Received:
// header, read from the program's own version resource.
#pragma once

#include <string>

namespace pw {

// The version text that the SMTP and POP3 greetings and the Received: header show.
// Written once by LoadVersionString before any gateway starts, read afterwards.
const std::string& GatewayVersion();

// Sets GatewayVersion from the "FileVersion" of the program's own version resource;
// keeps the version the build states (PW_GATEWAY_VERSION) when the resource or the value is
// missing. Never raises.
void LoadVersionString();

} // namespace pw
