// Real Claude Code and Codex turns, driven through the page commands, against
// a loopback model server speaking the Anthropic Messages API and the OpenAI
// Responses API (both streaming). The tools find the server through the
// configuration the provider writers put in the test home.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "agent/commands.hpp"
#include "agent/live_turns.hpp"
#include "platform/process_tree.hpp"
#include "host/fake_page.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "platform/process.hpp"
#include "providers/writers/claude_codex.hpp"
#include "term/sessions.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the real Claude and Codex programs through page commands and checks the events, replies,
// logs and processes that result. The fixture points both tools at a loopback server, whose route
// handlers search the request body to see how far a conversation has come and answer with a stream
// made by the builders below. A test calls start(), may read events by channel or interrupt while
// the turn runs, and then calls finish() to collect the reply. Session registries, the environment
// and the stall limit are shared by the whole process, so task ids are unique and changed settings
// are put back.
void wire_once() {
  static std::once_flag once;
  // SetUp runs before each test, but the wiring is done a single time per process.
  std::call_once(once, [] { wire_agent(); });
}

// The event name repeats the JSON's `type`, which must be present and a string. dump() without an
// indent gives one line, so one `data:` field is enough, and the blank line ends the event.
std::string sse_event(const json& e) { return "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n"; }

// ---- Anthropic Messages API

