#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "socket_address.h"

struct HostPort {
  std::string host;
  std::string port;
  bool operator==(const HostPort&) const = default;
};

// Splits host:port at the last colon; a host with colons must stand in
// brackets. The error is the cause alone, e.g. "missing port in address".
std::expected<HostPort, std::string> splitHostPort(std::string_view address);

// host:port as splitHostPort reads it back: a host with colons (IPv6) in
// brackets.
std::string joinHostPort(std::string_view host, uint16_t port);

// splitHostPort, and a port that is neither a number to 65535 nor a name
// refused, with the error as resolveServer gives it: "address ADDRESS:
// cause".
std::expected<HostPort, std::string> splitServerAddress(std::string_view address);

// Tells a decimal port (0 to 65535, stored in `number`) from a service name.
// Digits beyond 65535, or no text at all, are invalid.
enum class PortText { Number, Name, Invalid };
PortText classifyPort(std::string_view port, uint16_t& number);

// The addresses that `address` names, in the resolver's order: a literal as
// it stands, an empty host as the local machine, a name looked up anew for
// every address family. The port may be a UDP service name.
std::expected<std::vector<SocketAddress>, std::string> resolveServer(std::string_view address);
