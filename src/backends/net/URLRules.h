#pragma once
// Small address rules shared by every client that talks HTTP: splitting an
// address into its parts (libcurl's URL parser) and recognising this computer.
// Pure functions; any thread.
#include <optional>
#include <string>

namespace talvex::net {

struct URLParts {
    std::string scheme;  // lower-case ("https")
    std::string host;    // as libcurl normalises it; IPv6 in brackets ("[::1]")
    std::string port;    // only when the address names one
};

// Nothing when the address is not a valid absolute URL with a host.
std::optional<URLParts> splitURL(const std::string& address);

// "localhost", ::1 (bracketed or not) or a dotted quad in 127.0.0.0/8.
bool isLoopbackHost(const std::string& host);

// host, or host:port when the address names a port; for messages.
std::string hostForMessages(const URLParts& parts);

}  // namespace talvex::net
