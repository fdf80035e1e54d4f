// A UDP relay between the meter and an NTS server that tampers with the
// server's replies, one way per run.
// usage: nts_relay LISTEN_PORT TARGET_IP TARGET_PORT MODE
//   listens on 127.0.0.1:LISTEN_PORT; MODE is one of
//   pass flip-header flip-field flip-auth strip-auth bare-header replay
//   other-id ntsn-ours ntsn-other forge-then-real
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "relay_sockets.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t fieldLength(const Bytes& p, size_t at) { return static_cast<size_t>(p[at + 2] << 8 | p[at + 3]); }

// Where the last extension field starts, or 0 when there is none.
size_t lastField(const Bytes& p) {
  size_t last = 0;
  for (size_t at = 48; at + 4 <= p.size() && fieldLength(p, at) >= 4; at += fieldLength(p, at)) last = at;
  return last;
}

// A Kiss-o'-Death NTSN carrying the Unique Identifier field of `request`.
Bytes ntsn(const Bytes& request, bool ours) {
  Bytes out(48, 0);
  out[0] = 0x24;
  std::memcpy(out.data() + 12, "NTSN", 4);
  std::memcpy(out.data() + 24, request.data() + 40, 8);
  const size_t length = fieldLength(request, 48);
  out.insert(out.end(), request.begin() + 48, request.begin() + 48 + static_cast<ptrdiff_t>(length));
  if (!ours) out[48 + 4] ^= 0xFF;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[4];
  RelaySockets sockets;
  if (!openRelay(argv[1], argv[2], argv[3], sockets)) return 1;
  const int client = sockets.client;
  const int upstream = sockets.upstream;

  sockaddr_in from{};
  Bytes request, first;
  uint8_t buffer[4096];
  const auto toClient = [&](const Bytes& b) {
    sendto(client, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  };
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(client, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 48) continue;
      request.assign(buffer, buffer + n);
      if (mode == "ntsn-ours" || mode == "ntsn-other") {
        toClient(ntsn(request, mode == "ntsn-ours"));
        continue;
      }
      send(upstream, buffer, static_cast<size_t>(n), 0);
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = recv(upstream, buffer, sizeof buffer, 0);
      if (n < 48) continue;
      Bytes reply(buffer, buffer + n);
      const size_t auth = lastField(reply);
      if (mode == "flip-header") {
        reply[3] ^= 0x01;  // the precision
      } else if (mode == "flip-field") {
        reply[48 + 4 + 5] ^= 0x01;  // in the Unique Identifier
      } else if (mode == "flip-auth") {
        reply[reply.size() - 20] ^= 0x01;
      } else if (mode == "strip-auth") {
        if (auth != 0) reply.resize(auth);
      } else if (mode == "bare-header") {
        reply.resize(48);
      } else if (mode == "other-id") {
        for (size_t i = 52; i < 52 + 32 && i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
      } else if (mode == "replay") {
        if (first.empty()) {
          first = reply;
        } else {
          reply = first;
        }
      } else if (mode == "forge-then-real") {
        Bytes forged = reply;
        forged[reply.size() - 20] ^= 0x01;
        toClient(forged);
      }
      toClient(reply);
    }
  }
}
