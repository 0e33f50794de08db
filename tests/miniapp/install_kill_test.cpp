// Installs killed at each step of their swap, in a real process that gets
// SIGKILL: whatever step the kill hits, the next reader finds the app folders
// and the registry in agreement (the app there, at the old or the new version,
// with its entry and the source it came by), and the next install of the same
// package goes through.
#include <gtest/gtest.h>

#include <signal.h>

#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/pause_point.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;
using namespace std::chrono_literals;

constexpr const char* kKillSizer = "org.example.app.sizer";
constexpr const char* kKillIdcard = "org.kavio.app.idcard";

class KilledInstall : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    // The built-in apps are written to a temporary folder of this test alone.
    fs::create_directories(home.root() / "tmp");
    tmpdir_.emplace("TMPDIR", (home.root() / "tmp").string());
  }
  void TearDown() override {
    tmpdir_.reset();
    AppsRootTest::TearDown();
  }

  // Runs `cmd` until the install in it reaches `step`, then kills it there.
  void kill_at(Command cmd, const std::string& step) {
    auto killed = testkit::kill_at_pause_point(std::move(cmd), home.root(), step);
    ASSERT_TRUE(killed) << killed.error();
  }

  // The registry holds one entry per listed app, each with the source it was
  // installed by, and nothing of an install is left half-way.
  void expect_agreement(const std::string& source) {
    const auto apps = list_installed_miniapps();
    const Registry registry = load_miniapp_registry();
    ASSERT_EQ(registry.apps.size(), apps.size());
    for (const auto& info : apps) {
      auto entry = std::find_if(registry.apps.begin(), registry.apps.end(),
                                [&](const RegEntry& e) { return e.id == info.id; });
      ASSERT_NE(entry, registry.apps.end()) << info.id;
      EXPECT_EQ(entry->source, source) << info.id;
    }
    EXPECT_FALSE(install_intent_left());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(root() / ".staging", ec) || ec) << "an unpacked folder was left";
  }

  std::optional<std::string> version_of(const std::string& id) {
    auto info = miniapp_info_by_id(id);
    if (!info) return std::nullopt;
    return info->version;
  }

  fs::path package(const std::string& version) {
    return write_kvapp(packages() / ("sizer-" + version + ".kvapp"),
                       app_entries(sample_manifest(kKillSizer, "sizer", "改尺寸", version),
                                   sample_parity(kKillSizer, "sizer", version)));
  }

  std::optional<testkit::ScopedEnv> tmpdir_;
};

// A package installed from a file (the install dialog's way), in a second run
// of this test binary that is killed at a step; then the same user installs
// again. A folder left without its entry used to be taken for one put there by
// hand and the reinstall refused; an upgrade killed after the old version went
// to the trash used to leave no app at all.
TEST_F(KilledInstall, AKilledFileInstallIsFinishedOrUndoneAndTheNextOneGoesThrough) {
  struct Case {
    const char* step;
    bool upgrade;
    std::optional<std::string> version_after;  // what the settled state holds
  };
  const Case cases[] = {
      {"install.swapped", false, "0.1.0"},     {"install.staged", false, std::nullopt},
      {"install.staged", true, "0.1.0"},       {"install.old-aside", true, "0.1.0"},
      {"install.swapped", true, "0.2.0"},      {"install.recorded", true, "0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.upgrade ? " (upgrade)" : " (first install)"));
    fs::remove_all(root());
    if (c.upgrade) {
      ASSERT_TRUE(install_miniapp_package(package("0.1.0"), "file"));
      write_text(app_data_dir(kKillSizer) / "kv.json", "kept");
    }
    Command child(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=KilledInstallChild.InstallsOnePackage"});
    child.set_env("KAVIO_INSTALL_CHILD_PACKAGE", package(c.upgrade ? "0.2.0" : "0.1.0").string());
    child.set_env("KAVIO_INSTALL_CHILD_ROOT", root().string());
    child.set_env("KAVIO_INSTALL_CHILD_HOME", home.root().string());
    kill_at(child, c.step);
    if (HasFatalFailure()) return;

    expect_agreement("file");
    EXPECT_EQ(version_of(kKillSizer), c.version_after);
    if (c.upgrade) {
      EXPECT_EQ(testkit::slurp(app_data_dir(kKillSizer) / "kv.json"), "kept");
    }

    auto again = install_miniapp_package(package("0.3.0"), "file");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->version, "0.3.0");
    expect_agreement("file");
  }
}

// The start-up's built-in install in the real executable, killed when a first
// install's folder is in place and when an upgrade has moved the old version
// aside; the next start ends with every built-in app installed and recorded as
// built in, and the app's stored data kept.
TEST_F(KilledInstall, AKilledStartUpInstallIsSettledByTheNextStart) {
  struct Case {
    const char* step;
    bool upgrade;
    std::optional<std::string> version_after;
  };
  const Case cases[] = {{"install.swapped", false, "0.1.1"}, {"install.old-aside", true, "0.1.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(root());
    if (c.upgrade) {
      const fs::path old = home.root() / "old-idcard";
      fs::remove_all(old);
      for (const auto& app : builtin_miniapps()) {
        if (app.id != kKillIdcard) continue;
        for (const auto& f : app.files) {
          std::string text(f.contents);
          if (f.path == "kavio-app.json" || f.path == "action-parity.json") {
            json doc = json::parse(text);
            (f.path == "kavio-app.json" ? doc["app"] : doc["application"])["version"] = "0.1.0";
            text = doc.dump();
          }
          write_text(old / std::string(f.path), text);
        }
      }
      ASSERT_TRUE(install_miniapp_package(old, "bundled"));
      write_text(app_data_dir(kKillIdcard) / "kv.json", "kept");
    }
    kill_at(Command(KAVIO_MINI_BIN, {"--miniapp-ensure"}), c.step);
    if (HasFatalFailure()) return;

    expect_agreement("bundled");
    EXPECT_EQ(version_of(kKillIdcard), c.version_after);

    auto next = run_captured(Command(KAVIO_MINI_BIN, {"--miniapp-ensure"}), 120s);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->exit_code, 0) << next->err;
    EXPECT_EQ(list_installed_miniapps().size(), builtin_miniapps().size());
    expect_agreement("bundled");
    EXPECT_EQ(version_of(kKillIdcard), "0.1.1");
    if (c.upgrade) {
      EXPECT_EQ(testkit::slurp(app_data_dir(kKillIdcard) / "kv.json"), "kept");
    }
  }
}

// The second process of AKilledFileInstallIsFinishedOrUndoneAndTheNextOneGoesThrough;
// skipped unless that test starts it.
TEST(KilledInstallChild, InstallsOnePackage) {
  const char* package = std::getenv("KAVIO_INSTALL_CHILD_PACKAGE");
  const char* root = std::getenv("KAVIO_INSTALL_CHILD_ROOT");
  const char* home = std::getenv("KAVIO_INSTALL_CHILD_HOME");
  if (!package || !root || !home) GTEST_SKIP() << "started only by KilledInstall";
  ::setenv("KAVIO_APPS_ROOT", root, 1);
  ::setenv("KAVIO_TEST_HOME", home, 1);  // where the pause leaves its marker
  auto installed = install_miniapp_package(package, "file");
  ASSERT_TRUE(installed) << installed.error();
}

}  // namespace
}  // namespace kavio
