// Whether a folder's project settings name a program for a read-only
// command's tool to start, with real git repositories in the test home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "safety/command_safety.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProjectSettings : public testkit::HomeTest {
 protected:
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
  // A filter or fsmonitor in the user's or the XDG settings runs for git status.
  home.write_file(".gitconfig", "[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n");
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

}  // namespace
}  // namespace kavio
