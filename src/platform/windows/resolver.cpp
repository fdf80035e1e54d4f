#include "resolver.h"

#include <cstring>

#include "files.h"
#include "winsock.h"

void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

std::string SocketAddress::text() const {
  char ip[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    std::string text = "[";
    text += ip;
    // Windows names a scope by its number.
    if (in6->sin6_scope_id != 0) {
      text += '%';
      text += std::to_string(in6->sin6_scope_id);
    }
    text += "]:";
    text += std::to_string(ntohs(in6->sin6_port));
    return text;
  }
  return "?";
}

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
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
      SocketAddress a;
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      a.length = static_cast<socklen_t>(ai->ai_addrlen);
      result.addresses.push_back(a);
    }
    result.status = result.addresses.empty() ? HostLookup::NoSuchHost : HostLookup::Found;
  }
  if (list != nullptr) ::freeaddrinfo(list);
  return result;
}
