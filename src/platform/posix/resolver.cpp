#include "resolver.h"

#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <memory>

std::string scopeName(uint32_t index) {
  char name[IF_NAMESIZE] = {};
  return ::if_indextoname(index, name) ? name : std::to_string(index);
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
    result.addresses = addressesOf(list.get());
    result.status = result.addresses.empty() ? HostLookup::NoSuchHost : HostLookup::Found;
  }
  return result;
}
