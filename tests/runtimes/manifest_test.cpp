// The install manifest: the carried copy, the reader's rules, the choice of the
// machine's runtime archives, and the refresh from the published locations
// (a loopback server stands in for them; every fetch goes through the real
// curl).
#include <gtest/gtest.h>

#include <regex>
#include <sys/utsname.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "installer/commands.hpp"
#include "runtimes/manifest.hpp"
#include "host/fake_page.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using testkit::HttpResponse;

// The smallest recipe the reader takes, as a value to vary.
json minimal_recipe(std::uint64_t version) {
  // Leaves out what the reader can fill in itself (python, pip_index, repair, min_free_mb), so
  // tests see the defaults. Later tests change steps by position: index 0 is the ensure_node step,
  // index 1 the npm_install step.
  return {
      {"skill", "kavio-install-windows"},
      {"version", version},
      {"node", {{"version", "v22.20.0"}, {"url", "https://m/node.zip"}, {"dir_name", "node"}}},
      {"npm_registry", "https://registry.example"},
      {"tools",
       {{"pi",
         {{"name", "pi"},
          {"bin", "pi"},
          {"verify_cmd", "pi --version"},
          {"steps", json::array({{{"type", "ensure_node"}, {"label", "检查 Node.js"}},
                                 {{"type", "npm_install"}, {"label", "装 pi"}, {"package", "pi-pkg"}}})}}}}},
  };
}

// Uses EXPECT because ASSERT needs a void function. If the carried text does not read, the failure
// is recorded and the caller goes on with an empty Skill.
Skill carried() {
  auto s = parse_install_manifest(EMBEDDED_INSTALL_MANIFEST());
  // The streamed text is evaluated when the check fails, so error() is not touched on a good
  // result.
  EXPECT_TRUE(s) << s.error();
  return s ? *s : Skill{};
}

// Works because ordered_json keeps the order of insertion. A plain json object would sort its keys
// and hide the order the writer chose.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// ---- the carried copy

