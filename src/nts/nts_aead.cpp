#include "nts_aead.h"

namespace nts {

SivCmac256::SivCmac256(const Key& key) { siv_cmac_aes128_set_key(&ctx_, key.data()); }

std::vector<uint8_t> SivCmac256::seal(std::span<const uint8_t> nonce, std::span<const uint8_t> ad,
                                      std::span<const uint8_t> plaintext) const {
  std::vector<uint8_t> out(plaintext.size() + kTagSize);
  siv_cmac_aes128_encrypt_message(&ctx_, nonce.size(), nonce.data(), ad.size(), ad.data(), out.size(), out.data(),
                                  plaintext.data());
  return out;
}

std::optional<std::vector<uint8_t>> SivCmac256::open(std::span<const uint8_t> nonce, std::span<const uint8_t> ad,
                                                     std::span<const uint8_t> sealed) const {
  if (sealed.size() < kTagSize || nonce.size() < SIV_MIN_NONCE_SIZE) return std::nullopt;
  std::vector<uint8_t> out(sealed.size() - kTagSize);
  if (siv_cmac_aes128_decrypt_message(&ctx_, nonce.size(), nonce.data(), ad.size(), ad.data(), out.size(), out.data(),
                                      sealed.data()) == 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace nts
