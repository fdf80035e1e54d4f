// Any bytes as an NTS-KE response: the stream reader and the parser agree,
// check every length, and accept nothing without the records NTS needs.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nts_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto whole = nts::keResponseLength(bytes);
  if (whole && *whole > size) std::abort();
  const auto parsed = nts::parseKeResponse(bytes);
  if (parsed) {
    // A response the parser takes ends exactly at its End of Message.
    if (!whole || *whole != size) std::abort();
    if (parsed->cookies.empty()) std::abort();
    for (const auto& cookie : parsed->cookies) {
      if (cookie.empty() || cookie.size() > size) std::abort();
    }
  }
  return 0;
}
