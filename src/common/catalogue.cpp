#include "catalogue.h"

#include <charconv>

i18nDict selectDict(std::string_view language) {
  for (const auto& [key, dict] : locales) {
    if (key == language) return dict;
  }
  return kEnUS;
}

void FormatArg::appendTo(std::string& out) const {
  if (const auto* text = std::get_if<std::string_view>(&value_)) {
    out += *text;
    return;
  }
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, std::get<int64_t>(value_));
  out.append(digits, result.ptr);
}

std::string fillFormat(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if ((verb == 's' || verb == 'd' || verb == 'v') && next != args.end()) {
      (next++)->appendTo(out);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}
