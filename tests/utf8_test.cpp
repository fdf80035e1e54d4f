#include "utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, MeasuresWellFormedSequencesOnly) {
  struct Case {
    std::string bytes;
    size_t length;
  };
  const Case cases[] = {
      {"a", 1},
      {"\xC2\x80", 2},             // U+0080, the first two-byte form
      {"\xDF\xBF", 2},             // U+07FF
      {"\xE0\xA0\x80", 3},         // U+0800
      {"\xED\x9F\xBF", 3},         // U+D7FF, just below the surrogates
      {"\xEF\xBF\xBF", 3},         // U+FFFF
      {"\xF0\x90\x80\x80", 4},     // U+10000
      {"\xF4\x8F\xBF\xBF", 4},     // U+10FFFF, the last code point
      {"\xC0\xA0", 0},             // overlong space
      {"\xC1\xBF", 0},             // overlong
      {"\xE0\x9F\xBF", 0},         // overlong three-byte
      {"\xF0\x8F\xBF\xBF", 0},     // overlong four-byte
      {"\xED\xA0\x80", 0},         // U+D800, a surrogate
      {"\xF4\x90\x80\x80", 0},     // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\x80", 0},                 // lone continuation byte
      {"\xF0\x9F\x87", 0},         // truncated four-byte sequence
      {"\xC3\x28", 0},             // second byte not a continuation
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8SequenceLength(c.bytes), c.length) << testing::PrintToString(c.bytes);
}

TEST(Utf8, EscapesIllFormedBytesAndKeepsCharactersWhole) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"服务器 🇨🇭", "服务器 🇨🇭"},
      {"a\xFF" "b", "a\\xFFb"},
      {"\xC0\xA0", "\\xC0\\xA0"},
      {"\xF0\x9F\x87}", "\\xF0\\x9F\\x87}"},
      {"\x80\xC3\xA9", "\\x80é"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeInvalidUtf8(c.in), c.out);
    EXPECT_TRUE(isValidUtf8(escapeInvalidUtf8(c.in)));
  }
  EXPECT_FALSE(isValidUtf8("\xF0"));
  EXPECT_TRUE(isValidUtf8(""));
}

TEST(Utf8, PositionsCountCharactersFromOne) {
  struct Case {
    std::string text;
    size_t index;
    TextPosition at;
  };
  const Case cases[] = {
      {"", 0, {1, 1}},
      {"{}", 1, {1, 2}},
      {"{}", 2, {1, 3}},             // just past the end
      {"éé}", 4, {1, 3}},            // two-byte characters count once
      {"é}", 1, {1, 1}},             // a byte inside a character names it
      {"🇨🇭}", 8, {1, 3}},
      {"\xFF\xFFx", 2, {1, 3}},      // ill-formed bytes count one each
      {"ab\ncd", 2, {1, 3}},         // the line feed ends its own line
      {"ab\ncd", 3, {2, 1}},
      {"a\n\nb", 3, {3, 1}},
      {"a\n", 5, {2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(positionOf(c.text, c.index), c.at) << testing::PrintToString(c.text) << " at " << c.index;
  }
}

}  // namespace
