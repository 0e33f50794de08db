// Whether a folder's project settings name a program for a read-only
// command's tool to start, with real git repositories in the test home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "safety/command_safety.hpp"
#include "safety/project_config.hpp"
#include "safety/sandbox_needs.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProjectSettings : public testkit::HomeTest {
 protected:
  // The check starts git only inside the kernel sandbox; without one every
  // repository is answered yes (see WithoutTheSandboxGitIsNotStarted).
  void SetUp() override {
    if (!sandbox_usable(sandbox_support())) GTEST_SKIP() << "this kernel cannot sandbox";
  }
  fs::path repo(const std::string& name) {
    const fs::path dir = home.root() / name;
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
    return dir;
  }
  void git(const fs::path& dir, std::vector<std::string> args) {
    auto r = run_captured(Command("git", std::move(args)).cwd(dir), 30s);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  }
  void commit(const fs::path& dir) {
    git(dir, {"add", "-A"});
    git(dir, {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "x"});
  }
};

TEST_F(ProjectSettings, ARepositoryThatNamesAProgramForGitToStart) {
  struct Case {
    std::vector<std::string> setting;  // git config arguments; empty: none
    bool runs;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"core.fsmonitor", "./watch.sh"}, true},
      {{"core.fsmonitor", "true"}, false},  // git's own daemon
      {{"core.pager", "less -R"}, true},
      {{"diff.external", "./d.sh"}, true},
      {{"diff.pic.textconv", "exiftool"}, true},
      {{"filter.crypt.clean", "./enc.sh"}, true},
      {{"filter.crypt.process", "./enc.sh"}, true},
      {{"gpg.program", "./g.sh"}, true},
      // git status runs hooks too (post-index-change).
      {{"core.hooksPath", ".husky"}, true},
      // An alias in the repository's own settings: "git STATUS" would run it.
      {{"alias.st", "status"}, true},
      {{"user.name", "someone"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dir = repo(fmt::format("r{}", n++));
    if (!c.setting.empty()) {
      std::vector<std::string> args = {"config"};
      args.insert(args.end(), c.setting.begin(), c.setting.end());
      git(dir, args);
    }
    EXPECT_EQ(project_runs_programs(ProjectTool::Git, dir), c.runs) << (c.setting.empty() ? "(none)" : c.setting[0]);
    // The same from a folder inside the repository.
    fs::create_directories(dir / "sub");
    EXPECT_EQ(project_runs_programs(ProjectTool::Git, dir / "sub"), c.runs);
  }
}

// Settings by which a reading git reaches another repository (and so a
// program), or brings in files the check cannot hold to.
TEST_F(ProjectSettings, ARepositoryThatReachesElsewhereOrBringsInFiles) {
  const std::string marker = (home.root() / "marker").string();
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    bool runs;
  };
  const std::vector<Case> cases = {
      {{{"remote.origin.url", "https://example.com/x.git"}}, false},
      {{{"url.https://mirror.example.com/.insteadOf", "https://example.com/"}}, false},
      {{{"remote.origin.url", "../up"}, {"remote.origin.uploadpack", "touch " + marker}}, true},
      {{{"remote.origin.url", "../up"}, {"remote.origin.receivepack", "touch " + marker}}, true},
      {{{"remote.origin.url", "../up"}, {"remote.origin.promisor", "true"}}, true},
      {{{"remote.origin.partialclonefilter", "blob:none"}}, true},
      {{{"extensions.partialClone", "origin"}}, true},
      {{{"remote.origin.url", "ext::sh -c touch% " + marker}}, true},
      {{{"remote.origin.url", "fd::3"}}, true},
      {{{"remote.origin.url", "https://example.com/x.git"}, {"remote.origin.pushurl", "ext::sh"}}, true},
      {{{"remote.origin.url", "https://example.com/x.git"}, {"remote.origin.vcs", "x"}}, true},
      {{{"url.ext::sh -c touch% x .insteadOf", "https://example.com/"}}, true},
      {{{"protocol.allow", "always"}}, true},
      {{{"protocol.ext.allow", "always"}}, true},
      {{{"core.sshCommand", "touch " + marker}}, true},
      {{{"uploadpack.packObjectsHook", "touch " + marker}}, true},
      {{{"include.path", "harmless.cfg"}}, true},
      {{{"includeIf.gitdir:/nowhere/.path", "harmless.cfg"}}, true},
      {{{"core.attributesFile", "attrs"}}, true},
  };
  const fs::path dir = repo("reach");
  home.write_file("reach/.git/harmless.cfg", "[user]\n\tname = x\n");
  const std::string fresh = testkit::slurp(dir / ".git" / "config");
  for (const Case& c : cases) {
    home.write_file("reach/.git/config", fresh);
    for (const auto& [key, value] : c.settings) git(dir, {"config", key, value});
    EXPECT_EQ(project_runs_programs(ProjectTool::Git, dir), c.runs) << c.settings.back().first;
    EXPECT_FALSE(fs::exists(marker)) << c.settings.back().first;
  }
}

