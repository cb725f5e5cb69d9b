/*
 * Writes every console line through the sink and shapes some of them: failures are named by their
 * HRESULT, large parameters print as tokens kept per value, and each registered fault replaces a
 * call's result once it has skipped its count of matching calls.
 */
#include "platform/console/host/model/ConsoleTranscript.h"

#include "platform/console/host/HostText.h"

namespace pw::host {

using namespace pw::com;

void TConsoleTranscript::Line(std::string_view text) {
    FSink(text);
}

void TConsoleTranscript::CheckedNotify(const char* what, HRESULT hr) {
    if (FAILED(hr))
        Line(std::string(what) + " -> " + HResultName(hr));
}

std::string TConsoleTranscript::ParamText(LPARAM value) {
    if (value > -65536 && value < 65536)
        return std::to_string(value);
    // try_emplace keeps the first token a value got, so the first large value is @1, the next new
    // one @2, and a repeated pointer reuses its token.
    auto [it, added] = FParamTokens.try_emplace(value, static_cast<int>(FParamTokens.size()) + 1);
    return "@" + std::to_string(it->second);
}

void TConsoleTranscript::AddFault(TFault fault) {
    FFaults.push_back(std::move(fault));
}

std::optional<HRESULT> TConsoleTranscript::Injected(const std::string& call) {
    for (TFault& fault : FFaults) {
        if (fault.call != call || fault.times <= 0)
            continue;
        // With after=2, the first two matching calls only count up seen and the third is injected.
        if (fault.seen++ < fault.after)
            continue;
        --fault.times;
        Line("injected " + call + " -> " + HResultName(fault.result));
        return fault.result;
    }
    return std::nullopt;
}

void TConsoleTranscript::Trace(const std::string& call, const std::string& args, HRESULT result) {
    if (FTrace)
        Line("trace " + call + "(" + args + ") -> " + HResultName(result));
}

} // namespace pw::host