TEST(InstallManifest, TheCarriedCopyReadsAsVersion38WithNineTools) {
  Skill s = carried();
  EXPECT_EQ(s.skill, "kavio-install-windows");
  // The refresh tests are built around this number: 38 and 1 count as not newer, 39 and up as
  // newer. A new carried version means changing those too.
  EXPECT_EQ(s.version, 38u);
  EXPECT_EQ(s.updated, "2026-08-03");
  // ASSERT, since the test reads through the optional mirror_fallback just below and must not do
  // so when it is empty.
  ASSERT_TRUE(s.python.has_value());
  ASSERT_TRUE(s.mirror_fallback.has_value());
  EXPECT_TRUE(s.mirror_fallback->ends_with("/kavio/runtimes"));
  EXPECT_EQ(s.pip_index, DEFAULT_PIP_INDEX);
  // Length and ending together pin the constant without spelling the address out again.
  EXPECT_EQ(DEFAULT_PIP_INDEX.size(), 39u);
  EXPECT_TRUE(DEFAULT_PIP_INDEX.ends_with("/pypi/simple/"));
  EXPECT_EQ(s.node.version, "v22.20.0");
  EXPECT_EQ(s.node.dir_name, "node-v22.20.0-win-x64");

  // The page gets the tools by id in byte order, not in the order of the text.
  ordered_json j = skill_to_json(s);
  // Byte order puts "codex" before "codex-app", as a prefix sorts first, and "openclaw" before
  // "opencode", as 'l' is below 'o' at the sixth letter.
  EXPECT_EQ(keys_of(j["tools"]), (std::vector<std::string>{"claude-code", "codex", "codex-app", "crush", "hermes",
                                                           "openclaw", "opencode", "pi", "qwen-code"}));
  EXPECT_FALSE(j.contains("notes"));

  // These four tools carry neither a disk minimum nor repair steps, and both read as zero or
  // empty. at() throws on a missing id, so this also checks that the tools are there.
  for (const char* id : {"qwen-code", "crush", "opencode", "pi"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(s.tools.at(id).min_free_mb, 0u);
    EXPECT_TRUE(s.tools.at(id).repair.empty());
  }
  EXPECT_EQ(s.tools.at("codex-app").min_free_mb, 1500u);
  EXPECT_EQ(s.tools.at("hermes").min_free_mb, 700u);
  // OpenClaw's label names Node 22.19, but its step sets no minimum; pi's does.
  const auto& openclaw_first = std::get<EnsureNodeStep>(s.tools.at("openclaw").steps.at(0));
  // std::get throws if the step is of another kind, so taking step 0 as EnsureNodeStep already
  // checks its type. The version in the label is display text and must not be turned into a
  // minimum.
  EXPECT_FALSE(openclaw_first.min.has_value());
  EXPECT_NE(openclaw_first.label.find("22.19+"), std::string::npos);
  EXPECT_EQ(std::get<EnsureNodeStep>(s.tools.at("pi").steps.at(0)).min, "22.19.0");
  const auto& codex = s.tools.at("codex");
  // Stops here on a shorter list, before the fifth step is taken by its index.
  ASSERT_EQ(codex.repair.size(), 7u);
  const auto& reinstall = std::get<NpmInstallStep>(codex.repair.at(4));
  EXPECT_TRUE(reinstall.force);
  EXPECT_TRUE(reinstall.with_optional);
  EXPECT_EQ(step_type(s.tools.at("hermes").steps.at(1)), "pip_install");
}

TEST(InstallManifest, EveryCarriedChecksumIsSha256HexAndEveryArchiveLiesOnTheMirror) {
  const Skill s = carried();
  // regex_match has to cover the whole string, so an empty sum, one with capitals or one of 63
  // digits fails.
  std::regex hex("[0-9a-f]{64}");
  const NodeSpec& n = s.node;
  // Pointers let one loop walk fields of two structs without copying them. They point into s,
  // which outlives the loop.
  for (const std::string* sum : {&n.sha256, &n.sha256_mac_arm64, &n.sha256_mac_x64, &n.sha256_linux_x64,
                                 &n.sha256_linux_arm64, &s.python->sha256, &s.python->sha256_mac_arm64,
                                 &s.python->sha256_mac_x64, &s.python->sha256_linux_x64,
                                 &s.python->sha256_linux_arm64}) {
    EXPECT_TRUE(std::regex_match(*sum, hex)) << *sum;
  }
  // The base is built from the recipe's own npm_registry, so moving the registry without moving
  // the archives fails here.
  const std::string node_base = s.npm_registry + "/-/binary/node/v22.20.0/";
  for (const std::string* url : {&n.url, &n.url_mac_arm64, &n.url_mac_x64, &n.url_linux_x64, &n.url_linux_arm64}) {
    EXPECT_TRUE(url->starts_with(node_base)) << *url;
  }
  // Both the build date and the Python version are part of the prefix, so the five variants cannot
  // drift apart in release.
  const std::string py_base = s.npm_registry + "/-/binary/python-build-standalone/20241016/cpython-3.12.7+20241016-";
  for (const std::string* url : {&s.python->url, &s.python->url_mac_arm64, &s.python->url_mac_x64,
                                 &s.python->url_linux_x64, &s.python->url_linux_arm64}) {
    EXPECT_TRUE(url->starts_with(py_base)) << *url;
    EXPECT_TRUE(url->ends_with("-install_only.tar.gz")) << *url;
  }
  // The Linux entries are checked by name as well, because a swapped x64 and arm64 address would
  // still pass the prefix checks above.
  EXPECT_TRUE(n.url_linux_x64.ends_with("/node-v22.20.0-linux-x64.tar.xz"));
  EXPECT_TRUE(n.url_linux_arm64.ends_with("/node-v22.20.0-linux-arm64.tar.xz"));
  EXPECT_TRUE(s.python->url_linux_x64.ends_with("-x86_64-unknown-linux-gnu-install_only.tar.gz"));
  EXPECT_TRUE(s.python->url_linux_arm64.ends_with("-aarch64-unknown-linux-gnu-install_only.tar.gz"));
}

// ---- the reader

TEST(InstallManifest, AbsentKeysReadAsTheirDefaults) {
  // White space around the object is accepted, unlike other trailing text. Version 5 is below the
  // carried 38 and still reads: comparing versions is the loader's work, not the reader's.
  auto s = parse_install_manifest("  \n" + minimal_recipe(5).dump() + "\n\t ");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->pip_index, DEFAULT_PIP_INDEX);
  EXPECT_FALSE(s->python.has_value());
  EXPECT_FALSE(s->mirror_fallback.has_value());
  EXPECT_EQ(s->updated, "");
  EXPECT_EQ(s->source, "");
  // An archive the recipe does not give reads as an empty string, and the choice of archive later
  // has to treat that as none.
  EXPECT_EQ(s->node.url_linux_x64, "");
  const ToolSpec& pi = s->tools.at("pi");
  EXPECT_TRUE(pi.repair.empty());
  EXPECT_EQ(pi.min_free_mb, 0u);

  ordered_json j = skill_to_json(*s);
  // The writer puts out every key in a fixed order even if the recipe lacked it, so the page finds
  // null for an absent python or mirror_fallback rather than a missing key.
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"skill", "version", "updated", "node", "npm_registry", "python",
                                                  "pip_index", "mirror_fallback", "tools", "source"}));
  EXPECT_TRUE(j["python"].is_null());
  EXPECT_TRUE(j["mirror_fallback"].is_null());
  EXPECT_EQ(keys_of(j["tools"]["pi"]),
            (std::vector<std::string>{"name", "bin", "verify_cmd", "steps", "repair", "min_free_mb"}));
  // Comparing dumped text pins key order and value types at once. dump() leaves non-ASCII
  // characters as they are by default, so the label can be written plainly.
  EXPECT_EQ(j["tools"]["pi"]["steps"][0].dump(), R"({"type":"ensure_node","label":"检查 Node.js","min":null})");
  EXPECT_EQ(j["tools"]["pi"]["steps"][1].dump(),
            R"({"type":"npm_install","label":"装 pi","package":"pi-pkg","force":false,"with_optional":false})");
}

