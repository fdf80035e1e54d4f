#include "reply_fields.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplyFields, FixedPointIsExact) {
  struct Case {
    Int128 value;
    int bits;
    const char* text;
  };
  const Case cases[] = {
      {0, 16, "0"},
      {1, 16, "0.0000152587890625"},
      {0x00010000, 16, "1"},
      {0x00018000, 16, "1.5"},
      {0xFFFFFFFF, 16, "65535.9999847412109375"},
      {1, 32, "0.00000000023283064365386962890625"},
      {-19, 2, "-4.75"},
      {7, 0, "7"},
      // root delay 0x0000_0800 and dispersion 0x0000_0400: 1/64 + 1/64
      {0x800 + 2 * 0x400, 17, "0.03125"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binaryFixedText(c.value, c.bits), c.text) << static_cast<int64_t>(c.value) << "/2^" << c.bits;
  }
}

TEST(ReplyFields, PowersOfTwoAreExactForEveryExponent) {
  EXPECT_EQ(powerOfTwoText(0), "1");
  EXPECT_EQ(powerOfTwoText(6), "64");
  EXPECT_EQ(powerOfTwoText(17), "131072");
  EXPECT_EQ(powerOfTwoText(-1), "0.5");
  EXPECT_EQ(powerOfTwoText(-20), "0.00000095367431640625");
  EXPECT_EQ(powerOfTwoText(127), "170141183460469231731687303715884105728");
  const std::string smallest = powerOfTwoText(-128);
  EXPECT_EQ(smallest.size(), 2u + 128u);
  EXPECT_TRUE(smallest.starts_with("0.00000000000000000000000000000000000000293873587705571876992184134305561419"))
      << smallest;
  EXPECT_TRUE(smallest.ends_with("0625")) << smallest;
  // Each is half the one above it, as a double.
  for (int e = -128; e < 127; ++e) EXPECT_EQ(std::stod(powerOfTwoText(e)) * 2, std::stod(powerOfTwoText(e + 1))) << e;
}

TEST(ReplyFields, ReferenceIdAsRfc5905ShowsIt) {
  struct Case {
    uint32_t id;
    int stratum;
    bool overIPv4;
    const char* text;
  };
  const Case cases[] = {
      {0x52415445, 0, true, "RATE"},    // kiss codes
      {0x44454E59, 0, false, "DENY"},
      {0x47505300, 1, true, "GPS"},     // trailing NUL dropped
      {0x50505300, 1, false, "PPS"},
      {0x00000000, 1, true, "\\x00\\x00\\x00\\x00"},  // never empty
      {0x41004200, 1, true, "A\\x00B"},  // an inner NUL stays, escaped
      {0x0A5C7F41, 0, true, "\\x0A\\x5C\\x7FA"},  // control, backslash, DEL
      {0xC0A80001, 2, true, "192.168.0.1"},
      {0x7F7F0101, 16, true, "127.127.1.1"},
      {0xC0A80001, 2, false, "c0a80001"},  // over IPv6: the address's hash
      {0x00000000, 3, false, "00000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(referenceIdText(c.id, c.stratum, c.overIPv4), c.text) << std::hex << c.id;
}

TEST(ReplyFields, ReferenceTimeInUnixSeconds) {
  EXPECT_EQ(referenceTimeText(0, 0), "0");
  EXPECT_EQ(referenceTimeText(2208988800u, 0), "0");  // the Unix epoch itself
  EXPECT_EQ(referenceTimeText(2208988800u + 1765868634u, 0x80000000u), "1765868634.5");
  EXPECT_EQ(referenceTimeText(0xFFFFFFFFu, 0xFFFFFFFFu), "2085978495.99999999976716935634613037109375");
  EXPECT_EQ(referenceTimeText(2208988795u, 0x40000000u), "-4.75");  // before 1970
  EXPECT_EQ(referenceTimeText(0, 1), "-2208988799.99999999976716935634613037109375");
}

}  // namespace