std::vector<std::string> anthropic_text(const std::vector<std::string>& pieces) {
  // The stream opens a message, opens a block, sends one delta per piece, and closes both in turn.
  // The pieces {"all ", "done"} become two deltas that the client joins to "all done".
  std::vector<std::string> out;
  out.push_back(sse_event({{"type", "message_start"},
                           {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "m"},
                                        {"content", json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                        {"usage", {{"input_tokens", 11}, {"output_tokens", 1}}}}}}));
  out.push_back(sse_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
  for (const auto& p : pieces) {
    out.push_back(sse_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", p}}}}));
  }
  out.push_back(sse_event({{"type", "content_block_stop"}, {"index", 0}}));
  // The stop reason "end_turn" tells the client that no tool is to be run, so it sends no further
  // request for this prompt.
  out.push_back(sse_event({{"type", "message_delta"},
                           {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                           {"usage", {{"output_tokens", 7}}}}));
  out.push_back(sse_event({{"type", "message_stop"}}));
  return out;
}

// The frame is the same as for text, but the block is a tool call. The client sends `id` back with
// the tool's result, and the page's tool events carry it too.
std::vector<std::string> anthropic_bash(const std::string& id, const std::string& command) {
  std::vector<std::string> out;
  out.push_back(sse_event({{"type", "message_start"},
                           {"message", {{"id", "msg_t"}, {"type", "message"}, {"role", "assistant"}, {"model", "m"},
                                        {"content", json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                        {"usage", {{"input_tokens", 11}, {"output_tokens", 1}}}}}}));
  out.push_back(sse_event({{"type", "content_block_start"},
                           {"index", 0},
                           {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", "Bash"}, {"input", json::object()}}}}));
  // The input starts empty and arrives as JSON text inside a string, so it is dumped here and
  // escaped once more by sse_event(). For "echo hi" the string is {"command":"echo
  // hi","description":"run it"}.
  out.push_back(sse_event({{"type", "content_block_delta"},
                           {"index", 0},
                           {"delta", {{"type", "input_json_delta"},
                                      {"partial_json", json{{"command", command}, {"description", "run it"}}.dump()}}}}));
  out.push_back(sse_event({{"type", "content_block_stop"}, {"index", 0}}));
  // With "tool_use" as the stop reason the client runs the command and sends a second request
  // holding a `tool_result`, which the route handlers look for.
  out.push_back(sse_event({{"type", "message_delta"},
                           {"delta", {{"stop_reason", "tool_use"}, {"stop_sequence", nullptr}}},
                           {"usage", {{"output_tokens", 9}}}}));
  out.push_back(sse_event({{"type", "message_stop"}}));
  return out;
}

// ---- OpenAI Responses API

json responses_done() {
  // The numbers add up: 21 input and 5 output tokens make 26, and the 3 cached ones are part of
  // the 21. The Codex usage test relies on these values.
  return {{"type", "response.completed"},
          {"response", {{"id", "r"}, {"object", "response"}, {"status", "completed"}, {"output", json::array()},
                        {"usage", {{"input_tokens", 21}, {"input_tokens_details", {{"cached_tokens", 3}}},
                                   {"output_tokens", 5}, {"output_tokens_details", {{"reasoning_tokens", 0}}},
                                   {"total_tokens", 26}}}}}};
}

// The item is sent complete both when it is added and when it is done, with no deltas between, so
// `item` must already be in its final form.
std::vector<std::string> responses_items(const json& item) {
  return {sse_event({{"type", "response.created"},
                     {"response", {{"id", "r"}, {"object", "response"}, {"status", "in_progress"}, {"output", json::array()}}}}),
          sse_event({{"type", "response.output_item.added"}, {"output_index", 0}, {"item", item}}),
          sse_event({{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}}),
          sse_event(responses_done())};
}

// The extra braces around the part make `content` a list of one object instead of an object.
std::vector<std::string> responses_text(const std::string& text) {
  return responses_items({{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
                          {"content", {{{"type", "output_text"}, {"text", text}, {"annotations", json::array()}}}}});
}

// `arguments` is JSON text in a string, not a nested object. Codex runs the command and returns a
// `function_call_output` in its next request.
std::vector<std::string> responses_exec(const std::string& cmd) {
  return responses_items({{"type", "function_call"}, {"id", "fc_1"}, {"call_id", "call_1"}, {"name", "exec_command"},
                          {"arguments", json{{"cmd", cmd}}.dump()}, {"status", "completed"}});
}

// ---- the process table

// Processes whose command line holds all of `words` as arguments.
std::vector<pid_t> processes_with_args(const std::vector<std::string>& words) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  // Without a readable process table the answer is an empty list, the same as for no match.
  if (!dir) return out;
  while (auto* e = ::readdir(dir)) {
    // Names that are not numbers, such as "self" or "meminfo", give 0 and are passed over.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string raw;
    try {
      std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
      // A process that ended before its file could be opened leaves `raw` empty and so has no
      // arguments.
      raw.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception&) {
      continue;  // the process ended while it was read
    }
    std::vector<std::string> args;
    // The kernel separates arguments with zero bytes. For "tail\0-f\0" the first round takes 0 to
    // 4 and goes on at 5; a last argument without a zero byte runs to the end of the text.
    for (std::size_t s = 0; s < raw.size();) {
      auto z = raw.find('\0', s);
      if (z == std::string::npos) z = raw.size();
      args.push_back(raw.substr(s, z - s));
      s = z + 1;
    }
    bool all = true;
    // Words must equal whole arguments. A shell that holds the same command as one long `-c`
    // string is therefore not taken for the tool itself.
    for (const auto& w : words) all = all && std::find(args.begin(), args.end(), w) != args.end();
    // Zombies and kernel threads have an empty command line; the check on `args` keeps them out
    // even when `words` is empty.
    if (all && !args.empty() && process_running(pid)) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

// Whether `pid` is still in the process table at all (a zombie counts).
bool in_process_table(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Gives each test a home with both real tools linked in, their settings aimed at `server`, and a
// page to send commands from. Children inherit the environment and read their settings when they
// start, so SetUp must be through before the first start().
class RealAgentTurns : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_once();
    for (const char* tool : {"claude", "codex"}) {
      fs::path real = fs::path(KAVIO_SOURCE_DIR) / "tests/node_modules/.bin" / tool;
      ASSERT_TRUE(fs::exists(real)) << "run scripts/setup.sh to install the test packages";
      // The folder may exist already, as it does in the second round; that is no error.
      fs::create_directories(home.bin_dir());
      fs::create_symlink(real, home.bin_dir() / tool);
    }
    // Claude Code refuses bypassPermissions as root without this; CI runs as root.
    ::setenv("IS_SANDBOX", "1", 1);
    ::setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
    // A CODEX_HOME from outside would lead Codex away from the configuration written into the test
    // home. The value is copied, since the pointer need not stay valid once the variable is
    // removed.
    if (const char* old = std::getenv("CODEX_HOME")) saved_codex_home = old;
    ::unsetenv("CODEX_HOME");
    // Codex sets up its sandbox helper only when its home is outside the
    // temporary folder; the test home lives there.
    saved_tmpdir = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    fs::create_directories(home.root() / "tmp");
    ::setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    ProviderPreset p;
    p.id = "zeplon";
    p.name = "loopback";
    // Claude adds "/v1/messages" to its base address, while Codex adds only "/responses", so only
    // the second base carries "/v1". Both then meet the paths the tests route.
    p.anthropic_base = server.url("");
    p.openai_base = server.url("/v1");
    p.model = "m";
    p.small_model = "m";
    p.codex_model = "m";
    p.codex_wire_api = "responses";
    ASSERT_TRUE(write_claude_settings(p, "sk-loopback", "m"));
    ASSERT_TRUE(write_codex_config(p, "sk-loopback", "m"));
    work = home.root() / "work";
    fs::create_directories(work);
  }
  // GoogleTest calls this after a failed assertion as well, so the environment is put back here
  // and not at the end of a test body.
  void TearDown() override {
    // Lets a handler that is still holding back its answer return now instead of waiting out its
    // full minute.
    release = true;
    ::unsetenv("IS_SANDBOX");
    ::unsetenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC");
    // No else branch is needed: SetUp removed the variable, so one that was not set before stays
    // unset. TMPDIR was set by SetUp and needs both branches.
    if (saved_codex_home) ::setenv("CODEX_HOME", saved_codex_home->c_str(), 1);
    if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // The counter is shared by all tests of the process, so no two turns get the same channel. The
  // first id is 101.
  std::uint64_t next_channel() {
    static std::atomic<std::uint64_t> n{100};
    return ++n;
  }

  // The channel is the key to the turn's events, and the future gives the command's reply once the
  // turn is over.
  struct Turn {
    std::uint64_t channel;
    std::future<PageReply> reply;
  };
  // Does not wait for the turn. The page passes a channel as text, such as "__CHANNEL__:101", and
  // the turn's events come back under that number.
  Turn start(const std::string& command, const std::string& task, const std::string& prompt) {
    auto id = next_channel();
    json args{{"taskId", task}, {"prompt", prompt}, {"cwd", work.string()},
              {"onEvent", "__CHANNEL__:" + std::to_string(id)}};
    return {id, page.desktop->invoke("main", command, args)};
  }
  // Picks this channel's JSON messages out of those of all channels, in the order they are listed.
  // It is a snapshot: a later call can return more while the turn runs.
  std::vector<json> events(std::uint64_t channel) {
    std::vector<json> out;
    for (const auto& m : page.desktop->channel_messages()) {
      if (m.id == channel && !m.message.is_bytes && m.message.value) out.push_back(*m.message.value);
    }
    return out;
  }
  std::vector<json> of_kind(std::uint64_t channel, const std::string& kind) {
    std::vector<json> out;
    for (auto& e : events(channel)) {
      if (e["kind"] == kind) out.push_back(e);
    }
    return out;
  }
  bool has_kind(std::uint64_t channel, const std::string& kind) { return !of_kind(channel, kind).empty(); }
  // Ends the turn and checks its reply: null, with `done` the last event.
  json finish(Turn& t) {
    EXPECT_EQ(t.reply.wait_for(120s), std::future_status::ready);
    // A future gives its value once, so a turn can be finished only once.
    auto r = t.reply.get();
    EXPECT_TRUE(r.ok) << r.value_text;
    EXPECT_EQ(r.value(), nullptr);
    auto all = events(t.channel);
    EXPECT_FALSE(all.empty());
    // EXPECT does not leave the function, and front() or back() on an empty list would be
    // undefined.
    if (all.empty()) return nullptr;
    EXPECT_EQ(all.front()["kind"], "command");
    EXPECT_EQ(all.back()["kind"], "done");
    return all.back();
  }
  // Joins the finished texts only. The streamed "text" events carry the same words in pieces and
  // would double them.
  std::string done_text(std::uint64_t channel) {
    std::string out;
    for (auto& e : of_kind(channel, "text_done")) out += e["text"].get<std::string>();
    return out;
  }
  // Returns 0 when the file does not parse, the task is not listed or its child has not started
  // yet, so callers wait for a value above 0. The entry goes when the turn ends, so the number
  // must be read before that.
  std::uint32_t live_pid(const std::string& task) {
    auto parsed = parse_json(testkit::slurp(chat_live_path()));
    if (!parsed) return 0;
    // A missing `turns` becomes null here and the loop has no rounds.
    for (auto& t : (*parsed)["turns"]) {
      if (t["task_id"] == task) return t["pid"].get<std::uint32_t>();
    }
    return 0;
  }
  std::string chat_log() { return testkit::slurp(topic_log_file_path("chat")); }

  testkit::LoopbackServer server;
  testkit::FakePage page;
  fs::path work;
  std::atomic<bool> release{false};
  std::optional<std::string> saved_tmpdir;
  std::optional<std::string> saved_codex_home;
  // Task ids of their own: the session registries live as long as the process.
  static std::string unique(const std::string& base) {
    // The process number and a counter are added: in process 500 the first id is
    // "claude-task-500-1". GoogleTest builds a new fixture for each test and each one draws seven
    // numbers, so the next test's first id ends in 8.
    static std::atomic<int> n{0};
    return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
  }
  const std::string task_claude_task = unique("claude-task");
  const std::string task_claude_interrupt = unique("claude-interrupt");
  const std::string task_claude_stall = unique("claude-stall");
  const std::string task_codex_task = unique("codex-task");
  const std::string task_codex_interrupt = unique("codex-interrupt");
  const std::string task_codex_missing = unique("codex-missing");
  const std::string task_claude_unreachable = unique("claude-unreachable");
};

// Searches the raw JSON text, so a line break in a prompt has to be looked for in its escaped
// form.
bool body_has(const HttpRequest& r, const std::string& s) { return r.body.find(s) != std::string::npos; }

TEST_F(RealAgentTurns, ClaudeTextToolUsageAndResume) {
  // The order of the checks matters. A resumed turn sends the whole history, so its body holds the
  // old `tool_result` as well, and the newest prompt must be tested first. The first turn falls
  // through to the tool call, then gets "all done" for the tool's result.
  server.route("POST", "/v1/messages", [](const HttpRequest& r) {
    if (body_has(r, "second question")) return HttpResponse::sse(anthropic_text({"second ", "answer"}));
    if (body_has(r, "tool_result")) return HttpResponse::sse(anthropic_text({"all ", "done"}));
    return HttpResponse::sse(anthropic_bash("toolu_01", "echo tool-ran-ok"));
  });
  auto t1 = start("claude_send", task_claude_task, "run the tool");
  json done = finish(t1);
  EXPECT_EQ(done, (json{{"kind", "done"}, {"status", "ok"}}));

  auto cmd = of_kind(t1.channel, "command");
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(cmd[0]["program"], "claude");
  EXPECT_EQ(cmd[0]["teach"], "claude \"run the tool\"");
  EXPECT_EQ(cmd[0]["prompt_inlined"], true);
  EXPECT_TRUE(cmd[0]["display"].get<std::string>().starts_with((home.bin_dir() / "claude").string() + " --output-format"));

  auto session = of_kind(t1.channel, "session");
  ASSERT_FALSE(session.empty());
  // `fresh` is true for a session that this turn created; the resumed turn further down reports
  // false.
  EXPECT_EQ(session[0]["fresh"], true);
  EXPECT_EQ(session[0]["cwd"], work.string());
  const std::string session_id = session[0]["session_id"];
  ASSERT_FALSE(session_id.empty());

  auto start_ev = of_kind(t1.channel, "tool_start");
  ASSERT_EQ(start_ev.size(), 1u);
  EXPECT_EQ(start_ev[0], (json{{"kind", "tool_start"}, {"id", "toolu_01"}, {"name", "Bash"}}));
  auto input = of_kind(t1.channel, "tool_input");
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0]["input"]["command"], "echo tool-ran-ok");
  auto end = of_kind(t1.channel, "tool_end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["id"], "toolu_01");
  EXPECT_EQ(end[0]["name"], "Bash");
  EXPECT_EQ(end[0]["is_error"], false);
  EXPECT_NE(end[0]["output"].get<std::string>().find("tool-ran-ok"), std::string::npos) << end[0];
  EXPECT_TRUE(has_kind(t1.channel, "text"));
  EXPECT_EQ(done_text(t1.channel), "all done");
  auto usage = of_kind(t1.channel, "usage");
  // The turn took more than one model request, one for the tool call and one for the answer, but
  // the page gets a single usage event.
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_GT(usage[0]["input_tokens"].get<std::int64_t>(), 0);
  EXPECT_GT(usage[0]["output_tokens"].get<std::int64_t>(), 0);
  // The session id is stored under the task, which is how the next send finds what to resume.
  EXPECT_EQ(stored_session(claude_sessions(), task_claude_task), session_id);

  // The next turn of the task resumes the session: the model sees the history.
  auto t2 = start("claude_send", task_claude_task, "second question");
  EXPECT_EQ(finish(t2)["status"], "ok");
  auto cmd2 = of_kind(t2.channel, "command");
  ASSERT_EQ(cmd2.size(), 1u);
  EXPECT_NE(cmd2[0]["display"].get<std::string>().find("--resume " + session_id), std::string::npos);
  EXPECT_EQ(cmd2[0]["teach"], "claude --resume " + session_id + " \"second question\"");
  auto s2 = of_kind(t2.channel, "session");
  ASSERT_FALSE(s2.empty());
  EXPECT_EQ(s2[0]["fresh"], false);
  EXPECT_EQ(done_text(t2.channel), "second answer");
  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_TRUE(body_has(reqs.back(), "all done")) << "the resumed turn carries the first turn's answer";

  EXPECT_NE(chat_log().find("turn start engine=claude model=(默认) resume=true"), std::string::npos);
  EXPECT_NE(chat_log().find("turn end status=ok code=0"), std::string::npos);

  // The inspection reads the turns back from the log.
  auto inspected = run_action("runtime.chat.inspect", json::object());
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ((*inspected)["ready"], true);
  ASSERT_GE((*inspected)["recent"].size(), 2u);
  EXPECT_EQ((*inspected)["recent"][0]["status"], "ok");
  EXPECT_EQ((*inspected)["running"], json::array());
  EXPECT_EQ((*inspected)["owner_alive"], true);

  // Reset: the next turn starts a new session.
  EXPECT_EQ(page.call("claude_reset", {{"taskId", task_claude_task}}).value(), nullptr);
  // Without a stored id the next send has nothing to resume.
  EXPECT_FALSE(stored_session(claude_sessions(), task_claude_task));
}

// An interrupt while the agent's tool runs: the child, its tool and anything
// else it started are gone, and reaped.
TEST_F(RealAgentTurns, ClaudeInterruptEndsTheWholeTree) {
  // A number is needed because it serves as tail's interval, and it makes the process easy to
  // find. In process 54321 it is "2718321".
  const std::string marker = "2718" + std::to_string(::getpid() % 1000);
  server.route("POST", "/v1/messages", [&](const HttpRequest& r) {
    if (body_has(r, "tool_result")) return HttpResponse::sse(anthropic_text({"late"}));
    // Following /dev/null never ends by itself, so the tool is sure to be running when the
    // interrupt comes.
    return HttpResponse::sse(anthropic_bash("toolu_sleep", "tail -f -s " + marker + " /dev/null"));
  });
  auto t = start("claude_send", task_claude_interrupt, "sleep please");
  // The interrupt must come after the tool has started; an earlier one would end only the agent
  // and show nothing about the tree.
  ASSERT_TRUE(testkit::wait_until([&] { return !processes_with_args({"tail", marker}).empty(); }, 60s))
      << "the tool never started";
  // Read now, because the live entry is removed when the turn ends.
  const pid_t child = static_cast<pid_t>(live_pid(task_claude_interrupt));
  ASSERT_GT(child, 0);
  auto r = page.call("claude_interrupt", {{"taskId", task_claude_interrupt}});
  EXPECT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), nullptr);
  json done = finish(t);
  EXPECT_EQ(done, (json{{"kind", "done"}, {"status", "interrupted"}}));
  // One list serves both the check and the clean-up, so whatever is reported is also what gets
  // killed.
  const auto leftovers = processes_with_args({"tail", marker});
  EXPECT_TRUE(leftovers.empty()) << "the tool outlived the turn";
  for (pid_t p : leftovers) ::kill(p, SIGKILL);  // never leave it running
  // A zombie still has its /proc entry, so this fails unless the ended child was also waited for.
  EXPECT_FALSE(in_process_table(child)) << "the child was not reaped";
  for (pid_t p : process_descendants(child)) {
    EXPECT_FALSE(process_running(p)) << "process " << p << " of the child's group still runs: "
                                     << testkit::slurp("/proc/" + std::to_string(p) + "/stat");
  }
  EXPECT_NE(chat_log().find("turn end status=interrupted code=-"), std::string::npos) << chat_log();
  // Interrupting again (nothing runs) answers null.
  EXPECT_EQ(page.call("claude_interrupt", {{"taskId", task_claude_interrupt}}).value(), nullptr);
}

// Two turns of one task overlap: the one that ends first leaves the other's
// child in the registry, so the later turn still ends "ok" on its own and an
// interrupt still reaches it.
TEST_F(RealAgentTurns, OverlappingTurnsOfOneTaskKeepTheirOwnChild) {
  server.route("POST", "/v1/messages", [](const HttpRequest& r) {
    if (body_has(r, "second slow")) {
      // 200 pieces at 150ms apart take about 30s, so the second turn cannot end by itself while
      // the first one finishes.
      return HttpResponse::sse(anthropic_text(std::vector<std::string>(200, "tick ")), 150ms);
    }
    HttpResponse res = HttpResponse::sse(anthropic_text({"first ", "done"}));
    // The delay holds the first turn open long enough for the second to start beside it.
    res.delay = 1500ms;
    return res;
  });
  // A request holding the prompt shows that the turn's child is up and has reached the model.
  auto seen = [&](const std::string& text) {
    for (const auto& r : server.requests()) {
      if (body_has(r, text)) return true;
    }
    return false;
  };
  auto a = start("claude_send", task_claude_task, "first fast");
  ASSERT_TRUE(testkit::wait_until([&] { return seen("first fast"); }, 60s));
  // Forgetting the session makes the second turn start one of its own instead of resuming the one
  // that is in use.
  page.call("claude_reset", {{"taskId", task_claude_task}});
  auto b = start("claude_send", task_claude_task, "second slow");
  ASSERT_TRUE(testkit::wait_until([&] { return seen("second slow"); }, 60s));
  EXPECT_EQ(finish(a), (json{{"kind", "done"}, {"status", "ok"}}));
  // A wait of zero only asks whether the reply is there: the second turn must still be running.
  ASSERT_EQ(b.reply.wait_for(0s), std::future_status::timeout) << "the second turn ended with the first";
  EXPECT_EQ(page.call("claude_interrupt", {{"taskId", task_claude_task}}).value(), nullptr);
  EXPECT_EQ(finish(b), (json{{"kind", "done"}, {"status", "interrupted"}}));
}

// A model that never answers: the watchdog (limit shortened) ends the turn.
TEST_F(RealAgentTurns, ClaudeStallEndsWithTimeout) {
  // The limit holds for the whole process, so the old value is kept and put back at the end.
  auto old = set_stall_limit_for_tests(4s);
  server.route("POST", "/v1/messages", [&](const HttpRequest&) {
    // Up to 600 steps of 100ms make a minute, far longer than the 4s limit, so the agent gets no
    // byte in time. The short steps let the handler see `release` soon.
    for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(100ms);
    return HttpResponse::text("gone", 500);
  });
  auto t = start("claude_send", task_claude_stall, "hello?");
  ASSERT_TRUE(testkit::wait_until([&] { return live_pid(task_claude_stall) > 0; }, 30s));
  const pid_t child = static_cast<pid_t>(live_pid(task_claude_stall));
  json done = finish(t);
  // `stall_secs` gives the limit that was in force, not the time the turn took.
  EXPECT_EQ(done, (json{{"kind", "done"}, {"status", "timeout"}, {"stall_secs", 4}}));
  EXPECT_FALSE(in_process_table(child));
  EXPECT_NE(chat_log().find("turn end status=timeout code="), std::string::npos) << chat_log();
  set_stall_limit_for_tests(old);
}

TEST_F(RealAgentTurns, CodexTextToolUsageAndResume) {
  // As in the Claude test, the newest prompt is checked first, because the resumed thread sends
  // the earlier tool output again.
  server.route("POST", "/v1/responses", [](const HttpRequest& r) {
    if (body_has(r, "second question")) return HttpResponse::sse(responses_text("second answer"));
    if (body_has(r, "function_call_output")) return HttpResponse::sse(responses_text("all done"));
    return HttpResponse::sse(responses_exec("echo tool-ran-ok"));
  });
  auto t1 = start("codex_send", task_codex_task, "run the tool");
  EXPECT_EQ(finish(t1), (json{{"kind", "done"}, {"status", "ok"}}));
  auto cmd = of_kind(t1.channel, "command");
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(cmd[0]["teach"], "codex \"run the tool\"");
  auto session = of_kind(t1.channel, "session");
  ASSERT_EQ(session.size(), 1u);
  const std::string thread = session[0]["session_id"];
  EXPECT_EQ(stored_session(codex_sessions(), task_codex_task), thread);

  auto start_ev = of_kind(t1.channel, "tool_start");
  ASSERT_EQ(start_ev.size(), 1u) << json(events(t1.channel)).dump(1);
  // The model called `exec_command`, but the page is told "Bash", the same tool name that Claude
  // turns use.
  EXPECT_EQ(start_ev[0]["name"], "Bash");
  auto input = of_kind(t1.channel, "tool_input");
  ASSERT_EQ(input.size(), 1u);
  // Only part of the command is compared, since the reported one may hold more than the text the
  // model asked for.
  EXPECT_NE(input[0]["input"]["command"].get<std::string>().find("echo tool-ran-ok"), std::string::npos);
  auto end = of_kind(t1.channel, "tool_end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["id"], start_ev[0]["id"]);
  // The output is passed on whole, with the line break that echo adds.
  EXPECT_EQ(end[0]["output"], "tool-ran-ok\n");
  EXPECT_EQ(end[0]["is_error"], false);
  EXPECT_EQ(done_text(t1.channel), "all done");
  auto usage = of_kind(t1.channel, "usage");
  ASSERT_EQ(usage.size(), 1u);
  // Lower bounds, because the turn makes two requests that each report 21, 3 and 5. The figures of
  // one request pass, and so would sums of 42, 6 and 10.
  EXPECT_GE(usage[0]["input_tokens"].get<std::int64_t>(), 21);
  EXPECT_GE(usage[0]["cache_read_tokens"].get<std::int64_t>(), 3);
  EXPECT_GE(usage[0]["output_tokens"].get<std::int64_t>(), 5);

  auto t2 = start("codex_send", task_codex_task, "second question");
  EXPECT_EQ(finish(t2)["status"], "ok");
  auto cmd2 = of_kind(t2.channel, "command");
  ASSERT_EQ(cmd2.size(), 1u);
  EXPECT_NE(cmd2[0]["display"].get<std::string>().find(" exec resume " + thread + " --json"), std::string::npos)
      << cmd2[0]["display"];
  // Unlike Claude's, the short command shown for a resumed Codex turn does not name the session.
  EXPECT_EQ(cmd2[0]["teach"], "codex \"second question\"");
  EXPECT_EQ(done_text(t2.channel), "second answer");
  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_TRUE(body_has(reqs.back(), "all done")) << "the resumed thread carries the first turn's answer";
  // The doubled backslashes look for an escaped line break in the JSON body: the prompt must not
  // be followed by an empty line and "---".
  EXPECT_FALSE(body_has(reqs.back(), "second question\\n\\n---")) ;

  EXPECT_EQ(page.call("codex_reset", {{"taskId", task_codex_task}}).value(), nullptr);
  EXPECT_FALSE(stored_session(codex_sessions(), task_codex_task));
}

// A model that refuses: Codex reports the failure itself (an early `done`),
// and the turn still closes with its own `done` carrying the exit code.
TEST_F(RealAgentTurns, CodexFailureGivesTwoDoneEvents) {
  // A fixed response instead of a handler, so each request to this path is refused with status
  // 400.
  server.route("POST", "/v1/responses", HttpResponse::json(
      R"({"error":{"message":"model m is not allowed here","type":"invalid_request_error","code":"bad_model"}})", 400));
  auto t = start("codex_send", task_codex_task, "fail please");
  json last = finish(t);
  auto dones = of_kind(t.channel, "done");
  // The first `done` comes from what Codex itself reports and has no exit code. The last one is
  // added when the process has ended, which is why finish() looks at the end of the list.
  ASSERT_GE(dones.size(), 2u) << json(events(t.channel)).dump(1);
  EXPECT_EQ(dones.front()["status"], "error");
  EXPECT_FALSE(dones.front().contains("code"));
  EXPECT_NE(dones.front()["message"].get<std::string>().find("not allowed"), std::string::npos) << dones.front();
  EXPECT_EQ(last["status"], "error");
  ASSERT_TRUE(last.contains("code"));
  EXPECT_NE(last["code"], 0);
  EXPECT_TRUE(last["message"].is_string());
  EXPECT_NE(chat_log().find("turn end status=error code="), std::string::npos) << chat_log();
}

// An interrupt in the middle of a slow stream.
TEST_F(RealAgentTurns, CodexInterruptInASlowStream) {
  server.route("POST", "/v1/responses", [](const HttpRequest&) {
    // The stream opens a message and a text part but never closes them. With 400 deltas at 100ms
    // apart it lasts about 40s, far beyond the moment of the interrupt.
    std::vector<std::string> slow = {sse_event({{"type", "response.created"},
                                                {"response", {{"id", "r"}, {"object", "response"},
                                                              {"status", "in_progress"}, {"output", json::array()}}}}),
                                     sse_event({{"type", "response.output_item.added"},
                                                {"output_index", 0},
                                                {"item", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                                          {"status", "in_progress"}, {"content", json::array()}}}}),
                                     sse_event({{"type", "response.content_part.added"}, {"item_id", "msg_1"},
                                                {"output_index", 0}, {"content_index", 0},
                                                {"part", {{"type", "output_text"}, {"text", ""}}}})};
    for (int i = 0; i < 400; ++i) {
      slow.push_back(sse_event({{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"output_index", 0},
                                {"content_index", 0}, {"delta", "tick "}}));
    }
    return HttpResponse::sse(slow, 100ms);
  });
  auto t = start("codex_send", task_codex_interrupt, "stream slowly");
  ASSERT_TRUE(testkit::wait_until([&] { return !server.requests().empty() && live_pid(task_codex_interrupt) > 0; }, 60s));
  // Leaves time for some of the deltas to go out, so that the interrupt falls inside the stream
  // and not before it.
  std::this_thread::sleep_for(500ms);
  const pid_t child = static_cast<pid_t>(live_pid(task_codex_interrupt));
  ASSERT_GT(child, 0);
  // Taken before the interrupt; once the child is gone its descendants can no longer be traced
  // from it.
  auto family = process_descendants(child);
  EXPECT_EQ(page.call("codex_interrupt", {{"taskId", task_codex_interrupt}}).value(), nullptr);
  json done = finish(t);
  EXPECT_EQ(done, (json{{"kind", "done"}, {"status", "interrupted"}}));
  EXPECT_FALSE(in_process_table(child));
  for (pid_t p : family) EXPECT_FALSE(process_running(p)) << "descendant " << p << " outlived the turn";
}

TEST_F(RealAgentTurns, MissingArgumentsAndListRunning) {
  // `taskId` is given, so the error must name the next missing key, `prompt`.
  auto r = page.call("claude_send", {{"taskId", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value_text.find("missing required key prompt"), std::string::npos) << r.value_text;
  auto listed = page.call("list_running");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.value(), json::array());

  // A terminal opened for a tool is listed; a plain one is not.
  auto plain = open_terminal_session(80, 24, Channel(), std::nullopt, std::nullopt, std::nullopt);
  auto tool = open_terminal_session(80, 24, Channel(), std::nullopt, std::nullopt, std::string("claude"));
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(tool) << tool.error();
  listed = page.call("list_running");
  EXPECT_EQ(listed.value(), json::array({{{"tool", "claude"}, {"session_id", *tool}}}));
  // The raw text is compared because this JSON type sorts its members, so the comparison above
  // cannot see their order.
  EXPECT_EQ(listed.value_text, "[{\"tool\":\"claude\",\"session_id\":\"" + *tool + "\"}]")
      << "members in the order tool, session_id";
  remove_terminal_session(*plain, true);
  remove_terminal_session(*tool, true);
  EXPECT_EQ(page.call("list_running").value(), json::array());
}

TEST_F(RealAgentTurns, LaunchProbeCommandAndSwitch) {
  auto r = page.call("agent_launch_probe");
  ASSERT_TRUE(r.ok) << r.value_text;
  auto results = r.value();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (json{{"error", nullptr}, {"found", true}, {"multiline_ok", true}, {"program", "claude"},
                              {"resolved", (home.bin_dir() / "claude").string()}, {"via", "exe"}}));
  EXPECT_EQ(results[1]["program"], "codex");
  EXPECT_EQ(results[1]["multiline_ok"], true);

  // The same probe again, this time through the built program's own switch, where the result shows
  // as printed lines and an exit code.
  Command c(KAVIO_MINI_BIN, {"--agent-launch-test"});
  auto run = run_captured(c, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("[claude] via      = exe\n[claude] ✅ 含换行的参数可以 spawn\n"), std::string::npos) << run->out;
  EXPECT_TRUE(run->out.ends_with("agent-launch-test: 全部通过\n")) << run->out;

  // A program that cannot start fails the switch.
  fs::remove(home.bin_dir() / "codex");
  // The link had to go first to free the name; removing it leaves the real program untouched. A
  // folder is found under that name but cannot be executed, so it counts as a failure and not as a
  // missing tool.
  fs::create_directories(home.bin_dir() / "codex");  // a folder where the program should be
  run = run_captured(c, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 1) << run->out;
  EXPECT_NE(run->out.find("[codex] ❌ spawn 失败: "), std::string::npos) << run->out;
  // Claude still starts, so one failure is counted.
  EXPECT_EQ(run->err, "agent-launch-test: 1 个不合格\n");
}

TEST_F(RealAgentTurns, ProgramThatCannotStartRejectsWithoutDone) {
  fs::remove(home.bin_dir() / "codex");
  // Copied into a string, because the pointer from getenv may no longer be valid after the
  // variable is changed.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent-for-agent-test", 1);
  auto t = start("codex_send", task_codex_missing, "hi");
  // Kept in a variable so that PATH is restored before the assertion can leave the test.
  const bool answered = t.reply.wait_for(60s) == std::future_status::ready;
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(answered);
  auto r = t.reply.get();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value_text.find("启动 codex 失败（是否已安装？）: "), std::string::npos) << r.value_text;
  auto all = events(t.channel);
  // The command event goes out before the start is tried, and no `done` follows a failed start.
  // finish() expects a null reply and a closing `done`, so it cannot be used here.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["kind"], "command");
  EXPECT_NE(chat_log().find("turn end status=spawn_failed code=-"), std::string::npos);
}

// A model service that cannot be reached: a port nobody listens on, and a
// server that takes the connection and never says a word. The page hears of
// it within seconds, long before the stall watchdog, and the turn goes on
// until it is ended.
TEST_F(RealAgentTurns, UnreachableModelServiceIsToldWhileTheTurnWaits) {
  // Binds to port 0, so the kernel picks a free port, and getsockname tells which. SOCK_CLOEXEC
  // keeps started programs from inheriting the socket and holding the port open. The caller has to
  // close the returned descriptor.
  auto loopback_socket = [](bool listening) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (listening) {
      EXPECT_EQ(::listen(fd, 16), 0);  // the kernel takes connections that nobody accepts
    }
    return std::pair{fd, static_cast<int>(ntohs(addr.sin_port))};
  };
  struct Case {
    const char* name;
    bool listening;
  };
  for (const Case& c : {Case{"closed port", false}, Case{"silent server", true}}) {
    SCOPED_TRACE(c.name);
    auto [fd, port] = loopback_socket(c.listening);
    // Closing frees the port, so a connection is refused. In the other case the socket must stay
    // open until the turn is over, or the server would not be silent but gone.
    if (!c.listening) ::close(fd);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ProviderPreset p;
    p.id = "zeplon";
    p.name = "unreachable";
    p.anthropic_base = base;
    p.openai_base = base + "/v1";
    p.model = "m";
    p.small_model = "m";
    // Replaces the settings that SetUp wrote, so Claude now looks for its model at this address
    // and not at `server`.
    ASSERT_TRUE(write_claude_settings(p, "sk-loopback", "m"));

    // The port makes the task id differ between the two cases, so the second does not resume the
    // first one's session.
    const std::string task = task_claude_unreachable + "-" + std::to_string(port);
    auto t = start("claude_send", task, "anyone there?");
    // The wait of 60s is well below the usual stall limit of 300s, so the word cannot come from
    // the watchdog ending the turn.
    ASSERT_TRUE(testkit::wait_until([&] { return has_kind(t.channel, "endpoint_unreachable"); }, 60s))
        << "no word of the unreachable service";
    auto told = of_kind(t.channel, "endpoint_unreachable");
    // The page is told once, not again for each attempt to connect.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["endpoint"], base);
    EXPECT_GE(told[0]["waited_secs"].get<int>(), 0);
    EXPECT_EQ(t.reply.wait_for(0s), std::future_status::timeout) << "the turn goes on after the word";
    EXPECT_FALSE(has_kind(t.channel, "done"));
    // The notice does not end the turn, so the test has to do it before finish() can get a reply.
    page.call("claude_interrupt", {{"taskId", task}});
    EXPECT_EQ(finish(t)["status"], "interrupted");
    if (c.listening) ::close(fd);
  }
}

}  // namespace
}  // namespace kavio