// Attributes that hand files to a driver other than git's own, anywhere git
// reads attributes from.
TEST_F(ProjectSettings, AttributesThatNameADriver) {
  struct Case {
    const char* file;  // relative to the repository
    const char* text;
    bool runs;
  };
  const Case cases[] = {
      {".gitattributes", "*.c diff=cpp\n*.sh text eol=lf\n*.png binary -diff\n", false},
      {".gitattributes", "# *.x filter=crypt\n\"a b.txt\" diff=python merge=union\n", false},
      {".gitattributes", "*.bin filter=crypt\n", true},
      {".gitattributes", "*.jpg diff=exif\n", true},
      {".gitattributes", "*.lock merge=ours\n", true},
      {".gitattributes", "[attr]secret filter=crypt\n*.key secret\n", true},
      {".gitattributes", "\t\"*.x\"\tdiff=pic\n", true},
      {"src/deep/.gitattributes", "* filter=crypt\n", true},  // untracked, beside tracked files
      {".git/info/attributes", "* diff=pic\n", true},
  };
  const fs::path dir = repo("attr");
  home.write_file("attr/src/deep/a.c", "int x;\n");
  commit(dir);
  for (const Case& c : cases) {
    home.write_file(fs::path("attr") / c.file, c.text);
    EXPECT_EQ(project_runs_programs(ProjectTool::Git, dir), c.runs) << c.file << ": " << c.text;
    // The same from a folder below the top, which sees the whole repository.
    EXPECT_EQ(project_runs_programs(ProjectTool::Git, dir / "src" / "deep"), c.runs) << c.text;
    fs::remove(dir / c.file);
  }
  // One only the index holds: git reads it from there.
  const fs::path tracked = repo("tracked");
  home.write_file("tracked/.gitattributes", "*.c diff=cpp\n");
  commit(tracked);
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, tracked));
  fs::remove(tracked / ".gitattributes");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, tracked));
}

