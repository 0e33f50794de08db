// The chat's file tools inside the work folder: the path guard (links
// included), reads, writes and edits with their events and journal lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "chat/safety.hpp"
#include "chat/tools.hpp"
#include "chat_kit.hpp"
#include "journal/journal.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using namespace std::chrono_literals;

// Every test gets a fresh home with a work folder and, beside it, an outside folder holding a
// secret. call() runs one tool directly, with no model or server, and the recorder keeps the
// events that the tool sends through the sink.
class ChatTools : public testkit::HomeTest {
 protected:
  void SetUp() override {
    workspace = home.root() / "work";
    fs::create_directories(workspace / "src");
    outside = home.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
  }
  std::string call(const std::string& name, const json& args, const std::string& mode = "full") {
    // The context holds a pointer to the sink, so the sink is a member that outlives the call. It
    // is replaced on each call, while the recorder keeps gathering events across calls within a
    // test.
    sink = recorder.sink(workspace.string());
    ChatToolContext ctx{"t1", workspace.string(), mode, "", &sink, nullptr};
    return execute_chat_tool(name, args.dump(), ctx);
  }
  // Resolved paths come back with links followed, so expected values start from the canonical
  // folder; a home reached through a link would otherwise compare unequal.
  fs::path canonical_workspace() const { return fs::canonical(workspace); }

  Recorder recorder;
  ChatEventSink sink;
  fs::path workspace, outside;
};

TEST_F(ChatTools, PathGuardKeepsEveryPathInsideTheWorkFolder) {
  struct Case {
    const char* path;
    std::string expected;  // relative to the folder, or the refusal
  };
  // A ".." part is refused even where the path would stay inside, as in "a/../b". A leading slash
  // or backslash is dropped instead, so "/etc/hosts" becomes etc/hosts below the work folder.
  // Inner backslashes are kept as part of the name.
  const Case cases[] = {
      {"../x", "路径越界（不允许 .. 或绝对路径）"},
      {"a/../b", "路径越界（不允许 .. 或绝对路径）"},
      {"/etc/hosts", "etc/hosts"},
      {"\\src\\a.txt", "src\\a.txt"},
      {"", ""},
      {".", ""},
      {"./src/./main.rs", "src/main.rs"},
  };
  for (const auto& c : cases) {
    auto r = resolve_workspace_path(workspace.string(), c.path);
    if (c.expected.starts_with("路径越界")) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.expected);
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      fs::path want = canonical_workspace();
      // Appending an empty path would add a trailing separator, and the result would no longer
      // equal the folder itself.
      if (!c.expected.empty()) want /= c.expected;
      EXPECT_EQ(*r, want) << c.path;
    }
  }
  EXPECT_EQ(resolve_workspace_path((home.root() / "none").string(), "x").error(), "工作文件夹无效");
}

// The work folder's own absolute path, as the page gave it or with its links
// resolved, names a place inside it, never a copy nested below it.
TEST_F(ChatTools, AnAbsolutePathInsideTheWorkFolderIsNotNestedAgain) {
  // The folder is tried as given and with its links resolved, because a caller may hold either
  // spelling.
  for (const fs::path& base : {workspace, canonical_workspace()}) {
    SCOPED_TRACE(base.string());
    EXPECT_EQ(resolve_workspace_path(workspace.string(), (base / "src/a.txt").string()).value_or(""),
              canonical_workspace() / "src/a.txt");
    EXPECT_EQ(resolve_workspace_path(workspace.string(), base.string() + "/").value_or(""), canonical_workspace());
    // This path would lead back into the folder, but ".." is refused before that could count.
    EXPECT_EQ(resolve_workspace_path(workspace.string(), base.string() + "/../work/x").error(),
              "路径越界（不允许 .. 或绝对路径）");
  }
  // A sibling whose name only begins like the folder's is no part of it: it
  // stays confined like any other path from outside.
  const std::string sibling = workspace.string() + "2/a.txt";
  // The sibling ".../work2/a.txt" shares the text prefix ".../work" but not a whole path
  // component. It is treated like "/etc/hosts": the leading slash goes, hence substr(1), and the
  // rest is placed below the folder.
  auto r = resolve_workspace_path(workspace.string(), sibling);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, canonical_workspace() / sibling.substr(1));

  const std::string absolute = (workspace / "notes.txt").string();
  EXPECT_EQ(call("write_file", {{"path", absolute}, {"content", "x"}}), "已写入 " + absolute + "（1 字节）");
  EXPECT_EQ(testkit::slurp(workspace / "notes.txt"), "x");
  // relative_path() drops only the root, so this is where a copy of the whole absolute path would
  // sit if it had been nested inside the folder.
  EXPECT_FALSE(fs::exists(workspace / workspace.relative_path()));
}

