#include "service/Common.h"

#include <algorithm>

#include <unistd.h>

namespace pw {

namespace {

// The text as a whole decimal number (digits only); one past kMaxPort stands for every
// larger number, so that nothing wraps into the range of ports.
bool ParsePort(const std::string& text, int& port) {
    if (text.empty())
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = std::min(value * 10 + (c - '0'), kMaxPort + 1);
    }
    port = value;
    return true;
}

} // namespace

void SplitHostPort(const std::string& text, int defaultPort, std::string& host, int& port) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host = text;
        port = defaultPort;
        return;
    }
    host = text.substr(0, colon);
    if (!ParsePort(text.substr(colon + 1), port))
        port = defaultPort;
}

int CurrentThreadId() {
    thread_local const int id = static_cast<int>(gettid());
    return id;
}

} // namespace pw
