/*
 * Switches the settings files of several coding tools to a made-up provider and back inside a
 * temporary home, comparing the files on disk with fixtures or inline texts. The tests shared by
 * the tools walk the table in tools(), which pairs each writer with its restore function and its
 * files; the others aim at one tool's own rules. A typical test puts the user's file in place,
 * writes once or more, then restores, and that order matters because the first write keeps the
 * original that the restore must lead back to. The fixture class also replaces the wall clock,
 * which the names of the timestamped backups depend on.
 */
#include "providers/writers/tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "providers/config_write.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using testkit::file_mode;
using testkit::slurp;

// The path is built from KAVIO_SOURCE_DIR, so fixtures are found whatever directory the tests are
// started from.
std::string tools_fixture(const std::string& name) {
  return slurp(fs::path(KAVIO_SOURCE_DIR) / "tests/providers/fixtures/tool_writers" / name);
}

// The id shapes the names looked for in the written files: "zeplon" gives the provider entry
// kavio-zeplon and, for Qwen Code, the variable KAVIO_ZEPLON_API_KEY. The name appears in error
// messages. It is returned by value, so a test can spoil its own copy.
ProviderPreset tools_cloud_preset() {
  ProviderPreset p;
  p.id = "zeplon";
  p.name = "zeplon云";
  p.openai_base = "https://api.cloud.test/v1";
  p.model = "deepseek-v4-flash";
  return p;
}

using WriteFn = std::expected<void, std::string> (*)(const ProviderPreset&, const std::string&,
                                                     const std::string&);
using RestoreFn = std::expected<std::string, std::string> (*)();

// The path is kept as a function and called anew in each test, because tools() is built once per
// process while the home folder belongs to a single test.
struct ToolFile {
  fs::path (*path)();
  std::string tools_fixture;  // the user's file; the expected result is "expected_" + this
  unsigned new_mode;    // mode of the file when the writer creates it
};

struct Tool {
  std::string name;  // as the messages name it
  WriteFn write;
  RestoreFn restore;
  std::vector<ToolFile> files;
  std::string dir_error;
};

// Mode 0600 goes with files that receive the API key. pi keeps its key in pi_models_path, so its
// settings file, which takes no key, is created as 0644. The first file of a tool is also the one
// whose folder RefusalsTouchNothing looks at.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> all = {
      {"OpenCode", write_opencode_config, restore_opencode_official,
       {{opencode_config_path, "opencode.json", 0600}}, "创建 OpenCode 配置目录失败: "},
      {"Crush", write_crush_config, restore_crush_official,
       {{crush_config_path, "crush.json", 0600}}, "创建 Crush 配置目录失败: "},
      {"pi", write_pi_config, restore_pi_official,
       {{pi_models_path, "pi_models.json", 0600}, {pi_settings_path, "pi_settings.json", 0644}},
       "创建 pi 配置目录失败: "},
      {"Qwen Code", write_qwen_settings, restore_qwen_official,
       {{qwen_settings_path, "qwen_settings.json", 0600}}, "创建 Qwen 配置目录失败: "},
  };
  return all;
}

// Replaces the whole file, in binary mode so the bytes arrive as given. The temporary stream is
// closed at the end of the statement, so the content is on disk before the next line reads it. If
// the path is a link, the target is written.
void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

class ToolWriters : public testkit::HomeTest {
 protected:
  ToolWriters() {
    // Each look at the clock moves it on by a second, so two writes in quick succession still get
    // different backup names. Without that the second timestamped backup could fall on the first.
    // clock_ counts seconds, and the factor 1000 makes milliseconds.
    set_wall_clock([this] { return clock_++ * 1000; });
  }
  // The lambda holds a pointer to this object, so it must be taken out before the object is gone.
  ~ToolWriters() override { set_wall_clock({}); }
  std::int64_t clock_ = 1767225600;
};

