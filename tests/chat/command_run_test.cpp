// Chat commands run for real with sh in a temporary work folder: streamed and
// cleaned output, time-outs that end everything the command started,
// interrupts, approvals and the refusal of dangerous commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "chat/command_run.hpp"
#include "chat/safety.hpp"
#include "chat/state.hpp"
#include "chat/tools.hpp"
#include "chat_kit.hpp"
#include "journal/journal.hpp"
#include "lib/child_env.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using namespace std::chrono_literals;

TEST(CommandOutput, TruncateMiddleKeepsHeadAndTailOnCharacterBoundaries) {
  EXPECT_EQ(truncate_middle("short", 20000), "short");
  const std::string big = std::string(15000, 'h') + std::string(270000, 'm') + std::string(15000, 't');
  const std::string cut = truncate_middle(big, 20000);
  EXPECT_EQ(cut, std::string(10000, 'h') + "\n…（中间省略约 280000 字符，只保留首尾）…\n" + std::string(10000, 't'));
  // 3-byte characters: the head moves back, the tail forward.
  std::string cjk;
  for (int i = 0; i < 10; ++i) cjk += "中";
  EXPECT_EQ(truncate_middle(cjk, 10), "中\n…（中间省略约 24 字符，只保留首尾）…\n中");
}

TEST(CommandOutput, ControlSequencesAreDroppedAndLineBreaksStay) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m\r\n", "red\r\n"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x1b]0;t\x1bxb", "axb"},
      {"a\x1b" "7b\x1b", "ab"},
      {"tab\there\x08\x01", "tab\there"},
      {"中\x1b中文", "中文"},
  };
  for (const auto& c : cases) {
    CommandOutputText out;
    append_command_output(out, c.in);
    EXPECT_EQ(out.text, c.out) << c.in;
  }
}

TEST(CommandOutput, TheHeadFillsThenTheTailKeepsTheRealEndAndCountsWhatWentBetween) {
  // The head ends where a character starts; what does not fit opens the tail.
  CommandOutputText out;
  out.text.assign(kCommandHeadCap - 2, 'x');
  append_command_output(out, "a中b");
  EXPECT_EQ(out.text, std::string(kCommandHeadCap - 2, 'x') + "a");
  EXPECT_EQ(out.tail, "中b");
  // Pieces of every size past the head: the memory stays bounded, the last
  // bytes are the real last bytes, and every byte is in the head, the tail or
  // the count.
  std::size_t total = out.text.size() + out.tail.size();
  std::string last;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '-') + "中\n";
    append_command_output(out, piece);
    total += piece.size();
    last = (last + piece).substr(last.size() + piece.size() > 64 ? last.size() + piece.size() - 64 : 0);
    ASSERT_LE(out.text.size() + out.tail.size(), kCommandOutputCap);
  }
  EXPECT_EQ(out.text.size(), kCommandHeadCap - 1);
  EXPECT_GE(out.tail.size(), kCommandTailKeep);
  EXPECT_TRUE(out.tail.ends_with(last));
  EXPECT_EQ(out.text.size() + out.dropped + out.tail.size(), total);
  // The model's text: the head's start, the tail's end on character
  // boundaries, and the note counts everything between.
  const std::string cut = truncate_middle(out.text, out.dropped, out.tail, kCommandResultLimit);
  EXPECT_TRUE(cut.starts_with(std::string(kCommandResultLimit / 2, 'x') + "\n…（中间省略约 ")) << cut.substr(0, 100);
  EXPECT_TRUE(cut.ends_with(out.tail.substr(out.tail.size() - kCommandResultLimit / 2 + 2))) << "a character cut";
  const std::size_t note_end = cut.find("字符，只保留首尾）…\n");
  ASSERT_NE(note_end, std::string::npos);
  const std::size_t kept_tail = cut.size() - note_end - std::string("字符，只保留首尾）…\n").size();
  EXPECT_EQ(cut.substr(kCommandResultLimit / 2, note_end - kCommandResultLimit / 2),
            "\n…（中间省略约 " + std::to_string(total - kCommandResultLimit / 2 - kept_tail) + " ");
}

