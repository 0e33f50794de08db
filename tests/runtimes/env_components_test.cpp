// The one-click set-up of Node.js and Git: each test runs with a PATH of its
// own (a shell, stand-ins for every package manager that record any call, and
// the real git only where a test puts it), the Node.js step as a stand-in, and
// the page's events read from the fake desktop. Also the repair of the stale
// Hermes utils package.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "installer/commands.hpp"
#include "runtimes/env_components.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

constexpr const char* kDebian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
constexpr const char* kFedora = "NAME=\"Fedora Linux\"\nID=fedora\n";
constexpr const char* kGentoo = "NAME=Gentoo\nID=gentoo\n";

// A parse failure is recorded without ending the test, and an empty Skill is returned so that
// callers still get a value. The test is marked failed either way.
Skill carried_recipe() {
  auto s = parse_install_manifest(EMBEDDED_INSTALL_MANIFEST());
  EXPECT_TRUE(s) << s.error();
  return s ? *s : Skill{};
}

class EnvComponents : public testkit::HomeTest {
 protected:
  // The old PATH is saved before anything can skip or fail, because TearDown() runs even then and
  // would otherwise unset the variable.
  void SetUp() override {
    saved_path_ = env_raw("PATH");
    const std::string inherited = saved_path_.value_or("/usr/bin:/bin");
    // What the child PATH always gets in front of the test's own: no git may hide there.
    if (find_in_path("git", "/usr/local/bin:/opt/homebrew/bin")) GTEST_SKIP() << "a git outside the test's PATH";
    // The test's PATH will hold little more than tools_, so the shell has to be linked in there
    // for anything that looks up "sh" by name.
    auto sh = find_in_path("sh", inherited);
    ASSERT_TRUE(sh);
    fs::create_directories(tools_);
    fs::create_symlink(*sh, tools_ / "sh");
    for (const char* name : {"sudo", "apt", "apt-get", "dnf", "yum", "pacman", "zypper", "xcode-select", "brew"}) {
      write_tool(tools_, name, fmt::format("echo \"{} $*\" >> '{}'", name, calls_.string()));
    }
    // Git gets a folder of its own, apart from tools_, so a test sees no git unless it asks for
    // it. On a machine without git the folder is not made, and with_real_git() returns false.
    if (auto git = find_in_path("git", inherited)) {
      fs::create_directories(git_dir_);
      fs::create_symlink(*git, git_dir_ / "git");
    }
    use_path(tools_.string());
    // The recorders do record: a call through the PATH leaves its line.
    auto probe = run_captured(Command("sudo", {"probe"}));
    ASSERT_TRUE(probe && probe->exit_code == 0);
    ASSERT_EQ(package_manager_calls(), "sudo probe\n");
    // The probe's line must go, since tests expect an empty record when no package manager was
    // called.
    fs::remove(calls_);
  }
  void TearDown() override {
    // The PATH belongs to the whole process and would leak into later tests. A PATH that was not
    // set at all is unset again rather than left as an empty string.
    if (saved_path_) env_set("PATH", *saved_path_);
    else env_unset("PATH");
  }

