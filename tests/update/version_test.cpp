// Version comparison and the version marker of the real build.
#include <gtest/gtest.h>

#include "lib/version.hpp"
#include "packages.hpp"
#include "update/version.hpp"
#include "testkit/build_paths.hpp"

namespace kavio {
namespace {

TEST(UpdateVersion, ComparesDottedVersionsByNumber) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"1.10", "1.9", true},           {"1.9", "1.10", false},       {"0.9.90.0", "0.9.90", false},
      {"0.9.90", "0.9.90.0", false},   {"0.9.91-beta", "0.9.90", true}, {"v1.0.0", "0.9.90", false},
      {"0.9.90", "0.9.90", false},     {"", "0.0", false},           {"10rc1", "9", true},
      {"1..2", "1.0.1", true},         {"1.2.", "1.2", false},       {"4294967296", "1", false},
      {"4294967295", "4294967294", true},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateVersion, ParsesLeadingDigitsOfEachPiece) {
  EXPECT_EQ(parse_version_parts("2-beta.10rc1.x"), (std::vector<std::uint32_t>{2, 10, 0}));
  EXPECT_EQ(parse_version_parts(""), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(parse_version_parts("1..3."), (std::vector<std::uint32_t>{1, 0, 3, 0}));
  EXPECT_EQ(parse_version_parts("99999999999.1"), (std::vector<std::uint32_t>{0, 1}));
}

TEST(UpdateVersion, TheRunningVersionIsTheProjectVersion) { EXPECT_EQ(running_version(), kAppVersion); }

TEST(UpdateVersion, TheBuildCarriesItsVersionInTheMarker) {
  const std::string& bytes = update_test::mini_bytes();
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(version_marker_prefix(), "KAVIO-VERSION:");
  EXPECT_EQ(read_version_marker(KAVIO_MINI_BIN), kAppVersion);
  // Every field the file holds (the loaded one, and in a debug build its copy
  // in the debug information) names the same version; no other text of the
  // program spells the prefix.
  std::size_t fields = 0;
  for (std::size_t at = bytes.find(version_marker_prefix()); at != std::string::npos;
       at = bytes.find(version_marker_prefix(), at + 1)) {
    auto hit = find_version_marker(std::string_view(bytes).substr(at));
    ASSERT_TRUE(hit && hit->offset == 0) << "a stray prefix at " << at;
    EXPECT_EQ(hit->version, kAppVersion);
    ++fields;
  }
  EXPECT_GE(fields, 1u);
  EXPECT_LE(fields, 2u);
}

TEST(UpdateVersion, ARestampedBuildReadsAsTheNewVersion) {
  testkit::TempHome home;
  const auto file = home.root() / "kavio-mini";
  update_test::write_bytes(file, update_test::restamped("1.2.3-rc.4"));
  EXPECT_EQ(read_version_marker(file), "1.2.3-rc.4");
}

TEST(UpdateVersion, OnlyWellFormedMarkerFieldsCount) {
  const std::string prefix(version_marker_prefix());
  auto field = [&](const std::string& version) {
    std::string f = prefix + version;
    f.resize(kVersionMarkerSize, '\0');
    return f;
  };
  EXPECT_EQ(find_version_marker("junk" + field("2.0.1") + "tail")->version, "2.0.1");
  EXPECT_EQ(find_version_marker("junk" + field("2.0.1"))->offset, 4u);
  // No version, a character outside the set, a field cut short, bytes after the NUL.
  EXPECT_FALSE(find_version_marker(field("")));
  EXPECT_FALSE(find_version_marker(field("2.0 1")));
  EXPECT_FALSE(find_version_marker(field("2.0.1").substr(0, 40)));
  std::string dirty = field("2.0.1");
  dirty[60] = 'x';
  EXPECT_FALSE(find_version_marker(dirty));
  // A broken field before a good one: the good one is found.
  EXPECT_EQ(find_version_marker(dirty + field("3.0"))->version, "3.0");
}

TEST(UpdateVersion, AMarkerAcrossReadPiecesIsFound) {
  testkit::TempHome home;
  std::string field = std::string(version_marker_prefix()) + "7.7.7";
  field.resize(kVersionMarkerSize, '\0');
  // The field starts 20 bytes before the 1 MiB boundary of the reader.
  std::string bytes((1 << 20) - 20, 'a');
  bytes += field;
  update_test::write_bytes(home.root() / "f", bytes);
  EXPECT_EQ(read_version_marker(home.root() / "f"), "7.7.7");
  EXPECT_FALSE(read_version_marker(home.root() / "missing"));
}

}  // namespace
}  // namespace kavio
