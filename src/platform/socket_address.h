#pragma once

#include <string>
#include <vector>

#include "native_types.h"

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // ip:port, with IPv6 in brackets.
  std::string text() const;
};

// The addresses of a resolver's answer, in its order.
std::vector<SocketAddress> addressesOf(const addrinfo* list);
