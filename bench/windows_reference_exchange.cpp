// The least an NTP client exchange costs on Windows (or under Wine), for the
// benchmark to hold ntpmeter.exe against: a fresh connected socket per
// exchange, the clocks read right before the send and right after the
// receive, nothing else in between.
//
// usage: windows_reference_exchange IPV4 PORT COUNT PERIOD_MS FIRST_DELAY_MS
// prints one line per exchange: delay_ns
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int64_t counterNs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart / frequency * 1'000'000'000 + c.QuadPart % frequency * 1'000'000'000 / frequency;
}

uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Server time between receive and transmit, from the reply.
int64_t serverHoldNs(const unsigned char* reply) {
  const auto at = [&](int offset) {
    return static_cast<int64_t>(be32(reply + offset)) * 1'000'000'000 +
           static_cast<int64_t>((static_cast<uint64_t>(be32(reply + offset + 4)) * 1'000'000'000) >> 32);
  };
  return at(40) - at(32);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s IPV4 PORT COUNT PERIOD_MS FIRST_DELAY_MS\n", argv[0]);
    return 2;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) return 2;
  const int count = std::atoi(argv[3]);
  const int64_t period = std::atoll(argv[4]) * 1'000'000;
  const int64_t first = counterNs() + std::atoll(argv[5]) * 1'000'000;
  for (int k = 0; k < count; ++k) {
    while (counterNs() < first + k * period) Sleep(1);
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    const DWORD timeout = 2000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    unsigned char request[48] = {0x23};
    unsigned char reply[48] = {};
    FILETIME wall;
    GetSystemTimePreciseAsFileTime(&wall);
    const int64_t t1 = counterNs();
    send(s, reinterpret_cast<const char*>(request), sizeof request, 0);
    const int n = recv(s, reinterpret_cast<char*>(reply), sizeof reply, 0);
    const int64_t t4 = counterNs();
    GetSystemTimePreciseAsFileTime(&wall);
    closesocket(s);
    if (n != 48) {
      std::printf("error\n");
      continue;
    }
    std::printf("%lld\n", static_cast<long long>(t4 - t1 - serverHoldNs(reply)));
  }
  return 0;
}
