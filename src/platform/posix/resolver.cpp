#include "resolver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

std::string SocketAddress::text() const {
  char ip[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(in->sin_port));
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
    return "[" + host + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

std::optional<uint16_t> udpServicePort(const std::string& name) {
  servent entry;
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(name.c_str(), "udp", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};

}  // namespace

HostLookup lookupHost(const std::string& host, uint16_t port, bool literalOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV | (literalOnly ? AI_NUMERICHOST : 0);
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &raw);
  const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  HostLookup result;
  if (rc == EAI_NONAME && literalOnly && !host.empty()) {
    result.status = HostLookup::NotALiteral;
  } else if (rc == EAI_NONAME || rc == EAI_NODATA) {
    result.status = HostLookup::NoSuchHost;
  } else if (rc != 0) {
    result.cause = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
  } else {
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
      SocketAddress a;
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      a.length = static_cast<socklen_t>(ai->ai_addrlen);
      result.addresses.push_back(a);
    }
    result.status = result.addresses.empty() ? HostLookup::NoSuchHost : HostLookup::Found;
  }
  return result;
}
