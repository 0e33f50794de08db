// The capability toolbox: detection from the tool folders and PATH, the
// one-click installs through stand-in installers (Homebrew, the distribution's
// package manager, which needs root, and pip, whose index is out of reach
// here), a real pip failing against an unreachable index, and the page's
// commands and events. Each test runs with a PATH of its own: a shell, the
// home's tool folder, and the machine's programs only where a test puts them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/fake_page.hpp"
#include "skills/commands.hpp"
#include "skills/toolbox.hpp"
#include "host/commands.hpp"
#include "lib/set_aside.hpp"
#include "lib/topic_log.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "testkit/processes.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using testkit::slurp;

constexpr const char* kDebian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";

class Toolbox : public testkit::HomeTest {
 protected:
  void SetUp() override {
    for (const char* brew : {"/opt/homebrew/bin/brew", "/usr/local/bin/brew", "/home/linuxbrew/.linuxbrew/bin/brew"}) {
      if (fs::exists(brew)) GTEST_SKIP() << "a Homebrew outside the test home: " << brew;
    }
    saved_path_ = env_raw("PATH");
    auto sh = find_in_path("sh", saved_path_.value_or("/usr/bin:/bin"));
    ASSERT_TRUE(sh);
    fs::create_directories(tools_);
    fs::create_symlink(*sh, tools_ / "sh");
    for (const char* name : {"sleep", "touch", "chmod", "cat", "echo", "printf", "mkdir"}) {
      if (auto p = find_in_path(name, saved_path_.value_or("/usr/bin:/bin"))) fs::create_symlink(*p, tools_ / name);
    }
    env_set("PATH", tools_.string());
    ToolboxHost host;
    host.os_release = [] { return std::string(kDebian); };
    host.may_run_system_installer = [this] { return admin_; };
    host.poll = std::chrono::milliseconds(20);
    previous_ = set_toolbox_host(std::move(host));
    (void)take_set_aside_notices();  // what earlier tests left
    // Every package manager is a recorder that installs nothing, unless a test says otherwise.
    for (const char* name : {"apt-get", "dnf", "pacman", "zypper", "sudo"}) record_only(name);
  }
  void TearDown() override {
    for (pid_t pid : started_) ::kill(pid, SIGKILL);
    // An installer left running ends by the kill above; its shell still
    // writes its exit code into the home, which must be done before the home
    // goes. Every install started has its record from its first moment, so
    // none is missed for not having begun yet.
    EXPECT_TRUE(testkit::wait_until([&] { return unfinished_records().empty(); }, std::chrono::seconds(60)))
        << "an installer still runs";
    set_toolbox_host(previous_);
    if (saved_path_) env_set("PATH", *saved_path_);
  }