TEST_F(ChatTools, LinksLeadingOutOfTheWorkFolderAreRefusedForReadsAndWrites) {
  // Four links cover the cases: a folder outside, a file outside, a target outside that doesn't
  // exist yet, and a folder that stays inside.
  fs::create_directory_symlink(outside, workspace / "out");
  fs::create_symlink(outside / "secret.txt", workspace / "secret-link.txt");
  fs::create_symlink(outside / "not-yet.txt", workspace / "dangling.txt");
  fs::create_directory_symlink(workspace / "src", workspace / "inner");
  // "out/new/file.txt" and "dangling.txt" have no existing target, so the guard must follow links
  // even when the final file is missing; otherwise a write could create it outside.
  for (const char* p : {"out/secret.txt", "secret-link.txt", "out/new/file.txt", "dangling.txt"}) {
    auto r = resolve_workspace_path(workspace.string(), p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "路径越界") << p;
  }
  EXPECT_EQ(call("read_file", {{"path", "secret-link.txt"}}), "路径越界");
  EXPECT_EQ(call("write_file", {{"path", "out/planted.txt"}, {"content", "x"}}), "路径越界");
  EXPECT_EQ(call("edit_file", {{"path", "out/secret.txt"}, {"old_string", "secret"}, {"new_string", "gone"}}),
            "路径越界");
  EXPECT_EQ(call("write_file", {{"path", "dangling.txt"}, {"content", "x"}}), "路径越界");
  // The refusal text alone doesn't prove that nothing was written, so the outside folder is
  // checked as well.
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_FALSE(fs::exists(outside / "not-yet.txt"));
  EXPECT_EQ(testkit::slurp(outside / "secret.txt"), "secret");
  // No event for a refused path.
  EXPECT_TRUE(recorder.events().empty());
  // A link that stays inside is followed.
  EXPECT_EQ(call("write_file", {{"path", "inner/via-link.txt"}, {"content", "ok"}}), "已写入 inner/via-link.txt（2 字节）");
  EXPECT_EQ(testkit::slurp(workspace / "src" / "via-link.txt"), "ok");
}

TEST_F(ChatTools, WriteFileCreatesFoldersAndTellsNewFilesFromExistingOnes) {
  // The count is in bytes, not characters: the two Chinese characters take three bytes each in
  // UTF-8, which gives 6.
  EXPECT_EQ(call("write_file", {{"path", "deep/er/a.txt"}, {"content", "你好"}}), "已写入 deep/er/a.txt（6 字节）");
  EXPECT_EQ(testkit::slurp(workspace / "deep/er/a.txt"), "你好");
  // An existing file that is not UTF-8 is overwritten, but it is not new.
  std::ofstream(workspace / "latin1.txt", std::ios::binary) << "caf\xe9";
  call("write_file", {{"path", "latin1.txt"}, {"content", "café"}});
  auto results = recorder.of_kind("tool");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["is_new"], true);
  EXPECT_EQ(results[0]["old"], "");
  EXPECT_EQ(results[0]["bytes"], 6);
  EXPECT_EQ(results[1]["is_new"], false);
  // The lone byte E9 is not valid UTF-8, so the event carries the replacement character U+FFFD (EF
  // BF BD) in its place. Events are JSON and need valid text.
  EXPECT_EQ(results[1]["old"], "caf\xEF\xBF\xBD");
  EXPECT_EQ(results[1]["new"], "café");
  EXPECT_EQ(testkit::slurp(workspace / "latin1.txt"), "café");
}

