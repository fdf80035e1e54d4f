#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "socket_address.h"

// An IPv6 scope as the system names it ("eth0", or its number).
std::string scopeName(uint32_t index);

// The port of a UDP service name, from the system's list of services.
std::optional<uint16_t> udpServicePort(const std::string& name);

struct HostLookup {
  enum Status { Found, NotALiteral, NoSuchHost, Failed } status = Failed;
  std::vector<SocketAddress> addresses;  // in the resolver's order
  std::string cause;                      // for Failed: the system's words
};

// The UDP addresses of `host` at `port`; an empty host is the local machine.
// With `literalOnly`, only an address literal is taken, without asking the
// resolver.
HostLookup lookupHost(const std::string& host, uint16_t port, bool literalOnly);