  void record_only(const std::string& name) {
    home.write_program(name, fmt::format("echo \"{} $*\" >> '{}'", name, calls_.string()));
  }
  std::string calls() const { return slurp(calls_); }
  fs::path installs_dir() const { return home.root() / ".kavio" / "toolbox-installs"; }
  // Whether the installer of the record with this output file has ended:
  // its exit code is there.
  static bool ended(const fs::path& out) { return !slurp(fs::path(out).replace_extension(".exit")).empty(); }
  // The install records whose installer has not ended yet.
  std::vector<fs::path> unfinished_records() const {
    std::vector<fs::path> out;
    for (const auto& record : records()) {
      if (!ended(record)) out.push_back(record);
    }
    return out;
  }
  // A stand-in package manager that puts `command` in place, then keeps
  // working until the file `release` appears, says `last_words` and exits
  // with `code`, its number in `pid_file`. Its PATH is the test's own.
  void slow_installer(const std::string& name, const std::string& command, const fs::path& pid_file,
                      const fs::path& release, const std::string& last_words, int code) const {
    home.write_program(name, fmt::format("PATH='{}'\necho $$ > '{}'\n{}\n"
                                         "while [ ! -e '{}' ]; do sleep 0.02; done\n"
                                         "echo '{}'\nexit {}",
                                         tools_.string(), pid_file.string(), installs(command), release.string(),
                                         last_words, code));
  }
  std::string log() const { return slurp(topic_log_file_path("toolbox")); }
  // Changes the toolbox's host for a while; the host as it was, to put back.
  static ToolboxHost change_host(const std::function<void(ToolboxHost&)>& change) {
    ToolboxHost host = set_toolbox_host({});
    ToolboxHost changed = host;
    change(changed);
    set_toolbox_host(changed);
    return host;
  }
  // The notices the page has been sent.
  static std::vector<json> notices(const testkit::FakePage& page) {
    std::vector<json> out;
    for (const auto& e : page.desktop->events()) {
      if (e.name == kStoreSetAsideEvent) out.push_back(e.payload());
    }
    return out;
  }
  // The ended installs' records: their output files.
  std::vector<fs::path> records() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(installs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".out") out.push_back(it->path());
    }
    return out;
  }
  // A stand-in installer that puts the command `command` into the home's tool folder.
  std::string installs(const std::string& command) const {
    return fmt::format("printf '#!/bin/sh\\n' > '{0}/{1}'; chmod 755 '{0}/{1}'", home.bin_dir().string(), command);
  }
  void portable_python(const std::string& body) const {
    fs::path p = home.root() / ".kavio/runtime/python/bin/python3";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  ToolStatus status_of(const std::string& id) const {
    for (auto& s : list_toolbox_tools()) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  std::expected<std::string, std::string> install(const std::string& id) {
    lines_.clear();
    return install_toolbox_tool(id, [this](const std::string& line) { lines_.push_back(line); });
  }

  fs::path tools_ = home.root() / "machine-tools";
  fs::path calls_ = home.root() / "installer-calls.txt";
  bool admin_ = false;
  std::vector<std::string> lines_;
  std::vector<pid_t> started_;
  std::optional<std::string> saved_path_;
  ToolboxHost previous_;
};

TEST_F(Toolbox, TheNineRowsInTheirOrderWithTheRecordsKeys) {
  std::vector<std::string> ids;
  for (const auto& t : CAPABILITY_TOOLS()) ids.emplace_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ffmpeg", "chrome", "pwsh", "windows-terminal", "python", "libreoffice",
                                           "markitdown", "pandoc", "git"}));
  const auto items = list_toolbox_tools();
  ASSERT_EQ(items.size(), 9u);
  const ordered_json first = tool_status_to_json(items[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "desc", "category", "uses", "installed", "can_install",
                                            "manual_hint"}));
  EXPECT_EQ(first["desc"], "视频/音频瑞士军刀。AIGC 技能包的视频拼接(gen-stitch)、长语音合成拼接都靠它。");
  EXPECT_EQ(first["uses"], "视频剪辑·配音拼接·做漫剧·转码");
}

TEST_F(Toolbox, DetectionLooksForCommandEntriesInTheToolFoldersAndPath) {
  EXPECT_FALSE(status_of("pandoc").installed);
  // A directory named like the command counts; so does a PATH folder.
  fs::create_directories(home.bin_dir() / "pandoc");
  EXPECT_TRUE(status_of("pandoc").installed);
  const fs::path extra = home.root() / "elsewhere";
  fs::create_directories(extra);
  std::ofstream(extra / "soffice") << "";
  EXPECT_FALSE(status_of("libreoffice").installed);
  env_set("PATH", fmt::format("{}::{}", tools_.string(), extra.string()));
  EXPECT_TRUE(status_of("libreoffice").installed);
  // Chromium serves as Chrome; an application entry alone does not count.
  home.write_file(".local/share/applications/google-chrome.desktop", "[Desktop Entry]\nName=Google Chrome\n");
  EXPECT_FALSE(status_of("chrome").installed);
  std::ofstream(extra / "chromium") << "";
  EXPECT_TRUE(status_of("chrome").installed);
  // python3 alone marks Python present.
  std::ofstream(extra / "python3") << "";
  EXPECT_TRUE(status_of("python").installed);
}

