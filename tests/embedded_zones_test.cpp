// The zone files built in are the system's, byte for byte, links followed.
#include "windows/embedded_zones.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"
#include "windows/tzif.h"

namespace {

TEST(EmbeddedZones, AreTheSystemsZoneFiles) {
  const std::filesystem::path root = "/usr/share/zoneinfo";
  if (!std::filesystem::exists(root / "Europe/Zurich")) GTEST_SKIP() << "no zone files here";
  size_t files = 0, links = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory() || name.starts_with("posix") || name.starts_with("right") || name == "localtime") continue;
    const std::string bytes = readFile(entry.path().string());  // follows links
    if (!bytes.starts_with("TZif")) continue;
    // Every fifth zone keeps the test quick; links are all checked.
    const bool link = entry.is_symlink();
    if (!link && files++ % 5 != 0) continue;
    if (link) ++links;
    const auto embedded = embeddedZoneFile(name);
    ASSERT_TRUE(embedded.has_value()) << name;
    EXPECT_EQ(*embedded, bytes) << name;
  }
  EXPECT_GT(files, 300u);
  EXPECT_GT(links, 0u);
  EXPECT_EQ(embeddedZoneFile("US/Eastern"), readFile((root / "America/New_York").string()));
  EXPECT_TRUE(TzifZone::parse(*embeddedZoneFile("Asia/Shanghai")).has_value());
  for (const char* missing : {"", "Mars/Base", "Europe", "zone.tab", "Europe/Zurich/x"}) {
    EXPECT_FALSE(embeddedZoneFile(missing).has_value()) << missing;
  }
}

}  // namespace
