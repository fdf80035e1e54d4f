// Any bytes as a datagram from an NTS server: fields are split within the
// datagram, and nothing a fuzzer makes without the key passes as authentic.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nts_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  if (const auto fields = nts::parseExtensionFields(datagram)) {
    size_t at = nts::kHeaderSize;
    for (const auto& f : *fields) {
      if (f.offset != at || f.body.data() != data + at + 4 || f.body.size() < 12) std::abort();
      at += 4 + f.body.size();
    }
    if (at != size) std::abort();
  }
  static const nts::SivCmac256 s2c(nts::Key{1, 2, 3});
  static const uint8_t uid[nts::kUniqueIdSize] = {0x55};
  static const uint8_t origin[8] = {0xE0, 1, 2, 3, 4, 5, 6, 7};
  const nts::ReplyCheck check = nts::checkReply(datagram, uid, origin, s2c);
  if (check.verdict == nts::Verdict::Authentic) std::abort();
  return 0;
}