// A promisor remote fetches an object the repository lacks on demand, running
// its upload-pack through the shell: a sparse index naming a tree that is
// missing makes even "git ls-files" do it. The check's own git must never run
// that program outside the sandbox.
TEST_F(ProjectSettings, TheChecksOwnGitFetchesNothingAndRunsNothingOutside) {
  const fs::path out = home.root() / "out";
  fs::create_directories(out);
  const fs::path marker = out / "marker";
  const fs::path dir = repo("lazy");
  home.write_file("lazy/a/x.txt", "1\n");
  home.write_file("lazy/b/y.txt", "2\n");
  commit(dir);
  git(dir, {"sparse-checkout", "init", "--cone", "--sparse-index"});
  git(dir, {"sparse-checkout", "set", "a"});
  auto tree = run_captured(Command("git", {"rev-parse", "HEAD:b"}).cwd(dir), 30s);
  ASSERT_TRUE(tree && tree->exit_code == 0);
  const std::string oid = tree->out.substr(0, 40);
  fs::remove(dir / ".git" / "objects" / oid.substr(0, 2) / oid.substr(2));
  const std::string payload = "touch '" + marker.string() + "'; false";
  auto plain_ls_files = [&] {
    (void)run_captured(Command("git", {"ls-files", "--stage"}).cwd(dir), 30s);
    const bool fired = fs::exists(marker);
    fs::remove(marker);
    return fired;
  };

  // Set up where the check counts it: the repository's own settings.
  git(dir, {"config", "remote.origin.url", dir.string()});
  git(dir, {"config", "remote.origin.promisor", "true"});
  git(dir, {"config", "extensions.partialClone", "origin"});
  git(dir, {"config", "remote.origin.uploadpack", payload});
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, dir));
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_TRUE(plain_ls_files()) << "the repository does not fetch lazily: the test proves nothing";

  // Set up where the check does not count it, the user's own settings: the
  // check's git reads the index and tries the fetch, inside the sandbox and
  // with every transport refused.
  for (const char* key : {"remote.origin.url", "remote.origin.promisor", "extensions.partialClone",
                          "remote.origin.uploadpack"}) {
    git(dir, {"config", "--unset", key});
  }
  home.write_file(".gitconfig", "[remote \"origin\"]\n\turl = " + dir.string() +
                                    "\n\tpromisor = true\n\tuploadpack = " + payload + "\n");
  ASSERT_TRUE(plain_ls_files()) << "the user's settings do not fetch lazily: the test proves nothing";
  // An index git cannot read in full is not vouched for.
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, dir));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProjectSettings, IncludedFilesSubmodulesAndTheUsersOwnSettings) {
  // A setting in a file the repository's configuration includes counts.
  const fs::path included = repo("included");
  home.write_file("included/.git/extra.cfg", "[core]\n\tpager = ./p.sh\n");
  git(included, {"config", "include.path", "extra.cfg"});
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, included));

  // Submodules have configurations of their own.
  const fs::path with_modules = repo("modules");
  fs::create_directories(with_modules / ".git" / "modules" / "lib");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, with_modules));

  // In the user's own settings a pager, an editor or an alias does not run
  // for a reading command without a terminal.
  const fs::path plain = repo("plain");
  home.write_file(".gitconfig", "[core]\n\tpager = less\n\teditor = vi\n[alias]\n\tst = status\n");
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, plain));

  // Outside any repository git reads no repository settings.
  fs::create_directories(home.root() / "loose");
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, home.root() / "loose"));

  // A repository git cannot read is not vouched for.
  const fs::path broken = repo("broken");
  home.write_file("broken/.git/config", "[core\n\tbare = \n");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, broken));
}

TEST_F(ProjectSettings, ProgramsGitStartsWhateverFileNamesThem) {
  const fs::path plain = repo("plain");
  // An fsmonitor in the user's or the XDG settings runs for git status.
  home.write_file(".gitconfig", "[core]\n\tfsmonitor = ./watch.sh\n");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, plain));
  fs::remove(home.root() / ".gitconfig");
  home.write_file(".config/git/config", "[core]\n\tfsmonitor = ./watch.sh\n");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, plain));
  fs::remove(home.root() / ".config/git/config");
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, plain));

  // Hooks: an executable one runs; git's samples and plain files do not.
  const fs::path hooked = repo("hooked");
  home.write_file("hooked/.git/hooks/post-index-change.sample", "#!/bin/sh\n");
  fs::permissions(hooked / ".git/hooks/post-index-change.sample", fs::perms::owner_all);
  home.write_file("hooked/.git/hooks/post-index-change", "#!/bin/sh\n");
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, hooked));
  fs::permissions(hooked / ".git/hooks/post-index-change", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, hooked));

  // A ".git" file pointing elsewhere is followed: its settings count.
  fs::create_directories(home.root() / "linked");
  git(home.root(), {"init", "-q", "--separate-git-dir=" + (home.root() / "elsewhere.git").string(), "linked"});
  ASSERT_TRUE(fs::is_regular_file(home.root() / "linked" / ".git"));
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, home.root() / "linked"));
  git(home.root() / "linked", {"config", "core.fsmonitor", "./watch.sh"});
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, home.root() / "linked"));
}

TEST_F(ProjectSettings, SubmodulesAbsorbedOrNot) {
  // A repository recorded in the index with its own .git folder, no
  // .gitmodules: git status looks into it with its own settings.
  const fs::path outer = repo("outer");
  const fs::path inner = outer / "inner";
  fs::create_directories(inner);
  git(inner, {"init", "-q"});
  git(inner, {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m", "x"});
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, outer));  // only an untracked folder so far
  git(outer, {"add", "inner"});
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, outer));

  // A .gitmodules file alone counts too.
  const fs::path declared = repo("declared");
  home.write_file("declared/.gitmodules", "[submodule \"x\"]\n\tpath = x\n\turl = ./x\n");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, declared));
}

