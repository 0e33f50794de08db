// The machine's fingerprint: the version rule, the traits read from the
// environment, the probe with stand-in tools, and the day-long cache.
#include "metrics/envfp.hpp"

#include "lib/version.hpp"
#include "metrics_fixture.hpp"
#include "platform/environment.hpp"
#include "platform/machine_facts.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace metrics_test;

TEST(EnvFingerprintVersions, TheFirstDottedNumberOfTheFirstLine) {
  // Words without a dot are passed over, a leading v is dropped, and the parts count up to the
  // first that is not a plain number. So 1.2.3-beta.1 gives 1.2, because 3-beta ends it, and "10
  // 11.x" gives 11. Later lines are not read: the output that starts with a line break gives
  // nothing.
  struct Case {
    std::string output;
    std::string version;
  } cases[] = {
      {"v20.11.1\n", "20.11.1"},
      {"git version 2.39.3 (Apple Git-145)\n", "2.39.3"},
      {"tool 1.2.3-beta.1", "1.2"},
      {"vv10.0.0\r\nsecond 9.9.9", "10.0.0"},
      {"build a1.2 x.y", ""},
      {"\n3.4.5", ""},
      {"10 11.x", "11"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_output(c.output), c.version) << c.output;
}

TEST(MachineFacts, LinuxTextsReadAsTheFingerprintNeedsThem) {
  EXPECT_EQ(os_release_value("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "VERSION_ID"), "12");
  EXPECT_EQ(os_release_value("ID=debian\n", "VERSION_ID"), std::nullopt);
  // Each processor has its own block in cpuinfo; the first model name stands for the machine.
  EXPECT_EQ(parse_cpuinfo_model("processor\t: 0\nmodel name\t: Intel(R) Xeon(R) CPU\nflags\t: x\n"
                                "processor\t: 1\nmodel name\t: Other\n"),
            "Intel(R) Xeon(R) CPU");
  // Some kernels list no model name at all, which reads as no value and not as empty text.
  EXPECT_EQ(parse_cpuinfo_model("processor\t: 0\nBogoMIPS\t: 50.00\n"), std::nullopt);
  auto root = volume_space("/");
  ASSERT_TRUE(root);
  EXPECT_GE(root->total_bytes, root->available_bytes);
  EXPECT_FALSE(volume_space("/no/such/folder"));
}

TEST_F(MetricsTest, TraitsComeFromTheEnvironmentAndTheHomePath) {
  // The locale is the part of LANG before the dot, and text that is not valid UTF-8 reads as
  // empty. An empty proxy variable counts as none. Lower-case all_proxy is ignored although
  // lower-case https_proxy is honoured.
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::function<bool(const EnvTraits&)> holds;
  } cases[] = {
      {"LANG", "zh_CN.UTF-8", [](const EnvTraits& t) { return t.locale == "zh_CN"; }},
      {"LANG", "C", [](const EnvTraits& t) { return t.locale == "C"; }},
      {"LANG", std::nullopt, [](const EnvTraits& t) { return t.locale.empty(); }},
      {"LANG", std::string("\xff.x"), [](const EnvTraits& t) { return t.locale.empty(); }},
      {"HTTP_PROXY", "", [](const EnvTraits& t) { return !t.proxy; }},
      {"all_proxy", "http://p:1", [](const EnvTraits& t) { return !t.proxy; }},
      {"ALL_PROXY", "http://p:1", [](const EnvTraits& t) { return t.proxy; }},
      {"https_proxy", "http://p:1", [](const EnvTraits& t) { return t.proxy; }},
  };
  // All of these are cleared before each case; otherwise a proxy set on the machine running the
  // tests would break the cases that expect none.
  const char* touched[] = {"LANG", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"};
  // The optional keeps unset apart from empty, so the loop after the cases can restore either
  // state.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : touched) saved[name] = env_raw(name);
  for (const auto& c : cases) {
    for (const char* name : touched) env_unset(name);
    if (c.value) env_set(c.name, *c.value);
    EXPECT_TRUE(c.holds(probe_env_traits())) << c.name << "=" << c.value.value_or("(unset)");
  }
  for (const auto& [name, value] : saved) value ? env_set(name, *value) : env_unset(name);

  const EnvTraits plain = probe_env_traits();
  // Holds as long as the temporary home has a plain ASCII path without spaces; the folder checks
  // below rest on this starting point.
  EXPECT_FALSE(plain.path_nonascii || plain.path_space || plain.home_onedrive);
  // Moving the home is done through this variable, so its value is kept to be put back after the
  // loop. Later use of the fixture depends on it.
  const std::string test_home = *env_raw("KAVIO_TEST_HOME");
  // Each folder shows one trait, and the first two also check that the other trait stays off.
  // "OneDrive - Corp" contains spaces as well, so only the OneDrive trait is tested there.
  for (const auto& [folder, check] : std::vector<std::pair<std::string, std::function<bool(const EnvTraits&)>>>{
           {"用户", [](const EnvTraits& t) { return t.path_nonascii && !t.path_space; }},
           {"my home", [](const EnvTraits& t) { return t.path_space && !t.path_nonascii; }},
           {"OneDrive - Corp", [](const EnvTraits& t) { return t.home_onedrive; }}}) {
    fs::create_directories(home.root() / folder);
    env_set("KAVIO_TEST_HOME", (home.root() / folder).string());
    EXPECT_TRUE(check(probe_env_traits())) << folder;
  }
  // Back to the plain home first: nothing in its path mentions OneDrive, so the trait found next
  // can come only from the variable and the folder it names.
  env_set("KAVIO_TEST_HOME", test_home);
  fs::create_directories(home.root() / "od" / "Desktop");
  env_set("OneDrive", (home.root() / "od").string());
  EXPECT_TRUE(probe_env_traits().home_onedrive);
  env_unset("OneDrive");
}

TEST_F(MetricsTest, AProbeReadsTheToolsOnThePathAndTheMachine) {
  // These scripts are found on the PATH ahead of any installed tools, so the versions expected
  // below do not depend on the machine.
  home.write_program("node", "echo v18.19.0");
  home.write_program("npm", "echo 10.2.3");
  home.write_program("git", "echo 'git version 2.39.3 (Apple Git-145)'");
  home.write_program("pwsh", "echo 7");
  const EnvFingerprint fp = probe_env_fingerprint();
  EXPECT_EQ(fp.v, 1u);
  EXPECT_EQ(fp.app, kAppVersion);
  EXPECT_EQ(fp.os, "linux");
  EXPECT_FALSE(fp.arch.empty());
  EXPECT_EQ(fp.node_ver, "18.19.0");
  EXPECT_EQ(fp.npm_ver, "10.2.3");
  EXPECT_EQ(fp.git_ver, "2.39.3");
  EXPECT_EQ(fp.pwsh_major, 7u);
  EXPECT_GT(fp.cpu_cores, 0u);
  EXPECT_GT(fp.ram_mb, 0u);
  EXPECT_GT(fp.sys_disk_total_mb, 0u);
  // Fixed answers for this platform: long paths are no concern and there is no Defender, so the
  // advice rules on them stay quiet.
  EXPECT_EQ(fp.gpu_vendor, "unknown");
  EXPECT_TRUE(fp.long_paths);
  EXPECT_FALSE(fp.defender_rt);
  // The stamp comes from the held clock, which is what makes the age of a cache testable.
  EXPECT_EQ(fp.cached_at, kNoon);
  // Probing alone does not save anything; writing the cache is the work of load_env_fingerprint.
  EXPECT_FALSE(fs::exists(env_json_path()));

  // A tool that prints nothing, or no number, leaves its field empty.
  home.write_program("node", "exit 0");
  home.write_program("pwsh", "echo seven");
  // The second probe sees the changed scripts, so nothing is remembered from the first one within
  // the process.
  const EnvFingerprint bare = probe_env_fingerprint();
  EXPECT_EQ(bare.node_ver, "");
  EXPECT_EQ(bare.pwsh_major, 0u);
}

TEST_F(MetricsTest, TheCacheServesForADay) {
  // Two versions tell the sources apart: 22.1.0 can come only from a probe, 1.0.0 only from the
  // cache file.
  home.write_program("node", "echo v22.1.0");
  EnvFingerprint cached;
  cached.node_ver = "1.0.0";
  auto write_cache = [&](const json& record) {
    fs::create_directories(metrics_dir());
    home.write_file(fs::relative(env_json_path(), home.root()), record.dump());
  };
  // Starts from a complete valid record, so that each case below spoils one thing and a refusal
  // has a single cause.
  auto record_at = [&](std::uint64_t cached_at) {
    json r = env_fingerprint_to_json(cached);
    r["cached_at"] = cached_at;
    return r;
  };
  // A cache is used while its age is under 86400 seconds, and a stamp ahead of the clock counts as
  // fresh. One member missing or of the wrong type discards the whole record, while an unknown
  // extra member does no harm.
  struct Case {
    std::string name;
    json record;
    bool used;
  } cases[] = {
      {"86399 s old", record_at(kNoon - 86399), true},
      {"86400 s old", record_at(kNoon - 86400), false},
      {"from the future", record_at(kNoon + 500), true},
      {"no cached_at", [&] { json r = record_at(kNoon); r.erase("cached_at"); return r; }(), false},
      {"no locale", [&] { json r = record_at(kNoon); r.erase("locale"); return r; }(), false},
      {"ram as text", [&] { json r = record_at(kNoon); r["ram_mb"] = "8"; return r; }(), false},
      {"version 2", [&] { json r = record_at(kNoon); r["v"] = 2; return r; }(), false},
      {"extra member", [&] { json r = record_at(kNoon); r["gpu"] = "x"; return r; }(), true},
  };
  for (const auto& c : cases) {
    write_cache(c.record);
    const EnvFingerprint fp = load_env_fingerprint();
    EXPECT_EQ(fp.node_ver, c.used ? "1.0.0" : "22.1.0") << c.name;
    const json on_disk = json::parse(testkit::slurp(env_json_path()));
    if (c.used) {
      EXPECT_EQ(on_disk, c.record) << c.name << ": a fresh cache is not rewritten";
    } else {
      // A refused cache is replaced at once, with the current version and time, so the next load
      // need not probe again.
      EXPECT_EQ(on_disk["v"], 1) << c.name;
      EXPECT_EQ(on_disk["cached_at"], kNoon) << c.name;
    }
  }
  // The cache holds the record compact, members in declared order.
  write_cache("{");
  // The cut-off "{" counts as no cache: the load must not fail but probe and write a whole record.
  const EnvFingerprint fresh = load_env_fingerprint();
  const std::string text = testkit::slurp(env_json_path());
  // Doubled braces are fmt's way to write one, so the text begins with a single { here and ends
  // with a single } below.
  EXPECT_TRUE(text.starts_with(fmt::format(R"({{"v":1,"app":"{}","os":"linux","os_ver":)", kAppVersion))) << text;
  EXPECT_TRUE(text.ends_with(fmt::format(R"("cached_at":{}}})", kNoon))) << text;
  // Reading the file back must give the same fingerprint, so no field may be lost or changed on
  // its way through JSON.
  EXPECT_EQ(env_fingerprint_from_json(json::parse(text)), fresh);
}

}  // namespace
}  // namespace kavio
