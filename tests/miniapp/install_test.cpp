// Installing `.kvapp` archives and unpacked folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/clock.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;
using Kind = TarEntry::Kind;

class Install : public AppsRootTest {
 protected:
  std::expected<MiniAppInfo, std::string> install(const std::vector<TarEntry>& entries,
                                                  const std::string& name = "app.kvapp") {
    return install_miniapp_package(write_kvapp(packages() / name, entries), "file");
  }
  // What is left in .staging after an install (the folder itself stays).
  std::vector<std::string> staging() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root() / ".staging", ec)) out.push_back(e.path().filename());
    return out;
  }
  std::vector<fs::path> trash() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root() / ".trash", ec)) out.push_back(e.path());
    return out;
  }
};

TEST_F(Install, AnArchiveInstallsUnderItsManifestIdAndIsRecorded) {
  set_wall_clock([] { return std::int64_t{1733829600000}; });
  auto info = install(app_entries(), "whatever-name.kvapp");
  set_wall_clock({});

  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->id, "org.example.app.sizer");
  EXPECT_TRUE(fs::exists(root() / "org.example.app.sizer" / "web" / "index.html"));
  EXPECT_EQ(testkit::slurp(root() / "org.example.app.sizer" / ".install.json"),
            R"({"installed_at":1733829600000,"source":"file","version":"0.1.0"})");
  Registry registry = load_miniapp_registry();
  EXPECT_EQ(registry.version, 1u);
  ASSERT_EQ(registry.apps.size(), 1u);
  EXPECT_EQ(registry.apps[0].source, "file");
  EXPECT_TRUE(registry.apps[0].pinned_home);
  EXPECT_TRUE(staging().empty());
}

TEST_F(Install, AZipPackageIsRefusedAndLeavesNothingBehind) {
  write_text(packages() / "app.kvapp", std::string("PK\x03\x04", 4) + "rest of a zip");
  auto info = install_miniapp_package(packages() / "app.kvapp", "file");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "这是 zip 包。当前版本只支持 .kvapp（tar.gz），请用 `kavio-app pack` 重新打包");
  EXPECT_TRUE(staging().empty());
}

// Bytes that are no package, packages cut off at any point and gzip data that
// holds no tar all fail as damaged entries; nothing is left in the unpack area.
TEST_F(Install, DamagedOrForeignBytesAndEmptyArchivesAreRefused) {
  const std::string whole = testkit::slurp(write_kvapp(packages() / "good.kvapp", app_entries()));
  write_text(packages() / "note.txt", "a plain note, gzipped but no tar archive inside");
  auto zipped = run_captured(Command("gzip", {"-n", "-k", (packages() / "note.txt").string()}), std::chrono::seconds(30));
  ASSERT_TRUE(zipped && zipped->exit_code == 0);
  const std::string gzip_no_tar = testkit::slurp(packages() / "note.txt.gz");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain text", "just some text"},
      {"cut inside the gzip header", whole.substr(0, 6)},
      {"cut inside the first entry's header", whole.substr(0, 40)},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"gzip data that is no tar", gzip_no_tar},
  };
  for (const auto& c : cases) {
    write_text(packages() / "damaged.kvapp", c.bytes);
    auto info = install_miniapp_package(packages() / "damaged.kvapp", "file");
    ASSERT_FALSE(info) << c.name;
    EXPECT_TRUE(info.error().starts_with("归档条目损坏: ")) << c.name << ": " << info.error();
    EXPECT_TRUE(staging().empty()) << c.name;
    EXPECT_FALSE(fs::exists(root() / "org.example.app.sizer")) << c.name;
  }

  auto empty = install({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("读不到 kavio-app.json: ")) << empty.error();
  EXPECT_TRUE(staging().empty());
  EXPECT_FALSE(fs::exists(root() / "org.example.app.sizer"));
}