TEST(InstallManifest, StepsOfEveryKindReadAndWriteTheirKeysInOrder) {
  json r = minimal_recipe(5);
  // A json value sorts its keys, so the run step reaches the reader as cmd, extra, label, type.
  // The reader therefore cannot count on type coming first.
  r["tools"]["pi"]["repair"] = json::array({
      {{"cmd", "echo hi"}, {"label", "跑"}, {"type", "run"}, {"extra", 1}},
      {{"type", "pip_install"}, {"label", "装"}, {"package", "x[web]"}, {"force", true}},
      {{"type", "ensure_python"}, {"label", "py"}},
      {{"type", "ensure_node"}, {"label", "n"}, {"min", nullptr}},
  });
  auto s = parse_install_manifest(r.dump());
  ASSERT_TRUE(s) << s.error();
  ordered_json repair = skill_to_json(*s)["tools"]["pi"]["repair"];
  // Type is written first whatever the input order, the unknown "extra" is gone, and a null min
  // comes back as null, just as an absent one does.
  EXPECT_EQ(repair.dump(),
            R"([{"type":"run","label":"跑","cmd":"echo hi"},)"
            R"({"type":"pip_install","label":"装","package":"x[web]","force":true},)"
            R"({"type":"ensure_python","label":"py"},)"
            R"({"type":"ensure_node","label":"n","min":null}])");
}

