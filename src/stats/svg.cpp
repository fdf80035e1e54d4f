#include "svg.h"

#include <cmath>
#include <cstdio>

#include "files.h"
#include "utf8.h"

std::string xmlText(std::string_view text) {
  std::string out;
  for (const char c : escapeInvalidUtf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 allows no other control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string svgNumber(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

double niceStep(double low, double high, int wanted) {
  const double raw = (high - low) / wanted;
  if (!(raw > 0)) return 1;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

std::optional<std::string> writeSvg(const std::string& path, const std::string& svg) {
  auto file = File::openForWriting(path);
  if (!file) return file.error().text();
  if (auto written = file->writeAll(svg); !written) return written.error().text();
  if (auto closed = file->close(); !closed) return closed.error().text();
  return std::nullopt;
}