// Hostile archives: every link entry whatever its target, paths that leave the
// folder, device names. Each fails with its message and installs nothing.
TEST_F(Install, HostileEntriesAreRefusedWithTheirMessage) {
  struct Case {
    TarEntry entry;
    std::string message;
  };
  const Case cases[] = {
      {{"../x", "boom"}, "条目路径越界: ../x"},
      {{"a/../../x", "boom"}, "条目路径越界: a/../../x"},
      {{"a..b/c", "boom"}, "条目路径越界: a..b/c"},
      {{"/etc/x", "boom"}, "条目路径越界: /etc/x"},
      {{"C:\\x", "boom"}, "条目路径越界: C:/x"},
      {{"web/aux.html", "x"}, "条目路径非法: web/aux.html"},
      {{"web/COM3", "x"}, "条目路径非法: web/COM3"},
      {{"web/link", "", Kind::Symlink, "/etc/passwd"}, "包里含符号/硬链接，拒绝安装"},
      {{"web/inner", "", Kind::Symlink, "index.html"}, "包里含符号/硬链接，拒绝安装"},
      {{"web/hard", "", Kind::Hardlink, "web/index.html"}, "包里含符号/硬链接，拒绝安装"},
      {{"web/hard2", "", Kind::Hardlink, "/etc/passwd"}, "包里含符号/硬链接，拒绝安装"},
  };
  for (const auto& c : cases) {
    auto entries = app_entries();
    entries.push_back(c.entry);
    auto info = install(entries);
    ASSERT_FALSE(info) << c.entry.path;
    EXPECT_EQ(info.error(), c.message) << c.entry.path;
    EXPECT_TRUE(staging().empty()) << c.entry.path;
    EXPECT_FALSE(fs::exists(root() / "org.example.app.sizer")) << c.entry.path;
  }
  EXPECT_FALSE(fs::exists(home.root() / "x"));
  EXPECT_FALSE(fs::exists(root() / "x"));
}

TEST_F(Install, OddButHarmlessEntriesInstallAndDevicesAreSkipped) {
  auto entries = app_entries(sample_manifest(), sample_parity(), "./");
  entries.push_back({"web/COM10.js", "ok"});
  entries.push_back({"web/null-device", "", Kind::CharDevice});
  entries.push_back({"web/pipe", "", Kind::Fifo});
  auto info = install(entries);
  ASSERT_TRUE(info) << info.error();
  const fs::path app = root() / "org.example.app.sizer";
  EXPECT_EQ(testkit::slurp(app / "web" / "COM10.js"), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(app / "web" / "null-device")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(app / "web" / "pipe")));
}

TEST_F(Install, TheEntryCountLimitCountsFoldersAndStopsAtTheOneTooMany) {
  auto entries = app_entries();
  while (entries.size() < kPackageMaxEntries) entries.push_back({fmt::format("web/f{}.txt", entries.size()), ""});
  auto exactly = install(entries);
  ASSERT_TRUE(exactly) << exactly.error();

  entries.push_back({"web/one-more.txt", ""});
  auto over = install(entries);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "条目过多（上限 2000）");
}

TEST_F(Install, FileAndTotalSizeLimitsAreEnforcedAtTheirBounds) {
  const std::string eight_mib(kPackageMaxFileBytes, 'a');
  auto entries = app_entries();
  entries.push_back({"web/big.bin", eight_mib});
  auto exactly = install(entries);
  ASSERT_TRUE(exactly) << exactly.error();

  entries = app_entries();
  entries.push_back({"web/big.bin", eight_mib + "a"});
  auto too_big = install(entries);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "单个文件过大: web/big.bin");

  entries = app_entries();
  for (int i = 0; i < 9; ++i) entries.push_back({fmt::format("web/big{}.bin", i), eight_mib});
  auto total = install(entries);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error(), "解压总量超限（上限 64MB）");
  EXPECT_TRUE(staging().empty());
}

TEST_F(Install, ALoaderFailureIsReturnedUnchanged) {
  json manifest = sample_manifest();
  manifest["app"]["slug"] = "Bad";
  auto info = install(app_entries(manifest));
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().starts_with("非法 app.slug: Bad（")) << info.error();
  EXPECT_TRUE(staging().empty());
  EXPECT_TRUE(fs::exists(root() / ".staging"));
}

