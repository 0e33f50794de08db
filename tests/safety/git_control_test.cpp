// Which writes of the chat land in git's control of a repository, for the
// work folder itself made a bare repository file by file. Folders and files
// of the test home only; nothing is run.
#include "safety/git_control.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

class RootRepository : public testkit::HomeTest {};

// Before the folder is a repository, the files that make one count (that is
// how one is made in place); a project's own "hooks" or "info" folder of
// other files does not, until the folder has become one.
TEST_F(RootRepository, TheFilesThatMakeTheFolderARepositoryCount) {
  const fs::path work = home.root() / "work";
  fs::create_directories(work);
  struct Case {
    const char* path;
    bool before;  // in a plain folder
    bool after;   // once HEAD stands at its root
  };
  const Case cases[] = {
      {"HEAD", true, true},
      {"config", true, true},
      {"config.worktree", true, true},
      {"packed-refs", true, true},
      {"commondir", true, true},
      {"shallow", true, true},
      {"objects/x", true, true},
      {"objects/info/alternates", true, true},
      {"refs/heads/main", true, true},
      {"hooks/pre-commit", true, true},
      {"hooks/post-index-change", true, true},
      {"info/attributes", true, true},
      {"hooks/useAuth.ts", false, true},
      {"info/notes.md", false, true},
      {"index", false, true},
      {"logs/HEAD", false, true},
      {"modules/sub/config", false, true},
      {"notes.txt", false, false},
      {"src/config", false, false},  // not at the root
      {"src/HEAD", false, false},
      {"config/app.yml", false, false},  // a folder named config holds no settings of git's
      {"description", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_git_control_folder(work, work / c.path), c.before) << c.path;
  }
  home.write_file("work/HEAD", "ref: refs/heads/main\n");
  for (const auto& c : cases) {
    EXPECT_EQ(in_git_control_folder(work, work / c.path), c.after) << c.path;
  }
  // objects/ and refs/ without HEAD make it one as well.
  const fs::path other = home.root() / "other";
  fs::create_directories(other / "objects");
  fs::create_directories(other / "refs");
  EXPECT_TRUE(in_git_control_folder(other, other / "hooks" / "anything"));
  EXPECT_FALSE(in_git_control_folder(other, other / "README.md"));
}

}  // namespace
}  // namespace kavio
