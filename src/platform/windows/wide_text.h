#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16 and back, for the system's wide-character calls. Ill-formed
// input becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
