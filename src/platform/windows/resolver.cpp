#include "resolver.h"

#include "files.h"
#include "winsock.h"

void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Windows names a scope by its number.
std::string scopeName(uint32_t index) { return std::to_string(index); }

std::optional<uint16_t> udpServicePort(const std::string& name) {
  startWinsock();
  const servent* found = ::getservbyname(name.c_str(), "udp");
  if (found == nullptr) return std::nullopt;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

HostLookup lookupHost(const std::string& host, uint16_t port, bool literalOnly) {
  startWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV | (literalOnly ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &list);
  HostLookup result;
  if (rc == EAI_NONAME && literalOnly && !host.empty()) {
    result.status = HostLookup::NotALiteral;
  } else if (rc == EAI_NONAME || rc == WSANO_DATA) {
    result.status = HostLookup::NoSuchHost;
  } else if (rc != 0) {
    result.cause = SystemError{rc}.text();
  } else {
    result.addresses = addressesOf(list);
    result.status = result.addresses.empty() ? HostLookup::NoSuchHost : HostLookup::Found;
  }
  if (list != nullptr) ::freeaddrinfo(list);
  return result;
}
