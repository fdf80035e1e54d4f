#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "server_address.h"

std::string SocketAddress::text() const {
  char ip[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  uint16_t port = 0;
  if (family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    port = ntohs(in->sin_port);
    return std::string(ip) + ":" + std::to_string(port);
  }
  if (family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    std::string host = ip;
    char scope[IF_NAMESIZE] = {};
    if (in6->sin6_scope_id != 0) {
      host += '%';
      host += ::if_indextoname(in6->sin6_scope_id, scope) ? scope : std::to_string(in6->sin6_scope_id);
    }
    port = ntohs(in6->sin6_port);
    return "[" + host + "]:" + std::to_string(port);
  }
  return "?";
}

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::expected<uint16_t, std::string> lookupPort(std::string_view address, const std::string& port) {
  uint16_t number = 0;
  switch (classifyPort(port, number)) {
    case PortText::Number:
      return number;
    case PortText::Invalid:
      return std::unexpected("address " + std::string(address) + ": invalid port");
    case PortText::Name:
      break;
  }
  servent entry;
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(port.c_str(), "udp", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return std::unexpected("lookup udp/" + port + ": unknown port");
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace

std::expected<std::vector<SocketAddress>, std::string> resolveServer(std::string_view address) {
  auto parts = splitHostPort(address);
  if (!parts) return std::unexpected("address " + std::string(address) + ": " + parts.error());
  auto port = lookupPort(address, parts->port);
  if (!port) return std::unexpected(port.error());
  const std::string service = std::to_string(*port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const char* node = parts->host.empty() ? nullptr : parts->host.c_str();
  addrinfo* raw = nullptr;
  int rc = ::getaddrinfo(node, service.c_str(), &hints, &raw);
  if (rc == EAI_NONAME && node != nullptr) {
    // Not a literal: ask the resolver.
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(node, service.c_str(), &hints, &raw);
  }
  AddrInfoList list(raw);
  if (rc != 0) {
    std::string cause;
    if (rc == EAI_NONAME || rc == EAI_NODATA) {
      cause = "no such host";
    } else if (rc == EAI_SYSTEM) {
      cause = std::strerror(errno);
    } else {
      cause = ::gai_strerror(rc);
    }
    return std::unexpected("lookup " + parts->host + ": " + cause);
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    addresses.push_back(a);
  }
  if (addresses.empty()) return std::unexpected("lookup " + parts->host + ": no such host");
  return addresses;
}