// Every number the two documents give is held to its range before an app is
// installed; the error names the member and the value as written.
TEST_F(Install, NumbersOutsideTheirRangeAreRefusedNamingTheMember) {
  constexpr std::uint64_t kTwoTo62 = 1ULL << 62;
  constexpr std::uint64_t kTwoTo63Less1 = (1ULL << 63) - 1;
  const std::string timeout_error = "动作 app.sizer.image.fit 的 execution.timeout_ms 超出范围：{}（应为 1 到 86400000 的整数毫秒，最长一天）";
  struct Case {
    std::string member;  // "timeout", "calls", "width", "height"
    json value;
    std::optional<std::string> shown;  // the value in the error; none: installs
  };
  const Case cases[] = {
      {"timeout", 1, std::nullopt},
      {"timeout", 86400000, std::nullopt},
      {"timeout", nullptr, std::nullopt},
      {"timeout", 0, "0"},
      {"timeout", 86400001, "86400001"},
      {"timeout", 9223372036855ULL, "9223372036855"},
      {"timeout", 10000000000000000ULL, "10000000000000000"},
      {"timeout", 1e16, "1e+16"},
      {"timeout", kTwoTo62, "4611686018427387904"},
      {"timeout", kTwoTo63Less1, "9223372036854775807"},
      {"timeout", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"timeout", -1, "-1"},
      {"timeout", 2.5, "2.5"},
      {"timeout", "5000", "\"5000\""},
      {"calls", 1000, std::nullopt},
      {"calls", 1001, "1001"},
      {"calls", 4294967295ULL, "4294967295"},
      {"width", 16384, std::nullopt},
      {"width", 0, "0"},
      {"height", 1e9, "1000000000.0"},
      {"height", "tall", "\"tall\""},
  };
  for (const Case& c : cases) {
    json manifest = sample_manifest();
    json parity = sample_parity();
    if (c.member == "timeout") parity["actions"][0]["execution"]["timeout_ms"] = c.value;
    if (c.member == "calls") manifest["permissions"]["ai"] = {{"chat", true}, {"max_calls_per_run", c.value}};
    if (c.member == "width" || c.member == "height") {
      manifest["ui"]["window"] = {{"width", 1100}, {"height", 760}, {"resizable", true}};
      manifest["ui"]["window"][c.member] = c.value;
    }
    auto info = install(app_entries(manifest, parity));
    const std::string what = c.member + " " + c.value.dump();
    if (!c.shown) {
      EXPECT_TRUE(info) << what << ": " << (info ? "" : info.error());
      if (info) ASSERT_TRUE(uninstall_miniapp_folder(info->id, true));
      continue;
    }
    ASSERT_FALSE(info) << what;
    std::string expected;
    if (c.member == "timeout") expected = fmt::format(fmt::runtime(timeout_error), *c.shown);
    if (c.member == "calls") expected = "permissions.ai.max_calls_per_run 超出范围：" + *c.shown + "（应为 0 到 1000 的整数）";
    if (c.member == "width" || c.member == "height") {
      expected = "ui.window." + c.member + " 超出范围：" + *c.shown + "（应为 1 到 16384 的整数）";
    }
    EXPECT_EQ(info.error(), expected) << what;
    EXPECT_FALSE(fs::exists(root() / "org.example.app.sizer")) << what;
    EXPECT_TRUE(staging().empty()) << what;
  }
}