TEST_F(ProjectSettings, CargoAndYarnProjectFiles) {
  const fs::path project = home.root() / "work" / "crate" / "src";
  fs::create_directories(project);
  EXPECT_FALSE(project_runs_programs(ProjectTool::Cargo, project));
  EXPECT_FALSE(project_runs_programs(ProjectTool::Yarn, project));
  // The home folder's own files are the user's settings, not the project's.
  home.write_file(".cargo/config.toml", "[build]\nrustc-wrapper = \"sccache\"\n");
  home.write_file(".yarnrc", "registry \"https://example.com\"\n");
  EXPECT_FALSE(project_runs_programs(ProjectTool::Cargo, project));
  EXPECT_FALSE(project_runs_programs(ProjectTool::Yarn, project));

  home.write_file("work/crate/rust-toolchain.toml", "[toolchain]\npath = \"./tc\"\n");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Cargo, project));
  home.write_file("work/.yarnrc.yml", "yarnPath: ./y.cjs\n");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Yarn, project));
  EXPECT_FALSE(project_runs_programs(ProjectTool::None, project));
}

// npm and pnpm: a setting of the project's .npmrc (pnpm also reads
// pnpm-workspace.yaml) that names a program or a shell, and a pnpmfile; each
// found by its file and setting, in the folder or above it, never in the
// home folder's own files.
TEST_F(ProjectSettings, NpmAndPnpmSettingsThatNamePrograms) {
  struct Case {
    std::string file;  // under work/
    std::string text;
    ProjectTool tool;
    std::string shown_file;  // empty: nothing found
    std::string setting;
  };
  const std::vector<Case> cases = {
      {".npmrc", "registry=https://registry.example/\nsave-exact=true\n", ProjectTool::Npm, "", ""},
      {".npmrc", "git=./g.sh\n", ProjectTool::Npm, ".npmrc", "git=./g.sh"},
      {".npmrc", "; a comment\nscript-shell = \"/bin/zsh\"\n", ProjectTool::Npm, ".npmrc", "script-shell=/bin/zsh"},
      {".npmrc", "node-options=--require ./hook.js\n", ProjectTool::Npm, ".npmrc", "node-options=--require ./hook.js"},
      {".npmrc", "script_shell=./s.sh\n", ProjectTool::Npm, ".npmrc", "script_shell=./s.sh"},
      {".npmrc", "merge-tool-command=./m.sh\n", ProjectTool::Npm, ".npmrc", "merge-tool-command=./m.sh"},
      {".npmrc", "shell-emulator=true\n", ProjectTool::Pnpm, "", ""},
      {".npmrc", "npm-path=./npm.js\n", ProjectTool::Pnpm, ".npmrc", "npm-path=./npm.js"},
      {"pnpm-workspace.yaml", "packages:\n  - app\nscriptShell: ./s.sh # here\n", ProjectTool::Pnpm,
       "pnpm-workspace.yaml", "scriptShell=./s.sh"},
      {"pnpm-workspace.yaml", "configDependencies:\n  x: 1.0.0\n", ProjectTool::Pnpm, "pnpm-workspace.yaml",
       "configDependencies="},
      {"pnpm-workspace.yaml", "scriptShell: ./s.sh\n", ProjectTool::Npm, "", ""},  // npm does not read it
      {".pnpmfile.cjs", "module.exports = {}\n", ProjectTool::Pnpm, ".pnpmfile.cjs", ""},
      // A carriage return alone breaks a YAML line.
      {"pnpm-workspace.yaml", "packages: []\rscriptShell: ./s.sh\n", ProjectTool::Pnpm, "pnpm-workspace.yaml",
       "scriptShell=./s.sh"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = fmt::format("pm{}", n++);
    const fs::path folder = home.root() / name;
    fs::create_directories(folder / "app");
    home.write_file(name + "/" + c.file, c.text);
    const auto found = project_programs(c.tool, folder);
    EXPECT_EQ(project_runs_programs(c.tool, folder), !c.shown_file.empty()) << c.file << ": " << c.text;
    if (c.shown_file.empty()) {
      EXPECT_TRUE(found.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].tool, c.tool);
    EXPECT_EQ(found[0].file, c.shown_file) << c.text;
    EXPECT_EQ(found[0].setting, c.setting) << c.text;
    // From a folder below, the file is named where it is.
    const auto below = project_programs(c.tool, folder / "app");
    ASSERT_EQ(below.size(), 1u) << c.text;
    EXPECT_EQ(below[0].file, (folder / c.shown_file).string());
  }
  const fs::path one = home.root() / "pm1";
  EXPECT_EQ(project_programs(ProjectTool::Npm, one)[0].warning,
            "注意：这个项目的 .npmrc 设置了 npm 要运行的程序（git=./g.sh），在沙箱外运行会执行它。");
  EXPECT_EQ(project_programs(ProjectTool::Pnpm, home.root() / "pm11")[0].warning,
            "注意：这个项目的 .pnpmfile.cjs 是 pnpm 会运行的程序，在沙箱外运行会执行它。");
  // The home folder's .npmrc is the user's own.
  home.write_file(".npmrc", "git=./g.sh\n");
  EXPECT_TRUE(project_programs(ProjectTool::Npm, home.root() / "pm0").empty());
}

// The work folder itself a bare repository is a repository for git: checked
// as one (with no work tree), each finding named by its file.
TEST_F(ProjectSettings, ABareRepositoryAtTheFoldersRoot) {
  const fs::path bare = home.root() / "bare";
  fs::create_directories(bare);
  git(bare, {"init", "-q", "--bare"});
  EXPECT_TRUE(project_programs(ProjectTool::Git, bare).empty());
  git(bare, {"config", "core.fsmonitor", "./watch.sh"});
  auto found = project_programs(ProjectTool::Git, bare);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "config");
  EXPECT_EQ(found[0].setting, "core.fsmonitor=./watch.sh");
  EXPECT_EQ(found[0].warning,
            "注意：这个项目的 config 设置了 git 要运行的程序（core.fsmonitor=./watch.sh），在沙箱外运行会执行它。");
  EXPECT_EQ(found[0].parts, (WarningParts{"project_setting", {{"tool", "git"},
                                                              {"file", "config"},
                                                              {"setting", "core.fsmonitor=./watch.sh"}}}));
  git(bare, {"config", "--unset", "core.fsmonitor"});
  git(bare, {"config", "alias.st", "status"});
  found = project_programs(ProjectTool::Git, bare);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].warning,
            "注意：Kavio 没能确认 git 在这个项目里会不会运行别的程序（config：设置了别名 alias.st=status），在沙箱外运行可能会"
            "执行项目设置的程序。");
  // The same as a kind and its values: the fixed phrase and the setting apart.
  EXPECT_EQ(found[0].parts, (WarningParts{"project_unconfirmed", {{"tool", "git"},
                                                                  {"file", "config"},
                                                                  {"detail", "设置了别名"},
                                                                  {"setting", "alias.st=status"}}}));

  // Made by hand, file by file, as a chat's writes would make it.
  const fs::path by_hand = home.root() / "by-hand";
  fs::create_directories(by_hand / "objects");
  fs::create_directories(by_hand / "refs" / "heads");
  home.write_file("by-hand/config", "[core]\n\tbare = true\n\tpager = ./p.sh\n");
  EXPECT_TRUE(project_programs(ProjectTool::Git, by_hand).empty()) << "no HEAD yet: git sees no repository";
  home.write_file("by-hand/HEAD", "ref: refs/heads/main\n");
  found = project_programs(ProjectTool::Git, by_hand);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].setting, "core.pager=./p.sh");

  // In a repository with a work tree, the settings file is named as git reads it.
  const fs::path plain = repo("named");
  git(plain, {"config", "diff.external", "./d.sh"});
  found = project_programs(ProjectTool::Git, plain);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, ".git/config");
  EXPECT_EQ(found[0].setting, "diff.external=./d.sh");
}

