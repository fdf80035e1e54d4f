#include "reply_fields.h"

#include <algorithm>
#include <cstdio>

#include "ntp_packet.h"

namespace {

__extension__ using UInt128 = unsigned __int128;

std::string decimal(UInt128 value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Decimal digits (most significant first) times `factor`, in place.
void multiply(std::string& digits, int factor) {
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int product = (*it - '0') * factor + carry;
    *it = static_cast<char>('0' + product % 10);
    carry = product / 10;
  }
  while (carry != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

void dropTrailingZeros(std::string& fraction) {
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
}

}  // namespace

std::string binaryFixedText(Int128 value, int fractionBits) {
  const bool negative = value < 0;
  const UInt128 magnitude = negative ? UInt128(0) - static_cast<UInt128>(value) : static_cast<UInt128>(value);
  const UInt128 mask = (UInt128(1) << fractionBits) - 1;
  std::string text;
  if (negative) text += '-';
  text += decimal(magnitude >> fractionBits);
  if (fractionBits == 0) return text;
  // frac / 2^n = frac * 5^n / 10^n, and frac * 5^n < 10^n fits for n <= 32.
  UInt128 scaled = magnitude & mask;
  for (int i = 0; i < fractionBits; ++i) scaled *= 5;
  std::string fraction = decimal(scaled);
  fraction.insert(0, static_cast<size_t>(fractionBits) - fraction.size(), '0');
  dropTrailingZeros(fraction);
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::string powerOfTwoText(int exponent) {
  std::string digits = "1";
  if (exponent >= 0) {
    for (int i = 0; i < exponent; ++i) multiply(digits, 2);
    return digits;
  }
  // 2^-n = 5^n / 10^n.
  const size_t places = static_cast<size_t>(-exponent);
  for (size_t i = 0; i < places; ++i) multiply(digits, 5);
  digits.insert(0, places - digits.size(), '0');
  dropTrailingZeros(digits);
  return "0." + digits;
}

std::string referenceIdText(uint32_t referenceId, int stratum, bool overIPv4) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(referenceId >> 24), static_cast<uint8_t>(referenceId >> 16),
                            static_cast<uint8_t>(referenceId >> 8), static_cast<uint8_t>(referenceId)};
  char buffer[20];
  if (stratum <= 1) {
    int length = 4;
    while (length > 0 && bytes[length - 1] == 0) --length;
    // All four NUL: shown, not dropped, so the label is never empty.
    if (length == 0) length = 4;
    std::string text;
    for (int i = 0; i < length; ++i) {
      const uint8_t b = bytes[i];
      if (b >= 0x20 && b <= 0x7E && b != '\\') {
        text += static_cast<char>(b);
      } else {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", b);
        text += buffer;
      }
    }
    return text;
  }
  if (overIPv4) {
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  } else {
    std::snprintf(buffer, sizeof buffer, "%08x", referenceId);
  }
  return buffer;
}

std::string referenceTimeText(uint32_t seconds, uint32_t fraction) {
  if (seconds == 0 && fraction == 0) return "0";
  const Int128 units = (static_cast<Int128>(seconds) - kNtpUnixEpochOffset) * (Int128(1) << 32) + fraction;
  return binaryFixedText(units, 32);
}