TEST_F(ToolWriters, GoldenOutputsAndExactRestore) {
  for (const auto& tool : tools()) {
    SCOPED_TRACE(tool.name);
    for (const auto& f : tool.files) put(f.path(), tools_fixture(f.tools_fixture));
    ASSERT_TRUE(tool.write(tools_cloud_preset(), "sk-cloud", "deepseek-v4-flash"));
    for (const auto& f : tool.files) {
      std::string written = slurp(f.path());
      EXPECT_EQ(written, tools_fixture("expected_" + f.tools_fixture)) << f.tools_fixture;
      EXPECT_TRUE(parse_json_strict(written)) << f.tools_fixture;
      // The first backup holds the user's bytes, not the switched ones, so it must be taken before
      // the file is replaced.
      EXPECT_EQ(slurp(first_backup_path(f.path())), tools_fixture(f.tools_fixture));
    }
    // A second switch leaves another timestamped backup and the first one as it was.
    ASSERT_TRUE(tool.write(tools_cloud_preset(), "sk-cloud", "deepseek-v4-pro"));
    for (const auto& f : tool.files) {
      // The trailing dot keeps the first backup itself out of the count: only names that go on
      // after it, with a timestamp, match. Two writes must therefore give exactly two.
      auto stem = first_backup_path(f.path()).filename().string() + ".";
      int stamped = 0;
      for (const auto& e : fs::directory_iterator(f.path().parent_path())) {
        if (e.path().filename().string().starts_with(stem)) ++stamped;
      }
      EXPECT_EQ(stamped, 2) << f.tools_fixture;
    }
    // Two switches lie between the original and this point. The restore must lead to the user's
    // file, not to the result of the first switch, which is what the latest backup holds.
    ASSERT_TRUE(tool.restore());
    for (const auto& f : tool.files) {
      EXPECT_EQ(slurp(f.path()), tools_fixture(f.tools_fixture)) << "byte for byte: " << f.tools_fixture;
      EXPECT_TRUE(fs::exists(first_backup_path(f.path()))) << "the first backup stays";
    }
  }
}

// The home starts without these files, so the first write creates them and the mode is the
// writer's own choice. Nothing existed before, so there must be no first backup to mistake for a
// user's file later.
TEST_F(ToolWriters, NewFilesHoldingKeysAreOwnerOnly) {
  for (const auto& tool : tools()) {
    SCOPED_TRACE(tool.name);
    ASSERT_TRUE(tool.write(tools_cloud_preset(), "sk", "m"));
    for (const auto& f : tool.files) {
      EXPECT_EQ(file_mode(f.path()), f.new_mode) << f.path();
      EXPECT_FALSE(fs::exists(first_backup_path(f.path()))) << "nothing to back up yet";
      ::chmod(f.path().c_str(), 0640);
    }
    // The modes were loosened to 0640 just before, so this write meets existing files. Those with
    // new_mode 0600 must come back to 0600, while pi's settings file stays at 0640 and is not
    // reset to the 0644 it was created with.
    ASSERT_TRUE(tool.write(tools_cloud_preset(), "sk", "m"));
    // A file that receives the key is narrowed to its owner; others keep their mode.
    for (const auto& f : tool.files) EXPECT_EQ(file_mode(f.path()), f.new_mode == 0600u ? 0600u : 0640u) << f.path();
  }
}

TEST_F(ToolWriters, RefusalsTouchNothing) {
  for (const auto& tool : tools()) {
    SCOPED_TRACE(tool.name);
    // Built inside the loop because one message contains the tool's name. Blank counts as missing
    // for both the key and the address, whereas a line break at the end of a key is refused, not
    // trimmed: "sk\n" fails although "sk" would pass.
    struct Case {
      std::function<void(ProviderPreset&)> change;
      std::string key, model, error;
    } cases[] = {
        {[](ProviderPreset&) {}, "  ", "m", "API Key 不能为空"},
        {[](ProviderPreset& p) { p.openai_base = " "; }, "sk", "m",
         "zeplon云 不支持 " + tool.name + "（缺 OpenAI 兼容端点）"},
        {[](ProviderPreset&) {}, "sk\n", "m", "API Key含换行、控制字符或无效编码，已拒绝写入"},
        {[](ProviderPreset&) {}, "sk", "m\x7f", "模型名含换行、控制字符或无效编码，已拒绝写入"},
        {[](ProviderPreset& p) { p.openai_base = "https://a\r\n"; }, "sk", "m",
         "接入地址含换行、控制字符或无效编码，已拒绝写入"},
        {[](ProviderPreset& p) { p.name = "n\x1b[31m"; }, "sk", "m",
         "服务商名称含换行、控制字符或无效编码，已拒绝写入"},
    };
    for (const auto& c : cases) {
      auto p = tools_cloud_preset();
      c.change(p);
      auto r = tool.write(p, c.key, c.model);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // Holds only if the input is checked before any folder is made, and only while nothing in
      // this test has written for the tool successfully.
      EXPECT_FALSE(fs::exists(tool.files[0].path().parent_path())) << "no folder created";
    }
  }
}

