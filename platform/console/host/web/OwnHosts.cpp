/*
 * Builds the host names a server on one address answers to, and matches a Host header's text
 * against them. The constructor collects the address, the loopback names on loopback or wildcard
 * binds, and on wildcard binds the machine's name and its interface addresses. Add lowercases each
 * name and drops duplicates, so Names only strips the port, lowercases the rest and compares exact
 * strings.
 */
#include "platform/console/host/web/OwnHosts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace pw::host::web {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

bool IsAnyAddress(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

// The addresses of the machine's interfaces, as texts.
std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    // When the interfaces cannot be listed, the list comes back empty and the server still answers
    // to its other names.
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = nullptr;
        if (entry->ifa_addr->sa_family == AF_INET)
            bytes = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        else if (entry->ifa_addr->sa_family == AF_INET6)
            bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        // Entries of other families (for example link-layer ones) leave bytes null and are
        // skipped.
        if (bytes != nullptr &&
            ::inet_ntop(entry->ifa_addr->sa_family, bytes, text, sizeof text) != nullptr)
            addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace

std::string HostName(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

TOwnHosts::TOwnHosts(const std::string& address) {
    Add(HostName(address));
    if (IsLoopback(address) || IsAnyAddress(address))
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
            Add(name);
    if (IsAnyAddress(address)) {
        char name[256] = {};
        // gethostname gets one byte less than the zeroed buffer, so a name that is cut short still
        // ends in a NUL.
        if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
            Add(name);
        for (const std::string& own : InterfaceAddresses())
            Add(HostName(own));
    }
}

void TOwnHosts::Add(std::string name) {
    name = Lower(std::move(name));
    if (std::find(FNames.begin(), FNames.end(), name) == FNames.end())
        FNames.push_back(std::move(name));
}

bool TOwnHosts::Names(const std::string& host) const {
    // The name ends at the port's colon: the last one, after the bracket of an IPv6 address.
    size_t end = host.size();
    size_t colon = host.rfind(':');
    size_t bracket = host.rfind(']');
    // "[::1]:8080" has its last colon after the bracket, so "8080" is taken as the port and
    // "[::1]" is looked up. In "[::1]" the last colon lies before the bracket, so nothing is
    // stripped. "localhost:" has an empty port and is refused.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        std::string port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        end = colon;
    }
    std::string name = Lower(host.substr(0, end));
    // An empty name, as in ":80", never matches, even when the list was built from an empty
    // address.
    return !name.empty() && std::find(FNames.begin(), FNames.end(), name) != FNames.end();
}

} // namespace pw::host::web
