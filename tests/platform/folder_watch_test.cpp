/*
 * Checks a folder watch against real files in a temporary home. A new watch reports a change until
 * it is cleared, so the tests call clear(), then add(), and only then act on the folder and ask
 * changed(). Once true, the answer stays true until the next clear(). The fixture supplies a
 * folder holding one file and one subfolder.
 */
#include "platform/folder_watch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class FolderWatchTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    folder = home.root() / "watched";
    fs::create_directories(folder / "sub");
    write(folder / "file.txt", "one");
  }
  // Static so that the captureless lambdas in the case table can call it. The temporary stream
  // closes at the end of the statement, so the text is written out before the caller asks
  // changed(). Truncating keeps the same file, which leaves hard links to it intact.
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path folder;
};

TEST_F(FolderWatchTest, EachKindOfChangeShowsAndQuietDoesNot) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"a file added", [](const fs::path& f) { write(f / "new.txt", "x"); }},
      {"a file rewritten in place", [](const fs::path& f) { write(f / "file.txt", "two"); }},
      {"a file renamed", [](const fs::path& f) { fs::rename(f / "file.txt", f / "moved.txt"); }},
      {"a file removed", [](const fs::path& f) { fs::remove(f / "file.txt"); }},
      {"a file's mode changed", [](const fs::path& f) { ::chmod((f / "file.txt").c_str(), 0600); }},
      {"a folder added", [](const fs::path& f) { fs::create_directory(f / "more"); }},
      {"the folder itself removed", [](const fs::path& f) { fs::remove_all(f); }},
  };
  for (const auto& c : cases) {
    // Rebuilds the folder, since the previous case removed it at the end of its round. In the
    // first round it runs a second time on an existing folder, which is harmless: existing folders
    // are accepted and the file is truncated.
    SetUp();
    FolderWatch watch;
    EXPECT_TRUE(watch.changed()) << c.what << ": nothing watched yet";
    watch.clear();
    ASSERT_TRUE(watch.add(folder.string())) << c.what;
    EXPECT_FALSE(watch.changed()) << c.what;
    // Reading what lies there is no change.
    std::ifstream(folder / "file.txt").get();
    EXPECT_FALSE(watch.changed()) << c.what;
    c.change(folder);
    EXPECT_TRUE(watch.changed()) << c.what;
    EXPECT_TRUE(watch.changed()) << c.what << ": stays changed";
    watch.clear();
    EXPECT_FALSE(watch.changed()) << c.what << ": cleared";
    fs::remove_all(folder);
  }
}

TEST_F(FolderWatchTest, WhatAWatchDoesNotSee) {
  FolderWatch watch;
  watch.clear();
  ASSERT_TRUE(watch.add(folder.string()));
  // Below the watched folder.
  write(folder / "sub" / "deep.txt", "x");
  EXPECT_FALSE(watch.changed());
  // Through another name of a file (making the name changes the file's link
  // count, which does show: the watch starts again after it).
  fs::create_directories(home.root() / "elsewhere");
  fs::create_hard_link(folder / "file.txt", home.root() / "elsewhere" / "link.txt");
  watch.clear();
  ASSERT_TRUE(watch.add(folder.string()));
  write(home.root() / "elsewhere" / "link.txt", "changed through the link");
  EXPECT_FALSE(watch.changed());

  // A watch of the names only sees no write, but a new name.
  watch.clear();
  ASSERT_TRUE(watch.add(folder.string(), FolderWatch::Watching::names));
  write(folder / "file.txt", "rewritten");
  EXPECT_FALSE(watch.changed());
  write(folder / "added.txt", "x");
  EXPECT_TRUE(watch.changed());
}

TEST_F(FolderWatchTest, AFolderThatCannotBeWatchedCountsAsChanged) {
  FolderWatch watch;
  // Without this, the expected true below would prove nothing, because a new watch already answers
  // true; after it, only the failed add() can be the cause.
  watch.clear();
  EXPECT_FALSE(watch.add((home.root() / "missing").string()));
  EXPECT_TRUE(watch.changed());
  watch.clear();
  EXPECT_FALSE(watch.add((folder / "file.txt").string())) << "a file is no folder";
  EXPECT_TRUE(watch.changed());
}

}  // namespace
}  // namespace kavio