TEST_F(ToolWriters, FolderThatCannotBeCreated) {
  // A plain file in place of .config makes creating a folder below it fail for every user, root
  // included, which taking permissions away would not. The end of the message comes from the
  // system, so only its start is compared.
  home.write_file(".config", "a file where a folder should be");
  auto r = write_opencode_config(tools_cloud_preset(), "sk", "m");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建 OpenCode 配置目录失败: ")) << r.error();
}

TEST_F(ToolWriters, OpenCodeReplacesWhatIsNotAnObject) {
  // Here "provider" is a text where an object is needed, so there is nothing to merge with: it
  // gives way to an object holding the new entry. The model is then named by entry and model
  // together, as kavio-zeplon/deepseek-v4-flash.
  put(opencode_config_path(), R"({"provider": "x", "model": "m"})");
  ASSERT_TRUE(write_opencode_config(tools_cloud_preset(), "sk", "deepseek-v4-flash"));
  auto doc = parse_json_strict(slurp(opencode_config_path()));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["provider"]["kavio-zeplon"]["options"]["baseURL"], "https://api.cloud.test/v1");
  EXPECT_EQ((*doc)["model"], "kavio-zeplon/deepseek-v4-flash");

}

TEST_F(ToolWriters, QwenKeepsAnEntryPerModelAndGivesTheListBack) {
  const std::string users = R"({"modelProviders": {"openai": [{"id": "x"}, {"id": "y", "envKey": "MINE"}]}})";
  put(qwen_settings_path(), users);
  ASSERT_TRUE(write_qwen_settings(tools_cloud_preset(), "sk", "a"));
  ASSERT_TRUE(write_qwen_settings(tools_cloud_preset(), "sk", "b"));
  auto qwen = parse_json_strict(slurp(qwen_settings_path()));
  // Two entries of the user's plus one each for a and b make 4. The user's entries are told apart
  // by their envKey: x has none and y has another name, so neither may be replaced.
  ASSERT_EQ((*qwen)["modelProviders"]["openai"].size(), 4u);
  ASSERT_TRUE(write_qwen_settings(tools_cloud_preset(), "sk2", "a"));
  qwen = parse_json_strict(slurp(qwen_settings_path()));
  // A reference into qwen, so it has to be taken after the file is read again: assigning to qwen
  // would leave an older one dangling. The order shows that a kept its place at index 2, before b.
  const auto& list = (*qwen)["modelProviders"]["openai"];
  ASSERT_EQ(list.size(), 4u) << "the entry for a is replaced in place";
  EXPECT_EQ(list[2]["id"], "a");
  EXPECT_EQ(list[3]["id"], "b");
  // The variable is named after the provider, not the model, so the entries for a and b share it
  // and the new key replaces the old one for both.
  EXPECT_EQ((*qwen)["env"]["KAVIO_ZEPLON_API_KEY"], "sk2");
  EXPECT_EQ((*qwen)["model"]["name"], "a");

  ASSERT_TRUE(restore_qwen_official());
  EXPECT_EQ(slurp(qwen_settings_path()), users);
}