TEST_F(Toolbox, HintsAndOneClickAvailabilityFollowWhatTheMachineOffers) {
  // Debian, not root, no Homebrew: the exact apt-get command with sudo, no one-click install.
  auto ffmpeg = status_of("ffmpeg");
  EXPECT_FALSE(ffmpeg.can_install);
  EXPECT_EQ(ffmpeg.manual_hint, "sudo apt-get install -y ffmpeg");
  EXPECT_EQ(status_of("chrome").manual_hint, "sudo apt-get install -y chromium");
  EXPECT_EQ(status_of("pwsh").manual_hint, "brew install powershell");
  auto wt = status_of("windows-terminal");
  EXPECT_FALSE(wt.can_install);
  EXPECT_EQ(wt.manual_hint, "请到官网下载 Windows Terminal");
  auto md = status_of("markitdown");
  EXPECT_FALSE(md.can_install);
  EXPECT_EQ(md.manual_hint, "python3 -m pip install \"markitdown[docx,pdf,pptx,xlsx]\"");

  // Root: the package manager runs itself.
  admin_ = true;
  EXPECT_TRUE(status_of("ffmpeg").can_install);
  EXPECT_EQ(status_of("ffmpeg").manual_hint, "apt-get install -y ffmpeg");
  EXPECT_FALSE(status_of("pwsh").can_install);  // no distribution package
  EXPECT_FALSE(status_of("windows-terminal").can_install);
  admin_ = false;

  // Homebrew in a tool folder: every row with a formula, windows-terminal never.
  record_only("brew");
  EXPECT_TRUE(status_of("pwsh").can_install);
  EXPECT_EQ(status_of("ffmpeg").manual_hint, "brew install ffmpeg");
  EXPECT_FALSE(status_of("windows-terminal").can_install);

  // The portable Python makes MarkItDown installable, and the hint names it.
  portable_python("exit 0");
  md = status_of("markitdown");
  EXPECT_TRUE(md.can_install);
  EXPECT_EQ(md.manual_hint, fmt::format("'{}' -m pip install \"markitdown[docx,pdf,pptx,xlsx]\"",
                                        (home.root() / ".kavio/runtime/python/bin/python3").string()));
}

TEST_F(Toolbox, DistributionsAndTheirPackageManagers) {
  struct Case {
    const char* os_release;
    std::optional<std::string> manager;
  };
  const std::vector<Case> cases = {
      {kDebian, "apt-get"},
      {"ID=ubuntu\nID_LIKE=debian\n", "apt-get"},
      {"ID=\"linuxmint\"\nID_LIKE=\"ubuntu debian\"\n", "apt-get"},
      {"ID=fedora\n", "dnf"},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "dnf"},
      {"ID=arch\n", "pacman"},
      {"ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n", "zypper"},
      {"ID=gentoo\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(distro_package_manager(c.os_release), c.manager) << c.os_release;
  const auto* office = find_capability_tool("libreoffice");
  ASSERT_TRUE(office);
  EXPECT_EQ(distro_install_command("pacman", distro_package_name(*office, "pacman"), false),
            "sudo pacman -S --noconfirm --needed libreoffice-fresh");
  EXPECT_EQ(distro_install_command("zypper", "pandoc", true), "zypper --non-interactive install pandoc");
  EXPECT_EQ(distro_package_name(*find_capability_tool("pwsh"), "apt-get"), "");
}

TEST_F(Toolbox, UnknownAndAlreadyPresentToolsNeedNoInstaller) {
  auto unknown = install("vim");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "未知工具: vim");

  auto git = find_in_path("git", saved_path_.value_or("/usr/bin:/bin"));
  if (!git) GTEST_SKIP() << "no git on this machine";
  fs::create_symlink(*git, tools_ / "git");
  auto present = install("git");
  ASSERT_TRUE(present) << present.error();
  EXPECT_EQ(*present, "Git 已安装。");
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(log(), "");
  EXPECT_EQ(calls(), "");
}

TEST_F(Toolbox, WithoutRootTheUserGetsTheExactCommandAndNothingRuns) {
  auto r = install("ffmpeg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "安装 FFmpeg 要用系统包管理器，需要管理员权限。请在终端运行「sudo apt-get install -y ffmpeg」，装好后回来刷新。");
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(lines_.empty());
  // No Homebrew and no package manager this system knows: the Homebrew text.
  ToolboxHost host = change_host([](ToolboxHost& h) { h.os_release = [] { return std::string("ID=gentoo\n"); }; });
  auto none = install("pandoc");
  set_toolbox_host(host);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "未找到 Homebrew。请先装 brew（https://github.com/Homebrew/brew）再重试，或按手动命令安装。");
  // windows-terminal is refused with its hint before any installer is asked.
  record_only("brew");
  auto wt = install("windows-terminal");
  ASSERT_FALSE(wt);
  EXPECT_EQ(wt.error(), "Windows Terminal 不能一键安装。请到官网下载 Windows Terminal");
  EXPECT_EQ(calls(), "");
}