// Standard error's last lines reach the model whatever standard output
// printed before or after them: kept whole when nothing is cut, once when the
// cut kept them, else after the cut, within the same bound.
TEST(CommandOutput, TheLastLinesOfStandardErrorSurviveTheCut) {
  const std::string error = "ld: undefined reference to `main'\nerror: linker failed\n";
  // Fits: one text, in the order the pieces came.
  CommandOutputText small;
  append_command_output(small, "compiling\n");
  append_command_output(small, error, OutputPipe::Err);
  append_command_output(small, "rest of stdout\n");
  EXPECT_EQ(command_output_for_model(small, kCommandResultLimit), "compiling\n" + error + "rest of stdout\n");

  std::string lines;
  for (int i = 0; i < 30000; ++i) lines += "line " + std::to_string(i) + "\n";
  // Cut, the error last: the kept end holds it, and nothing more is added.
  CommandOutputText last;
  append_command_output(last, lines);
  append_command_output(last, error, OutputPipe::Err);
  const std::string kept = command_output_for_model(last, kCommandResultLimit);
  EXPECT_TRUE(kept.ends_with("line 29999\n" + error)) << kept.substr(kept.size() - 200);
  EXPECT_EQ(kept.find("标准错误"), std::string::npos);

  // Cut, the rest of standard output landing after the error: the error
  // comes after the cut, and the whole stays within the bound.
  CommandOutputText late;
  append_command_output(late, lines);
  append_command_output(late, "warning: old\n" + error, OutputPipe::Err);
  append_command_output(late, lines);
  const std::string text = command_output_for_model(late, kCommandResultLimit);
  const std::string section = "\n…（标准错误的最后几行）…\nwarning: old\n" + error;
  EXPECT_TRUE(text.ends_with(section)) << text.substr(text.size() - 300);
  EXPECT_NE(text.find("line 29999\n" + section), std::string::npos) << "the real end of standard output before it";
  // Head, kept end and error together within the bound; the notes besides.
  const std::size_t note = text.find("\n…（中间省略约 ");
  ASSERT_NE(note, std::string::npos);
  const std::size_t notes = (text.find("\n", note + 1) + 1 - note) + std::string("\n…（标准错误的最后几行）…\n").size();
  EXPECT_LE(text.size() - notes - 1, kCommandResultLimit);
  EXPECT_GT(text.size() - notes - 1, kCommandResultLimit - 10);

  // A long standard error: its last lines only, from a line's start.
  CommandOutputText chatty;
  for (int i = 0; i < 2000; ++i) append_command_output(chatty, "err " + std::to_string(i) + "\n", OutputPipe::Err);
  append_command_output(chatty, lines);
  const std::string tail_only = command_output_for_model(chatty, kCommandResultLimit);
  EXPECT_TRUE(tail_only.ends_with("\nerr 1999\n")) << tail_only.substr(tail_only.size() - 100);
  const std::size_t start = tail_only.find("标准错误的最后几行）…\n");
  ASSERT_NE(start, std::string::npos);
  const std::string_view shown = std::string_view(tail_only).substr(start + std::string("标准错误的最后几行）…\n").size());
  EXPECT_TRUE(shown.starts_with("err ")) << shown.substr(0, 20);
  EXPECT_LE(shown.size(), kCommandErrorKeep + 1);
  EXPECT_LE(chatty.error_tail.size(), 2 * kCommandErrorKeep);
}

TEST(CommandOutput, TheEndNoteTellsAnExitCodeOrASignal) {
  EXPECT_EQ(command_end_note(0), "");
  EXPECT_EQ(command_end_note(3 << 8), "（退出码 3）");
  EXPECT_EQ(command_end_note(255 << 8), "（退出码 255）");
  EXPECT_EQ(command_end_note(SIGKILL), "（被信号 9 结束）");
  EXPECT_EQ(command_end_note(SIGSEGV | 0x80), "（被信号 11 结束）");  // with a core dump
}