// Files a switch of an earlier version wrote, without a record of this
// system's writes: the restore takes out the entries under this system's
// fixed names, and only where this system is known to have written the file
// (a first backup, or the note that there was none).
TEST_F(ToolWriters, FilesWrittenBeforeRecordsWereKept) {
  // Only the large slot is taken out. The tiny one names the same provider but stays, so the
  // restore goes by the places the writer fills and not by every mention of the provider.
  put(crush_config_path(), R"({"models": {"large": {"model": "m", "provider": "kavio-zeplon"},
                                         "tiny": {"provider": "kavio-zeplon"}},
                              "providers": {"kavio-zeplon": {"type": "openai"}}})");
  // The note tells the restore that no file was there before. That is why the providers object,
  // empty once its entry is gone, is dropped as well.
  put(no_original_marker_path(crush_config_path()), "");
  ASSERT_TRUE(restore_crush_official());
  auto crush = parse_json_strict(slurp(crush_config_path()));
  ASSERT_TRUE(crush) << slurp(crush_config_path());
  EXPECT_EQ(*crush, json::parse(R"({"models": {"tiny": {"provider": "kavio-zeplon"}}})"))
      << "there was no file before: what this system made around its entries goes too";

  // The default model no longer points to kavio-zeplon, so it is a choice made since the switch
  // and must survive. In the models file, taking the entry out leaves the same content as the
  // first backup, and the expected result is that backup's exact bytes.
  put(pi_settings_path(), R"({"defaultModel": "local/qwen"})");  // the user switched back
  put(pi_models_path(), R"({"providers": {"local": {}, "kavio-zeplon": {"api": "openai-completions"}}})");
  put(first_backup_path(pi_models_path()), R"({"providers": {"local": {}}})");
  ASSERT_TRUE(restore_pi_official());
  EXPECT_EQ(slurp(pi_models_path()), R"({"providers": {"local": {}}})") << "the user's own bytes";
  EXPECT_EQ(slurp(pi_settings_path()), R"({"defaultModel": "local/qwen"})");

  const std::string qwen_text =
      R"({"modelProviders": {"openai": [{"id": "x"}, {"id": "a", "envKey": "KAVIO_ZEPLON_API_KEY"}]},)"
      R"( "env": {"KAVIO_ZEPLON_API_KEY": "sk"}, "security": {"auth": {"selectedType": "openai"}}})";
  // Nothing shows this system wrote the file, yet its entries carry its
  // fixed names: they go, and the reply says that what they replaced (the
  // user's own choices, if any) cannot be known.
  put(qwen_settings_path(), qwen_text);
  // A success with a message: the entries are gone, but with neither a backup nor the note the
  // restore cannot tell what stood there before, and the reply must say so.
  auto unproven = restore_qwen_official();
  ASSERT_TRUE(unproven) << unproven.error();
  EXPECT_NE(unproven->find("没法还原"), std::string::npos) << *unproven;
  auto qwen = parse_json_strict(slurp(qwen_settings_path()));
  ASSERT_TRUE(qwen) << slurp(qwen_settings_path());
  EXPECT_EQ((*qwen)["modelProviders"]["openai"], json::parse(R"([{"id": "x"}])"));
  EXPECT_EQ((*qwen)["env"], json::object()) << "without an original, what was around the entries stays";
  EXPECT_EQ((*qwen)["security"]["auth"]["selectedType"], "openai") << "may be the user's own choice";
  // With the note that there was no file, what this system made around its
  // entries goes too, and nothing is left unsaid.
  put(qwen_settings_path(), qwen_text);
  // The same text as before, now with the note beside it, so any difference from the first run
  // comes from that alone: the reply is empty and emptied containers are removed.
  put(no_original_marker_path(qwen_settings_path()), "");
  auto known = restore_qwen_official();
  ASSERT_TRUE(known) << known.error();
  EXPECT_EQ(*known, "");
  qwen = parse_json_strict(slurp(qwen_settings_path()));
  ASSERT_TRUE(qwen) << slurp(qwen_settings_path());
  EXPECT_EQ((*qwen)["modelProviders"]["openai"], json::parse(R"([{"id": "x"}])"));
  // env had held nothing but this system's key. Here it goes once it is empty, while above,
  // without the note, it stayed as {}.
  EXPECT_FALSE(qwen->contains("env"));
}

// A restore may be asked for when no switch ever took place. It must count as done and must not
// leave an empty settings file behind.
TEST_F(ToolWriters, RestoresWithNothingThereSucceedWithoutWriting) {
  for (const auto& tool : tools()) {
    ASSERT_TRUE(tool.restore()) << tool.name;
    for (const auto& f : tool.files) EXPECT_FALSE(fs::exists(f.path())) << f.path();
  }
}

