#include "nts_records.h"

namespace nts {

namespace {

enum RecordType : uint16_t {
  kEndOfMessage = 0,
  kNextProtocol = 1,
  kError = 2,
  kWarning = 3,
  kAead = 4,
  kNewCookie = 5,
  kServer = 6,
  kPort = 7,
};
constexpr uint16_t kCritical = 0x8000;

uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void record(Bytes& out, uint16_t type, std::span<const uint8_t> body) {
  put16(out, type);
  put16(out, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

std::string errorName(uint16_t code) {
  switch (code) {
    case 0:
      return " (unrecognized critical record)";
    case 1:
      return " (bad request)";
    case 2:
      return " (internal server error)";
    default:
      return "";
  }
}

}  // namespace

Bytes encodeKeRequest() {
  Bytes out;
  const uint8_t protocol[2] = {0, kProtocolNtpV4};
  const uint8_t aead[2] = {0, kAeadAesSivCmac256};
  record(out, kCritical | kNextProtocol, protocol);
  record(out, kAead, aead);
  record(out, kCritical | kEndOfMessage, {});
  return out;
}

std::optional<size_t> keResponseLength(std::span<const uint8_t> bytes) {
  size_t at = 0;
  while (bytes.size() - at >= 4) {
    const auto type = static_cast<uint16_t>(be16(bytes, at) & 0x7FFF);
    const size_t end = at + 4 + be16(bytes, at + 2);
    if (end > bytes.size()) return std::nullopt;
    at = end;
    if (type == kEndOfMessage) return at;
  }
  return std::nullopt;
}

std::expected<KeResponse, std::string> parseKeResponse(std::span<const uint8_t> bytes) {
  KeResponse response;
  bool protocolOk = false;
  bool sawProtocol = false;
  bool aeadOk = false;
  bool ended = false;
  size_t at = 0;
  while (!ended) {
    if (bytes.size() - at < 4) return std::unexpected("response ends inside a record");
    const uint16_t raw = be16(bytes, at);
    const bool critical = (raw & kCritical) != 0;
    const auto type = static_cast<uint16_t>(raw & 0x7FFF);
    const size_t length = be16(bytes, at + 2);
    if (bytes.size() - at - 4 < length) return std::unexpected("response ends inside a record");
    const std::span<const uint8_t> body = bytes.subspan(at + 4, length);
    at += 4 + length;
    switch (type) {
      case kEndOfMessage:
        ended = true;
        break;
      case kNextProtocol:
        if (sawProtocol) return std::unexpected("two Next Protocol records");
        if (length % 2 != 0) return std::unexpected("malformed Next Protocol record");
        sawProtocol = true;
        // The server names the one protocol it chose among those asked for.
        protocolOk = length == 2 && be16(body, 0) == kProtocolNtpV4;
        break;
      case kError:
        if (length != 2) return std::unexpected("malformed Error record");
        return std::unexpected("server sent error " + std::to_string(be16(body, 0)) + errorName(be16(body, 0)));
      case kWarning:
        if (length != 2) return std::unexpected("malformed Warning record");
        break;
      case kAead:
        if (length != 2) return std::unexpected("malformed AEAD Algorithm record");
        aeadOk = be16(body, 0) == kAeadAesSivCmac256;
        break;
      case kNewCookie:
        if (length == 0) return std::unexpected("empty cookie");
        response.cookies.emplace_back(body.begin(), body.end());
        break;
      case kServer:
        if (length == 0) return std::unexpected("empty NTPv4 Server record");
        for (const uint8_t c : body) {
          if (c < 0x21 || c > 0x7E) return std::unexpected("NTPv4 Server record is not a host name");
        }
        response.server = std::string(body.begin(), body.end());
        break;
      case kPort:
        if (length != 2) return std::unexpected("malformed NTPv4 Port record");
        response.port = be16(body, 0);
        break;
      default:
        if (critical) return std::unexpected("unknown critical record " + std::to_string(type));
        break;
    }
  }
  if (at != bytes.size()) return std::unexpected("data after End of Message");
  if (!sawProtocol) return std::unexpected("no Next Protocol record");
  if (!protocolOk) return std::unexpected("no NTPv4 protocol");
  if (!aeadOk) return std::unexpected("no AEAD algorithm 15");
  if (response.cookies.empty()) return std::unexpected("no cookie");
  if (response.port && *response.port == 0) return std::unexpected("NTPv4 port 0");
  return response;
}

}  // namespace nts
