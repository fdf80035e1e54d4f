#pragma once

// What the reader's drawings (the summary's plot, the stability plot) share:
// text and coordinates as SVG takes them, round axis steps, and the file.

#include <optional>
#include <string>
#include <string_view>

// Writes a drawing whole; the reason when it cannot.
std::optional<std::string> writeSvg(const std::string& path, const std::string& svg);

// Text as SVG's XML takes it: markup escaped, invalid UTF-8 and control
// characters made visible or blank.
std::string xmlText(std::string_view text);

// A coordinate as the drawings write them: one decimal.
std::string svgNumber(double v);

// Round steps for an axis: a tick every 1, 2 or 5 × 10^k units, about `wanted`
// of them over [low, high].
double niceStep(double low, double high, int wanted);
