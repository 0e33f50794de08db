/*
 * Runs a chat turn as a loop: it sends the messages to the model through curl, reads the streamed
 * reply, carries out the tools asked for, appends their results and sends again until a reply asks
 * for none. take_line and take_delta pass text on to the page as it arrives and collect calls and
 * errors in a ReplyState. The turn's shared state sits in chat_turns(), where interrupt_chat_turn
 * finds it to set the flag and kill curl. Each way out of the loop calls finish, and the turn
 * leaves the registry afterwards.
 */
#include <signal.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/live_turns.hpp"
#include "chat/chat.hpp"
#include "chat/command_run.hpp"
#include "chat/safety.hpp"
#include "chat/state.hpp"
#include "chat/tools.hpp"
#include "lib/curl.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/process_tree.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace {

// A reply line longer than this is skipped (no event of the stream is).
constexpr std::size_t kMaxStreamLine = 16 * 1024 * 1024;
// What is kept of a reply that is no event stream (an HTTP error body).
constexpr std::size_t kPlainBodyCap = 65536;

struct PendingToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

// What one request's reply brought.
struct ReplyState {
  // The position is the index the stream gave, so there can be gaps: entries without a name, which
  // run_chat_turn drops.
  std::vector<PendingToolCall> calls;
  std::optional<std::string> stream_error;
  std::string plain_body;  // lines that are not events, for an error reply
  bool done = false;       // "[DONE]" seen
};

// Tests first because at() throws on a missing path. The result points into `value` and is valid
// only as long as that is.
const json* pointer(const json& value, const char* ptr) {
  const json::json_pointer p(ptr);
  if (!value.contains(p)) return nullptr;
  return &value.at(p);
}

std::optional<std::string> error_message(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* m = pointer(value, "/error/message");
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

void take_delta(const json& delta, ReplyState& reply, const ChatEventSink& sink) {
  if (const json* content = pointer(delta, "/content"); content && content->is_string()) {
    const std::string text = content->get<std::string>();
    if (!text.empty()) emit_chat_event(sink, {{"kind", "delta"}, {"text", text}});
  }
  auto calls = delta.find("tool_calls");
  if (calls == delta.end() || !calls->is_array()) return;
  for (const auto& call : *calls) {
    // A piece without an index belongs to slot 0.
    std::size_t index = 0;
    if (call.is_object()) {
      auto it = call.find("index");
      if (it != call.end() && it->is_number_unsigned()) {
        const auto raw = it->get<std::uint64_t>();
        // A model that sends a huge index must not make us allocate for it.
        if (raw > kMaxToolCallIndex) continue;
        index = static_cast<std::size_t>(raw);
      } else if (it != call.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        const auto raw = it->get<std::int64_t>();
        if (raw > static_cast<std::int64_t>(kMaxToolCallIndex)) continue;
        index = static_cast<std::size_t>(raw);
      }
    }
    // Index 2 arriving first makes three slots, two of them still without a name.
    if (reply.calls.size() <= index) reply.calls.resize(index + 1);
    PendingToolCall& pending = reply.calls[index];
    if (!call.is_object()) continue;
    // The id and the name replace what was there, and empty ones are ignored so that a later piece
    // cannot blank them. The arguments come in fragments and are joined in order of arrival: {"pa
    // and th":"a"} make one object.
    if (auto id = call.find("id"); id != call.end() && id->is_string() && !id->get<std::string>().empty()) {
      pending.id = id->get<std::string>();
    }
    if (const json* name = pointer(call, "/function/name"); name && name->is_string() && !name->get<std::string>().empty()) {
      pending.name = name->get<std::string>();
    }
    if (const json* args = pointer(call, "/function/arguments"); args && args->is_string()) {
      pending.arguments += args->get<std::string>();
    }
  }
}

void take_line(std::string_view raw, ReplyState& reply, const ChatEventSink& sink) {
  if (reply.done) return;
  // A reply that is not UTF-8 is read with replacement characters rather
  // than ending the turn's reading.
  const std::string decoded = utf8_lossy(raw);
  std::string_view line = trim_unicode(decoded);
  if (line.starts_with("data:")) {
    std::string_view data = trim_unicode(line.substr(5));
    if (data == "[DONE]") {
      reply.done = true;
      return;
    }
    auto parsed = parse_json(data);
    // An event that is not valid JSON is skipped, and reading goes on with the next line.
    if (!parsed) return;
    if (auto message = error_message(*parsed)) {
      reply.stream_error = *message;
      return;
    }
    const json* delta = parsed->is_object() ? pointer(*parsed, "/choices/0/delta") : nullptr;
    if (!delta || !delta->is_object()) return;
    take_delta(*delta, reply, sink);
    return;
  }
  if (line.empty()) return;
  if (reply.plain_body.size() < kPlainBodyCap) {
    reply.plain_body.append(line);
    reply.plain_body += '\n';
  }
  // Catches an error sent as a plain one-line body, whatever the HTTP status. A body spread over
  // several lines does not parse here; http_error_text reads it whole when the status is 400 or
  // more.
  if (line.find("\"error\"") != std::string_view::npos) {
    if (auto parsed = parse_json(line)) {
      if (auto message = error_message(*parsed)) reply.stream_error = *message;
    }
  }
}

// The error text of a reply whose status says it failed: the body's own
// message when it has one (it may span several lines), else the status.
std::string http_error_text(int status, const std::string& body) {
  if (auto parsed = parse_json(trim_unicode(body))) {
    if (auto message = error_message(*parsed)) return *message;
    if (parsed->is_object()) {
      auto m = parsed->find("message");
      if (m != parsed->end() && m->is_string()) return m->get<std::string>();
    }
  }
  std::string_view text = trim_unicode(body);
  if (text.empty()) return fmt::format("HTTP {}", status);
  return fmt::format("HTTP {}: {}", status, tail_with_ellipsis(text, 300));
}

void finish(TurnTracker& tracker, const ChatEventSink& sink, std::string_view status,
            const std::optional<std::string>& message, const std::optional<std::string_view>& note = std::nullopt) {
  // The turn is ended before the event goes out, so whoever reacts to "done" finds it already
  // closed.
  end_turn(tracker, status, std::nullopt);
  ChatEvent done{{"kind", "done"}, {"status", status}};
  if (message) done["message"] = *message;
  if (note) done["note"] = *note;
  emit_chat_event(sink, done);
}

}  // namespace