TEST_F(ChatTools, EditFileReplacesExactMatches) {
  std::ofstream(workspace / "a.txt") << "x = 1\ny = 1\n";
  struct Case {
    json args;
    std::string result;
    std::string content;
  };
  // The cases run in order on the same file, and each starts from the content the previous one
  // left. The three refusals leave it unchanged, replace_all then turns both "= 1" into "= 2", and
  // the last case finds "x = 2" only because of that step. Its replace_all is a string rather than
  // a boolean, which doesn't cause a refusal.
  const Case cases[] = {
      {{{"path", "a.txt"}, {"old_string", "= 1"}, {"new_string", "= 2"}},
       "old_string 在 a.txt 里匹配到 2 处，定位不唯一。请在 old_string 里多带上下文使其唯一，或设 replace_all=true "
       "全部替换。",
       "x = 1\ny = 1\n"},
      {{{"path", "a.txt"}, {"old_string", "z"}, {"new_string", "w"}},
       "在 a.txt 里没找到要替换的原文。请先 read_file 看准确内容，old_string 需与文件里一字不差（含缩进/换行）。",
       "x = 1\ny = 1\n"},
      {{{"path", "a.txt"}, {"old_string", ""}, {"new_string", "w"}},
       "edit_file 需要 old_string（要被替换的原文），不能为空。", "x = 1\ny = 1\n"},
      {{{"path", "a.txt"}, {"old_string", "= 1"}, {"new_string", "= 2"}, {"replace_all", true}},
       "已改 a.txt（替换 2 处）", "x = 2\ny = 2\n"},
      {{{"path", "a.txt"}, {"old_string", "x = 2"}, {"new_string", "x = 3"}, {"replace_all", "yes"}},
       "已改 a.txt（替换 1 处）", "x = 3\ny = 2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("edit_file", c.args), c.result) << c.args.dump();
    EXPECT_EQ(testkit::slurp(workspace / "a.txt"), c.content) << c.args.dump();
  }
  EXPECT_TRUE(call("edit_file", {{"path", "missing.txt"}, {"old_string", "a"}, {"new_string", "b"}})
                  .starts_with("读文件失败（edit_file 只能改已有文本文件，新建请用 write_file）："));
  auto results = recorder.of_kind("tool");
  // Of the six calls only the two successful edits send a tool event; refused edits and the
  // missing file send none.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["replaced"], 2);
  EXPECT_EQ(results[0]["old"], "= 1");
}

TEST_F(ChatTools, ReadAndListShowTheFolder) {
  std::ofstream(workspace / "big.txt") << std::string(250000, 'a');
  std::ofstream(workspace / "src" / "main.rs") << "fn main() {}\n";
  const std::string big = call("read_file", {{"path", "big.txt"}});
  // The file holds 250000 bytes; the first 200000 are returned, followed by the note that the rest
  // was cut.
  EXPECT_EQ(big, std::string(200000, 'a') + "\n…（文件过大，已截断）");
  // Folders are marked with a trailing slash. An empty path and a missing one both mean the work
  // folder itself.
  EXPECT_EQ(call("list_dir", {{"path", ""}}), "big.txt\nsrc/");
  EXPECT_EQ(call("list_dir", json::object()), "big.txt\nsrc/");
  fs::create_directories(workspace / "empty");
  EXPECT_EQ(call("list_dir", {{"path", "empty"}}), "（空目录）");
  EXPECT_TRUE(call("read_file", {{"path", "nope.txt"}}).starts_with("读文件失败："));
  // The result event carries the path as the model wrote it; it is sent first.
  EXPECT_EQ(call("read_file", {{"path", "/src/main.rs"}}), "fn main() {}\n");
  // Reading "/src/main.rs" finds src/main.rs in the work folder, yet the event keeps the leading
  // slash, so the path shown is not the resolved one.
  json last = recorder.events().back();
  EXPECT_EQ(last, json({{"kind", "tool"}, {"name", "read_file"}, {"phase", "result"}, {"path", "/src/main.rs"}}));
}

TEST_F(ChatTools, BadCallsAreAnsweredWithoutEvents) {
  EXPECT_EQ(call("frobnicate", json::object()), "未知工具：frobnicate");
  sink = recorder.sink(std::nullopt);
  // This context has no work folder, so tools that need one answer with the fixed text instead of
  // touching any path.
  ChatToolContext bare{"t1", std::nullopt, "full", "", &sink, nullptr};
  EXPECT_EQ(execute_chat_tool("read_file", R"({"path":"a"})", bare), std::string(kNeedWorkspaceText));
  // Leading blanks in the arguments make no difference to the answer, including the parser's
  // message and the quoted original.
  EXPECT_EQ(execute_chat_tool("list_dir", "  {", bare),
            execute_chat_tool("list_dir", "{", bare));
  const std::string invalid = execute_chat_tool("list_dir", "{", bare);
  EXPECT_TRUE(invalid.starts_with("工具参数不是合法 JSON（")) << invalid;
  EXPECT_TRUE(invalid.ends_with("）。你发来的原始参数是：\n{\n请修正成合法 JSON 后重试。")) << invalid;
  // "[]" is valid JSON but not an object, so it is handled as a call without a prompt rather than
  // as a syntax error.
  EXPECT_EQ(execute_chat_tool("generate_image", "[]", bare), "作图失败：没有拿到画面描述");
  // The work folder is checked before the command: a blank command without a folder gets the
  // folder text, and the same command with a folder gets the text about the missing command.
  EXPECT_EQ(execute_chat_tool("run_command", R"({"command":"  "})", bare), std::string(kNeedWorkspaceText));
  EXPECT_EQ(call("run_command", {{"command", "  "}}), "没有拿到命令");
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(chat_tool_specs(false).size(), 2u);
  json specs = chat_tool_specs(true);
  ASSERT_EQ(specs.size(), 7u);
  EXPECT_EQ(specs[2]["function"]["name"], "list_dir");
  // list_dir works without a path, so its schema has no "required" entry at all.
  EXPECT_FALSE(specs[2]["function"]["parameters"].contains("required"));
  EXPECT_EQ(specs[4]["function"]["parameters"]["properties"]["content"], json({{"type", "string"}}));
}

TEST_F(ChatTools, WritesInModeAskWaitForTheUser) {
  for (bool approve : {false, true}) {
    // The write blocks until its approval is answered, so it runs on another thread while this one
    // waits for the question and replies.
    auto result = std::async(std::launch::async, [&] {
      return call("write_file", {{"path", "asked.txt"}, {"content", "v"}}, "ask");
    });
    // The recorder is not cleared between rounds, so the second round waits for two approvals in
    // total; waiting for one would pick up the old, already answered id.
    ASSERT_TRUE(testkit::wait_until([&] { return recorder.of_kind("approval").size() == (approve ? 2u : 1u); }));
    json approval = recorder.of_kind("approval").back();
    EXPECT_EQ(approval["tool"], "write_file");
    // This holds in the second round too, because the refused first write left no file behind.
    EXPECT_EQ(approval["is_new"], true);
    answer_approval(approval["id"], approve);
    EXPECT_EQ(result.get(), approve ? "已写入 asked.txt（1 字节）" : "用户拒绝了这次写入。");
    EXPECT_EQ(fs::exists(workspace / "asked.txt"), approve);
  }
  // A refused write is journalled as well, with ok set to false and the reason in err. The two
  // entries come back in the order of the rounds.
  auto journal = read_journal_events(0, 10);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["ok"], false);
  EXPECT_EQ(journal[0]["err"], "用户拒绝或超时");
  EXPECT_EQ(journal[1]["ok"], true);
}

