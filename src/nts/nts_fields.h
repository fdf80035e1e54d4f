#pragma once

// NTP extension fields for NTS (RFC 7822, RFC 8915 section 5): the client's
// request and the checks on a reply. Pure but for the AEAD it is handed.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nts_aead.h"

namespace nts {

inline constexpr uint16_t kUniqueIdentifier = 0x0104;
inline constexpr uint16_t kCookie = 0x0204;
inline constexpr uint16_t kCookiePlaceholder = 0x0304;
inline constexpr uint16_t kAuthenticator = 0x0404;
inline constexpr size_t kHeaderSize = 48;
inline constexpr size_t kUniqueIdSize = 32;
inline constexpr size_t kNonceSize = 16;

using Bytes = std::vector<uint8_t>;

struct ExtensionField {
  uint16_t type;
  std::span<const uint8_t> body;  // with its padding
  size_t offset;                  // where the field starts in the packet
};

// The fields after the 48-byte header, or nothing when a length is not a
// multiple of 4, below 16, or runs past the end.
std::optional<std::vector<ExtensionField>> parseExtensionFields(std::span<const uint8_t> packet);

// Appends a field, its body padded with zeros to a multiple of 4 and to at
// least the 16 bytes a field takes.
void appendField(Bytes& packet, uint16_t type, std::span<const uint8_t> body);

// The request: the header, the Unique Identifier, the cookie, `placeholders`
// Cookie Placeholders of the cookie's size, and the Authenticator sealing
// an empty plaintext under the client-to-server key with `nonce`.
Bytes encodeRequest(std::span<const uint8_t, kHeaderSize> header, std::span<const uint8_t> uniqueId,
                    std::span<const uint8_t> cookie, size_t placeholders, std::span<const uint8_t> nonce,
                    const SivCmac256& c2s);

// What a received datagram is, checked in this order.
enum class Verdict {
  Authentic,
  Nak,              // a Kiss-o'-Death NTSN with our Unique Identifier
  NoAuthenticator,  // "NTS reply without authenticator"
  IdDiffers,        // "NTS unique identifier differs"
  OriginDiffers,    // "origin timestamp differs"
  DoesNotVerify,    // "NTS authenticator does not verify"
};

// The words an error line uses for a refused datagram.
std::string_view verdictText(Verdict verdict);

struct ReplyCheck {
  Verdict verdict = Verdict::NoAuthenticator;
  std::vector<Bytes> cookies;  // from the encrypted fields of an authentic reply
};

// `origin` is the request's transmit timestamp field (bytes 40 to 47); in
// interleaved mode the reply's origin may instead equal `interleavedOrigin`,
// the request's receive field.
ReplyCheck checkReply(std::span<const uint8_t> datagram, std::span<const uint8_t> uniqueId,
                      std::span<const uint8_t, 8> origin, const SivCmac256& s2c,
                      std::optional<std::span<const uint8_t, 8>> interleavedOrigin = std::nullopt);

}  // namespace nts
