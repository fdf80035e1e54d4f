// Any bytes as config.json: a record or an error, never a crash or a hang,
// and every error valid UTF-8 that says where a grammar error is.
// Grammar verdicts are checked against the JSON library's own acceptor, with
// the rules the settings add on top (no byte-order mark, no NUL, nesting up
// to 10000 levels).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "config.h"
#include "utf8.h"

namespace {

// The library's acceptor, remembering why it refused.
struct Verdict {
  int errorId = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    errorId = e.id;
    return false;
  }
};

// Deepest nesting of a text the acceptor took: brackets outside strings.
size_t maxDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = decodeConfig(text);
  if (!decoded && decoded.error().empty()) std::abort();
  // Messages reach a console and the log: valid UTF-8 whatever the bytes.
  if (!decoded && !isValidUtf8(decoded.error())) std::abort();
  const bool grammarRefused = !decoded && decoded.error().starts_with("invalid JSON");
  if (grammarRefused && decoded.error().find(" at line ") == std::string::npos) std::abort();

  Verdict verdict;
  bool accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &verdict);
  // A number beyond the double range is grammar the library refuses (406);
  // the verdict is unknown then.
  if (!accepted && verdict.errorId == 406) return 0;
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) accepted = false;
  if (accepted && maxDepth(text) > 10000) accepted = false;
  if (accepted == grammarRefused) std::abort();
  return 0;
}
