#pragma once

// The kernel's software timestamps of a socket's datagrams (Linux
// SO_TIMESTAMPING): when each one left and when each one arrived.

#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "clock_reading.h"
#include "native_types.h"

// Asks for receive stamps and for send stamps, each send's stamp tagged with
// the count of datagrams sent before it. False when the system refused.
bool enableKernelTimestamps(NativeSocket socket, SetSocketOption setOption);

// The receive stamp among a received message's control data.
std::optional<Instant> receiveStamp(msghdr& message);

// The send stamp of the datagram tagged `id`, if it is on the error queue by
// now; never waits. Stamps of other datagrams on the way are dropped.
std::optional<Instant> sendStamp(NativeSocket socket, uint32_t id);

// Room for the control data of one received datagram's stamp.
inline constexpr size_t kStampControlSize = 128;