// Each entry of permissions.net.allow is an origin, or the package is
// refused naming it; an installed app's card names the port each opens.
TEST_F(Install, NetworkEntriesAreOriginsOrRefusedAndTheCardNamesTheirPorts) {
  struct Case {
    std::string entry;
    std::string outcome;  // the card's label, or the reason of the refusal
    bool installs;
  };
  const std::string bad_host = "主机名不对（只能是域名或 IP 地址，不支持通配符）";
  const std::string bad_port = "端口应为 1 到 65535 的整数";
  const Case cases[] = {
      {"https://api.example.com", "访问 https://api.example.com（端口 443）", true},
      {"https://api.example.com/", "访问 https://api.example.com（端口 443）", true},
      {"http://127.0.0.1:8080", "访问 http://127.0.0.1:8080（端口 8080）", true},
      {"wss://push.example.com:9443//", "访问 wss://push.example.com:9443（端口 9443）", true},
      {"ws://[::1]:7000", "访问 ws://[::1]:7000（端口 7000）", true},
      {"http://Localhost", "访问 http://Localhost（端口 80）", true},
      {"https://a.example:443,b.example:8081", bad_port, false},
      {"https://u:443@d.example:8081", "不能带用户名或密码", false},
      {"https://u@d.example", "不能带用户名或密码", false},
      {std::string("https://d.example", 17) + std::string(1, '\0') + ":8081", "含有空白、控制字符或非 ASCII 字符", false},
      {"https://d.example\n:8081", "含有空白、控制字符或非 ASCII 字符", false},
      {"https://d.example\r\n:8081", "含有空白、控制字符或非 ASCII 字符", false},
      {"https://d.example :8081", "含有空白、控制字符或非 ASCII 字符", false},
      {"https://例子.example", "含有空白、控制字符或非 ASCII 字符", false},
      {"https://d.example/api", "主机和端口后面只能跟 /", false},
      {"https://d.example?x=1", "主机和端口后面只能跟 /", false},
      {"https://d.example#x", "主机和端口后面只能跟 /", false},
      {"https://*.example.com", bad_host, false},
      {"https://d.example:0", bad_port, false},
      {"https://d.example:65536", bad_port, false},
      {"https://d.example:", bad_port, false},
      {"https://d.example:+80", bad_port, false},
      {"https://[::1", "IPv6 地址缺少「]」", false},
      {"https://[nonsense]:80", "IPv6 地址不对", false},
      {"https://[::1]x", "「]」后面只能跟「:端口」", false},
      {"https://", bad_host, false},
      {"https://d..example", bad_host, false},
      {"https://-d.example", bad_host, false},
      {"https://300.1.1.1", bad_host, false},
      {"d.example:8081", "缺少「协议://」", false},
      {"HTTPS://d.example", "协议只能是 https、http、wss 或 ws", false},
      {"ftp://d.example:21", "协议只能是 https、http、wss 或 ws", false},
      {"", "缺少「协议://」", false},
  };
  for (const Case& c : cases) {
    json manifest = sample_manifest();
    manifest["permissions"]["net"] = {{"allow", {"https://first.example", c.entry}}};
    auto info = install(app_entries(manifest));
    const std::string what = json(c.entry).dump();
    if (c.installs) {
      ASSERT_TRUE(info) << what << ": " << info.error();
      EXPECT_EQ(info->permissions,
                (std::vector<std::string>{"保存文件到你选的位置", "打开你选的文件", "访问 https://first.example（端口 443）",
                                          c.outcome}))
          << what;
      ASSERT_TRUE(uninstall_miniapp_folder(info->id, true));
      continue;
    }
    ASSERT_FALSE(info) << what;
    EXPECT_EQ(info.error(), "permissions.net.allow 里的 " + what + " 不是网络来源：" + c.outcome +
                                "。应写成「协议://主机」或「协议://主机:端口」")
        << what;
    EXPECT_FALSE(fs::exists(root() / "org.example.app.sizer")) << what;
    EXPECT_TRUE(staging().empty()) << what;
  }
}

TEST_F(Install, AFolderInstallsWithItsTypeRules) {
  const fs::path src = packages() / "folder";
  write_app(src);
  write_text(src / ".git" / "HEAD", "ref");
  write_text(src / ".DS_Store", "x");
  write_text(src / "node_modules" / "dep" / "LICENSE", "x");
  auto info = install_miniapp_package(src, "selftest");
  ASSERT_TRUE(info) << info.error();
  const fs::path app = root() / "org.example.app.sizer";
  EXPECT_FALSE(fs::exists(app / ".git"));
  EXPECT_FALSE(fs::exists(app / "node_modules"));
  EXPECT_EQ(load_miniapp_registry().apps.at(0).source, "selftest");

  struct Case {
    const char* kind;
    const char* file;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"web", "LICENSE", "不允许的文件类型: LICENSE"},
      {"web", "tool.py", "不允许的文件类型: tool.py"},
      {"script", "tool.py", std::nullopt},
      {"native", "lib.so", std::nullopt},
      {"web", "STYLE.CSS", std::nullopt},
  };
  for (const auto& c : cases) {
    json manifest = sample_manifest();
    if (std::string(c.kind) == "script") manifest["package"] = {{"kind", "script"}, {"script", json::object()}};
    if (std::string(c.kind) == "native") manifest["package"] = {{"kind", "native"}, {"native", json::object()}};
    fs::remove_all(src);
    write_app(src, manifest);
    write_text(src / c.file, "x");
    auto result = install_miniapp_package(src, "selftest");
    if (c.error) {
      ASSERT_FALSE(result) << c.file;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << c.kind << " " << c.file << ": " << (result ? "" : result.error());
    }
  }

  fs::remove_all(src);
  write_app(src);
  fs::create_symlink("index.html", src / "web" / "alias.html");
  auto linked = install_miniapp_package(src, "file");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "拒绝符号链接: alias.html");
}

