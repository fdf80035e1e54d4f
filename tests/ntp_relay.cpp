// A UDP relay between the meter and an NTP server that writes down the three
// timestamps of every datagram it passes and can drop one reply and one
// request.
// usage: ntp_relay LISTEN_PORT TARGET_IP TARGET_PORT LOG [DROP_REPLY [DROP_REQUEST]]
//   listens on 127.0.0.1:LISTEN_PORT; LOG gets one line per datagram:
//   "request N ORIGIN RECEIVE TRANSMIT" or "reply N ...", in hex, with
//   " dropped" after one it did not pass; the counts start at 1, 0 drops none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "relay_sockets.h"

namespace {

uint64_t timestamp(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

void note(FILE* log, const char* kind, long count, const uint8_t* d, bool dropped) {
  std::fprintf(log, "%s %ld %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "%s\n", kind, count, timestamp(d + 24),
               timestamp(d + 32), timestamp(d + 40), dropped ? " dropped" : "");
  std::fflush(log);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) return 2;
  const long dropReply = argc > 5 ? std::atol(argv[5]) : 0;
  const long dropRequest = argc > 6 ? std::atol(argv[6]) : 0;
  FILE* log = std::fopen(argv[4], "w");
  if (log == nullptr) return 1;
  RelaySockets sockets;
  if (!openRelay(argv[1], argv[2], argv[3], sockets)) return 1;
  const int client = sockets.client;
  const int upstream = sockets.upstream;

  sockaddr_in from{};
  uint8_t buffer[4096];
  long requests = 0, replies = 0;
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(client, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n >= 48) {
        const bool drop = ++requests == dropRequest;
        note(log, "request", requests, buffer, drop);
        if (!drop) send(upstream, buffer, static_cast<size_t>(n), 0);
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = recv(upstream, buffer, sizeof buffer, 0);
      if (n >= 48) {
        const bool drop = ++replies == dropReply;
        note(log, "reply", replies, buffer, drop);
        if (!drop) {
          sendto(client, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
      }
    }
  }
}
