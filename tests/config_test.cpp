#include "config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"
#include "utf8.h"

namespace {

const char kDefaultFile[] =
    "{\n"
    "    \"ntp_server\": \"pool.ntp.org:123\",\n"
    "    \"interval_seconds\": 10,\n"
    "    \"log_file\": \"ntp_speedtest.log\",\n"
    "    \"timeout_seconds\": 5,\n"
    "    \"language\": \"zh-CN\",\n"
    "    \"timezone\": \"Asia/Shanghai\"\n"
    "}";

TEST(ConfigEncode, WritesTheDefaultLayout) {
  EXPECT_EQ(encodeConfig(defaultConfig()), kDefaultFile);
  EXPECT_EQ(encodeConfig(defaultConfig()).size(), 173 + defaultConfig().NTPServer.size());
}

Config withInterval(int64_t v) {
  Config c;
  c.IntervalSec = v;
  return c;
}

Config withTimeout(int64_t v) {
  Config c;
  c.TimeoutSeconds = v;
  return c;
}

TEST(ConfigDecode, AcceptsAndMatchesMembers) {
  Config serverOnly;
  serverOnly.NTPServer = "a:1";
  Config english;
  english.Language = "en-US";
  Config metrics;
  metrics.MetricsFile = "/var/lib/prometheus/node-exporter/ntpmeter.prom";
  Config interleaved;
  interleaved.Interleaved = true;
  struct Case {
    std::string text;
    Config expected;
  };
  const Case cases[] = {
      {kDefaultFile, defaultConfig()},
      {R"({"interval_seconds": 30})", withInterval(30)},
      {"null", Config{}},
      {" \t\r\n{}\n", Config{}},
      {R"({"Interval_Seconds": 7, "ntpserver": "x", "NTPServer": "y", "IntervalSec": 9})", withInterval(7)},
      {R"({"INTERVAL_SECONDS": 8})", withInterval(8)},
      {"{\"interval_\xC5\xBF"
       "econds\": 6}",
       withInterval(6)},  // U+017F LONG S
      {R"({"interval_\u017feconds": 5})", withInterval(5)},
      {R"({"interval_seconds ": 5})", Config{}},
      {"{\"interval_seconds\xE2\x84\xAA\": 5}", Config{}},  // a KELVIN SIGN too many
      {R"({"timeout_seconds": 3, "timeout_seconds": 4})", withTimeout(4)},
      {R"({"timeout_seconds": 3, "timeout_seconds": null})", withTimeout(3)},
      {R"({"timeout_seconds": null})", Config{}},
      {R"({"ntp_server": "a:1", "ntp_server": null, "language": null})", serverOnly},
      {R"({"x": {"a": [1, {"b": null}], "c": "d"}, "y": [true, 1.5e3, -0.0], "language": "en-US"})", english},
      {R"({"Language": "en-US", "nested": {"language": "zh-CN"}})", english},
      {R"({"interval_seconds": -9223372036854775808})", withInterval(INT64_MIN)},
      {R"({"interval_seconds": 9223372036854775807})", withInterval(INT64_MAX)},
      {R"({"interval_seconds": -0})", withInterval(0)},
      {R"({"unused": 1e400, "interval_seconds": 2})", withInterval(2)},
      {R"({"Metrics_File": "/var/lib/prometheus/node-exporter/ntpmeter.prom"})", metrics},
      {R"({"metrics_file": null})", Config{}},
      {R"({"metrics_file": ""})", Config{}},
      {R"({"INTERLEAVED": true})", interleaved},
      {R"({"interleaved": true, "interleaved": null})", interleaved},
      {R"({"interleaved": false})", Config{}},
  };
  for (const Case& c : cases) {
    const auto decoded = decodeConfig(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text << "\n" << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.text;
  }
}

TEST(ConfigDecode, AcceptsNestingUpTo10000Levels) {
  auto nested = [](int levels) {
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(decodeConfig(nested(10000)).has_value());
  const auto tooDeep = decodeConfig(nested(10001));
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_NE(tooDeep.error().find("deeper than 10000"), std::string::npos) << tooDeep.error();
}

TEST(ConfigDecode, RejectsWithTheFirstFailure) {
  struct Case {
    std::string text;
    const char* errorPart;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"", "invalid JSON"},
      {"   \n", "invalid JSON"},
      {R"({"interval_seconds": 30,})", "invalid JSON"},
      {"{} {}", "invalid JSON"},
      {"{}x", "invalid JSON"},
      {"{\"a\": 1} // note", "invalid JSON"},
      {"{'a': 1}", "invalid JSON"},
      {R"({"a": NaN})", "invalid JSON"},
      {"{\"a\": \"tab\there\"}", "invalid JSON"},
      {"{\"a\": \"\xFF\"}", "invalid JSON"},
      {std::string("{\"a\": 1}\0", 9), "invalid JSON: NUL byte at line 1, column 9"},
      {std::string("{\"a\": \"\0\"}", 10), "invalid JSON: NUL byte"},
      {"\f{}", "invalid JSON"},
      {"[]", "must be a JSON object, found an array"},
      {R"("text")", "must be a JSON object, found a string"},
      {"1", "must be a JSON object, found a number"},
      {"true", "must be a JSON object, found a boolean"},
      {R"({"interval_seconds": "30"})", "\"interval_seconds\": expected an integer, found a string"},
      {R"({"interval_seconds": 10.5})", "found the number 10.5"},
      {R"({"interval_seconds": 10.0})", "found the number 10.0"},
      {R"({"interval_seconds": 1e1})", "found the number 1e1"},
      {R"({"timeout_seconds": 9223372036854775808})", "9223372036854775808 is outside the 64-bit integer range"},
      {R"({"timeout_seconds": -9223372036854775809})", "-9223372036854775809 is outside"},
      {R"({"timeout_seconds": 99999999999999999999999})", "outside the 64-bit integer range"},
      {R"({"timeout_seconds": true})", "expected an integer, found a boolean"},
      {R"({"Timeout_Seconds": [5]})", "\"Timeout_Seconds\": expected an integer, found an array"},
      {R"({"ntp_server": 123})", "\"ntp_server\": expected a string, found a number"},
      {R"({"log_file": {"path": "x"}})", "\"log_file\": expected a string, found an object"},
      {R"({"language": false})", "\"language\": expected a string, found a boolean"},
      {R"({"metrics_file": 1})", "\"metrics_file\": expected a string, found a number"},
      {R"({"Interleaved": 1})", "\"Interleaved\": expected a boolean, found a number"},
      {R"({"interleaved": "yes"})", "\"interleaved\": expected a boolean, found a string"},
      // The first value failure is the one given back, after reading to the end...
      {R"({"interval_seconds": "a", "timeout_seconds": 1.5})", "\"interval_seconds\""},
      {R"({"interval_seconds": 1, "interval_seconds": "x", "interval_seconds": 2})", "\"interval_seconds\""},
      // ...but a grammar error anywhere comes first.
      {R"({"interval_seconds": "a", "x": })", "invalid JSON"},
  };
  for (const Case& c : cases) {
    const auto decoded = decodeConfig(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_NE(decoded.error().find(c.errorPart), std::string::npos) << c.text << "\ngave: " << decoded.error();
  }
}

// Whatever the bytes, the message is valid UTF-8, shows the source's
// characters whole and says where, in lines and characters.
TEST(ConfigDecode, SyntaxErrorsAreValidUtf8AndSayWhere) {
  struct Case {
    std::string text;
    std::string error;  // exactly
  };
  const std::string expectedKey = "; expected string literal";
  const Case cases[] = {
      {"{🇨🇭}", "invalid JSON: parse error at line 1, column 2: syntax error while parsing object key - invalid literal; "
               "last read: '{🇨'" + expectedKey},
      {"{\"a\": \xF0}", "invalid JSON: parse error at line 1, column 7: syntax error while parsing value - invalid "
                        "literal; last read: '\"a\": \\xF0'"},
      {"\xFF", "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
               "last read: '\\xFF'"},
      {"{\"a\": \"\xC0\xA0\"}", "invalid JSON: parse error at line 1, column 8: syntax error while parsing value - "
                                "invalid string: ill-formed UTF-8 byte; last read: '\"\\xC0'"},
      {"{\n  \"é\": \"\x80\"\n}", "invalid JSON: parse error at line 2, column 9: syntax error while parsing value - "
                                  "invalid string: ill-formed UTF-8 byte; last read: '\"\\x80'"},
      {"{\"a\": \"\xF0\x9F\x87\"}", "invalid JSON: parse error at line 1, column 11: syntax error while parsing "
                                    "value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xF0\\x9F\\x87\"'"},
      {"{\"a\": \"\\ud800\"}", "invalid JSON: parse error at line 1, column 14: syntax error while parsing value - "
                               "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last "
                               "read: '\"\\ud800\"'"},
      {"{\"ab\nc\"}", "invalid JSON: parse error at line 1, column 5: syntax error while parsing object key - invalid "
                      "string: control character U+000A (LF) must be escaped to \\u000A or \\n; last read: "
                      "'\"ab<U+000A>'" + expectedKey},
      {"{\"服务器\": 30,}", "invalid JSON: parse error at line 1, column 12: syntax error while parsing object key - "
                          "unexpected '}'" + expectedKey},
      {"{\"a\": tru\xC3\xA9}", "invalid JSON: parse error at line 1, column 10: syntax error while parsing value - "
                               "invalid literal; last read: '\"a\": trué'"},
      {"", "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
           "input; expected '[', '{', or a literal"},
      {std::string("{\"é\"\0}", 6), "invalid JSON: NUL byte at line 1, column 5"},
      {"\xEF\xBB\xBF{}", "invalid JSON: byte-order mark at line 1, column 1"},
      {"{\"a\":\n" + std::string(10001, '['), "invalid JSON: nesting deeper than 10000 levels at line 2, column 10000"},
  };
  for (const Case& c : cases) {
    const auto decoded = decodeConfig(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << testing::PrintToString(c.text);
    EXPECT_TRUE(isValidUtf8(decoded.error())) << testing::PrintToString(decoded.error());
  }
}

class EnsureConfig : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  std::string console() {
    ::lseek(consoleFd_, 0, SEEK_SET);
    return readFile(consolePath_);
  }

  TempDir dir_;
  std::string consolePath_ = dir_.file("console.txt");
  int consoleFd_ = ::open(consolePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  mode_t oldMask_ = 0;
};

TEST_F(EnsureConfig, CreatesTheDefaultFileWhenMissing) {
  const std::string path = dir_.file("config.json");
  const auto config = ensureConfig(path, Console(consoleFd_));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(*config, defaultConfig());
  EXPECT_EQ(readFile(path), kDefaultFile);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(console(), "未找到配置文件，已生成默认配置: " + path + "\n");
  ::close(consoleFd_);
}

TEST_F(EnsureConfig, ReadsAnExistingFileWithoutDefaults) {
  const std::string path = dir_.file("config.json");
  writeFile(path, R"({"interval_seconds": 30})");
  const auto config = ensureConfig(path, Console(consoleFd_));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(*config, withInterval(30));
  EXPECT_EQ(readFile(path), R"({"interval_seconds": 30})");
  EXPECT_EQ(console(), "");
  ::close(consoleFd_);
}

TEST_F(EnsureConfig, GivesBackFileAndDecodeErrors) {
  const std::string folder = dir_.file("folder.json");
  std::filesystem::create_directory(folder);
  const std::string broken = dir_.file("broken.json");
  writeFile(broken, "{\"interval_seconds\": 30,}");
  struct Case {
    std::string path;
    std::string errorPart;
  };
  const Case cases[] = {
      {folder, "read " + folder + ": Is a directory"},
      {broken, broken + ": invalid JSON"},
      {dir_.file("missing/config.json"), "open " + dir_.file("missing/config.json") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto config = ensureConfig(c.path, Console(consoleFd_));
    ASSERT_FALSE(config.has_value()) << c.path;
    EXPECT_NE(config.error().find(c.errorPart), std::string::npos) << config.error();
  }
  EXPECT_EQ(readFile(broken), "{\"interval_seconds\": 30,}");
  EXPECT_EQ(console(), "");
  ::close(consoleFd_);
}

}  // namespace
