#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
inline constexpr const char* kPathSeparators = "/";
