#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
inline constexpr const char* kPathSeparators = "/";

// How a socket option is set; tests hand in a call that refuses.
using SetSocketOption = int (*)(int, int, int, const void*, socklen_t);
inline const SetSocketOption kSystemSetSocketOption = ::setsockopt;

inline void closeNativeFile(NativeFile file) noexcept { ::close(file); }
inline void closeNativeSocket(NativeSocket socket) noexcept { ::close(socket); }