TEST_F(Install, APackageNeverTakesABuiltInAppsIdOrAnAppThatCameAnotherWay) {
  auto entries_for = [](const std::string& id, const std::string& version = "0.1.0") {
    return app_entries(sample_manifest(id, "some", "某应用", version), sample_parity(id, "some", version));
  };
  // A built-in app's id, whether that app is installed or not.
  for (const auto& builtin : builtin_miniapps()) {
    const std::string id(builtin.id);
    auto taken = install(entries_for(id, "9.9.9"));
    ASSERT_FALSE(taken) << id;
    EXPECT_EQ(taken.error(), "安装被拒绝：" + id + " 是 Kavio 内置小程序的 id，外来的安装包不能替换它");
    EXPECT_FALSE(fs::exists(root() / id));
  }

  // An app the self-test installed, one put into the apps folder by hand and
  // a developer's unpacked app.
  const fs::path folder = packages() / "selftest-app";
  write_app(folder, sample_manifest("org.example.app.probe", "probe"), sample_parity("org.example.app.probe", "probe"));
  ASSERT_TRUE(install_miniapp_package(folder, "selftest"));
  write_app(root() / "org.example.app.hand", sample_manifest("org.example.app.hand", "hand"),
            sample_parity("org.example.app.hand", "hand"));
  write_app(root() / ".dev" / "org.example.app.wip", sample_manifest("org.example.app.wip", "wip"),
            sample_parity("org.example.app.wip", "wip"));
  const std::pair<std::string, std::string> others[] = {
      {"org.example.app.probe", "自检"},
      {"org.example.app.hand", "直接放进小程序目录的文件夹"},
      {"org.example.app.wip", "开发中的文件夹（.dev）"},
  };
  for (const auto& [id, from] : others) {
    auto taken = install(entries_for(id, "9.9.9"));
    ASSERT_FALSE(taken) << id;
    EXPECT_EQ(taken.error(), "安装被拒绝：已装的 " + id + " 来自" + from +
                                 "，这个安装包不能替换它；确要换成这个包，请先卸载已装的那个");
    EXPECT_EQ(miniapp_info_by_id(id)->version, "0.1.0") << id;
  }
  EXPECT_TRUE(staging().empty());
  EXPECT_TRUE(trash().empty());

  // A package of the same way in replaces its own earlier version, and the
  // start-up install of the built-in apps takes back their ids.
  ASSERT_TRUE(install(entries_for("org.example.app.mine")));
  auto upgraded = install(entries_for("org.example.app.mine", "0.2.0"));
  ASSERT_TRUE(upgraded) << upgraded.error();
  EXPECT_EQ(upgraded->version, "0.2.0");
  auto reclaimed = install_miniapp_package(folder, "bundled");
  ASSERT_TRUE(reclaimed) << reclaimed.error();
  const Registry registry = load_miniapp_registry();
  auto probe = std::ranges::find(registry.apps, std::string("org.example.app.probe"), &RegEntry::id);
  ASSERT_NE(probe, registry.apps.end());
  EXPECT_EQ(probe->source, "bundled");
}

TEST_F(Install, AnUpgradeMovesTheOldVersionToTrashAndKeepsData) {
  ASSERT_TRUE(install(app_entries()));
  ASSERT_TRUE(set_miniapp_pinned("org.example.app.sizer", false));
  write_text(app_data_dir("org.example.app.sizer") / "kv.json", R"({"k":"v"})");

  set_wall_clock([] { return std::int64_t{1733829600000}; });
  auto upgraded = install(app_entries(sample_manifest("org.example.app.sizer", "sizer", "改尺寸", "0.2.0"),
                                      sample_parity("org.example.app.sizer", "sizer", "0.2.0")));
  set_wall_clock({});

  ASSERT_TRUE(upgraded) << upgraded.error();
  EXPECT_EQ(upgraded->version, "0.2.0");
  EXPECT_TRUE(upgraded->pinned_home);  // reset to ui.home_dock
  EXPECT_TRUE(fs::exists(root() / ".trash" / "org.example.app.sizer-1733829600000" / "kavio-app.json"));
  EXPECT_EQ(testkit::slurp(app_data_dir("org.example.app.sizer") / "kv.json"), R"({"k":"v"})");
  EXPECT_EQ(load_miniapp_registry().apps.size(), 1u);
}