TEST(CommandOutput, DecoderNeverSplitsACharacterAcrossPieces) {
  CommandOutputDecoder d;
  EXPECT_EQ(d.feed("a\xe4\xb8"), "a");
  EXPECT_EQ(d.feed("\xad" "b"), "中b");
  // GBK "你好" after the first invalid byte: pairs stay together.
  EXPECT_EQ(d.feed("\xc4\xe3\xba"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(d.feed("\xc3!"), "\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(d.feed("\x81"), "");
  EXPECT_EQ(d.finish(), "\xEF\xBF\xBD");
}

class ChatCommand : public testkit::HomeTest {
 protected:
  void SetUp() override {
    workspace = home.root() / "work";
    fs::create_directories(workspace);
    saved = set_command_limits_for_tests({1500ms, 1500ms, 500ms});
  }
  void TearDown() override { set_command_limits_for_tests(saved); }
  std::string run(const std::string& command, const std::string& mode = "full", const std::string& task = "t1") {
    sink = recorder.sink(workspace.string());
    ChatToolContext ctx{task, workspace.string(), mode, "sk-chat", &sink, turn};
    return execute_chat_tool("run_command", json{{"command", command}}.dump(), ctx);
  }
  std::string streamed() const {
    std::string out;
    for (const auto& e : recorder.of_kind("tool")) {
      if (e["phase"] == "output") out += e["chunk"].get<std::string>();
    }
    return out;
  }
  pid_t read_pid(const char* name) const {
    std::string text = testkit::slurp(workspace / name);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }

  Recorder recorder;
  ChatEventSink sink;
  ChatTurnStatePtr turn = std::make_shared<ChatTurnState>();
  fs::path workspace;
  CommandLimits saved;
};

TEST_F(ChatCommand, RunsInTheWorkFolderAndStreamsItsOutput) {
  const std::string result =
      run("pwd; echo \"$NO_COLOR $TERM $GIT_PAGER\"; test -n \"$OPENAI_API_KEY\" && echo keyed; sleep 0.3; printf 'err\\n' >&2");
  EXPECT_EQ(result, "命令输出：\n" + fs::canonical(workspace).string() + "\n1 dumb cat\nkeyed\nerr\n");
  EXPECT_EQ(streamed(), result.substr(std::string("命令输出：\n").size()));
  auto tools = recorder.of_kind("tool");
  EXPECT_EQ(tools.front(), json({{"kind", "tool"}, {"name", "run_command"}, {"phase", "start"},
                                 {"command", tools.front()["command"]}}));
  EXPECT_EQ(tools.back()["phase"], "result");
  EXPECT_FALSE(tools.back().contains("chunk"));
  auto journal = read_journal_events(0, 10);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["target"], "pwd; (+15 参数)");
  EXPECT_EQ(run("true"), "命令输出：\n（命令已执行，无输出）");
}

// A command (a chat's or an automation's) runs in the environment every child
// gets: no proxy variable in either spelling, the pip cache, the tool folders.
TEST_F(ChatCommand, RunsInTheSharedChildEnvironment) {
  const char* proxies[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                           "http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  std::vector<std::unique_ptr<testkit::ScopedEnv>> set;
  for (const char* name : proxies) set.push_back(std::make_unique<testkit::ScopedEnv>(name, "http://127.0.0.1:9"));
  const std::string lines = "\n" + run("env") + "\n";
  for (const char* name : proxies) EXPECT_EQ(lines.find(std::string("\n") + name + "="), std::string::npos) << name;
  EXPECT_NE(lines.find("\nPIP_CACHE_DIR=" + pip_cache_dir().string() + "\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\nPATH=" + path_with_tools(portable_node_bin()).value_or("?") + "\n"), std::string::npos)
      << lines;
}

// The model learns how a command ended by itself; one ended by its time
// limit carries the time-out note alone.
TEST_F(ChatCommand, TheResultTellsHowTheCommandEnded) {
  struct Case {
    std::string command;
    std::string result;
  };
  const Case cases[] = {
      {"echo hi; exit 3", "命令输出：\nhi\n\n（退出码 3）"},
      {"exit 7", "命令输出：\n（命令已执行，无输出）\n（退出码 7）"},
      {"echo bye >&2; kill -9 $$", "命令输出：\nbye\n\n（被信号 9 结束）"},
      {"echo fine", "命令输出：\nfine\n"},
      {"echo begun; sleep 30", "命令输出：\nbegun\n\n（超时 1s，已终止）"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command), c.result) << c.command;
}

TEST_F(ChatCommand, OutputThatIsNotUtf8IsReadToTheEnd) {
  const std::string result = run("printf 'ok \\377\\376 GBK: \\304\\343\\n'; sleep 0.2; echo after");
  EXPECT_EQ(result, "命令输出：\nok \xEF\xBF\xBD\xEF\xBF\xBD GBK: \xEF\xBF\xBD\xEF\xBF\xBD\nafter\n");
}

TEST_F(ChatCommand, ATimeOutEndsTheCommandWithEverythingItStarted) {
  const auto start = std::chrono::steady_clock::now();
  // One grandchild plain, one that ignores TERM.
  const std::string result =
      run("sleep 30 & echo $! > grandchild.pid; sh -c 'trap \"\" TERM; sleep 30' & echo $! > stubborn.pid; "
          "echo begun; sleep 30");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "ended well before the 30 s sleep";
  EXPECT_EQ(result, "命令输出：\nbegun\n\n（超时 1s，已终止）");
  const pid_t grandchild = read_pid("grandchild.pid");
  ASSERT_GT(grandchild, 0);
  const pid_t stubborn = read_pid("stubborn.pid");
  ASSERT_GT(stubborn, 0);
  EXPECT_TRUE(testkit::wait_until([&] { return !process_running(grandchild) && !process_running(stubborn); }, 3s));
  std::lock_guard lock(chat_commands().mutex);
  EXPECT_EQ(chat_commands().map.count("t1"), 0u);
}

TEST_F(ChatCommand, ABackgroundProcessHoldingThePipesDoesNotHoldTheChat) {
  const auto start = std::chrono::steady_clock::now();
  const std::string result = run("sleep 20 & echo $! > bg.pid; echo done");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s) << "returned well before the 20 s sleep";
  EXPECT_EQ(result, "命令输出：\ndone\n");
  const pid_t bg = read_pid("bg.pid");
  ASSERT_GT(bg, 0);
  end_process_tree(bg, 0ms);
}

TEST_F(ChatCommand, ALongOutputsRealEndReachesTheModelAndTheNoteCountsWhatWasLeftOut) {
  const std::string result = run("yes | head -c 300000; echo END");
  // 300,004 bytes: the first and the last 10,000 reach the model.
  std::string lines;
  while (lines.size() < 10000) lines += "y\n";
  const std::string expected = "命令输出：\n" + lines + "\n…（中间省略约 280004 字符，只保留首尾）…\n" +
                               lines.substr(0, 9996) + "END\n";
  EXPECT_EQ(result, expected) << result.substr(result.size() - std::min<std::size_t>(result.size(), 200));
  // The page's stream stays capped at the head.
  EXPECT_EQ(streamed().size(), kCommandHeadCap);
}

TEST_F(ChatCommand, AnInterruptEndsTheRunningCommand) {
  {
    std::lock_guard lock(chat_turns().mutex);
    chat_turns().map["t-cmd"] = turn;
  }
  // No time limit ends it first on a slow machine: only the interrupt can.
  set_command_limits_for_tests({60s, 60s, 500ms});
  auto result = std::async(std::launch::async, [&] { return run("echo started; sleep 30", "full", "t-cmd"); });
  ASSERT_TRUE(testkit::wait_until([&] { return streamed().find("started") != std::string::npos; }, 60s));
  {
    std::lock_guard lock(chat_commands().mutex);
    ASSERT_EQ(chat_commands().map.count("t-cmd"), 1u);
  }
  interrupt_chat_turn("t-cmd");
  EXPECT_TRUE(turn->interrupted.load());
  // The end comes well before the sleep's 30 s (a wait for the end itself,
  // with room for a slow build on a busy machine).
  ASSERT_EQ(result.wait_for(25s), std::future_status::ready);
  EXPECT_EQ(result.get(), "命令输出：\nstarted\n");
  std::lock_guard lock(chat_turns().mutex);
  chat_turns().map.erase("t-cmd");
}

TEST_F(ChatCommand, ApprovalsDecideAndDangerousCommandsNeverRun) {
  // Refused in every mode, before the mode is looked at.
  EXPECT_EQ(run("rm -rf ./build", "full"),
            "该命令涉及格盘/关机/删系统等危险操作，已被 Kavio 安全策略拦截，拒绝执行。");
  EXPECT_EQ(recorder.events().back()["message"], "危险命令已被安全策略拦截");
  // Mode "auto": a read-only command runs at once, any other asks.
  EXPECT_EQ(run("ls", "auto"), "命令输出：\n（命令已执行，无输出）");
  EXPECT_TRUE(recorder.of_kind("approval").empty());
  for (bool approve : {true, false}) {
    const std::string file = approve ? "yes.txt" : "no.txt";
    auto result = std::async(std::launch::async, [&] { return run("touch " + file, "auto"); });
    ASSERT_TRUE(testkit::wait_until([&] { return recorder.of_kind("approval").size() == (approve ? 1u : 2u); }));
    json approval = recorder.of_kind("approval").back();
    EXPECT_EQ(approval["command"], "touch " + file);
    answer_approval(approval["id"], approve);
    EXPECT_EQ(result.get(), approve ? "命令输出：\n（命令已执行，无输出）" : "用户拒绝了这条命令。");
    EXPECT_EQ(fs::exists(workspace / file), approve);
  }
  EXPECT_EQ(recorder.events().back(), json({{"kind", "tool"}, {"name", "run_command"}, {"phase", "error"},
                                            {"command", "touch no.txt"}, {"message", "用户拒绝或超时"}}));
}

// What runs without the user's yes runs in the kernel sandbox: it reads, it
// writes only its private folder, which is gone afterwards, and what it left
// running goes with it.
TEST_F(ChatCommand, ASandboxedCommandChangesNothingOutsideItsPrivateFolder) {
  if (!sandbox_usable(sandbox_support())) GTEST_SKIP() << describe_sandbox_support(sandbox_support());
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  home.write_file("work/notes.txt", "kept\n");
  sink = recorder.sink(workspace.string());
  const std::string result = run_chat_command(
      "t-box",
      "cat notes.txt; echo x > notes.txt; echo x > '" + outside.string() + "/marker'; "
      "echo made > \"$TMPDIR/f\" && cat \"$TMPDIR/f\"; echo \"tmp=$TMPDIR locks=$GIT_OPTIONAL_LOCKS\"; "
      "sleep 30 & echo \"bg=$!\"",
      workspace.string(), "", sink, turn, CommandIsolation::Sandbox);
  EXPECT_NE(result.find("kept\n"), std::string::npos) << result;
  EXPECT_NE(result.find("made\n"), std::string::npos) << result;
  EXPECT_NE(result.find("locks=0"), std::string::npos) << result;
  EXPECT_EQ(testkit::slurp(workspace / "notes.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(outside / "marker"));
  const auto tmp_at = result.find("tmp=");
  ASSERT_NE(tmp_at, std::string::npos);
  const std::string tmp = result.substr(tmp_at + 4, result.find(' ', tmp_at) - tmp_at - 4);
  EXPECT_FALSE(tmp.empty());
  EXPECT_FALSE(fs::exists(tmp)) << tmp;
  const auto bg_at = result.find("bg=");
  ASSERT_NE(bg_at, std::string::npos);
  const pid_t bg = static_cast<pid_t>(std::stol(result.substr(bg_at + 3)));
  EXPECT_TRUE(testkit::wait_until([&] { return !process_running(bg); }, 5s)) << bg;
}

// Read-only commands still work in the sandbox, in a real repository.
TEST_F(ChatCommand, ReadOnlyCommandsRunUnaskedInTheSandboxInModeAuto) {
  if (!sandbox_usable(sandbox_support())) GTEST_SKIP() << describe_sandbox_support(sandbox_support());
  ASSERT_TRUE(git_in(workspace, {"init", "-q"}));
  home.write_file("work/src/a.txt", "alpha\nbeta\n");
  ASSERT_TRUE(git_in(workspace, {"add", "src/a.txt"}));
  ASSERT_TRUE(git_commit(workspace, "first commit"));
  home.write_file("work/src/a.txt", "alpha\ngamma\n");
  const std::string index_before = testkit::slurp(workspace / ".git" / "index");
  struct Case {
    std::string command;
    std::string expected;  // a piece of the output
  };
  std::vector<Case> cases = {
      {"git status --short", " M src/a.txt"},
      {"git status", "modified:"},
      {"git log --oneline", "first commit"},
      {"git diff", "+gamma"},
      {"git show --stat HEAD", "src/a.txt"},
      {"grep -rn gamma src", "src/a.txt:2:gamma"},
      {"ls -la src", "a.txt"},
      {"find . -name a.txt", "./src/a.txt"},
      {"cat src/a.txt", "alpha\ngamma"},
      {"wc -l src/a.txt", "2 src/a.txt"},
      {"head -n 1 src/a.txt", "alpha"},
      {"tree src", "a.txt"},
  };
  if (find_in_path("rg", env_raw("PATH").value_or(""))) cases.push_back({"rg -n gamma src", "2:gamma"});
  for (const auto& c : cases) {
    if (c.command.starts_with("tree") && !find_in_path("tree", env_raw("PATH").value_or(""))) continue;
    const std::string result = run(c.command, "auto");
    EXPECT_NE(result.find(c.expected), std::string::npos) << c.command << ": " << result;
  }
  EXPECT_TRUE(recorder.of_kind("approval").empty());
  // git took no lock and wrote no index.
  EXPECT_FALSE(fs::exists(workspace / ".git" / "index.lock"));
  EXPECT_EQ(testkit::slurp(workspace / ".git" / "index"), index_before);
}

// A kernel without the sandbox: auto mode asks for every command, and the
// turn says why once, to the page and to the model.
TEST_F(ChatCommand, WithoutTheSandboxModeAutoAsksAndSaysWhyOnce) {
  const auto saved = set_sandbox_support_for_tests(SandboxSupport{});
  std::vector<std::string> results;
  for (bool approve : {true, false}) {
    auto result = std::async(std::launch::async, [&] { return run("ls", "auto"); });
    ASSERT_TRUE(testkit::wait_until([&] { return recorder.of_kind("approval").size() == (approve ? 1u : 2u); }));
    answer_approval(recorder.of_kind("approval").back()["id"], approve);
    results.push_back(result.get());
  }
  set_sandbox_support_for_tests(saved);
  const std::string notice(kNoSandboxNotice);
  EXPECT_EQ(results[0], notice + "\n命令输出：\n（命令已执行，无输出）");
  EXPECT_EQ(results[1], "用户拒绝了这条命令。");
  std::vector<json> notices;
  for (const auto& e : recorder.of_kind("tool")) {
    if (e["phase"] == "notice") notices.push_back(e);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], json({{"kind", "tool"}, {"name", "run_command"}, {"phase", "notice"}, {"command", "ls"},
                              {"message", notice}}));
}

// A line the classifier could not judge: "full" stops it, the other modes ask.
TEST_F(ChatCommand, ALineTooLongToJudgeIsStoppedInModeFull) {
  const std::string line = "echo " + std::string(1 << 20, 'a');
  if (classify_command(line, CommandSite::Chat).kind != CommandClass::Unjudged) {
    GTEST_SKIP() << "the classifier judges this line";
  }
  EXPECT_EQ(run(line, "full"), std::string(kUnjudgedResult));
  EXPECT_EQ(recorder.events().back(), json({{"kind", "tool"}, {"name", "run_command"}, {"phase", "error"},
                                            {"command", line}, {"message", std::string(kUnjudgedMessage)}}));
  EXPECT_TRUE(recorder.of_kind("approval").empty());
  auto asked = std::async(std::launch::async, [&] { return run(line, "auto"); });
  // Every event carries the 1 MB line: on a loaded machine the sanitizer build
  // takes a while to get there.
  ASSERT_TRUE(testkit::wait_until([&] { return recorder.of_kind("approval").size() == 1u; }, 100s));
  answer_approval(recorder.of_kind("approval").back()["id"], false);
  EXPECT_EQ(asked.get(), "用户拒绝了这条命令。");
}

TEST(CommandLimit, AgentToolsGetTheLongLimit) {
  EXPECT_EQ(command_time_limit("claude -p x"), 600s);
  EXPECT_EQ(command_time_limit("Claude -p x"), 60s);
  EXPECT_EQ(command_time_limit("  codex exec y"), 600s);
  EXPECT_EQ(command_time_limit("hermes"), 600s);
  EXPECT_EQ(command_time_limit("ls"), 60s);
}

}  // namespace
}  // namespace kavio
