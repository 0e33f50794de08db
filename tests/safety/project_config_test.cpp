// Whether a folder's project settings name a program for a read-only
// command's tool to start, with real git repositories in the test home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
      {{"core.hooksPath", ".husky"}, false},  // hooks do not run for reading commands
      {{"user.name", "someone"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dir = repo("r" + std::to_string(n++));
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

  // The user's global settings are the user's own choice.
  const fs::path plain = repo("plain");
  home.write_file(".gitconfig", "[core]\n\tpager = less\n[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n");
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, plain));

  // Outside any repository git reads no repository settings.
  fs::create_directories(home.root() / "loose");
  EXPECT_FALSE(project_runs_programs(ProjectTool::Git, home.root() / "loose"));

  // A repository git cannot read is not vouched for.
  const fs::path broken = repo("broken");
  home.write_file("broken/.git/config", "[core\n\tbare = \n");
  EXPECT_TRUE(project_runs_programs(ProjectTool::Git, broken));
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
