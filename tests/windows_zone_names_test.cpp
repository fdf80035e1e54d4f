#include "windows/windows_zone_names.h"

#include <gtest/gtest.h>

#include "windows/embedded_zones.h"
#include "windows/tzif.h"

namespace {

TEST(WindowsZoneNames, MapToTheirIanaZones) {
  struct Case {
    const char* windows;
    std::optional<std::string_view> iana;
  };
  const Case cases[] = {
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"China Standard Time", "Asia/Shanghai"},
      {"Eastern Standard Time", "America/New_York"},
      {"UTC", "Etc/UTC"},
      {"Dateline Standard Time", "Etc/GMT+12"},
      {"Nepal Standard Time", "Asia/Katmandu"},
      {"Mars Standard Time", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ianaZoneForWindowsZone(c.windows), c.iana) << c.windows;
  EXPECT_GT(windowsZoneCount(), 100u);
}

// Whatever zone Windows reports, the zones built in have its IANA zone.
TEST(WindowsZoneNames, EveryZoneIsBuiltIn) {
  for (size_t i = 0; i < windowsZoneCount(); ++i) {
    const auto [windows, iana] = windowsZoneEntry(i);
    const auto file = embeddedZoneFile(iana);
    ASSERT_TRUE(file.has_value()) << windows << " -> " << iana;
    EXPECT_TRUE(TzifZone::parse(*file).has_value()) << iana;
  }
}

}  // namespace
