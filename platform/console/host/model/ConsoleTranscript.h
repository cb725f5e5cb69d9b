// The console's transcript: every fact the console observes is one line to the sink. It also
// keeps what shapes those lines: the trace switch (one line per call of a console object),
// the faults a test injects into the console objects' answers, and the tokens (@1, @2, ...)
// that stand for large parameters (pointers) so that lines stay the same from run to run.
#pragma once

#include "platform/console/mmc/Mmc.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::host {

struct TFault {
    std::string call; // "Interface.Method", or "registry" for the read-only switch
    com::HRESULT result = com::E_FAIL;
    int after = 0;
    int times = 1;
    int seen = 0;
};

class TConsoleTranscript {
public:
    using TLineSink = std::function<void(std::string_view line)>;

    explicit TConsoleTranscript(TLineSink sink) : FSink(std::move(sink)) {}

    void Line(std::string_view text);
    // A line naming what failed, when hr is a failure.
    void CheckedNotify(const char* what, com::HRESULT hr);
    // A parameter as it prints: small values as they are, others as a token kept per value.
    std::string ParamText(com::LPARAM value);

    void SetTrace(bool on) { FTrace = on; }
    // One trace line of a console object's call (when tracing is on).
    void Trace(const std::string& call, const std::string& args, com::HRESULT result);

    void AddFault(TFault fault);
    // The result injected into this call of the console object named call (and its line),
    // or nothing when the call runs as usual.
    std::optional<com::HRESULT> Injected(const std::string& call);

private:
    TLineSink FSink;
    bool FTrace = false;
    std::vector<TFault> FFaults;
    std::map<com::LPARAM, int> FParamTokens;
};

} // namespace pw::host