// The user's files as each tool reads them: comments (and, where the tool
// takes them, trailing commas) survive a switch, and `official` gives back the
// very bytes.
TEST_F(ToolWriters, CommentedFilesKeepTheirCommentsAndComeBackByteForByte) {
  struct Case {
    std::string name;
    WriteFn write;
    RestoreFn restore;
    std::vector<std::pair<fs::path (*)(), std::string>> files;  // path, fixture
    // Searched for in the files of a case joined together, since pi spreads its settings over two
    // files and the entry may be in either.
    std::vector<std::string> entries;                            // texts the written files must hold
  } cases[] = {
      {"OpenCode", write_opencode_config, restore_opencode_official,
       {{opencode_config_path, "commented_opencode.json"}},
       {"\"kavio-zeplon\": {", "\"model\": \"kavio-zeplon/deepseek-v4-flash\""}},
      {"Qwen Code", write_qwen_settings, restore_qwen_official,
       {{qwen_settings_path, "commented_qwen_settings.json"}},
       {"\"KAVIO_ZEPLON_API_KEY\": \"sk-cloud\"", "\"selectedType\": \"openai\""}},
      {"pi", write_pi_config, restore_pi_official,
       {{pi_models_path, "commented_pi_models.json"}, {pi_settings_path, "plain_pi_settings.json"}},
       {"\"kavio-zeplon\": {"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, fixture] : c.files) put(path(), tools_fixture(fixture));
    ASSERT_TRUE(c.write(tools_cloud_preset(), "sk-cloud", "deepseek-v4-flash"));
    std::string all_written;
    for (const auto& [path, fixture] : c.files) {
      const std::string before = tools_fixture(fixture), after = slurp(path());
      all_written += after;
      auto original = read_json_text(before, JsonDialect{true, true, true, {}});
      ASSERT_TRUE(original);
      // Each comment is a pair of offsets into the original, start and one past the end, so e - b
      // is its length. The text must appear unchanged somewhere in the result; its exact place is
      // not checked here.
      for (auto [b, e] : original->comments) {
        EXPECT_NE(after.find(before.substr(b, e - b)), std::string::npos) << before.substr(b, e - b);
      }
    }
    for (const auto& entry : c.entries) EXPECT_NE(all_written.find(entry), std::string::npos) << entry;
    // The writer reads its own output as the tool would: a second switch works.
    ASSERT_TRUE(c.write(tools_cloud_preset(), "sk-cloud", "deepseek-v4-pro"));
    ASSERT_TRUE(c.restore());
    for (const auto& [path, fixture] : c.files) EXPECT_EQ(slurp(path()), tools_fixture(fixture)) << fixture;
  }
}

TEST_F(ToolWriters, FilesTheToolCannotReadAreRefusedAndLeftAlone) {
  struct Case {
    std::string what;
    WriteFn write;
    fs::path (*path)();
    std::string text;
    std::string detail;
  } cases[] = {
      {"Qwen Code refuses a trailing comma", write_qwen_settings, qwen_settings_path,
       "// mine\n{\n  \"ui\": {\"theme\": \"dark\"},\n}\n", "第 3 行第 26 列：Qwen Code 不接受末尾多余的逗号"},
      {"Qwen Code wants an object", write_qwen_settings, qwen_settings_path, "[1]", "最外层不是一个对象"},
      {"OpenCode: not JSON at all", write_opencode_config, opencode_config_path, "{\"model\": \"x\" oops}",
       "第 1 行第 15 列"},
      {"pi's models.json takes no block comment", write_pi_config, pi_models_path,
       "/* mine */ {\"providers\": {}}", "pi 不接受/* */ 注释"},
      {"pi's settings.json takes no comment", write_pi_config, pi_settings_path,
       "// mine\n{\"defaultModel\": \"a/b\"}", "pi 不接受注释"},
      {"Crush is read as plain JSON", write_crush_config, crush_config_path, "{\"models\": {}} // mine",
       "Crush 不接受注释"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases share one home, so folders left by the previous one are cleared first. Otherwise its
    // files would show up in the listing or be read by the next writer.
    fs::remove_all(home.root() / ".config");
    fs::remove_all(home.root() / ".qwen");
    fs::remove_all(home.root() / ".pi");
    put(c.path(), c.text);
    // pi's other file is fine and must not be written either.
    if (c.path == pi_settings_path) put(pi_models_path(), "{\"providers\": {}}");
    // Sorted because a directory is listed in no particular order. Comparing the names before and
    // after shows up a backup, marker or temporary file under whatever name it has.
    const auto listing = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(c.path().parent_path())) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto before = listing();
    auto r = c.write(tools_cloud_preset(), "sk-new", "m");
    ASSERT_FALSE(r);
    // The code is derived from the message text, so the wording of the writers' errors and the
    // rules of classify_action_error have to be changed together.
    EXPECT_EQ(classify_action_error(r.error()).code, "damaged_config") << r.error();
    EXPECT_TRUE(r.error().starts_with(c.path().filename().string() + " 不是有效的 JSON，未改动它：请先修好 " +
                                      c.path().string()))
        << r.error();
    EXPECT_NE(r.error().find(c.detail), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("sk-new"), std::string::npos);
    EXPECT_EQ(slurp(c.path()), c.text);
    EXPECT_EQ(listing(), before) << "no backup, no marker, no temporary";
    if (c.path == pi_settings_path) {
      EXPECT_EQ(slurp(pi_models_path()), "{\"providers\": {}}");
    }
  }
}

