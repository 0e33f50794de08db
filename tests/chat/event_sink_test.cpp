// The chat's one event routine: tool outcomes are journaled (with a short,
// privacy-minded target) before the event reaches whoever runs the turn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "chat/chat.hpp"
#include "chat/safety.hpp"
#include "chat/tools.hpp"
#include "chat_kit.hpp"
#include "journal/journal.hpp"
#include "lib/clock.hpp"
#include "testkit/planted_secrets.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Today's day file of the journal, as it lies on disk.
fs::path todays_day_file() { return journal_dir() / journal_day_file_name(wall_clock_ms() / 1000); }

TEST(JournalTarget, NamesWhatAToolTouchedWithoutRevealingOtherPaths) {
  const std::optional<std::string> ws = "/home/u/proj/";
  struct Case {
    json event;
    std::optional<std::string> workspace;
    std::string target;
  };
  const Case cases[] = {
      {{{"path", "src/main.rs"}}, ws, "<工作区>/src/main.rs"},
      {{{"path", "././src\\a.txt"}}, ws, "<工作区>/src/a.txt"},
      {{{"path", "/home/U/proj/lib/x.rs"}}, ws, "<工作区>/lib/x.rs"},
      {{{"path", "/home/u/proj"}}, ws, "<工作区>"},
      {{{"path", "/home/u/.kavio/videos/v1.mp4"}}, ws, "…/v1.mp4"},
      {{{"path", "../secret/key.pem"}}, ws, "…/key.pem"},
      {{{"path", "C:\\x\\y.txt"}}, ws, "…/y.txt"},
      {{{"path", "src/main.rs"}}, std::nullopt, "…/main.rs"},
      {{{"path", "  "}}, ws, "…"},
      {{{"path", "dir/"}}, std::nullopt, "…"},
      {{{"command", "git status --short"}}, ws, "git (+2 参数)"},
      {{{"command", "ls"}}, ws, "ls"},
      {{{"command", "   "}}, ws, "(空命令)"},
      {{{"b64", "AAAA"}, {"url", nullptr}}, ws, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_target(c.event, c.workspace), c.target) << c.event.dump();
}

// A command whose first word assigns a variable is journaled by the
// variable's name: the value never, whatever the name says of it.
TEST(JournalTarget, AFirstWordThatAssignsKeepsTheNameOnly) {
  const struct {
    std::string command, target;
  } cases[] = {
      {"REDISCLI_AUTH=Ra9uT3 redis-cli ping", "REDISCLI_AUTH=*** (+2 参数)"},
      {"BASIC_AUTH=bob:Ba7sC1 ./serve --port 8080", "BASIC_AUTH=*** (+3 参数)"},
      {"API_TOKEN+=Ap7pT1 ./deploy", "API_TOKEN+=*** (+1 参数)"},
      {"HUNTER=Hn7tR1 ./run", "HUNTER=*** (+1 参数)"},          // a name that says nothing
      {"_x1='Hq7a Hq7b' ./run", "_x1=*** (+2 参数)"},            // split at blanks, as every line is
      {"list[2]=Hs7bK1 ./run", "list[2]=*** (+1 参数)"},
      {"LANG=Hl7gG1", "LANG=***"},
      {"OPENAI_API_KEY=*** codex", "OPENAI_API_KEY=*** (+1 参数)"},
      // Words that assign nothing stay as they are.
      {"git status --short", "git (+2 参数)"},
      {"./a=b x", "./a=b (+1 参数)"},
      {"1A=b x", "1A=b (+1 参数)"},
      {"--level=3 x", "--level=3 (+1 参数)"},
      {"=b x", "=b (+1 参数)"},
      {"a+b=c", "a+b=c"},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_target({{"command", c.command}}, "/w"), c.target) << c.command;
}

class EventSink : public testkit::HomeTest {};

// The same through the day file, as the chat's command tool journals them.
TEST_F(EventSink, NoAssignedValueOfAFirstWordReachesTheDayFile) {
  const ChatEventSink sink{"/w", nullptr};
  const std::string planted[] = {"Ra9uT3", "Ba7sC1", "Ap7pT1", "Hn7tR1"};
  for (const std::string command : {"REDISCLI_AUTH=Ra9uT3 redis-cli ping", "BASIC_AUTH=bob:Ba7sC1 ./serve",
                                    "API_TOKEN+=Ap7pT1 ./deploy", "HUNTER=Hn7tR1 ./run"}) {
    emit_chat_event(sink, {{"kind", "tool"}, {"name", "run_command"}, {"phase", "result"}, {"command", command}});
  }
  const std::string day = testkit::slurp(todays_day_file());
  for (const auto& value : planted) EXPECT_EQ(day.find(value), std::string::npos) << value << " in " << day;
  const auto entries = read_journal_events(0, 100);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3]["target"], "HUNTER=*** (+1 参数)");
}