// The swap used to leave the app missing when the new folder could not be
// moved in: the previous version is now put back.
TEST_F(Install, AFailedSwapPutsThePreviousVersionBack) {
  ASSERT_TRUE(install(app_entries()));
  // The unpack area on another file system: the final rename cannot work.
  const fs::path elsewhere = fs::path("/dev/shm") / fs::path(home.root()).filename();
  std::error_code ec;
  fs::create_directories(elsewhere, ec);
  struct stat a {}, b {};
  if (ec || ::stat(elsewhere.c_str(), &a) != 0 || ::stat(root().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    fs::remove_all(elsewhere, ec);
    GTEST_SKIP() << "no second file system for the unpack area";
  }
  fs::remove_all(root() / ".staging");
  fs::create_directory_symlink(elsewhere, root() / ".staging");

  auto upgraded = install(app_entries(sample_manifest("org.example.app.sizer", "sizer", "改尺寸", "0.2.0"),
                                      sample_parity("org.example.app.sizer", "sizer", "0.2.0")));
  fs::remove(root() / ".staging");
  const bool unpack_left = !fs::is_empty(elsewhere);
  fs::remove_all(elsewhere, ec);

  ASSERT_FALSE(upgraded);
  EXPECT_TRUE(upgraded.error().starts_with("换入失败: ")) << upgraded.error();
  EXPECT_FALSE(unpack_left);
  auto info = miniapp_info_by_id("org.example.app.sizer");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->version, "0.1.0");
  EXPECT_TRUE(trash().empty());
}

// A record of an earlier install that cannot be read (here a folder stands in
// its place) is not settled and stays. The install's check of the names in
// use lists the apps while it holds the apps lock; that listing used to go
// for the same lock again to settle the record, on the same thread, and the
// install never answered.
TEST_F(Install, AnInstallAnswersWhileARecordItCannotSettleStays) {
  fs::create_directories(root() / ".install-intent.json");
  const fs::path package = write_kvapp(packages() / "app.kvapp", app_entries());
  std::mutex mutex;
  std::optional<std::expected<MiniAppInfo, std::string>> answer;
  std::thread installing([&] {
    auto info = install_miniapp_package(package, "file");
    std::lock_guard lock(mutex);
    answer = std::move(info);
  });
  if (!testkit::wait_until([&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
      })) {
    // The install holds the apps lock for good: no later test could take it.
    ADD_FAILURE() << "the install never answered";
    std::fflush(stdout);
    std::_Exit(1);
  }
  installing.join();
  // The record's place is taken, so the install cannot write its own and
  // moves nothing.
  ASSERT_FALSE(*answer);
  EXPECT_TRUE(answer->error().starts_with("写不了安装记录: ")) << answer->error();
  EXPECT_FALSE(fs::exists(root() / "org.example.app.sizer"));
  EXPECT_TRUE(staging().empty());
  EXPECT_TRUE(list_installed_miniapps().empty());
  EXPECT_TRUE(fs::is_directory(root() / ".install-intent.json"));
}

TEST_F(Install, OldTrashGoesAfterAWeekAndOddNamesStay) {
  const std::int64_t now = 1733829600000;
  const std::int64_t week = 604800000;
  for (const auto& name : {fmt::format("org.a-{}", now - week - 1), fmt::format("org.b-{}", now - week),
                           std::string("old-folder"), std::string("12")}) {
    write_text(root() / ".trash" / name / "f.txt", "x");
  }
  set_wall_clock([now] { return now; });
  auto info = install(app_entries());
  set_wall_clock({});
  ASSERT_TRUE(info) << info.error();

  std::vector<std::string> left;
  for (const auto& path : trash()) left.push_back(path.filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"old-folder", fmt::format("org.b-{}", now - week)}));
}

}  // namespace
}  // namespace kavio
