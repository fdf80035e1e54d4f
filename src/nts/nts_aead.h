#pragma once

// AEAD_AES_SIV_CMAC_256 (RFC 5297, 32-byte key) through Nettle, which seals
// an empty plaintext as NTS requests need. Output: the 16-byte tag, then the
// ciphertext.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nettle/siv-cmac.h>

namespace nts {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kTagSize = SIV_DIGEST_SIZE;
using Key = std::array<uint8_t, kKeySize>;

class SivCmac256 {
 public:
  explicit SivCmac256(const Key& key);
  // The nonce must not be empty.
  std::vector<uint8_t> seal(std::span<const uint8_t> nonce, std::span<const uint8_t> ad,
                            std::span<const uint8_t> plaintext) const;
  // The plaintext, or nothing when the tag does not verify.
  std::optional<std::vector<uint8_t>> open(std::span<const uint8_t> nonce, std::span<const uint8_t> ad,
                                           std::span<const uint8_t> sealed) const;

 private:
  siv_cmac_aes128_ctx ctx_;
};

}  // namespace nts
