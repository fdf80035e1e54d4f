#include "nts_fields.h"

#include <algorithm>

namespace nts {

namespace {

constexpr size_t kMinFieldSize = 16;

uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

void put16(Bytes& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

bool equal(std::span<const uint8_t> a, std::span<const uint8_t> b) { return std::ranges::equal(a, b); }

}  // namespace

std::optional<std::vector<ExtensionField>> parseExtensionFields(std::span<const uint8_t> packet) {
  if (packet.size() < kHeaderSize) return std::nullopt;
  std::vector<ExtensionField> fields;
  for (size_t at = kHeaderSize; at < packet.size();) {
    if (packet.size() - at < 4) return std::nullopt;
    const size_t length = be16(packet, at + 2);
    if (length < kMinFieldSize || length % 4 != 0 || length > packet.size() - at) return std::nullopt;
    fields.push_back({be16(packet, at), packet.subspan(at + 4, length - 4), at});
    at += length;
  }
  return fields;
}

void appendField(Bytes& packet, uint16_t type, std::span<const uint8_t> body) {
  const size_t length = std::max(kMinFieldSize, 4 + padded(body.size()));
  put16(packet, type);
  put16(packet, length);
  packet.insert(packet.end(), body.begin(), body.end());
  packet.resize(packet.size() + length - 4 - body.size(), 0);
}

Bytes encodeRequest(std::span<const uint8_t, kHeaderSize> header, std::span<const uint8_t> uniqueId,
                    std::span<const uint8_t> cookie, size_t placeholders, std::span<const uint8_t> nonce,
                    const SivCmac256& c2s) {
  Bytes packet(header.begin(), header.end());
  appendField(packet, kUniqueIdentifier, uniqueId);
  appendField(packet, kCookie, cookie);
  const Bytes zeros(cookie.size(), 0);
  for (size_t i = 0; i < placeholders; ++i) appendField(packet, kCookiePlaceholder, zeros);
  // The associated data is all that comes before the Authenticator.
  const Bytes sealed = c2s.seal(nonce, packet, {});
  Bytes body;
  put16(body, nonce.size());
  put16(body, sealed.size());
  body.insert(body.end(), nonce.begin(), nonce.end());
  body.resize(padded(body.size()), 0);
  body.insert(body.end(), sealed.begin(), sealed.end());
  body.resize(padded(body.size()), 0);
  appendField(packet, kAuthenticator, body);
  return packet;
}

std::string_view verdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Authentic:
      return "authentic";
    case Verdict::Nak:
      return "NTS NAK";
    case Verdict::NoAuthenticator:
      return "NTS reply without authenticator";
    case Verdict::IdDiffers:
      return "NTS unique identifier differs";
    case Verdict::OriginDiffers:
      return "origin timestamp differs";
    case Verdict::DoesNotVerify:
      return "NTS authenticator does not verify";
  }
  return "refused";
}

ReplyCheck checkReply(std::span<const uint8_t> datagram, std::span<const uint8_t> uniqueId,
                      std::span<const uint8_t, 8> origin, const SivCmac256& s2c,
                      std::optional<std::span<const uint8_t, 8>> interleavedOrigin) {
  ReplyCheck check;
  const auto fields = parseExtensionFields(datagram);
  const auto idMatches = [&](const ExtensionField& f) {
    return f.type == kUniqueIdentifier && f.body.size() >= uniqueId.size() &&
           equal(f.body.first(uniqueId.size()), uniqueId) &&
           std::all_of(f.body.begin() + static_cast<ptrdiff_t>(uniqueId.size()), f.body.end(),
                       [](uint8_t b) { return b == 0; });
  };
  const bool hasOurId = fields && std::ranges::any_of(*fields, idMatches);
  // A Kiss-o'-Death NTSN: stratum 0, reference ID "NTSN".
  const bool ntsn = datagram.size() >= kHeaderSize && datagram[1] == 0 &&
                    equal(datagram.subspan(12, 4), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("NTSN"), 4));
  if (ntsn && hasOurId) {
    check.verdict = Verdict::Nak;
    return check;
  }
  if (!fields || fields->empty() || fields->back().type != kAuthenticator) return check;
  if (!hasOurId) {
    check.verdict = Verdict::IdDiffers;
    return check;
  }
  if (!equal(datagram.subspan(24, 8), origin) &&
      !(interleavedOrigin && equal(datagram.subspan(24, 8), *interleavedOrigin))) {
    check.verdict = Verdict::OriginDiffers;
    return check;
  }
  check.verdict = Verdict::DoesNotVerify;
  const ExtensionField& auth = fields->back();
  const std::span<const uint8_t> body = auth.body;
  if (body.size() < 4) return check;
  const size_t nonceLength = be16(body, 0);
  const size_t sealedLength = be16(body, 2);
  if (nonceLength == 0 || padded(nonceLength) + padded(sealedLength) > body.size() - 4) return check;
  const auto nonce = body.subspan(4, nonceLength);
  const auto sealed = body.subspan(4 + padded(nonceLength), sealedLength);
  const auto plaintext = s2c.open(nonce, datagram.first(auth.offset), sealed);
  if (!plaintext) return check;
  check.verdict = Verdict::Authentic;
  // The encrypted fields, read as if after a header.
  Bytes inner(kHeaderSize, 0);
  inner.insert(inner.end(), plaintext->begin(), plaintext->end());
  if (const auto encrypted = parseExtensionFields(inner)) {
    for (const ExtensionField& f : *encrypted) {
      if (f.type == kCookie) check.cookies.emplace_back(f.body.begin(), f.body.end());
    }
  }
  return check;
}

}  // namespace nts