TEST_F(ToolWriters, RestoreOfAFileThatNoLongerParses) {
  // Nothing of this system's in it: not this system's to touch.
  put(qwen_settings_path(), "{\"ui\": {},}");
  // The trailing comma makes the file unreadable for Qwen Code, yet the restore succeeds: with no
  // trace of a switch there is nothing to take out, so the damage is no reason to fail.
  ASSERT_TRUE(restore_qwen_official());
  EXPECT_EQ(slurp(qwen_settings_path()), "{\"ui\": {},}");
  // The user broke it after a switch: the key is still in there, and so are
  // the user's edits; neither is guessed at.
  fs::remove(qwen_settings_path());
  ASSERT_TRUE(write_opencode_config(tools_cloud_preset(), "sk", "m"));
  std::string broken = slurp(opencode_config_path());
  // Inserted before the last closing brace, the end of the outermost object. Two strings in a row
  // without a comma are wrong in JSON with or without comments, so the file is broken even for a
  // reader that allows trailing commas.
  broken.insert(broken.rfind('}'), "  \"theme\": \"dark\" \"x\"\n");
  put(opencode_config_path(), broken);
  auto r = restore_opencode_official();
  ASSERT_FALSE(r);
  EXPECT_EQ(classify_action_error(r.error()).code, "damaged_config") << r.error();
  EXPECT_EQ(slurp(opencode_config_path()), broken);
}

TEST_F(ToolWriters, WhatTheUserChangedWhileSwitchedStays) {
  put(opencode_config_path(), tools_fixture("commented_opencode.json"));
  ASSERT_TRUE(write_opencode_config(tools_cloud_preset(), "sk", "deepseek-v4-flash"));
  std::string text = slurp(opencode_config_path());
  const std::string theme = "\"theme\": \"dark\", /* the dark one */";
  // Stops here if the fixture no longer holds this line, because replace() with npos as its
  // position would throw and hide the real cause.
  ASSERT_NE(text.find(theme), std::string::npos) << text;
  text.replace(text.find(theme), theme.size(), "\"theme\": \"light\", // changed my mind");
  put(opencode_config_path(), text);

  ASSERT_TRUE(restore_opencode_official());
  // The expected text is the original with the same edit made to it. Copying the first backup back
  // would lose the new theme, so the restore has to undo its own values one by one.
  std::string expected = tools_fixture("commented_opencode.json");
  expected.replace(expected.find(theme), theme.size(), "\"theme\": \"light\", // changed my mind");
  EXPECT_EQ(slurp(opencode_config_path()), expected) << "the user's model is back, the new theme stays";
}

