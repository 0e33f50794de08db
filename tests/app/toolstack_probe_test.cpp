// The tool-stack probe: real Claude Code and Codex turns through the real
// executable against the loopback model server, the summary, the metrics
// events and the sandbox home; stand-ins only for tools that cannot run here.
#include "app/toolstack_probe.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "metrics/store.hpp"
#include "platform/process.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/model_tools.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::slurp;

// Runs the executable's probe mode as a child process in a temporary home, with the installed
// Claude Code and Codex pointed at a loopback model server, and checks the exit code, JSON
// summary, progress text and metrics events. SetUp writes both tool configurations and a git
// repository first, since each child run reads them. A test then routes model answers on the
// server, calls probe, and compares the child's output with the requests the server recorded and
// the events in the metrics file. The last test instead calls the probe functions directly, so
// that it can shorten the turn limit.
class ToolstackProbe : public testkit::HomeTest {
 protected:
  void SetUp() override {
    testkit::link_real_tool(home, "claude");
    testkit::link_real_tool(home, "codex");
    ProviderPreset p;
    p.id = "zeplon";
    p.name = "loopback";
    // The two bases differ because of what each client appends: Claude Code adds /v1/messages to
    // its base, while Codex adds only /responses and so needs the /v1 here. The routes and request
    // checks below rely on the resulting paths.
    p.anthropic_base = server.url("");
    p.openai_base = server.url("/v1");
    p.model = p.small_model = p.codex_model = "m";
    p.codex_wire_api = "responses";
    ASSERT_TRUE(write_claude_settings(p, "sk-loopback", "m"));
    ASSERT_TRUE(write_codex_config(p, "sk-loopback", "m"));
    // Codex runs its turns only inside a repository.
    work = home.root() / "work";
    fs::create_directories(work);
    ASSERT_EQ(run_captured(Command("git", {"init", "-q", work.string()}))->exit_code, 0);
  }

  // The child runs in the work folder, so a relative report path in args ends up there. If the run
  // itself fails, the failure is recorded and an empty Captured comes back, which lets the
  // caller's own checks go on without dereferencing an error.
  Captured probe(std::vector<std::string> args) {
    args.insert(args.begin(), "--toolstack-probe");
    Command c(KAVIO_MINI_BIN, std::move(args));
    testkit::quiet_tool_env(c, home).cwd(work);
    auto r = run_captured(c, std::chrono::seconds(100));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }

  // Reads the current month's metrics file line by line and keeps the tool_probe events in file
  // order; lines that do not parse are skipped.
  std::vector<json> probe_events() {
    std::vector<json> out;
    std::string text = slurp(metrics_month_file(unix_now_secs()));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // A last line without a newline still counts: for "a\nb" the second search finds nothing,
      // end becomes 3, start becomes 4 and the loop stops.
      if (end == std::string::npos) end = text.size();
      auto line = parse_json(std::string_view(text).substr(start, end - start));
      if (line && (*line)["ev"] == "tool_probe") out.push_back(*line);
      start = end + 1;
    }
    return out;
  }

  testkit::LoopbackServer server;
  fs::path work;
};

