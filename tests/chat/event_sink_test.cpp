// The chat's one event routine: tool outcomes are journaled (with a short,
// privacy-minded target) before the event reaches whoever runs the turn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/chat.hpp"
#include "journal/journal.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using nlohmann::json;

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

class EventSink : public testkit::HomeTest {};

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

}  // namespace
}  // namespace kavio
