#include "socket_address.h"

#include <cstring>

#include "resolver.h"

std::string SocketAddress::text() const {
  char ip[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    std::string text = ip;
    text += ':';
    text += std::to_string(ntohs(in->sin_port));
    return text;
  }
  if (family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    std::string text = "[";
    text += ip;
    if (in6->sin6_scope_id != 0) {
      text += '%';
      text += scopeName(in6->sin6_scope_id);
    }
    text += "]:";
    text += std::to_string(ntohs(in6->sin6_port));
    return text;
  }
  return "?";
}

std::vector<SocketAddress> addressesOf(const addrinfo* list) {
  std::vector<SocketAddress> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = static_cast<socklen_t>(ai->ai_addrlen);
    addresses.push_back(a);
  }
  return addresses;
}
