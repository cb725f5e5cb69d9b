// Helpers for tests with sockets and threads: what an operation of the connection layer
// raised, as a short text, and a bounded wait for a condition that settles elsewhere.
#pragma once

#include "platform/net/SocketErrors.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace pw::test {

// "closed" (the peer closed), "not connected", "timeout", else the message; "" when the
// operation raised nothing.
template <typename Operation>
std::string Failure(Operation operation) {
    try {
        operation();
    } catch (const EConnClosedGracefully&) {
        return "closed";
    } catch (const ENotConnected&) {
        return "not connected";
    } catch (const ESocketTimeout&) {
        return "timeout";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Polls done until it holds, at most patience long; its last answer.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace pw::test