  static void write_tool(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    fs::path p = dir / name;
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // written before it is made executable and run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  static void use_path(const std::string& value) { env_set("PATH", value); }
  // The machine's git on the PATH; false when it has none.
  bool with_real_git(const std::string& more = {}) {
    if (!fs::exists(git_dir_ / "git")) return false;
    // `more` is appended as it stands and must bring its own leading colon, as in
    // ":/some/node-bin". When there is no git the method returns earlier and the PATH stays as it
    // was.
    use_path(tools_.string() + ":" + git_dir_.string() + more);
    return true;
  }

  // The Node.js step: ready when a node program is on the PATH, else failing
  // as a download that failed three times would.
  EnvNodeStep node_stand_in() {
    // The returned function captures the fixture, so it must not stay connected after the fixture
    // is gone. It notes its arguments before it looks for node, so they can be checked after a
    // failure too.
    return [this](const Skill& recipe, const std::optional<std::string>& min, const ArchiveSink& sink)
               -> std::expected<void, std::string> {
      ++node_calls_;
      node_min_ = min;
      node_recipe_version_ = recipe.version;
      sink("out", "检查 Node.js 运行时");
      // The PATH is read when the step runs, not when it is made, so a test may change it in
      // between.
      if (find_in_path("node", env_raw("PATH").value_or(""))) {
        sink("done", "Node.js 已就绪");
        return {};
      }
      // No line goes to the sink here: the failure travels only in the return value, which is why
      // the expected page lines hold no Node.js error.
      return std::unexpected(std::string("Node.js 下载失败（已试 3 次）：连接超时"));
    };
  }

  EnvComponentServices services(const char* os_release = kDebian) {
    EnvComponentServices s;
    s.load_manifest = [] { return std::expected<Skill, std::string>(carried_recipe()); };
    s.ensure_node = node_stand_in();
    // The distribution comes from a file in the temporary home, so the advice does not depend on
    // the machine that runs the tests. Each call writes that file anew.
    s.os_release = home.write_file("etc/os-release", os_release);
    return s;
  }

  // Gives the payloads of all events the current desktop_ holds, in order, and checks each event's
  // name on the way. Nothing is cleared, so a test that loops needs a new desktop for each round.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : desktop_->events()) {
      EXPECT_EQ(e.name, "kavio:optimize_env");
      out.push_back(e.payload().get<std::string>());
    }
    return out;
  }
  std::string package_manager_calls() const { return testkit::slurp(calls_); }

  fs::path tools_ = home.root() / "test-tools";
  fs::path git_dir_ = home.root() / "test-git";
  fs::path calls_ = home.root() / "package-manager-calls.txt";
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  // Built from desktop_, so it has to be declared after it: members are initialised in the order
  // of their declaration.
  AppHandle app_{desktop_, {"kavio-mini"}};
  int node_calls_ = 0;
  // Starts as a text no test expects, so that std::nullopt here proves the step ran and was given
  // no minimum.
  std::optional<std::string> node_min_ = "unset";
  std::uint64_t node_recipe_version_ = 0;

 private:
  std::optional<std::string> saved_path_;
};

// ---- the distribution's install command

TEST(GitInstallCommand, FromTheDistributionsIdThenItsRelatives) {
  struct Case {
    const char* os_release;
    std::optional<std::string> command;
  };
  // "someos" is not a known ID, so its ID_LIKE of 'ubuntu' decides and gives apt. The rows also
  // cover double and single quotes, CRLF line ends and a capitalised "Debian". No match gives
  // std::nullopt, not a guessed command.
  const Case cases[] = {
      {"ID=debian\n", "sudo apt install git"},
      {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", "sudo apt install git"},
      {"ID=linuxmint\r\nID_LIKE=\"ubuntu debian\"\r\n", "sudo apt install git"},
      {"ID=someos\nID_LIKE='ubuntu'\n", "sudo apt install git"},
      {"ID=fedora\n", "sudo dnf install git"},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "sudo dnf install git"},
      {"ID=arch\n", "sudo pacman -S git"},
      {"ID=manjaro\nID_LIKE=arch\n", "sudo pacman -S git"},
      {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "sudo zypper install git"},
      {"ID=sles\n", "sudo zypper install git"},
      {"ID=Debian\n", "sudo apt install git"},
      // VERSION_ID and other keys that begin with "ID" are not the ID.
      {"VERSION_ID=12\nIDX=debian\n", std::nullopt},
      {"ID=gentoo\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git_install_command(c.os_release), c.command) << c.os_release;
  }
  EXPECT_EQ(git_install_advice("ID=fedora\n"), "请在终端运行「sudo dnf install git」安装");
  EXPECT_EQ(git_install_advice("ID=gentoo\n"), "请用系统的包管理器安装 git");
}

// ---- Git

TEST_F(EnvComponents, GitPresentIsReportedReadyAndNothingElseRuns) {
  write_tool(home.root() / "node-bin", "node", "exit 0");
  if (!with_real_git(":" + (home.root() / "node-bin").string())) GTEST_SKIP() << "no git on this machine";

  EnvToolsResult r = install_env_components(app_, services());

  // The dumped text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(env_tools_result_to_json(r).dump(),
            R"({"node":"ok","git":"ok","pwsh":"skip","command_guard":"ok"})");
  EXPECT_EQ(lines(), (std::vector<std::string>{"检查 Node.js 运行时", "Node.js 已就绪", "Git 已就绪"}));
  EXPECT_EQ(package_manager_calls(), "");
}