// A settings file kept in a dotfiles folder and linked in: edited where it
// lives, the link left in place; a link to something the tool cannot read, or
// to nothing, is refused and nothing is written anywhere.
TEST_F(ToolWriters, LinkedSettingsAreEditedWhereTheyLive) {
  const fs::path target = home.write_file("dotfiles/qwen.json", tools_fixture("commented_qwen_settings.json"));
  fs::create_directories(qwen_settings_path().parent_path());
  fs::create_symlink(target, qwen_settings_path());
  ASSERT_TRUE(write_qwen_settings(tools_cloud_preset(), "sk", "m"));
  EXPECT_TRUE(fs::is_symlink(qwen_settings_path()));
  EXPECT_NE(slurp(target).find("// the light one hurts"), std::string::npos);
  ASSERT_TRUE(restore_qwen_official());
  EXPECT_TRUE(fs::is_symlink(qwen_settings_path()));
  EXPECT_EQ(slurp(target), tools_fixture("commented_qwen_settings.json"));

  struct Case {
    std::string what;
    std::optional<std::string> target_text;  // none: the link leads nowhere
  } cases[] = {{"a link to a file that is not JSON", std::string("not json at all\n")},
               {"a link to nothing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link itself and not what it points to, which is why the dotfiles folder is
    // cleared separately.
    fs::remove_all(home.root() / ".qwen");
    fs::remove_all(home.root() / "dotfiles");
    fs::create_directories(home.root() / "dotfiles");
    const fs::path linked = home.root() / "dotfiles" / "qwen.json";
    if (c.target_text) put(linked, *c.target_text);
    fs::create_directories(qwen_settings_path().parent_path());
    // Creating a link does not need its target to exist, so the same line serves the case that
    // leads nowhere.
    fs::create_symlink(linked, qwen_settings_path());
    auto r = write_qwen_settings(tools_cloud_preset(), "sk", "m");
    ASSERT_FALSE(r);
    EXPECT_EQ(classify_action_error(r.error()).code, "damaged_config") << r.error();
    EXPECT_TRUE(fs::is_symlink(qwen_settings_path()));
    if (c.target_text) EXPECT_EQ(slurp(linked), *c.target_text);
    else EXPECT_FALSE(fs::exists(linked));
    // The one entry is the link, so no backup or marker was left beside it. The target's folder is
    // counted too, since an edit through a link works there: it holds the target alone, or nothing
    // if there was none, which shows the writer did not create it.
    EXPECT_EQ(std::distance(fs::directory_iterator(qwen_settings_path().parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(linked.parent_path()), fs::directory_iterator()),
              c.target_text ? 1 : 0);
  }
}

TEST(JsonSetPath, ReplacesWhateverIsInTheWay) {
  struct Case {
    std::string root;
    std::vector<std::string> keys;
    std::string expected;
  } cases[] = {
      {R"({"a": 1})", {"b", "c"}, R"({"a":1,"b":{"c":true}})"},
      {R"({"b": "text", "z": 0})", {"b", "c"}, R"({"b":{"c":true},"z":0})"},
      {R"([1, 2])", {"a"}, R"({"a":true})"},
      {R"({"a": {"b": false, "k": 1}})", {"a", "b"}, R"({"a":{"b":true,"k":1}})"},
  };
  // Missing parents are made, and a text or an array in the way becomes an object, while siblings
  // such as z and k stay. ordered_json keeps members in file order, so the compact text also shows
  // that a replaced member did not move.
  for (const auto& c : cases) {
    auto root = ordered_json::parse(c.root);
    json_set_path(root, c.keys, true);
    EXPECT_EQ(json_compact(root), c.expected) << c.root;
  }
  // Foreign means not written by this system, and envKey alone decides: another name, no envKey,
  // or a value that is not even an object counts as the user's. A restore that got this wrong
  // would delete the user's own entries.
  EXPECT_TRUE(is_foreign_qwen_provider(ordered_json::parse(R"({"envKey": "OTHER"})")));
  EXPECT_TRUE(is_foreign_qwen_provider(ordered_json::parse(R"({"id": "x"})")));
  EXPECT_TRUE(is_foreign_qwen_provider(ordered_json::parse("3")));
  EXPECT_FALSE(is_foreign_qwen_provider(ordered_json::parse(R"({"envKey": "KAVIO_ZEPLON_API_KEY"})")));
}

}  // namespace
}  // namespace kavio