std::string chat_completions_url() { return fmt::format("{}/v1/chat/completions", maker_cloud_api()); }

void run_chat_turn(const std::string& task_id, const json& messages_in, const std::string& model,
                   const std::string& api_key, const std::optional<std::string>& workspace_in,
                   const std::optional<std::string>& approval_mode, ChatEventCallback callback) {
  json messages = messages_in.is_array() ? messages_in : json::array();
  std::optional<std::string> workspace;
  if (workspace_in) {
    std::error_code ec;
    // A folder that does not exist counts as none, so the model is offered only the media tools.
    if (std::filesystem::is_directory(*workspace_in, ec)) workspace = *workspace_in;
  }
  const std::string mode = approval_mode.value_or("ask");
  const json tools = chat_tool_specs(workspace.has_value());
  const ChatEventSink sink{workspace, std::move(callback)};
  TurnTracker tracker = begin_turn("kavio", task_id, model, false);

  auto turn = std::make_shared<ChatTurnState>();
  {
    std::lock_guard lock(chat_turns().mutex);
    chat_turns().map[task_id] = turn;
  }
  auto unregister = [&] {
    std::lock_guard lock(chat_turns().mutex);
    auto it = chat_turns().map.find(task_id);
    // Removes only its own entry: a newer turn with the same task id may have replaced it and must
    // stay reachable for an interrupt.
    if (it != chat_turns().map.end() && it->second == turn) chat_turns().map.erase(it);
  };

  int tool_steps = 0;
  while (true) {
    if (turn->interrupted.load()) {
      finish(tracker, sink, "ok", std::nullopt);
      break;
    }
    // Counts rounds, not calls: a reply with three calls is one step. At the limit the last
    // results are no longer sent to the model.
    if (tool_steps == kChatToolStepLimit) {
      finish(tracker, sink, "ok", std::nullopt, kToolStepLimitNote);
      break;
    }
    set_turn_phase(tracker, kPhaseAwaitModel);
    std::string body;
    // dump throws on a string that is not valid UTF-8, and the messages come from outside.
    try {
      body = json{{"model", model}, {"messages", messages}, {"tools", tools}, {"stream", true}}.dump();
    } catch (const std::exception& e) {
      finish(tracker, sink, "error", fmt::format("请求体序列化失败: {}", e.what()));
      break;
    }

    ReplyState reply;
    LineReader reader(kMaxStreamLine);
    auto on_line = [&](const Line& line) {
      if (!line.too_long) take_line(line.text, reply, sink);
      return true;
    };
    CurlStreamHooks hooks;
    hooks.started = [&](pid_t pid) {
      // The number is stored and the flag tested under the lock that interrupt_chat_turn also
      // takes. Either the interrupt finds the number, or this finds the flag; curl cannot slip
      // between the two.
      std::lock_guard lock(chat_turns().mutex);
      turn->curl_pid = pid;
      // An interrupt that came while curl was starting found nothing to end.
      if (turn->interrupted.load()) {
        ::kill(pid, SIGKILL);
        turn->curl_pid = 0;
      }
    };
    hooks.output = [&](std::string_view chunk) { reader.feed(chunk, on_line); };
    hooks.output_ended = [&] {
      reader.finish(on_line);
      std::lock_guard lock(chat_turns().mutex);
      // Once curl is reaped, the system may give its number to another process, which a late
      // interrupt would then kill.
      turn->curl_pid = 0;
    };
    // -N turns off curl's output buffering so that text shows at once, and the empty --proxy
    // overrides proxy settings from the environment. Connecting may take 20 seconds, the whole
    // request 300.
    const std::vector<std::string> args = {"-sS", "-N", "--proxy", "", "--connect-timeout", "20", "-m", "300",
                                           "-X", "POST", chat_completions_url()};
    // Handed over apart from `args`, as other processes can read a command line.
    const CurlSecrets secrets{{fmt::format("Authorization: Bearer {}", api_key), "Content-Type: application/json"},
                              std::move(body)};
    auto ended = run_curl_stream(args, secrets, hooks);
    if (!ended) {
      finish(tracker, sink, "error", fmt::format("启动 curl 失败: {}", ended.error()));
      break;
    }
    // Tested before the errors, because a killed curl leaves a broken reply that would otherwise
    // be reported as a failure.
    if (turn->interrupted.load()) {
      finish(tracker, sink, "ok", std::nullopt);
      break;
    }

    // The stream's own message comes first, then the HTTP status. What curl wrote to stderr counts
    // only when the reply brought no call.
    std::optional<std::string> error = reply.stream_error;
    if (!error && ended->http_status >= 400) error = http_error_text(ended->http_status, reply.plain_body);
    std::erase_if(reply.calls, [](const PendingToolCall& c) { return c.name.empty(); });
    if (!error && reply.calls.empty()) {
      std::string_view err = trim_unicode(ended->stderr_text);
      if (!err.empty()) error = std::string(err);
    }
    if (error) {
      finish(tracker, sink, "error", error);
      break;
    }
    if (reply.calls.empty()) {
      finish(tracker, sink, "ok", std::nullopt);
      break;
    }

    ++tool_steps;
    json tool_calls = json::array();
    for (const auto& c : reply.calls) {
      tool_calls.push_back(
          {{"id", c.id}, {"type", "function"}, {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    }
    // Has to precede the results: each tool message answers one of these calls by its id.
    messages.push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(tool_calls)}});
    const ChatToolContext ctx{task_id, workspace, mode, api_key, &sink, turn};
    for (const auto& c : reply.calls) {
      // The remaining calls are skipped; the top of the outer loop then ends the turn, so the
      // incomplete list is not sent.
      if (turn->interrupted.load()) break;
      phase_from_event(tracker, "tool_start", c.name);
      std::string result = execute_chat_tool(c.name, c.arguments, ctx);
      phase_from_event(tracker, "tool_end", std::nullopt);
      messages.push_back({{"role", "tool"}, {"tool_call_id", c.id}, {"content", std::move(result)}});
    }
  }
  unregister();
}

void interrupt_chat_turn(const std::string& task_id) {
  {
    std::lock_guard lock(chat_turns().mutex);
    auto it = chat_turns().map.find(task_id);
    if (it != chat_turns().map.end()) {
      // Set before the command and the approvals are ended below, so a turn that wakes from either
      // already sees it and starts no further tool.
      it->second->interrupted = true;
      // The turn clears the number before it reaps curl, under this lock.
      if (it->second->curl_pid > 0) ::kill(it->second->curl_pid, SIGKILL);
      it->second->curl_pid = 0;
    }
  }
  {
    std::lock_guard lock(chat_commands().mutex);
    auto it = chat_commands().map.find(task_id);
    if (it != chat_commands().map.end()) {
      // The command's own loop reaps the shell after taking it out under this
      // lock, so the number still names it here.
      kill_process_group(it->second);
      chat_commands().map.erase(it);
    }
  }
  // Called with both locks released, which keeps to holding one mutex at a time.
  refuse_task_approvals(task_id);
}

}  // namespace kavio
