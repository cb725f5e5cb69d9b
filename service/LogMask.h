// What the protocol log shows of a line: passwords of PASS and LOGIN lines and the
// responses of SASL exchanges as "***". The mask follows both directions of one
// connection, since a secret may stand on the line after a literal or after the other
// side's continuation request; it reads lines loosely, so that however a line is spaced
// or quoted a secret stays hidden (an odd line may show less than it could).
#pragma once

#include <string>
#include <string_view>

namespace pw {

class TLogMask {
public:
    // The direction of a line; Neither for a line of the log's own, which changes nothing
    // of what the next lines of either direction ask.
    enum class TSide { Neither = -1, Received = 0, Sent = 1 };

    // Appends what the log shows of text, a line of direction, and notes what it asks of
    // the next lines.
    void Append(std::string& shown, TSide direction, std::string_view text);

    // Both masks will show the next lines alike.
    bool operator==(const TLogMask&) const = default;

    // A SASL exchange of direction runs or has just been answered: its next line that can
    // be a SASL response is masked whole (and must not be echoed either).
    bool InExchange(TSide direction) const;

private:
    // What the next line of a direction asks of the mask.
    enum class TNext {
        None,
        Continuation, // it continues a line after a literal: masked whole
        Exchange,     // a SASL exchange runs: the other direction's "+" makes a Response
        Response,     // it answers a continuation request in an exchange: masked whole
        Answered,     // the other direction has answered the exchange otherwise than "+"
                      // or with success: lines that can be responses are masked whole
    };
    // Per direction: 0 received, 1 sent.
    TNext FNext[2] = {TNext::None, TNext::None};
};

} // namespace pw
