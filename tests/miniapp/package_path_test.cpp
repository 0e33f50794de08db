// The safe join of a package's relative paths under a base folder.
#include <gtest/gtest.h>

#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

// Checks which relative paths check_package_path joins under a base folder and which it refuses.
// SetUp creates the base before each test, because the check fails when the base is missing. The
// tests move from rules on the path's text to links on disk, and then to a base that does not
// exist.
class PackagePath : public testkit::HomeTest {
 protected:
  fs::path base() const { return home.root() / "base"; }
  void SetUp() override { fs::create_directories(base()); }
};

TEST_F(PackagePath, JoinsOrdinaryPathsAndRefusesEscapesAndDeviceNames) {
  struct Case {
    std::string relative;
    std::optional<std::string> joined;  // relative to the base; nothing: refused
  };
  // A leading slash still means below the base, but .. is refused even where a/../x would stay
  // inside. Device names count in any case and with an extension, while COM10 and console are
  // ordinary names. The NUL row passes its length, as the text would otherwise end at a.
  const Case cases[] = {
      {"web/index.html", "web/index.html"},
      {"web\\index.html", "web/index.html"},
      {"/web/a.js", "web/a.js"},
      {"./web/./a.js", "web/a.js"},
      {"a..b/c", "a..b/c"},
      {"web/COM10.js", "web/COM10.js"},
      {"console.js", "console.js"},
      {"lpt", "lpt"},
      {"", "."},
      {"/./", "."},
      {"a/../x", std::nullopt},
      {"..", std::nullopt},
      {"C:\\x", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {"con.txt", std::nullopt},
      {"web/Nul", std::nullopt},
      {"com1.js", std::nullopt},
      {"LPT9", std::nullopt},
      {"web/aux.html", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    auto joined = check_package_path(base(), c.relative);
    if (!c.joined) {
      EXPECT_FALSE(joined) << c.relative;
      continue;
    }
    ASSERT_TRUE(joined) << c.relative;
    // Both sides are normalised, so the spelling of the join does not matter.
    EXPECT_EQ(fs::relative(*joined, base()).lexically_normal(), fs::path(*c.joined).lexically_normal())
        << c.relative;
  }
}

TEST_F(PackagePath, ALinkLeadingOutsideIsRefusedAlsoForATargetNotYetThere) {
  fs::create_directories(home.root() / "outside");
  write_text(home.root() / "outside" / "secret.txt", "x");
  // The link's own path lies inside the base, so its text alone would not give it away.
  fs::create_directory_symlink(home.root() / "outside", base() / "link");

  EXPECT_FALSE(check_package_path(base(), "link/secret.txt"));
  // A file that does not exist yet is judged by the folders above it.
  EXPECT_FALSE(check_package_path(base(), "link/new.txt"));
  // Inside the base, a missing target is fine.
  EXPECT_EQ(check_package_path(base(), "web/new.txt"), base() / "web" / "new.txt");
}

TEST_F(PackagePath, AMissingBaseRefusesEverything) {
  EXPECT_FALSE(check_package_path(home.root() / "nowhere", "web/index.html"));
  // An empty path means the base itself, which is accepted above only because the base exists.
  EXPECT_FALSE(check_package_path(home.root() / "nowhere", ""));
}

}  // namespace
}  // namespace kavio
