// The least an NTP client exchange can cost on this machine, for the
// benchmark to hold the tool against: a fresh connected socket per exchange,
// the clocks read right before the send and right after the receive returns,
// nothing else in between. The kernel's receive timestamp of the same
// datagram (SO_TIMESTAMPNS) is the floor for T4.
//
// usage: reference_exchange IPV4 PORT COUNT PERIOD_MS FIRST_DELAY_MS
// prints one line per exchange: delay_ns offset_ns kernel_delay_ns kernel_offset_ns
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kNs = 1'000'000'000;
constexpr int64_t kEra = 2208988800;

int64_t ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNs + t.tv_nsec; }

uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// NTP timestamp at p as Unix nanoseconds.
int64_t ntpNs(const unsigned char* p) {
  const int64_t seconds = static_cast<int64_t>(be32(p)) - kEra;
  return seconds * kNs + static_cast<int64_t>((static_cast<uint64_t>(be32(p + 4)) * kNs) >> 32);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s IPV4 PORT COUNT PERIOD_MS FIRST_DELAY_MS\n", argv[0]);
    return 2;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) return 2;
  const int count = std::atoi(argv[3]);
  const int64_t period = std::atoll(argv[4]) * 1'000'000;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t first = ns(start) + std::atoll(argv[5]) * 1'000'000;

  for (int k = 0; k < count; ++k) {
    const int64_t due = first + k * period;
    const timespec wake{static_cast<time_t>(due / kNs), static_cast<long>(due % kNs)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);

    unsigned char request[48] = {0x23};
    unsigned char reply[48] = {};
    char control[64];
    iovec iov{reply, sizeof reply};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;

    timespec t1w, t1m, t4w, t4m;
    clock_gettime(CLOCK_REALTIME, &t1w);
    clock_gettime(CLOCK_MONOTONIC, &t1m);
    const uint32_t sec = static_cast<uint32_t>(t1w.tv_sec + kEra);
    const auto frac = static_cast<uint32_t>(static_cast<double>(t1w.tv_nsec) * 4294967296.0 / 1e9);
    const uint32_t wire[2] = {htonl(sec), htonl(frac)};
    std::memcpy(request + 40, wire, sizeof wire);
    send(fd, request, sizeof request, 0);
    const ssize_t n = recvmsg(fd, &msg, 0);
    clock_gettime(CLOCK_MONOTONIC, &t4m);
    clock_gettime(CLOCK_REALTIME, &t4w);
    close(fd);
    if (n != 48) {
      std::printf("error\n");
      continue;
    }
    int64_t kernel = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        kernel = ns(ts);
      }
    }
    const int64_t t2 = ntpNs(reply + 32), t3 = ntpNs(reply + 40);
    const int64_t delay = (ns(t4m) - ns(t1m)) - (t3 - t2);
    const int64_t offset = ((t2 - ns(t1w)) + (t3 - ns(t4w))) / 2;
    const int64_t kernelDelay = (kernel - ns(t1w)) - (t3 - t2);
    const int64_t kernelOffset = ((t2 - ns(t1w)) + (t3 - kernel)) / 2;
    std::printf("%lld %lld %lld %lld\n", static_cast<long long>(delay), static_cast<long long>(offset),
                static_cast<long long>(kernelDelay), static_cast<long long>(kernelOffset));
    std::fflush(stdout);
  }
  return 0;
}
