#include "kernel_timestamps.h"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>

#include <cstring>

namespace {

std::optional<Instant> softwareStamp(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
    scm_timestamping stamps;
    std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
    // ts[0] is the software stamp; zero when the kernel had none.
    const timespec& ts = stamps.ts[0];
    if (ts.tv_sec == 0 && ts.tv_nsec == 0) return std::nullopt;
    return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
  }
  return std::nullopt;
}

// The id a send stamp carries, from the extended error beside it.
std::optional<uint32_t> stampId(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    const bool ipError = (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                         (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR);
    if (!ipError) continue;
    sock_extended_err error;
    std::memcpy(&error, CMSG_DATA(c), sizeof error);
    if (error.ee_origin != SO_EE_ORIGIN_TIMESTAMPING) return std::nullopt;
    return error.ee_data;
  }
  return std::nullopt;
}

}  // namespace

bool enableKernelTimestamps(NativeSocket socket, SetSocketOption setOption) {
  // TSONLY: the error queue holds the stamp alone, not a copy of the datagram.
  const int flags = SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_TX_SOFTWARE |
                    SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
  return setOption(socket, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

std::optional<Instant> receiveStamp(msghdr& message) {
  if ((message.msg_flags & MSG_CTRUNC) != 0) return std::nullopt;
  return softwareStamp(message);
}

std::optional<Instant> sendStamp(NativeSocket socket, uint32_t id) {
  for (;;) {
    alignas(cmsghdr) char control[kStampControlSize];
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return std::nullopt;
    if ((message.msg_flags & MSG_CTRUNC) != 0) continue;
    if (stampId(message) == id) return softwareStamp(message);
  }
}
