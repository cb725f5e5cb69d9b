// The names a web server answers to: the Host header of a request (and its Origin) must name
// the server itself, against DNS rebinding, where a name of the attacker's comes to stand for
// this machine's address. The name matters, not the port: an SSH tunnel from another local
// port names that port.
#pragma once

#include <string>
#include <vector>

namespace pw::host::web {

class TOwnHosts {
public:
    // The names of a server listening on address: the address itself; on a loopback
    // address also the loopback names; on every address (0.0.0.0, ::) also the machine's
    // name and the addresses of its interfaces.
    explicit TOwnHosts(const std::string& address);

    // host is a Host header's text: a name or an address (an IPv6 one in brackets), with a
    // port or without.
    bool Names(const std::string& host) const;

    const std::vector<std::string>& List() const { return FNames; }

private:
    void Add(std::string name);

    std::vector<std::string> FNames; // lower case; IPv6 addresses in brackets
};

// address as a Host header writes it: an IPv6 address in brackets.
std::string HostName(const std::string& address);

} // namespace pw::host::web
