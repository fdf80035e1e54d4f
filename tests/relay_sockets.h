#pragma once

// The two sockets of a UDP relay on loopback: one bound to 127.0.0.1 at the
// port the client sends to, one connected to the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

struct RelaySockets {
  int client = -1;
  int upstream = -1;
};

inline bool openRelay(const char* listenPort, const char* targetIp, const char* targetPort, RelaySockets& out) {
  out.client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in listen{};
  listen.sin_family = AF_INET;
  listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listen.sin_port = htons(static_cast<uint16_t>(std::atoi(listenPort)));
  if (bind(out.client, reinterpret_cast<sockaddr*>(&listen), sizeof listen) != 0) return false;
  out.upstream = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(std::atoi(targetPort)));
  inet_pton(AF_INET, targetIp, &target.sin_addr);
  return connect(out.upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
}