TEST_F(EventSink, ToolOutcomesAreJournaledBeforeThePageSeesThem) {
  std::vector<std::size_t> journal_sizes;
  ChatEventSink sink{"/w", [&](const json&) { journal_sizes.push_back(read_journal_events(0, 100).size()); }};
  const std::string long_message(250, 'e');
  emit_chat_event(sink, {{"kind", "delta"}, {"text", "hi"}});
  emit_chat_event(sink, {{"kind", "tool"}, {"name", "run_command"}, {"phase", "start"}, {"command", "ls"}});
  emit_chat_event(sink, {{"kind", "tool"}, {"name", "read_file"}, {"phase", "result"}, {"path", "src/main.rs"}});
  emit_chat_event(sink, {{"kind", "tool"}, {"name", "write_file"}, {"phase", "error"}, {"path", "a"},
                         {"message", long_message}});
  emit_chat_event(sink, {{"kind", "tool"}, {"phase", "error"}});
  emit_chat_event(sink, {{"kind", "done"}, {"status", "ok"}});
  EXPECT_EQ(journal_sizes, (std::vector<std::size_t>{0, 0, 1, 2, 3, 3}));
  auto entries = read_journal_events(0, 100);
  ASSERT_EQ(entries.size(), 3u);
  for (auto& e : entries) {
    EXPECT_EQ(e["v"], 1);
    EXPECT_TRUE(e["at"].is_number_integer());
    e.erase("v");
    e.erase("at");
  }
  EXPECT_EQ(entries[0], json({{"actor", "ai"}, {"via", "chat"}, {"agent", "kavio"}, {"kind", "tool"},
                              {"name", "read_file"}, {"target", "<工作区>/src/main.rs"}, {"ok", true}, {"ms", 0},
                              {"err", nullptr}}));
  EXPECT_EQ(entries[1]["ok"], false);
  EXPECT_EQ(entries[1]["err"], std::string(200, 'e') + "…");
  EXPECT_EQ(entries[2]["name"], "?");
  EXPECT_TRUE(entries[2]["err"].is_null());
}

// A command refused, one approved and run, and one that failed quoting its
// line, for every shape of the planted-secret table: the day file, read as it
// lies on disk, holds none of the planted values, and only the account reads it.
TEST_F(EventSink, NoPlantedSecretOfACommandReachesTheDayFile) {
  const ChatEventSink sink{"/w", nullptr};
  const auto cases = testkit::planted_secrets();
  for (const auto& c : cases) {
    auto command_event = [&](const char* phase) {
      return json{{"kind", "tool"}, {"name", "run_command"}, {"phase", phase}, {"command", c.text}};
    };
    json refused = command_event("error");
    refused["message"] = "用户拒绝或超时";
    emit_chat_event(sink, refused);
    emit_chat_event(sink, command_event("result"));
    json failed = command_event("error");
    failed["message"] = "命令失败（退出码 1）：" + c.text;
    emit_chat_event(sink, failed);
  }
  const std::string day = testkit::slurp(todays_day_file());
  const auto entries = read_journal_events(0, 1000);
  ASSERT_EQ(entries.size(), 3 * cases.size());
  std::size_t held = 0;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    const bool kept = day.find(c.planted) != std::string::npos;
    EXPECT_FALSE(kept) << c.shape << " kept in the journal";
    // The failure's message keeps the line as masked: nothing after the secret lost.
    const bool whole = entries[3 * n + 2]["err"] == clip_journal_text("命令失败（退出码 1）：" + c.masked);
    EXPECT_TRUE(whole) << c.shape << ": " << entries[3 * n + 2]["err"];
    held += !kept && whole ? 1 : 0;
  }
  EXPECT_EQ(held, cases.size());
  EXPECT_EQ(testkit::file_mode(todays_day_file()) & 0777, 0600u);
  // What is left still says what ran: the masked first word and the count.
  EXPECT_EQ(entries[0]["target"], "OPENAI_API_KEY=*** (+3 参数)");
  EXPECT_EQ(entries[0]["err"], "用户拒绝或超时");
  EXPECT_EQ(entries[1]["target"], "OPENAI_API_KEY=*** (+3 参数)");
  EXPECT_EQ(entries[2]["err"], "命令失败（退出码 1）：OPENAI_API_KEY=*** codex exec hi");
}

// The same through the chat's own command tool: the user refuses one command
// and approves another (a harmless one, run inside the work folder).
TEST_F(EventSink, ARefusedAndAnApprovedChatCommandKeepNoKey) {
  const fs::path workspace = home.root() / "work";
  fs::create_directories(workspace);
  chat_test::Recorder recorder;
  const ChatEventSink sink = recorder.sink(workspace.string());
  const ChatToolContext ctx{"t-journal", workspace.string(), "ask", "", &sink, nullptr};
  struct Run {
    std::string command, planted;
    bool approve;
  } runs[] = {{"OPENAI_API_KEY=Oa7kQ2 touch refused.txt", "Oa7kQ2", false},
              {"MYSQL_PWD=My7pD4 touch approved.txt", "My7pD4", true}};
  std::size_t asked = 0;
  for (const auto& run : runs) {
    auto result = std::async(std::launch::async,
                             [&] { return execute_chat_tool("run_command", json{{"command", run.command}}.dump(), ctx); });
    // Asked, unless the rules let it run without a question.
    ASSERT_TRUE(testkit::wait_until([&] {
      return recorder.of_kind("approval").size() > asked || result.wait_for(0s) == std::future_status::ready;
    }, 60s));
    if (recorder.of_kind("approval").size() > asked) {
      ++asked;
      answer_approval(recorder.of_kind("approval").back()["id"], run.approve);
    }
    result.get();
  }
  ASSERT_EQ(asked, 2u) << "both commands are ones the user is asked about";
  EXPECT_FALSE(fs::exists(workspace / "refused.txt"));
  EXPECT_TRUE(fs::exists(workspace / "approved.txt"));
  const auto entries = read_journal_events(0, 10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["ok"], false);
  EXPECT_EQ(entries[0]["target"], "OPENAI_API_KEY=*** (+2 参数)");
  EXPECT_EQ(entries[1]["ok"], true);
  EXPECT_EQ(entries[1]["target"], "MYSQL_PWD=*** (+2 参数)");
  const std::string day = testkit::slurp(todays_day_file());
  for (const auto& run : runs) EXPECT_EQ(day.find(run.planted), std::string::npos) << day;
  EXPECT_EQ(testkit::file_mode(todays_day_file()) & 0777, 0600u);
}

}  // namespace
}  // namespace kavio