// Git missing used to be answered "ok": the reply now says it is missing and
// how to install it, and no package manager is started for the user.
TEST_F(EnvComponents, GitMissingIsReportedWithTheDistributionsInstallCommand) {
  struct Case {
    const char* os_release;
    std::string advice;
  };
  const Case cases[] = {
      {kDebian, "请在终端运行「sudo apt install git」安装"},
      {kFedora, "请在终端运行「sudo dnf install git」安装"},
      {kGentoo, "请用系统的包管理器安装 git"},
  };
  for (const auto& c : cases) {
    auto fresh = std::make_shared<FakeDesktop>();
    // Both must be replaced together: the set-up sends through app_ while lines() reads desktop_.
    // A new pair each round keeps the last round's lines out of this one.
    desktop_ = fresh;
    app_ = AppHandle(fresh, {"kavio-mini"});

    EnvToolsResult r = install_env_components(app_, services(c.os_release));

    EXPECT_EQ(r.git, "fail: 未检测到 Git，" + c.advice) << c.os_release;
    EXPECT_EQ(r.pwsh, "skip");
    EXPECT_EQ(r.command_guard, "ok");
    auto seen = lines();
    ASSERT_FALSE(seen.empty());
    // The page line and the reply share the same advice but join it differently, and only the page
    // line adds the request to try again.
    EXPECT_EQ(seen.back(), "未检测到 Git —— " + c.advice + "，装好后再试一次");
    for (const auto& line : seen) EXPECT_NE(line, "Git 已就绪");
  }
  // Checked once after the loop, which covers all three rounds because the record only grows.
  EXPECT_EQ(package_manager_calls(), "");
}

TEST_F(EnvComponents, GitThatFailsToRunIsNotReportedReady) {
  // A git that is found but cannot run (a broken install): only a stand-in can be that.
  write_tool(home.root() / "broken-git", "git", "echo 'git: error while loading shared libraries' >&2; exit 1");
  use_path(tools_.string() + ":" + (home.root() / "broken-git").string());

  EnvToolsResult r = install_env_components(app_, services());

  // The script exits with 1, and that code is what the message shows; its stderr text does not
  // appear. The install advice follows as it does for a missing git.
  EXPECT_EQ(r.git, "fail: Git 无法运行（git --version 退出码 1），请在终端运行「sudo apt install git」安装");
  EXPECT_EQ(lines().back(),
            "Git 无法运行（git --version 退出码 1） —— 请在终端运行「sudo apt install git」安装，装好后再试一次");
  EXPECT_EQ(package_manager_calls(), "");
}

// ---- Node.js

TEST_F(EnvComponents, NodeStepGetsTheRecipeWithoutAMinimumAndItsLinesReachThePage) {
  write_tool(home.root() / "node-bin", "node", "exit 0");
  use_path(tools_.string() + ":" + (home.root() / "node-bin").string());

  EnvToolsResult r = install_env_components(app_, services());

  EXPECT_EQ(r.node, "ok");
  EXPECT_EQ(node_calls_, 1);
  EXPECT_EQ(node_min_, std::nullopt);
  EXPECT_EQ(node_recipe_version_, carried_recipe().version);
  auto seen = lines();
  // Stops the test before seen[0] and seen[1] could read past the end. Git's own line comes later
  // and is not checked here.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "检查 Node.js 运行时");
  EXPECT_EQ(seen[1], "Node.js 已就绪");
}

TEST_F(EnvComponents, NodeFailureIsInTheReplyAndTheOtherEntriesAreStillFilled) {
  if (!with_real_git()) GTEST_SKIP() << "no git on this machine";

  EnvToolsResult r = install_env_components(app_, services());

  EXPECT_EQ(env_tools_result_to_json(r).dump(),
            R"({"node":"fail: Node.js 下载失败（已试 3 次）：连接超时","git":"ok","pwsh":"skip","command_guard":"ok"})");
  EXPECT_EQ(lines().back(), "Git 已就绪");
  EXPECT_EQ(package_manager_calls(), "");
}