TEST_F(Toolbox, AsRootTheDistributionsManagerInstallsTheToolQuietly) {
  admin_ = true;
  home.write_program("apt-get", fmt::format("echo \"apt-get $* DEBIAN_FRONTEND=$DEBIAN_FRONTEND\" >> '{}'; {}",
                                            calls_.string(), installs("ffmpeg")));
  auto r = install("ffmpeg");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "FFmpeg 已装好，AI 现在可以用它了。");
  EXPECT_EQ(calls(), "apt-get install -y ffmpeg DEBIAN_FRONTEND=noninteractive\n");
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.front(), "开始安装 FFmpeg（走系统包管理器，可能弹一次 UAC 授权）…");
  EXPECT_EQ(lines_.back(), "FFmpeg 安装完成 ✓");
  EXPECT_NE(log().find("===== 安装 FFmpeg (id=ffmpeg) ====="), std::string::npos);
}

TEST_F(Toolbox, HomebrewEndingWithoutTheCommandReportsItsExitCode) {
  home.write_program("brew", fmt::format("echo \"brew $*\" >> '{}'; exit 1", calls_.string()));
  auto failed = install("pandoc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Pandoc 安装未完成（安装器退出码 1）。多半是没点 UAC 授权，或该包需手动确认。可在终端手动跑：brew install pandoc");
  EXPECT_EQ(calls(), "brew install pandoc\n");
  EXPECT_NE(log().find("] Pandoc 安装未完成，安装器退出码 1\n"), std::string::npos) << log();

  home.write_program("brew", "kill -9 $$");
  auto killed = install("pandoc");
  ASSERT_FALSE(killed);
  EXPECT_NE(killed.error().find("（安装器退出码 -1）"), std::string::npos) << killed.error();
  EXPECT_TRUE(fs::is_empty(installs_dir())) << "an answered install keeps no record";
}