TEST_F(ChatTools, MediaToolsSayWhenTheServiceIsMissingAndUseItWhenPresent) {
  sink = recorder.sink(std::nullopt);
  ChatToolContext ctx{"t1", std::nullopt, "full", "", &sink, nullptr};
  const std::string missing = execute_chat_tool("generate_image", R"({"prompt":" a cat "})", ctx);
  EXPECT_TRUE(missing.starts_with("作图失败：")) << missing;
  auto events = recorder.events();
  // The call sends one event before trying the service, with the prompt already trimmed, and a
  // second one when it fails.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["prompt"], "a cat");
  EXPECT_EQ(events[1]["phase"], "error");

  ChatMediaServices media;
  media.generate_image = [](const std::string&, const std::string& prompt, const std::string& model,
                            const std::string& size) -> std::expected<ChatImage, std::string> {
    return ChatImage{std::nullopt, prompt + "|" + model + "|" + size};
  };
  set_chat_media_services(media);
  EXPECT_EQ(execute_chat_tool("generate_image", R"({"prompt":"a cat"})", ctx), "已生成图片并展示给用户。");
  set_chat_media_services({});
  json result = recorder.events().back();
  EXPECT_EQ(result["url"], "a cat|gpt-image-2|1024x1024");
  EXPECT_TRUE(result["b64"].is_null());
}

}  // namespace
}  // namespace kavio
