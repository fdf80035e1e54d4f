#pragma once

#include <cstdint>
#include <string>

#include "duration.h"

// A reply's header fields as text an operator reads: exact decimals of the
// fixed-point and exponent fields, and the reference ID as RFC 5905 shows it.

// value / 2^fractionBits as an exact decimal, without trailing zeros:
// "0.0000152587890625" for 1 / 2^16, "-4.75", "0". fractionBits up to 32.
std::string binaryFixedText(Int128 value, int fractionBits);

// 2^exponent as an exact decimal, for any signed 8-bit exponent:
// "1024", "1", "0.5", "0.0000000596046447753906250" without the trailing 0.
std::string powerOfTwoText(int exponent);

// The reference ID: for stratum 0 (a kiss code) and 1, its four bytes as
// characters, trailing NULs dropped and any byte outside printable ASCII
// (or a backslash) as \xHH, so never empty; for stratum 2 and up, a dotted
// IPv4 address when the reply came over IPv4, else the 32 bits in hex.
std::string referenceIdText(uint32_t referenceId, int stratum, bool overIPv4);

// The reference timestamp (NTP seconds and fraction, first era) in Unix
// seconds as an exact decimal; "0" when both fields are 0.
std::string referenceTimeText(uint32_t seconds, uint32_t fraction);