TEST_F(ToolstackProbe, EveryRowIsReportedAndTheInstalledToolsAnswerForReal) {
  server.route("POST", "/v1/messages", HttpResponse::sse(testkit::anthropic_text_reply("KVPROBE7X")));
  server.route("POST", "/v1/responses", HttpResponse::sse(testkit::responses_text_reply("KVPROBE7X")));
  const fs::path report = home.root() / "report.json";

  auto r = probe({report.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The report file holds the same text as standard output, less the final newline.
  EXPECT_EQ(slurp(report) + "\n", r.out);
  auto summary = parse_ordered_json_strict(r.out);
  ASSERT_TRUE(summary) << r.out;
  // The summary was parsed into an ordered type, so this compares the order of the keys as
  // printed, not just their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : summary->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"broken", "installed", "ok", "probed", "results", "unprobeable"}));
  EXPECT_EQ((*summary)["broken"], nlohmann::ordered_json::array());
  EXPECT_EQ((*summary)["unprobeable"], nlohmann::ordered_json::array());
  EXPECT_EQ((*summary)["installed"], 2);
  EXPECT_EQ((*summary)["ok"], 2);
  EXPECT_EQ((*summary)["probed"], 2);

  const auto& results = (*summary)["results"];
  ASSERT_EQ(results.size(), 8u);
  const char* order[] = {"claude", "codex", "hermes", "pi", "qwen", "crush", "opencode", "openclaw"};
  // Only rows 0 and 1 have a real tool linked into the home; the other six must still be reported,
  // as not installed.
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(order[i]);
    const auto& rec = results[i];
    EXPECT_EQ(rec["tool"], order[i]);
    std::vector<std::string> members;
    for (const auto& [k, v] : rec.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"tool", "installed", "probed", "ok", "ms", "note"}));
    if (i < 2) {
      EXPECT_EQ(rec["installed"], true);
      EXPECT_EQ(rec["probed"], true);
      EXPECT_EQ(rec["ok"], true);
      EXPECT_GT(rec["ms"].get<std::uint64_t>(), 0u);
      EXPECT_EQ(rec["note"], "");
    } else {
      EXPECT_EQ(rec["installed"], false);
      EXPECT_EQ(rec["probed"], false);
      EXPECT_EQ(rec["ms"], 0);
      // Row 7 gives its lack of a headless entry as the reason even though it is not installed
      // either.
      EXPECT_EQ(rec["note"], i == 7 ? "无可靠的无头入口（正常用法是 gateway + 面板），本跑道测不了" : "未安装（不是故障）");
    }
  }
  for (const char* line : {"  claude: 实测中…\n", "  codex: 实测中…\n", "  hermes: 未安装，跳过\n",
                           "  openclaw: 无无头入口，本跑道测不了\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  }
  EXPECT_NE(r.err.find("  claude: ✓ ("), std::string::npos) << r.err;

  // Both tools really asked the model server with the probe's prompt.
  bool claude_asked = false, codex_asked = false;
  // Path and prompt must match in the same request, so other calls a tool makes on its own do not
  // count as the probe's turn.
  for (const auto& req : server.requests()) {
    const bool has_prompt = req.body.find("Reply with exactly: KVPROBE7X") != std::string::npos;
    claude_asked = claude_asked || (req.path == "/v1/messages" && has_prompt);
    codex_asked = codex_asked || (req.path == "/v1/responses" && has_prompt);
  }
  EXPECT_TRUE(claude_asked);
  EXPECT_TRUE(codex_asked);

  // Eight rows give only two events: rows that were not probed write none.
  auto events = probe_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["tool"], "claude");
  EXPECT_EQ(events[1]["tool"], "codex");
  EXPECT_EQ(events[1]["ok"], true);
  EXPECT_EQ(events[1]["note"], "");
}