TEST(InstallManifest, FaultsInAnyPartFailTheWholeCopy) {
  // Each call changes a fresh copy of a good recipe and returns its text, so a case built this way
  // has one fault and cannot affect the next.
  auto with = [](auto&& change) {
    json r = minimal_recipe(39);
    change(r);
    return r.dump();
  };
  // The texts with a repeated key are written by hand, because a json object holds a key once and
  // could not produce them.
  const std::string step_label_twice =
      R"({"skill":"s","version":39,"node":{"version":"v","url":"u","dir_name":"d"},"npm_registry":"r",)"
      R"("tools":{"pi":{"name":"pi","bin":"pi","verify_cmd":"v","steps":[{"type":"run","label":"a","label":"b","cmd":"c"}]}}})";
  const std::string version_twice =
      R"({"skill":"s","version":39,"version":40,"node":{"version":"v","url":"u","dir_name":"d"},"npm_registry":"r","tools":{}})";
  const std::string node_url_twice =
      R"({"skill":"s","version":39,"node":{"version":"v","url":"u","url":"w","dir_name":"d"},"npm_registry":"r","tools":{}})";
  // The text is owned by the case, since most entries are built at run time; the name is for the
  // trace.
  struct Case {
    const char* name;
    std::string text;
  };
  // The number beyond 64 bits is 2^64, one more than the largest value the field can hold.
  // "updated" may be absent but not null, and the two joined objects are each good alone, so it is
  // the second one that fails the text.
  const Case cases[] = {
      {"empty text", ""},
      {"an HTML error page", "<html><body>502 Bad Gateway</body></html>"},
      {"a list", "[]"},
      {"trailing text", minimal_recipe(39).dump() + " x"},
      {"two objects", minimal_recipe(39).dump() + minimal_recipe(40).dump()},
      {"no tools", with([](json& r) { r.erase("tools"); })},
      {"no node", with([](json& r) { r.erase("node"); })},
      {"no npm_registry", with([](json& r) { r.erase("npm_registry"); })},
      {"node without url", with([](json& r) { r["node"].erase("url"); })},
      {"python without url", with([](json& r) { r["python"] = {{"sha256", "x"}}; })},
      {"python as text", with([](json& r) { r["python"] = "cpython"; })},
      {"version as text", with([](json& r) { r["version"] = "39"; })},
      {"version negative", with([](json& r) { r["version"] = -39; })},
      {"version with a fraction", with([](json& r) { r["version"] = 39.5; })},
      {"version beyond 64 bits", R"({"skill":"s","version":18446744073709551616,"node":{"version":"v","url":"u","dir_name":"d"},"npm_registry":"r","tools":{}})"},
      {"updated as null", with([](json& r) { r["updated"] = nullptr; })},
      {"source as a number", with([](json& r) { r["source"] = 1; })},
      {"min_free_mb as text", with([](json& r) { r["tools"]["pi"]["min_free_mb"] = "400"; })},
      {"a step of unknown type", with([](json& r) { r["tools"]["pi"]["steps"][0]["type"] = "brew_install"; })},
      {"a step without type", with([](json& r) { r["tools"]["pi"]["steps"][0].erase("type"); })},
      {"a step without label", with([](json& r) { r["tools"]["pi"]["steps"][0].erase("label"); })},
      {"npm_install without package", with([](json& r) { r["tools"]["pi"]["steps"][1].erase("package"); })},
      {"force as text", with([](json& r) { r["tools"]["pi"]["steps"][1]["force"] = "true"; })},
      {"a bad repair step", with([](json& r) { r["tools"]["pi"]["repair"] = json::array({{{"type", "run"}}}); })},
      {"a tool without bin", with([](json& r) { r["tools"]["pi"].erase("bin"); })},
      {"tools as a list", with([](json& r) { r["tools"] = json::array(); })},
      {"label twice in a step", step_label_twice},
      {"version twice", version_twice},
      {"a node url twice", node_url_twice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parse_install_manifest(c.text);
    // ASSERT guards the error() call below, which is valid on a failed result. It also leaves the
    // test, so cases after the first wrong one are not run.
    ASSERT_FALSE(s);
    EXPECT_FALSE(s.error().empty());
  }
}

TEST(InstallManifest, UnknownKeysAreIgnoredEvenTwiceAndALaterToolEntryWins) {
  // Repeats are judged by where they stand. Keys the reader does not know ("notes", "x", "note")
  // may come twice at any of these levels, while a repeated known field fails the copy. Tool ids
  // are map keys, so the second "pi" replaces the first as a whole.
  const std::string text =
      R"({"skill":"s","version":7,"notes":"a","notes":"b","node":{"version":"v","url":"u","dir_name":"d","x":1,"x":2},)"
      R"("npm_registry":"r","source":"somewhere","tools":{)"
      R"("pi":{"name":"old","bin":"pi","verify_cmd":"v","steps":[]},)"
      R"("codex":{"name":"Codex","bin":"codex","verify_cmd":"v","steps":[{"type":"run","label":"l","cmd":"c","note":1,"note":2}]},)"
      R"("pi":{"name":"new","bin":"pi","verify_cmd":"v","steps":[],"min_free_mb":18446744073709551615}}})";
  auto s = parse_install_manifest(text);
  ASSERT_TRUE(s) << s.error();
  // Three entries, two ids.
  EXPECT_EQ(s->tools.size(), 2u);
  EXPECT_EQ(s->tools.at("pi").name, "new");
  // This is 2^64 - 1, the largest value that fits, and it must arrive without rounding or
  // wrapping.
  EXPECT_EQ(s->tools.at("pi").min_free_mb, 18446744073709551615u);
  EXPECT_EQ(s->source, "somewhere");
}

// ---- the machine's runtime archives

TEST(InstallManifest, UnameNamesMapToTheSystemAndProcessor) {
  struct Case {
    const char* sys;
    const char* machine;
    HostPlatform expected;
  };
  // The two halves map on their own: an unknown processor keeps its system and an unknown system
  // keeps its processor. The MINGW name carries a version suffix, so it cannot be matched as a
  // fixed word such as "Windows". Both spellings of each processor are covered: x86_64 and amd64,
  // aarch64 and arm64.
  const Case cases[] = {
      {"Linux", "x86_64", {HostOs::Linux, HostArch::X64}},
      {"Linux", "aarch64", {HostOs::Linux, HostArch::Arm64}},
      {"Darwin", "arm64", {HostOs::Mac, HostArch::Arm64}},
      {"Darwin", "x86_64", {HostOs::Mac, HostArch::X64}},
      {"MINGW64_NT-10.0", "x86_64", {HostOs::Windows, HostArch::X64}},
      {"Linux", "armv7l", {HostOs::Linux, HostArch::Other}},
      {"FreeBSD", "amd64", {HostOs::Other, HostArch::X64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sys) + " " + c.machine);
    EXPECT_EQ(host_platform_from_uname(c.sys, c.machine), c.expected);
  }
}

TEST(InstallManifest, EachMachineGetsItsOwnArchiveAndNoneWhereTheRecipeHasNone) {
  Skill s = carried();
  struct Case {
    HostPlatform platform;
    const char* node_file;  // nullptr: none
    const char* node_dir;
    const char* python_file;
  };
  // Windows on Arm64 gets nothing although a Windows x64 archive exists: there is no falling back
  // to another processor's build.
  const Case cases[] = {
      {{HostOs::Windows, HostArch::X64}, "node-v22.20.0-win-x64.zip", "node-v22.20.0-win-x64",
       "x86_64-pc-windows-msvc-install_only.tar.gz"},
      {{HostOs::Mac, HostArch::Arm64}, "node-v22.20.0-darwin-arm64.tar.gz", "node-v22.20.0-darwin-arm64",
       "aarch64-apple-darwin-install_only.tar.gz"},
      {{HostOs::Mac, HostArch::X64}, "node-v22.20.0-darwin-x64.tar.gz", "node-v22.20.0-darwin-x64",
       "x86_64-apple-darwin-install_only.tar.gz"},
      {{HostOs::Linux, HostArch::X64}, "node-v22.20.0-linux-x64.tar.xz", "node-v22.20.0-linux-x64",
       "x86_64-unknown-linux-gnu-install_only.tar.gz"},
      {{HostOs::Linux, HostArch::Arm64}, "node-v22.20.0-linux-arm64.tar.xz", "node-v22.20.0-linux-arm64",
       "aarch64-unknown-linux-gnu-install_only.tar.gz"},
      {{HostOs::Windows, HostArch::Arm64}, nullptr, nullptr, nullptr},
      {{HostOs::Linux, HostArch::Other}, nullptr, nullptr, nullptr},
      {{HostOs::Other, HostArch::X64}, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}-{}", host_os_name(c.platform.os), host_arch_name(c.platform.arch)));
    auto node = node_archive_for(s.node, c.platform);
    auto python = python_archive_for(*s.python, c.platform);
    // A null node_file stands for the whole row: neither runtime is offered, and the other two
    // names are not read.
    if (!c.node_file) {
      EXPECT_FALSE(node.has_value());
      EXPECT_FALSE(python.has_value());
      continue;
    }
    ASSERT_TRUE(node.has_value());
    ASSERT_TRUE(python.has_value());
    // The added slash makes this compare the full file name instead of just its tail.
    EXPECT_TRUE(node->url.ends_with(std::string("/") + c.node_file)) << node->url;
    EXPECT_EQ(node->dir_name, c.node_dir);
    EXPECT_EQ(node->sha256.size(), 64u);
    // Only the tail is compared, since the Python version and build date come before the platform
    // part of the name.
    EXPECT_TRUE(python->url.ends_with(c.python_file)) << python->url;
    EXPECT_EQ(python->sha256.size(), 64u);
  }
  // The archive's own checksum goes with it, never another variant's.
  EXPECT_EQ(node_archive_for(s.node, {HostOs::Linux, HostArch::X64})->sha256, s.node.sha256_linux_x64);
  // Looks at the other Linux processor than the Node line above, so a mix-up in either direction
  // shows.
  EXPECT_EQ(python_archive_for(*s.python, {HostOs::Linux, HostArch::Arm64})->sha256, s.python->sha256_linux_arm64);
  // A recipe without Linux entries (an older published copy) offers nothing here.
  auto plain = parse_install_manifest(minimal_recipe(40).dump());
  // Version 40 would count as newer than the carried copy, yet being newer does not give it
  // archives for this machine.
  ASSERT_TRUE(plain);
  EXPECT_FALSE(node_archive_for(plain->node, {HostOs::Linux, HostArch::X64}).has_value());
  // The plain url key belongs to Windows x64, the one archive this recipe has.
  EXPECT_TRUE(node_archive_for(plain->node, {HostOs::Windows, HostArch::X64}).has_value());
}

TEST(InstallManifest, ThisMachineGetsTheLinuxArchiveOfItsProcessor) {
  struct utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  HostPlatform here = running_platform();
  // The running platform must come out the same as the mapping applied to uname's own answer,
  // which ties this test to the table of names above.
  EXPECT_EQ(here, host_platform_from_uname(u.sysname, u.machine));
  // On a system other than Linux, or on an unmapped processor, the test fails here instead of
  // being skipped.
  ASSERT_EQ(here.os, HostOs::Linux);
  ASSERT_NE(here.arch, HostArch::Other) << u.machine;
  Skill s = carried();
  auto node = node_archive_for(s.node, here);
  auto python = python_archive_for(*s.python, here);
  ASSERT_TRUE(node && python);
  const std::string arch(host_arch_name(here.arch));
  EXPECT_TRUE(node->url.ends_with("/node-v22.20.0-linux-" + arch + ".tar.xz")) << node->url;
  EXPECT_EQ(node->dir_name, "node-v22.20.0-linux-" + arch);
  // The two projects name processors differently: Node's files say x64 and arm64, Python's say
  // x86_64 and aarch64, so the second name cannot be taken from host_arch_name.
  const std::string triple = here.arch == HostArch::X64 ? "x86_64" : "aarch64";
  EXPECT_TRUE(python->url.ends_with(triple + "-unknown-linux-gnu-install_only.tar.gz")) << python->url;
}

// ---- refreshing from the published locations

class ManifestRefresh : public testkit::HomeTest {
 protected:
  // Has to run before any load, or the fetches would not reach the loopback server.
  void SetUp() override { home.route_https_to(server); }

  // Routes are given the full address with its scheme, while recorded requests show it as a path
  // without one; asked() does that conversion.
  static std::string routed(std::string_view url) { return std::string(url); }

  // The location is an index into INSTALL_MANIFEST_URLS, where 0 is asked first. It is not
  // range-checked.
  void serve(std::size_t location, HttpResponse response) {
    server.route("GET", routed(INSTALL_MANIFEST_URLS[location]), std::move(response));
  }
  void serve_recipe(std::size_t location, const json& recipe) { serve(location, HttpResponse::json(recipe.dump())); }

  // The locations asked, by their place in INSTALL_MANIFEST_URLS.
  std::vector<std::size_t> asked() const {
    // Keeps the order of the requests and any repeats, so a test can check both the sequence and
    // where it stopped. A request matching no location adds nothing.
    std::vector<std::size_t> out;
    for (const auto& r : server.requests()) {
      for (std::size_t i = 0; i < std::size(INSTALL_MANIFEST_URLS); ++i) {
        std::string_view url = INSTALL_MANIFEST_URLS[i];
        if (r.path == "/" + std::string(url.substr(std::string_view("https://").size()))) out.push_back(i);
      }
    }
    return out;
  }

  // Like carried(), records a failure and returns an empty Skill, so the checks that follow still
  // run and fail on their own.
  Skill load() {
    auto s = load_install_manifest();
    EXPECT_TRUE(s) << s.error();
    return s ? *s : Skill{};
  }

  // gtest builds a new fixture for each test, so routes and recorded requests start out empty.
  testkit::LoopbackServer server;
};

TEST_F(ManifestRefresh, NoLocationReachableGivesTheCarriedCopy) {
  server.stop();  // every fetch is refused
  Skill s = load();
  EXPECT_EQ(s.source, "embedded");
  EXPECT_EQ(s.version, 38u);
  EXPECT_EQ(s.tools.size(), 9u);
}

TEST_F(ManifestRefresh, NoLocationServingARecipeGivesTheCarriedCopyAfterAskingAllFour) {
  // Unrouted: the server answers 404 with a text page, which does not read.
  Skill s = load();
  EXPECT_EQ(s.source, "embedded");
  // The order matters as much as the count: locations are tried one after another as listed, each
  // once.
  EXPECT_EQ(asked(), (std::vector<std::size_t>{0, 1, 2, 3}));
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "GET");
}

