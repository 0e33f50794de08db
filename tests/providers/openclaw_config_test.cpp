// openclaw.json as one module reads and writes it: what a rewrite starts from
// for each kind of file found, the write's mode and backup, and where each
// caller looks.
#include "providers/openclaw_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "providers/config_write.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::file_mode;
using testkit::slurp;
using Kind = OpenclawReadError::Kind;

class OpenclawConfig : public testkit::HomeTest {
 protected:
  fs::path file() const { return home.root() / ".openclaw" / "openclaw.json"; }
  // The directory iterator throws when ~/.openclaw is missing, so a test must create that folder
  // before calling this. Only the start of the name is compared, so every copy is collected and a
  // surplus one shows in the count.
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
      if (e.path().filename().string().starts_with("openclaw.json.kavio-unreadable.")) out.push_back(e.path());
    }
    return out;
  }
};

// Each row rebuilds the folder, reads once, then checks the result, the copies kept aside and the
// original file.
TEST_F(OpenclawConfig, WhatARewriteStartsFrom) {
  // The text is never closed, so parsing fails. It holds a key so that the message check below can
  // tell whether file content leaks into an error.
  const std::string broken = R"({"apiKey": "sk-secret-123)";
  struct Case {
    std::string what;
    std::optional<std::string> content;  // nothing: no file; "/": a folder in its place
    OpenclawUnparsable policy;
    std::optional<json> doc;             // the document, when the read succeeds
    // With neither `doc` nor `error` set, the read must succeed with an empty optional: no
    // document to start from.
    std::optional<Kind> error;
    bool kept_aside;
  };
  const Case cases[] = {
      {"missing", std::nullopt, OpenclawUnparsable::Fail, std::nullopt, std::nullopt, false},
      {"an object", R"({"a": 1})", OpenclawUnparsable::Fail, json{{"a", 1}}, std::nullopt, false},
      {"a member twice: the last counts", R"({"a": 1, "a": 2})", OpenclawUnparsable::Fail, json{{"a", 2}},
       std::nullopt, false},
      {"not JSON, refused", broken, OpenclawUnparsable::Fail, std::nullopt, Kind::NotJson, false},
      {"not an object, refused", "[1]", OpenclawUnparsable::Fail, std::nullopt, Kind::NotObject, false},
      {"not JSON, kept aside", broken, OpenclawUnparsable::KeepAside, std::nullopt, std::nullopt, true},
      {"not an object, kept aside", "[1]", OpenclawUnparsable::KeepAside, std::nullopt, std::nullopt, true},
      {"unreadable", "/", OpenclawUnparsable::KeepAside, std::nullopt, Kind::Unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copies from the row before must go, or the second kept-aside row would count 2 instead of 1.
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    // An empty optional never equals "/", so the "missing" row fails both conditions and leaves
    // the folder empty.
    if (c.content == "/") fs::create_directories(file());
    else if (c.content) home.write_file(".openclaw/openclaw.json", *c.content);

    auto r = read_openclaw_file(file(), c.policy);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
      EXPECT_NE(r.error().message.find("openclaw.json"), std::string::npos) << r.error().message;
      EXPECT_EQ(r.error().message.find("sk-secret"), std::string::npos) << r.error().message;
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.doc);
    }
    auto aside = kept_aside();
    // This has to be fatal, because `aside[0]` is indexed next.
    ASSERT_EQ(aside.size(), c.kept_aside ? 1u : 0u);
    if (c.kept_aside) {
      EXPECT_EQ(slurp(aside[0]), *c.content);
      EXPECT_EQ(file_mode(aside[0]), 0600u);
    }
    // This covers the kept-aside rows too: setting aside makes a copy and leaves the original in
    // place.
    if (c.content && c.content != "/") {
      EXPECT_EQ(slurp(file()), *c.content) << "the read changes nothing";
    }
  }
}

TEST_F(OpenclawConfig, WritesAreOwnerOnlyAndBackedUp) {
  home.write_file(".openclaw/openclaw.json", R"({"z": 1, "a": 2})");
  // Starting from 0644 shows that the write tightens the mode instead of carrying the old one
  // over, for the file and for its backup.
  fs::permissions(file(), fs::perms(0644));
  auto ordered = read_openclaw_file_ordered(file(), OpenclawUnparsable::Fail);
  // Two checks in one: the read succeeded, and it found a document. Both must hold before the
  // double dereference.
  ASSERT_TRUE(ordered && *ordered);
  (**ordered)["m"] = 3;
  ASSERT_TRUE(write_openclaw_json(file(), **ordered));
  EXPECT_EQ(slurp(file()), "{\n  \"z\": 1,\n  \"a\": 2,\n  \"m\": 3\n}") << "the user's order stays";
  EXPECT_EQ(file_mode(file()), 0600u);
  EXPECT_EQ(slurp(first_backup_path(file())), R"({"z": 1, "a": 2})");
  EXPECT_EQ(file_mode(first_backup_path(file())), 0600u) << "the backup holds the same keys";

  // The plain reader sorts members by name, so writing its document back turns z, a, m into a, m,
  // z. A caller that must keep the user's order needs the ordered reader.
  auto sorted = read_openclaw_file(file(), OpenclawUnparsable::Fail);
  ASSERT_TRUE(sorted && *sorted);
  ASSERT_TRUE(write_openclaw_json(file(), **sorted));
  EXPECT_EQ(slurp(file()), "{\n  \"a\": 2,\n  \"m\": 3,\n  \"z\": 1\n}");

  // With no earlier file there is no mode to inherit, so 0600 has to come from the write itself.
  fs::remove_all(file().parent_path());
  fs::create_directories(file().parent_path());
  ASSERT_TRUE(write_openclaw_json(file(), json::object()));
  EXPECT_EQ(file_mode(file()), 0600u);
}

// The switch writes under the test home; the post-install defaults and the
// gateway home follow the real home.
TEST_F(OpenclawConfig, EachCallerKeepsItsPathRule) {
  const fs::path real = home.root() / "real";
  // HOME now differs from the test home, so each expectation below shows which of the two roots a
  // function follows.
  env_set("HOME", real.string());
  EXPECT_EQ(openclaw_state_dirs(),
            (std::vector<fs::path>{home.root() / ".openclaw", home.root() / ".kavio" / "openclaw"}));
  EXPECT_EQ(openclaw_json_path(openclaw_user_state_dir()), file());
  EXPECT_EQ(openclaw_gateway_state_dir(), real / ".kavio" / "openclaw");
  EXPECT_EQ(openclaw_state_dir_in_profile(), real / ".openclaw");

  // With both variables set, USERPROFILE wins over HOME; with both unset, the result is an error
  // and not a fallback path.
  env_set("USERPROFILE", (home.root() / "win").string());
  EXPECT_EQ(openclaw_state_dir_in_profile(), home.root() / "win" / ".openclaw");
  env_unset("USERPROFILE");
  env_unset("HOME");
  EXPECT_EQ(openclaw_state_dir_in_profile(), std::unexpected(std::string("找不到用户目录")));
}

}  // namespace
}  // namespace kavio