TEST_F(EnvComponents, AnUnreadableRecipeFailsTheNodeStepWithoutRunningIt) {
  EnvComponentServices s = services();
  s.load_manifest = [] { return std::expected<Skill, std::string>(std::unexpected(std::string("内嵌 install-windows.json 解析失败"))); };

  EnvToolsResult r = install_env_components(app_, s);

  EXPECT_EQ(r.node, "fail: 内嵌 install-windows.json 解析失败");
  // With no recipe there is nothing to hand to the step, so it is not called; the loader's error
  // becomes the node entry, and the Git check still runs.
  EXPECT_EQ(node_calls_, 0);
  EXPECT_EQ(r.git, "fail: 未检测到 Git，请在终端运行「sudo apt install git」安装");
}

TEST_F(EnvComponents, WithoutAConnectedNodeStepTheReplySaysSo) {
  // Both places a step could come from are emptied: the connected one here and the one in the
  // services below. The call returns the previous step, which is put back before the check.
  EnvNodeStep before = set_env_node_step({});
  EnvComponentServices s = services();
  s.ensure_node = nullptr;

  EnvToolsResult r = install_env_components(app_, s);

  set_env_node_step(before);
  EXPECT_EQ(r.node, "fail: 便携 Node.js 安装功能还没有装进当前版本");
}

// ---- the page's command

class OptimizeEnvCommand : public EnvComponents {
 protected:
  // A skip or a failed assertion in EnvComponents::SetUp() leaves only that method, so the lines
  // after it still run and before_ is filled by the time TearDown() uses it.
  void SetUp() override {
    // Recipe fetches go to a stopped loopback server: the carried copy is used.
    home.route_https_to(server_);
    server_.stop();
    EnvComponents::SetUp();
    wire_installer();
    before_ = set_env_node_step(node_stand_in());
  }
  void TearDown() override {
    set_env_node_step(before_);
    EnvComponents::TearDown();
  }
  testkit::LoopbackServer server_;
  testkit::FakePage page_;
  EnvNodeStep before_;
};

TEST_F(OptimizeEnvCommand, RepliesWithEveryEntryInOrderAndBroadcastsItsLines) {
  if (!with_real_git()) GTEST_SKIP() << "no git on this machine";

  PageReply reply = page_.call("optimize_env");

  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value_text,
            R"({"node":"fail: Node.js 下载失败（已试 3 次）：连接超时","git":"ok","pwsh":"skip","command_guard":"ok"})");
  std::vector<std::string> seen;
  // The page has its own desktop, so lines(), which reads desktop_, would miss these events.
  // Events with other names are passed over.
  for (const auto& e : page_.desktop->events()) {
    if (e.name == "kavio:optimize_env") seen.push_back(e.payload().get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"检查 Node.js 运行时", "Git 已就绪"}));
  EXPECT_EQ(node_calls_, 1);
  EXPECT_EQ(package_manager_calls(), "");
}

TEST_F(OptimizeEnvCommand, GitMissingIsAnsweredHonestly) {
  PageReply reply = page_.call("optimize_env");

  ASSERT_TRUE(reply.ok) << reply.value_text;
  std::string git = reply.value()["git"].get<std::string>();
  // This test does not choose the distribution, so only the part before the install advice is
  // compared.
  EXPECT_TRUE(git.starts_with("fail: 未检测到 Git，")) << git;
  EXPECT_EQ(package_manager_calls(), "");
}

// ---- the stale Hermes utils package

class HermesUtilsShadow : public testkit::HomeTest {
 protected:
  // A portable Python at `python` with a site-packages folder beside it.
  static fs::path site_of(const fs::path& python) { return python.parent_path() / "Lib" / "site-packages"; }
};