TEST_F(ManifestRefresh, AnErrorPageIsSkippedAndTheNextNewerCopyIsTaken) {
  serve(0, HttpResponse::text("<html>502 Bad Gateway</html>", 502));
  json newer = minimal_recipe(39);
  // A label inside the published text must not survive, as the loader sets source itself to say
  // where the copy came from.
  newer["source"] = "my-own-label";
  serve_recipe(1, newer);
  // A much higher version waits at the next location to show that the first newer copy wins, not
  // the highest one.
  serve_recipe(2, minimal_recipe(99));
  Skill s = load();
  EXPECT_EQ(s.version, 39u);
  EXPECT_EQ(s.source, "server");
  EXPECT_EQ(s.tools.size(), 1u);  // used whole, never merged with the carried tools
  EXPECT_EQ(asked(), (std::vector<std::size_t>{0, 1}));
}

TEST_F(ManifestRefresh, ARecipeNotNewerEndsTheSearchWithTheCarriedCopy) {
  // Equal and older are both "not newer": 38 matches the carried version, 1 lies below it.
  for (std::uint64_t version : {38u, 1u}) {
    SCOPED_TRACE(version);
    // A new server for each turn starts the request count at zero. The fixture's own server would
    // still hold the first turn's request.
    testkit::LoopbackServer fresh;
    home.route_https_to(fresh);
    fresh.route("GET", routed(INSTALL_MANIFEST_URLS[0]), HttpResponse::json(minimal_recipe(version).dump()));
    // Version 40 would be taken if the search went on, so the carried result shows that a readable
    // but not newer copy stops it, unlike an unreadable one.
    fresh.route("GET", routed(INSTALL_MANIFEST_URLS[1]), HttpResponse::json(minimal_recipe(40).dump()));
    Skill s = load();
    EXPECT_EQ(s.source, "embedded");
    EXPECT_EQ(s.version, 38u);
    EXPECT_EQ(fresh.requests().size(), 1u);
  }
}