TEST_F(ToolstackProbe, AnAnswerWithoutTheMarkerBreaksTheRun) {
  // Forty lines come to 350 characters without their line breaks, well over the 140 that the note
  // keeps, and the multi-byte text shows whether the cut counts characters or bytes.
  std::string long_answer;
  for (int i = 0; i < 40; ++i) long_answer += "第" + std::to_string(i) + "行说了些别的\r\n";
  server.route("POST", "/v1/messages", HttpResponse::sse(testkit::anthropic_text_reply(long_answer)));

  auto r = probe({"claude", "out.json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  auto summary = json::parse(r.out);
  EXPECT_EQ(summary["broken"], json({"claude"}));
  ASSERT_EQ(summary["results"].size(), 1u);
  const std::string note = summary["results"][0]["note"];
  const std::string prefix = "跑通但没回出标记：";
  ASSERT_TRUE(note.starts_with(prefix)) << note;
  const std::string tail = note.substr(prefix.size());
  EXPECT_EQ(tail.find_first_of("\r\n"), std::string::npos) << tail;
  std::size_t chars = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "第" is E7 AC AC and adds
  // one.
  for (unsigned char c : tail) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 140u);
  EXPECT_EQ(slurp(work / "out.json") + "\n", r.out);
  ASSERT_EQ(probe_events().size(), 1u);
  EXPECT_EQ(probe_events()[0]["ok"], false);
}

// The sandbox: every installed tool gets the maker's cloud and this device's
// key in a folder of its own; the user's configuration stays as it was.
TEST_F(ToolstackProbe, SandboxConfiguresTheToolsInAFolderOfItsOwn) {
  // Taken before the run, to compare with the same file afterwards.
  const std::string users_settings = slurp(home.root() / ".claude/settings.json");
  // The filter limits which rows are probed, not which tools the sandbox configures. Choosing a
  // row without a headless entry means no turn starts, so the cloud address written into the
  // sandbox is never called by a tool.
  auto r = probe({"--sandbox", "openclaw"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string first = r.err.substr(0, r.err.find('\n'));
  ASSERT_TRUE(first.starts_with("沙箱: ")) << r.err;
  const fs::path sandbox = first.substr(std::string("沙箱: ").size());
  EXPECT_EQ(sandbox.parent_path(), home.root() / "tmp");
  EXPECT_TRUE(sandbox.filename().string().starts_with("kavio-probe-"));
  EXPECT_NE(r.err.find("已在沙箱配好: Claude Code / Codex"), std::string::npos) << r.err;
  EXPECT_NE(slurp(sandbox / ".claude/settings.json").find(std::string(maker_cloud_api())), std::string::npos);
  EXPECT_NE(slurp(sandbox / ".codex/config.toml").find(std::string(maker_cloud_api())), std::string::npos);
  EXPECT_EQ(slurp(home.root() / ".claude/settings.json"), users_settings);

  auto summary = json::parse(r.out);
  EXPECT_EQ(summary["results"].size(), 1u);
  EXPECT_EQ(summary["results"][0]["tool"], "openclaw");
  EXPECT_TRUE(server.requests().empty());

  // A filter that names no row: nothing probed, nothing broken.
  r = probe({"claudee"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(json::parse(r.out), (json{{"broken", json::array()}, {"installed", 0}, {"ok", 0}, {"probed", 0},
                                      {"results", json::array()}, {"unprobeable", json::array()}}));
  // Covers both runs above, as they share one home and metrics file.
  EXPECT_TRUE(probe_events().empty());
}

// Stand-ins for tools that cannot run here, to show how turns end.
TEST_F(ToolstackProbe, TurnsThatHangOrAnswerOnStandardError) {
  // Sleeps far beyond the one-second limit set below; the 8000 ms bound then proves the turn was
  // cut short, not waited out.
  home.write_program("hermes", "sleep 30");
  // The marker appears only on standard error, which must count as an answer too.
  home.write_program("pi", "echo 'thinking…'; echo KVPROBE7X >&2");
  // Echoes its first argument and the argument count, so the expected note "-p and 2 words" also
  // pins how the prompt is passed. Exit code 3 does not change the kind of note.
  home.write_program("qwen", "echo \"$1 and $# words\"; exit 3");
  struct Case {
    const char* tool;
    bool ok;
    std::string note;
  } cases[] = {
      {"hermes", false, "超时（>1s）"},
      {"pi", true, ""},
      {"qwen", false, "跑通但没回出标记：-p and 2 words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // Takes the progress lines and vanishes when closed.
    std::FILE* progress = std::tmpfile();
    ProbeOptions options;
    options.filter = c.tool;
    options.turn_limit_secs = 1;
    options.poll_ms = 20;
    auto results = probe_tool_table(options, progress);
    std::fclose(progress);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].probed);
    EXPECT_EQ(results[0].ok, c.ok);
    EXPECT_EQ(results[0].note, c.note);
    EXPECT_LT(results[0].ms, 8000u);
  }
  // An installed row that was not probed is listed as unprobeable; in the first test the same
  // tool, not installed, left that list empty.
  EXPECT_EQ(toolstack_summary({ProbeResult{"openclaw", true, false, false, 0, "x"}})["unprobeable"],
            nlohmann::ordered_json({"openclaw"}));
}

}  // namespace
}  // namespace kavio