// What the installer says and how it ends decide, not whether the program
// showed up: a failing exit with the program in place is a failure.
TEST_F(Toolbox, TheInstallersOwnEndAndWordsMakeTheAnswer) {
  admin_ = true;
  struct Case {
    const char* what;
    std::string body;
    std::expected<std::string, std::string> answer;
  };
  const std::string hint = "可在终端手动跑：apt-get install -y pandoc";
  const std::vector<Case> cases = {
      {"exit 0, program there", installs("pandoc") + "; echo 'Setting up pandoc'", std::string("Pandoc 已装好，AI 现在可以用它了。")},
      {"exit 0, no program", "echo 'nothing to do'",
       std::unexpected("Pandoc 安装未完成（安装器退出码 0）：nothing to do。多半是没点 UAC 授权，或该包需手动确认。" + hint)},
      {"program there, dpkg failed",
       installs("pandoc") + "; printf 'Setting up pandoc\\nE: Sub-process /usr/bin/dpkg returned an error code (1)\\n' >&2; exit 100",
       std::unexpected("Pandoc 安装未完成（安装器退出码 100）：E: Sub-process /usr/bin/dpkg returned an error code (1) "
                       "Setting up pandoc。多半是没点 UAC 授权，或该包需手动确认。" + hint)},
      {"no such package", "echo 'Reading package lists...'; echo 'E: Unable to locate package pandoc'; exit 100",
       std::unexpected("Pandoc 安装未完成（安装器退出码 100）：E: Unable to locate package pandoc Reading package "
                       "lists...。多半是没点 UAC 授权，或该包需手动确认。" + hint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home.bin_dir() / "pandoc");
    home.write_program("apt-get", c.body);
    EXPECT_EQ(install("pandoc"), c.answer);
  }
}

// The answer waits for the installer's end, not for its program: a package
// manager may still be configuring long after the program is in place.
TEST_F(Toolbox, TheAnswerComesWhenTheInstallerHasEndedNotWhenTheProgramAppears) {
  admin_ = true;
  const fs::path pid_file = home.root() / "apt.pid", release = home.root() / "release";
  slow_installer("apt-get", "pandoc", pid_file, release, "Setting up pandoc", 0);
  std::mutex mutex;
  std::vector<std::string> lines;
  auto answer = std::async(std::launch::async, [&] {
    return install_toolbox_tool("pandoc", [&](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
  });
  auto progress_count = [&] {
    std::lock_guard lock(mutex);
    return lines.size();
  };
  ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(home.bin_dir() / "pandoc") && !slurp(pid_file).empty(); },
                                  std::chrono::seconds(60)));
  started_.push_back(std::stoi(slurp(pid_file)));  // never left running
  // Two more progress lines: the wait has looked three more times since.
  const std::size_t seen = progress_count();
  ASSERT_TRUE(testkit::wait_until([&] { return progress_count() >= seen + 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered before the end";
  EXPECT_EQ(unfinished_records().size(), 1u);
  std::ofstream(release) << "";
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  started_.clear();  // it has ended
  auto r = answer.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Pandoc 已装好，AI 现在可以用它了。");
  EXPECT_EQ(lines.back(), "Pandoc 安装完成 ✓");
  EXPECT_TRUE(fs::is_empty(installs_dir()));
}

TEST_F(Toolbox, NeitherTheCommandNorBrewsEndInTimeIsATimeOutWithProgressEveryThirdLook) {
  ToolboxHost host = change_host([](ToolboxHost& h) { h.cycles = 7; });
  const fs::path pid_file = home.root() / "brew.pid";
  home.write_program("brew", fmt::format("echo $$ > '{}'; exec sleep 30", pid_file.string()));
  auto r = install("git");
  set_toolbox_host(host);
  if (fs::exists(pid_file)) started_.push_back(std::stoi(slurp(pid_file)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Git 安装超时。可手动跑：brew install git");
  EXPECT_EQ(lines_, (std::vector<std::string>{"开始安装 Git（走系统包管理器，可能弹一次 UAC 授权）…",
                                              "正在安装 Git… 下载+安装中，请稍候", "正在安装 Git… 下载+安装中，请稍候",
                                              "正在安装 Git… 下载+安装中，请稍候"}));
}

// The application's part for the test below: installs Pandoc as root with
// the stand-in apt-get the test put into its home (which this part takes as
// its own), after noting its child guard's number. Killed while it waits for
// the install, or, with KAVIO_TOOLBOX_END=exit, gives up after a short wait
// and ends by itself.
TEST_F(Toolbox, AppPartWithAnInstallerThatOutlastsIt) {
  const auto owner_home = env_raw("KAVIO_TOOLBOX_HOME");
  const auto guard_file = env_raw("KAVIO_TOOLBOX_GUARD_FILE");
  if (!owner_home || !guard_file) GTEST_SKIP() << "started only by the test of the install's lifetime";
  env_set("HOME", *owner_home);
  env_set("KAVIO_TEST_HOME", *owner_home);
  ASSERT_FALSE(child_guard_mark().empty());
  std::ofstream(*guard_file) << child_guard_pid();
  admin_ = true;
  const int cycles = env_raw("KAVIO_TOOLBOX_END").value_or("") == "exit" ? 5 : 60000;
  ToolboxHost host = change_host([&](ToolboxHost& h) { h.cycles = cycles; });
  auto r = install("pandoc");
  set_toolbox_host(host);
  EXPECT_FALSE(r);
}

// A package manager is never cut off half-way: when the app is killed with
// kill -9, or ends by itself, while the installer works, the installer goes on
// to its end, and the next start reports how it ended.
TEST_F(Toolbox, TheInstallerOutlivesTheAppAndTheNextStartReportsItsEnd) {
  struct Case {
    std::string end;
    std::string last_words;
    int code;
    std::string report;
    std::string tone;
  };
  const std::vector<Case> cases = {
      {"kill", "Setting up pandoc", 0, "Kavio 上次退出时仍在进行的安装已结束：Pandoc 已装好，AI 现在可以用它了。", "done"},
      {"exit", "E: Sub-process /usr/bin/dpkg returned an error code (1)", 100,
       "Kavio 上次退出时仍在进行的安装已结束：Pandoc 安装未完成（安装器退出码 100）：E: Sub-process /usr/bin/dpkg "
       "returned an error code (1)。多半是没点 UAC 授权，或该包需手动确认。可在终端手动跑：sudo apt-get install -y pandoc",
       "failed"},
  };
  wire_skills();
  testkit::FakePage page;
  fs::create_directories(home.root() / "tmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    fs::remove(home.bin_dir() / "pandoc");
    const fs::path pid_file = home.root() / ("installer-" + c.end + ".pid");
    const fs::path release = home.root() / ("release-" + c.end);
    const fs::path guard_file = home.root() / ("guard-" + c.end);
    slow_installer("apt-get", "pandoc", pid_file, release, c.last_words, c.code);
    Command role(fs::read_symlink("/proc/self/exe").string(),
                 {"--gtest_filter=Toolbox.AppPartWithAnInstallerThatOutlastsIt"});
    role.set_env("KAVIO_TOOLBOX_HOME", home.root().string())
        .set_env("KAVIO_TOOLBOX_GUARD_FILE", guard_file.string())
        .set_env("KAVIO_TOOLBOX_END", c.end)
        .set_env("TMPDIR", (home.root() / "tmp").string())  // its own home goes with ours
        .stdin_mode(Stdio::Null)
        .stdout_mode(Stdio::Null)
        .stderr_mode(Stdio::Null);
    auto app = spawn(role);
    ASSERT_TRUE(app) << app.error();
    if (!testkit::wait_until([&] { return fs::exists(home.bin_dir() / "pandoc") && !slurp(pid_file).empty(); },
                             std::chrono::seconds(60))) {
      app->kill(SIGKILL);  // never left running
      app->wait();
      FAIL() << "the installer never started";
    }
    const pid_t installer = std::stoi(slurp(pid_file));
    started_.push_back(installer);  // never left running
    if (c.end == "kill") ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    const int status = app->wait();
    if (c.end == "exit") EXPECT_EQ(status, 0) << "the application's part failed";
    // The app's guard has done what it does at the app's end.
    const pid_t guard = static_cast<pid_t>(std::stol("0" + slurp(guard_file)));
    ASSERT_GT(guard, 0);
    EXPECT_TRUE(testkit::wait_until([&] { return !process_running(guard); }, std::chrono::seconds(60)));
    EXPECT_TRUE(process_running(installer)) << "the installer was ended with the app";
    EXPECT_TRUE(report_left_toolbox_installs().empty()) << "reported while it still runs";
    const auto record = records();
    ASSERT_EQ(unfinished_records(), record);
    ASSERT_EQ(record.size(), 1u);
    std::ofstream(release) << "";
    ASSERT_TRUE(testkit::wait_until([&] { return ended(record[0]); }, std::chrono::seconds(60)));
    started_.clear();  // it has ended
    // The next start: the notice waits for the page's first call.
    EXPECT_EQ(report_left_toolbox_installs(), std::vector<std::string>{c.report});
    EXPECT_EQ(records(), record) << "the record went before the user heard of it";
    ASSERT_TRUE(page.call("list_capability_tools").ok);
    const auto told = notices(page);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back()["warning"], c.report);
    EXPECT_EQ(told.back()["tone"], c.tone);
    EXPECT_TRUE(fs::is_empty(installs_dir()));
    EXPECT_TRUE(report_left_toolbox_installs().empty()) << "reported once";
  }
}

// A start that ends before any page asked for anything leaves the record, and
// the next start tells it again; once a page has it, it is told no more.
TEST_F(Toolbox, TheRecordOfAnInstallThatEndedUnseenStaysUntilAPageHasItsNotice) {
  admin_ = true;
  // apt-get fails on its own after the app's wait has already given up on it.
  ToolboxHost host = change_host([](ToolboxHost& h) { h.cycles = 0; });
  home.write_program("apt-get", fmt::format("echo \"apt-get $*\" >> '{}'\necho 'Reading package lists...'\n"
                                            "echo 'E: Unable to locate package pandoc'\nexit 100",
                                            calls_.string()));
  auto r = install("pandoc");
  set_toolbox_host(host);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Pandoc 安装超时。可手动跑：apt-get install -y pandoc");
  // This install's record is there as soon as it has answered; then its end.
  const auto record = records();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_TRUE(record[0].filename().string().ends_with(".pandoc.out")) << record[0];
  ASSERT_TRUE(testkit::wait_until([&] { return ended(record[0]); }, std::chrono::seconds(60)));
  EXPECT_EQ(calls(), "apt-get install -y pandoc\n");

  const std::string line =
      "Kavio 上次退出时仍在进行的安装已结束：Pandoc 安装未完成（安装器退出码 100）：E: Unable to locate package "
      "pandoc Reading package lists...。多半是没点 UAC 授权，或该包需手动确认。可在终端手动跑：apt-get install -y pandoc";
  EXPECT_EQ(report_left_toolbox_installs(), std::vector<std::string>{line});
  EXPECT_TRUE(report_left_toolbox_installs().empty()) << "told twice while its notice waits";
  (void)take_set_aside_notices();  // this run ends with no page to tell
  EXPECT_EQ(records(), record);

  // The next start, with a page.
  EXPECT_EQ(report_left_toolbox_installs(), std::vector<std::string>{line});
  EXPECT_EQ(records(), record);
  wire_skills();
  testkit::FakePage page;
  ASSERT_TRUE(page.call("list_capability_tools").ok);
  const auto told = notices(page);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["warning"], line);
  EXPECT_EQ(told[0]["tone"], "failed");
  EXPECT_EQ(told[0]["path"], record[0].string());
  EXPECT_TRUE(fs::is_empty(installs_dir()));
  EXPECT_TRUE(report_left_toolbox_installs().empty());
  ASSERT_TRUE(page.call("list_capability_tools").ok);
  EXPECT_EQ(notices(page).size(), 1u) << "told again";
  EXPECT_NE(log().find("] " + line + "\n"), std::string::npos) << log();
}

// An install is on disk from its first moment: its record is made before the
// installer's shell has run, and that shell fills it only where it is.
TEST_F(Toolbox, AnInstallsRecordIsThereBeforeItsInstallerRuns) {
  admin_ = true;
  ToolboxHost host = change_host([](ToolboxHost& h) { h.cycles = 0; });
  home.write_program("apt-get", fmt::format("echo \"apt-get $*\" >> '{}'\necho 'Reading package lists...'\nexit 100",
                                            calls_.string()));
  // The shell around the installer starts only once the test lets it.
  const fs::path release = home.root() / "release";
  home.write_program("sh", fmt::format("while [ ! -e '{}' ]; do '{}' 0.02; done\nexec '{}' \"$@\"", release.string(),
                                       (tools_ / "sleep").string(), fs::read_symlink(tools_ / "sh").string()));
  struct LetGo {  // a held shell never outlives the test, whatever fails below
    fs::path release;
    ~LetGo() { std::ofstream(release) << ""; }
  } let_go{release};

  auto r = install("pandoc");
  ASSERT_FALSE(r);
  const auto record = unfinished_records();
  ASSERT_EQ(record.size(), 1u) << "nothing on disk says an install was started";
  std::ofstream(release) << "";
  ASSERT_TRUE(testkit::wait_until([&] { return ended(record[0]); }, std::chrono::seconds(60)));
  EXPECT_EQ(slurp(record[0]), "Reading package lists...\n");
  EXPECT_EQ(slurp(fs::path(record[0]).replace_extension(".exit")), "100\n");
  EXPECT_EQ(calls(), "apt-get install -y pandoc\n");

  // A link put in the record's place before the shell runs is not written
  // through, and the installer does not run without its record.
  fs::remove(release);
  const fs::path elsewhere = home.write_file("elsewhere.txt", "the user's own\n");
  auto again = install("pandoc");
  set_toolbox_host(host);
  ASSERT_FALSE(again);
  const auto linked = unfinished_records();
  ASSERT_EQ(linked.size(), 1u);
  fs::remove(linked[0]);
  fs::create_symlink(elsewhere, linked[0]);
  std::ofstream(release) << "";
  ASSERT_TRUE(testkit::wait_until([&] { return ended(linked[0]); }, std::chrono::seconds(60)));
  EXPECT_EQ(slurp(elsewhere), "the user's own\n");
  EXPECT_EQ(calls(), "apt-get install -y pandoc\n");
  // The next start tells that the installer did not run, not that it failed,
  // and quotes nothing of what the link points at.
  EXPECT_EQ(slurp(fs::path(linked[0]).replace_extension(".exit")), "125\n");
  const auto told = report_left_toolbox_installs();
  const std::string line =
      "Kavio 上次退出时仍在进行的安装已结束：Pandoc 没有安装：这次安装的记录文件被换成了别的东西，为安全起见安装器没有运行。"
      "请重试，或在终端手动跑：apt-get install -y pandoc";
  EXPECT_NE(std::find(told.begin(), told.end(), line), told.end()) << testing::PrintToString(told);
  EXPECT_EQ(slurp(elsewhere), "the user's own\n");
}

TEST_F(Toolbox, MarkItDownWithoutThePortablePythonFailsWithTheText) {
  auto r = install("markitdown");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "找不到 Python —— 先在厨具工具箱里装 Python，或跑一次任意 pip 系工具的安装（会自动装便携版）");
}

TEST_F(Toolbox, MarkItDownFailureQuotesPipsLastLinesLastFirst) {
  struct Case {
    const char* what;
    std::string pip_stderr;  // printf format
    bool importable;
    std::expected<std::string, std::string> expected;
  };
  const std::string hint = fmt::format("'{}' -m pip install \"markitdown[docx,pdf,pptx,xlsx]\"",
                                       (home.root() / ".kavio/runtime/python/bin/python3").string());
  const std::vector<Case> cases = {
      {"four lines", "a\\nb\\nc\\nd\\n", false,
       std::unexpected(fmt::format("MarkItDown（读文档内核） 没装上（pip 退出码 1）：d c b。手动命令：{}", hint))},
      {"two lines", "ERROR: no index\\n  retrying\\n\\n", false,
       std::unexpected(fmt::format("MarkItDown（读文档内核） 没装上（pip 退出码 1）：retrying ERROR: no index。手动命令：{}", hint))},
      {"nothing", "", false, std::unexpected(fmt::format("MarkItDown（读文档内核） 没装上（pip 退出码 1）：。手动命令：{}", hint))},
      {"already importable", "ERROR: offline\\n", true, std::string("MarkItDown（读文档内核） 已装好，读文档能力就绪。")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    portable_python(fmt::format(
        "echo \"python3 $*\" >> '{}'\n"
        "if [ \"$1\" = -c ]; then exit {}; fi\n"
        "printf '{}' >&2; exit 1",
        calls_.string(), c.importable ? 0 : 1, c.pip_stderr));
    fs::remove(calls_);
    auto r = install("markitdown");
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(calls(), "python3 -m pip install --disable-pip-version-check markitdown[docx,pdf,pptx,xlsx]\n"
                       "python3 -c import markitdown\n");
    EXPECT_EQ(lines_.front(), "开始安装 MarkItDown（读文档内核）（python -m pip，走国内源）…");
  }
}

TEST_F(Toolbox, ARealPipAgainstAnUnreachableIndexIsReportedWithItsOwnWords) {
  const std::string inherited = saved_path_.value_or("/usr/bin:/bin");
  auto python = find_in_path("python3", inherited);
  if (!python) GTEST_SKIP() << "no python3 on this machine";
  // The portable Python's place holds a real one: a virtual environment with pip.
  Command venv(*python, {"-m", "venv", (home.root() / ".kavio/runtime/python").string()});
  venv.set_env("PATH", inherited);
  auto made = run_captured(venv, std::chrono::seconds(120));
  if (!made || made->exit_code != 0 || !fs::exists(home.root() / ".kavio/runtime/python/bin/python3")) {
    GTEST_SKIP() << "no venv with pip here";
  }
  // pip reads its index from the environment it inherits unchanged.
  env_set("PIP_INDEX_URL", "http://127.0.0.1:9/simple/");
  env_set("PIP_RETRIES", "0");
  env_set("PIP_TIMEOUT", "2");
  // The fixture's own PATH: a MarkItDown the machine has would answer instead.
  auto r = install("markitdown");
  for (const char* v : {"PIP_INDEX_URL", "PIP_RETRIES", "PIP_TIMEOUT"}) env_unset(v);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("MarkItDown（读文档内核） 没装上（pip 退出码 1）：")) << r.error();
  EXPECT_NE(r.error().find("markitdown"), std::string::npos) << r.error();
  EXPECT_TRUE(r.error().ends_with(fmt::format("。手动命令：'{}' -m pip install \"markitdown[docx,pdf,pptx,xlsx]\"",
                                              (home.root() / ".kavio/runtime/python/bin/python3").string())))
      << r.error();
}

TEST_F(Toolbox, PageCommandsListInstallAndBroadcastProgress) {
  wire_skills();
  testkit::FakePage page;
  auto listed = page.call("list_capability_tools");
  ASSERT_TRUE(listed.ok) << listed.value_text;
  ASSERT_EQ(listed.value().size(), 9u);
  EXPECT_EQ(listed.value()[3]["id"], "windows-terminal");
  EXPECT_EQ(listed.value()[3]["can_install"], false);
  EXPECT_EQ(listed.value()[3]["manual_hint"], "请到官网下载 Windows Terminal");

  auto inspected = run_action("runtime.toolbox.inspect", json::object());
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ((*inspected)["count"], 9);
  EXPECT_EQ((*inspected)["items"], listed.value());

  auto unknown = page.call("install_capability_tool", {{"id", "vim"}});
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value(), "未知工具: vim");

  admin_ = true;
  home.write_program("apt-get", installs("pandoc"));
  auto done = page.call("install_capability_tool", {{"id", "pandoc"}});
  ASSERT_TRUE(done.ok) << done.value_text;
  EXPECT_TRUE(done.value().get<std::string>().starts_with("Pandoc 已装好")) << done.value_text;
  std::vector<std::string> progress;
  for (const auto& e : page.desktop->events()) {
    if (e.name == "kavio:toolbox_progress") progress.push_back(e.payload().get<std::string>());
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "开始安装 Pandoc（走系统包管理器，可能弹一次 UAC 授权）…");
  EXPECT_EQ(progress.back(), "Pandoc 安装完成 ✓");
  EXPECT_NE(log().find("] Pandoc 安装完成 ✓\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace kavio