TEST_F(ManifestRefresh, MalformedNewerCopiesAreSkippedOneByOne) {
  // The three faulty copies all claim version 39, so they would be taken if their faults were
  // overlooked. A fault moves the search on, while a good older copy would end it.
  json no_tools = minimal_recipe(39);
  no_tools.erase("tools");
  json bad_step = minimal_recipe(39);
  bad_step["tools"]["pi"]["steps"][0]["type"] = "apt_install";
  // The right number as text is still a fault: the reader does not convert it.
  json quoted = minimal_recipe(39);
  quoted["version"] = "39";
  serve_recipe(0, no_tools);
  serve_recipe(1, bad_step);
  serve_recipe(2, quoted);
  serve_recipe(3, minimal_recipe(41));
  Skill s = load();
  EXPECT_EQ(s.source, "server");
  EXPECT_EQ(s.version, 41u);
  EXPECT_EQ(asked(), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST_F(ManifestRefresh, ACarriedCopyThatDoesNotReadIsAnError) {
  // A good newer copy is on offer, so the error below cannot come from a lack of published ones.
  serve_recipe(0, minimal_recipe(39));
  // This form takes the carried text and the locations as arguments; the text breaks off after its
  // first key.
  auto s = load_install_manifest("{\"skill\":", INSTALL_MANIFEST_URLS);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "内嵌 install-windows.json 解析失败");
  // The carried copy is read before any fetch, so its failure ends the load without a request.
  EXPECT_TRUE(server.requests().empty());
}

// ---- the page's command

class LoadSkillCommand : public ManifestRefresh {
 protected:
  void SetUp() override {
    // The base set-up comes first so that fetches are already routed when the installer's commands
    // are wired.
    ManifestRefresh::SetUp();
    wire_installer();
  }
  // A member, so it is built before SetUp runs and is there when the commands are wired.
  testkit::FakePage page;
};

TEST_F(LoadSkillCommand, RepliesWithTheCarriedCopyOffline) {
  server.stop();
  PageReply r = page.call("load_skill");
  ASSERT_TRUE(r.ok) << r.value_text;
  // carried() is the plain reader's result, without the loader's mark. Setting source by hand
  // gives what the loader should return, and the whole reply can then be compared as text, key
  // order included.
  Skill expected = carried();
  expected.source = "embedded";
  EXPECT_EQ(r.value_text, skill_to_json(expected).dump());
  json v = r.value();
  EXPECT_EQ(v["source"], "embedded");
  EXPECT_EQ(v["tools"].size(), 9u);
}

TEST_F(LoadSkillCommand, RepliesWithANewerPublishedCopy) {
  serve_recipe(0, minimal_recipe(39));
  PageReply r = page.call("load_skill");
  ASSERT_TRUE(r.ok) << r.value_text;
  json v = r.value();
  EXPECT_EQ(v["version"], 39);
  EXPECT_EQ(v["source"], "server");
  // The recipe names no pip_index, so the page sees the reader's default, and python as null. The
  // carried copy's python entry is not borrowed to fill the gap.
  EXPECT_EQ(v["pip_index"], DEFAULT_PIP_INDEX);
  EXPECT_TRUE(v["python"].is_null());
}

}  // namespace
}  // namespace kavio