// The card judges the folders the tool reads: the work folder's real path
// and the real folders above it. With the work folder a symbolic link into a
// repository, a settings file in the repository above the real folder is
// named (by its real path), one beside the link is not: cargo, rustup, yarn,
// pnpm and npm all start from the kernel's current folder. Each layout is
// also judged from the real path, and a look-alike that sets nothing names
// nothing from either.
TEST_F(ProjectSettings, TheCardJudgesTheFoldersTheToolReadsThroughALink) {
  struct Case {
    const char* line;
    const char* file;  // in the repository, above the work folder
    const char* text;
    bool named;
  };
  const Case cases[] = {
      {"cargo tree", ".cargo/config.toml", "[build]\nrustc-wrapper = \"./w.sh\"\n", true},
      {"cargo tree", ".cargo/config", "[build]\nrustc-wrapper = \"./w.sh\"\n", true},
      {"cargo --version", "rust-toolchain.toml", "[toolchain]\npath = \"./tc\"\n", true},
      {"cargo --version", "rust-toolchain", "nightly\n", true},
      {"yarn --version", ".yarnrc.yml", "yarnPath: ./y.cjs\n", true},
      {"yarn --version", ".yarnrc", "yarn-path \"./y.cjs\"\n", true},
      {"pnpm ls", "pnpm-workspace.yaml", "packages: [proj]\npnpmfile: ./h.cjs\n", true},
      {"pnpm ls", ".pnpmfile.cjs", "module.exports = {}\n", true},
      {"npm ls", ".npmrc", "git=./g.sh\n", true},
      // Look-alikes: no tool reads these names, or they set nothing.
      {"cargo tree", ".cargo/config.toml.orig", "[build]\nrustc-wrapper = \"./w.sh\"\n", false},
      {"cargo tree", "cargo/config.toml", "[build]\nrustc-wrapper = \"./w.sh\"\n", false},
      {"cargo --version", "rust-toolchain.txt", "nightly\n", false},
      {"yarn --version", ".yarnrc.yml.bak", "yarnPath: ./y.cjs\n", false},
      {"pnpm ls", "pnpm-workspace.yaml", "packages: [proj]\n", false},
      {"pnpm ls", "pnpm-workspace.yml", "pnpmfile: ./h.cjs\n", false},  // pnpm refuses to start beside it
      {"pnpm ls", ".pnpmfile.cjs.bak", "module.exports = {}\n", false},
      {"npm ls", ".npmrc", "save-exact=true\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string at = fmt::format("link{}", n++);
    fs::create_directories(home.root() / at / "repo" / "proj");
    fs::create_directories(home.root() / at / "links");
    const fs::path real = fs::canonical(home.root() / at / "repo" / "proj");
    const fs::path link = home.root() / at / "links" / "ws";
    fs::create_directory_symlink(real, link);
    auto warnings = [&](const fs::path& folder) { return judge_outside_run(c.line, folder).warnings; };
    const std::string what = fmt::format("{} with {}", c.line, c.file);

    // In the real parent: named from the link as from the real path.
    home.write_file(fs::path(at) / "repo" / c.file, c.text);
    for (const fs::path& folder : {link, real}) {
      const auto found = warnings(folder);
      if (!c.named) {
        EXPECT_TRUE(found.empty()) << what << " from " << folder;
        continue;
      }
      ASSERT_EQ(found.size(), 1u) << what << " from " << folder;
      EXPECT_NE(found[0].find((real.parent_path() / c.file).string()), std::string::npos) << found[0];
    }
    // Beside the link: read by no tool, from either path.
    fs::rename(real.parent_path() / c.file, link.parent_path() / fs::path(c.file).filename());
    if (fs::path(c.file).has_parent_path()) {
      fs::create_directories(link.parent_path() / fs::path(c.file).parent_path());
      fs::rename(link.parent_path() / fs::path(c.file).filename(), link.parent_path() / c.file);
    }
    EXPECT_TRUE(warnings(link).empty()) << what << " beside the link";
    EXPECT_TRUE(warnings(real).empty()) << what << " beside the link";
  }

  // git finds the repository itself; its settings file is named where it is.
  const fs::path top = repo("gitlink");
  fs::create_directories(top / "sub");
  fs::create_directory_symlink(top / "sub", home.root() / "gitws");
  git(top, {"config", "core.fsmonitor", "./watch.sh"});
  for (const fs::path& folder : {home.root() / "gitws", top / "sub"}) {
    const auto found = project_programs(ProjectTool::Git, folder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, (fs::canonical(top) / ".git" / "config").string()) << folder;
  }
  EXPECT_EQ(project_programs(ProjectTool::Git, top)[0].file, ".git/config");
}

// pnpm-workspace.yaml read as pnpm reads it: every spelling of a key that
// pnpm obeys names the setting, each beside a look-alike that sets nothing;
// what the reading cannot follow exactly names the file.
TEST_F(ProjectSettings, PnpmWorkspaceSpellings) {
  enum Expect { Nothing, Named, Unconfirmed };
  struct Case {
    const char* text;
    Expect expect;
    const char* setting;  // Named: as shown
  };
  const Case cases[] = {
      {"packages: [.]\npnpmfile: ./tools/hooks.cjs\n", Named, "pnpmfile=./tools/hooks.cjs"},
      {"packages: [.]\n# pnpmfile: ./tools/hooks.cjs\n", Nothing, ""},
      {"{pnpmfile: ./tools/hooks.cjs, packages: [.]}\n", Named, "pnpmfile=./tools/hooks.cjs"},
      {"{catalog: {pnpmfile: ./tools/hooks.cjs}, packages: [.]}\n", Nothing, ""},
      {"\"pnpm\\x66ile\": ./tools/hooks.cjs\n", Named, "pnpmfile=./tools/hooks.cjs"},
      {"\"pnpm\\x66iles\": ./tools/hooks.cjs\n", Nothing, ""},
      {"? pnpmfile\n: ./tools/hooks.cjs\n", Named, "pnpmfile=./tools/hooks.cjs"},
      {"? pnpmfiles\n: ./tools/hooks.cjs\n", Nothing, ""},
      {"x: &k pnpmfile\n*k : ./tools/hooks.cjs\n", Named, "pnpmfile=./tools/hooks.cjs"},
      {"x: &k pnpmfile\ny: *k\n", Nothing, ""},
      {"base: &b {pnpmfile: ./tools/hooks.cjs}\n<<: *b\n", Named, "pnpmfile=./tools/hooks.cjs"},
      {"<<: [{packages: [.]}, {scriptShell: ./s.sh}]\n", Named, "scriptShell=./s.sh"},
      {"base: &b {packages: [.]}\n<<: *b\n", Nothing, ""},
      {"!!str pnpmfile: ./tools/hooks.cjs\n", Named, "pnpmfile=./tools/hooks.cjs"},
      {"pnpmfile: [./tools/hooks.cjs]\n", Named, "pnpmfile=[./tools/hooks.cjs]"},
      {"packages: [pnpmfile]\n", Nothing, ""},
      {"scriptShell: |\n  ./s.sh\n", Named, "scriptShell=./s.sh"},
      {"pnpmfile: ~\nshellEmulator: true\n", Nothing, ""},
      // pnpm 10 reads a list key as the text of its items.
      {"? [pnpmfile]\n: ./tools/hooks.cjs\n", Unconfirmed, ""},
      // pnpm refuses these; not read here either, so named.
      {"packages: [.]\n---\npnpmfile: ./tools/hooks.cjs\n", Unconfirmed, ""},
      {"pnpmfile: *nowhere\n", Unconfirmed, ""},
      {"&a\n<<: *a\n", Unconfirmed, ""},  // a merge of itself
      {"pnpmfile: [\n", Unconfirmed, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = fmt::format("ws{}", n++);
    home.write_file(name + "/pnpm-workspace.yaml", c.text);
    const auto found = project_programs(ProjectTool::Pnpm, home.root() / name);
    if (c.expect == Nothing) {
      EXPECT_TRUE(found.empty()) << c.text << (found.empty() ? "" : found[0].warning);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].file, "pnpm-workspace.yaml") << c.text;
    EXPECT_EQ(found[0].parts.kind, c.expect == Named ? "project_setting" : "project_unconfirmed") << c.text;
    if (c.expect == Named) {
      EXPECT_EQ(found[0].setting, c.setting) << c.text;
    }
  }
}

// A driver in the user's own settings runs only for files the repository's
// attributes hand it: asked for there, named as the user's program the
// project hands files to, and not asked for in a repository that names no
// driver. A program the user's settings run for every reading command is
// named as the user's own, never as the project's.
TEST_F(ProjectSettings, TheUsersOwnSettingsAreNamedAsTheirs) {
  home.write_file(".gitconfig",
                  "[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n\tprocess = git-lfs filter-process\n"
                  "[diff \"pic\"]\n\ttextconv = exiftool\n");
  const fs::path dir = repo("users");
  home.write_file("users/a.psd", "x\n");
  commit(dir);
  EXPECT_TRUE(project_programs(ProjectTool::Git, dir).empty());

  struct Case {
    const char* file;
    const char* text;
    const char* attribute;  // the one named on the card
    const char* setting;    // empty: a driver the user's settings do not give
  };
  const Case cases[] = {
      {".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n", "filter=lfs",
       "filter.lfs.clean=git-lfs clean -- %f"},
      {".gitattributes", "*.jpg diff=pic\n", "diff=pic", "diff.pic.textconv=exiftool"},
      {".git/info/attributes", "* filter=lfs\n", "filter=lfs", "filter.lfs.clean=git-lfs clean -- %f"},
      {".gitattributes", "*.bin filter=crypt\n", "filter=crypt", ""},
  };
  for (const Case& c : cases) {
    home.write_file(fs::path("users") / c.file, c.text);
    const auto found = project_programs(ProjectTool::Git, dir);
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].file, c.file);
    if (*c.setting) {
      EXPECT_EQ(found[0].setting, c.setting);
      EXPECT_EQ(found[0].warning, fmt::format("注意：这个项目的 {}（{}）让 git 运行你自己的 ~/.gitconfig 里设置的程序（{}），"
                                              "在沙箱外运行会执行它。",
                                              c.file, c.attribute, c.setting));
      EXPECT_EQ(found[0].parts, (WarningParts{"user_driver", {{"tool", "git"},
                                                              {"file", c.file},
                                                              {"attribute", c.attribute},
                                                              {"settings_file", "~/.gitconfig"},
                                                              {"setting", c.setting}}}));
    } else {
      EXPECT_EQ(found[0].parts.kind, "project_unconfirmed");
    }
    fs::remove(dir / c.file);
  }

  // What runs for every reading command: the user's, wherever it is kept.
  home.write_file(".gitconfig", "[core]\n\tfsmonitor = ./watch.sh\n");
  auto found = project_programs(ProjectTool::Git, dir);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].warning, "注意：你自己的 ~/.gitconfig 设置了 git 要运行的程序（core.fsmonitor=./watch.sh），在沙箱外运行会执行它。");
  EXPECT_EQ(found[0].parts, (WarningParts{"user_setting", {{"tool", "git"},
                                                           {"file", "~/.gitconfig"},
                                                           {"setting", "core.fsmonitor=./watch.sh"}}}));
  fs::remove(home.root() / ".gitconfig");
  home.write_file(".config/git/config", "[diff]\n\texternal = ./d.sh\n");
  found = project_programs(ProjectTool::Git, dir);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "~/.config/git/config");
  EXPECT_EQ(found[0].parts.kind, "user_setting");
}

// Without the kernel sandbox the check starts no git at all: every
// repository, the plainest included, is answered yes.
TEST(ProjectSettingsUnsandboxed, WithoutTheSandboxGitIsNotStarted) {
  testkit::TempHome home;
  const fs::path dir = home.root() / "plain";
  fs::create_directories(dir);
  auto made = run_captured(Command("git", {"init", "-q"}).cwd(dir), 30s);
  ASSERT_TRUE(made && made->exit_code == 0);
  // A git that would leave a marker if it were started at all.
  const fs::path marker = home.root() / "marker";
  home.write_program("git", "touch '" + marker.string() + "'\nexit 0\n");
  const auto saved = set_sandbox_support_for_tests(SandboxSupport{});
  const bool runs = project_runs_programs(ProjectTool::Git, dir);
  set_sandbox_support_for_tests(saved);
  EXPECT_TRUE(runs);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace kavio
