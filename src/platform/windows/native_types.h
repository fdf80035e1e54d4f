#pragma once

// WIN32_LEAN_AND_MEAN, NOMINMAX and _WIN32_WINNT come from the build.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

using NativeFile = HANDLE;
inline const NativeFile kNoFile = INVALID_HANDLE_VALUE;
using NativeSocket = SOCKET;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;
inline constexpr const char* kPathSeparators = "/\\";

// How a socket option is set; tests hand in a call that refuses.
using SetSocketOption = int(WSAAPI*)(SOCKET, int, int, const char*, int);
inline const SetSocketOption kSystemSetSocketOption = ::setsockopt;

inline void closeNativeFile(NativeFile file) noexcept { ::CloseHandle(file); }
inline void closeNativeSocket(NativeSocket socket) noexcept { ::closesocket(socket); }
