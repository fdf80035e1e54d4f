#pragma once

// NTS Key Establishment records (RFC 8915 section 4): what the client sends
// and what it reads back. Pure: bytes in, bytes or a verdict out.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nts {

inline constexpr uint16_t kProtocolNtpV4 = 0;
inline constexpr uint16_t kAeadAesSivCmac256 = 15;

using Bytes = std::vector<uint8_t>;

// Next Protocol NTPv4, AEAD 15, End of Message; the first and last critical.
Bytes encodeKeRequest();

// What a server's records said.
struct KeResponse {
  std::vector<Bytes> cookies;
  std::optional<std::string> server;  // NTPv4 Server Negotiation
  std::optional<uint16_t> port;       // NTPv4 Port Negotiation
};

// Reads one whole response, End of Message included; every length is
// checked before use. The error is a cause for the user, e.g. "server sent
// error 1 (bad request)", "no AEAD algorithm 15", "no cookie".
std::expected<KeResponse, std::string> parseKeResponse(std::span<const uint8_t> bytes);

// How many bytes of `bytes` make up whole records up to and including End of
// Message, or nullopt while more are needed. For reading a stream.
std::optional<size_t> keResponseLength(std::span<const uint8_t> bytes);

}  // namespace nts