TEST_F(HermesUtilsShadow, RemovesOnlyAPackageThatLacksHermesFunctions) {
  struct Case {
    std::optional<std::string> init;  // the package's __init__.py; none: no package
    bool module;                      // utils.py beside it
    bool kept;
  };
  const std::string both = "def fast_safe_load(x):\n    pass\n\ndef atomic_replace(a, b):\n    pass\n";
  // The first two packages lack one or both functions and have utils.py beside them, so they go.
  // The third defines both and stays. The fourth lacks one but has no utils.py to take its place,
  // so it stays too.
  const Case cases[] = {
      {"def fast_safe_load(x):\n    pass\n", true, false},
      {"", true, false},
      {both, true, true},
      {"def fast_safe_load(x):\n    pass\n", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own folder (py0, py1 and so on), so nothing left by one row can affect the
    // next.
    fs::path python = home.write_file(fmt::format("py{}/python3", n++), "");
    fs::path site = site_of(python);
    fs::create_directories(site / "utils");
    if (c.init) std::ofstream(site / "utils" / "__init__.py") << *c.init;
    std::ofstream(site / "utils" / "helpers.py") << "x = 1\n";
    if (c.module) std::ofstream(site / "utils.py") << "def fast_safe_load(x): pass\n";

    // No value means no warning, whether the package was removed or kept; the files on disk tell
    // the two apart.
    EXPECT_EQ(patch_hermes_utils_shadow(python), std::nullopt);

    // Looking for helpers.py shows that the whole folder went, not just its __init__.py.
    EXPECT_EQ(fs::exists(site / "utils" / "helpers.py"), c.kept) << c.init.value_or("(none)") << " " << c.module;
    EXPECT_EQ(fs::exists(site / "utils.py"), c.module);
  }
}

// Python prefers utils.py to a folder of the same name without __init__.py in the same place, so
// such a folder does not hide the module.
TEST_F(HermesUtilsShadow, APackageWithoutInitIsLeftAlone) {
  fs::path python = home.write_file("py/python3", "");
  fs::path site = site_of(python);
  fs::create_directories(site / "utils");
  std::ofstream(site / "utils.py") << "\n";
  EXPECT_EQ(patch_hermes_utils_shadow(python), std::nullopt);
  EXPECT_TRUE(fs::exists(site / "utils"));
}

TEST_F(HermesUtilsShadow, UsesThePortablePythonAndDoesNothingWithoutIt) {
  // Without a path the repair looks for the portable Python under the home folder; there is none
  // yet, and that is no error.
  EXPECT_EQ(patch_hermes_utils_shadow(), std::nullopt);

  fs::path python = home.write_file(".kavio/runtime/python/bin/python3", "");
  fs::path site = site_of(python);
  home.write_file(".kavio/runtime/python/bin/Lib/site-packages/utils/__init__.py", "# shim\n");
  home.write_file(".kavio/runtime/python/bin/Lib/site-packages/utils.py", "\n");

  EXPECT_EQ(patch_hermes_utils_shadow(), std::nullopt);
  EXPECT_FALSE(fs::exists(site / "utils"));
  EXPECT_TRUE(fs::exists(site / "utils.py"));
}

TEST_F(HermesUtilsShadow, AFolderThatWillNotGoGivesTheWarning) {
  // Deleting a file needs write permission on its folder, which mode 0555 takes away, but root is
  // not held back by it and the removal would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root removes read-only folders' entries";
  fs::path python = home.write_file("py/python3", "");
  fs::path site = site_of(python);
  home.write_file("py/Lib/site-packages/utils/__init__.py", "# shim\n");
  home.write_file("py/Lib/site-packages/utils.py", "\n");
  ::chmod((site / "utils").c_str(), 0555);

  // The result is kept and the mode restored before any assertion, so a failed one cannot leave a
  // read-only folder in the temporary home.
  auto warning = patch_hermes_utils_shadow(python);

  ::chmod((site / "utils").c_str(), 0755);
  ASSERT_TRUE(warning);
  // Only the fixed beginning is compared; the text after it is left open.
  EXPECT_TRUE(warning->starts_with("删除挡路的 Hermes utils shim 包失败: ")) << *warning;
  EXPECT_TRUE(fs::exists(site / "utils"));
}

}  // namespace
}  // namespace kavio
