#include "agent/cli_turns.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/cli_command.hpp"
#include "lib/child_env.hpp"
#include "agent/live_turns.hpp"
#include "platform/process_tree.hpp"
#include "device/device.hpp"
#include "lib/curl.hpp"
#include "platform/atomic_file.hpp"
#include "providers/codex_config.hpp"
#include "providers/driver_status.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this (a huge tool result) is skipped; it still counts as
// activity for the watchdog.
constexpr std::size_t kMaxOutputLine = 64 * 1024 * 1024;

std::string str_at(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t int_at(const json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

const json& member(const json& obj, const char* key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

struct EngineInfo {
  const char* name;
  LockedMap<std::string>& sessions;
  LockedMap<RunningTurnPtr>& turns;
};

EngineInfo engine_info(CliEngine engine) {
  if (engine == CliEngine::Claude) return {"claude", claude_sessions(), claude_turns()};
  return {"codex", codex_sessions(), codex_turns()};
}

// How long the model service may take to answer anything before the page is
// told that it cannot be reached (well within the ten seconds a user waits
// before wondering).
constexpr std::chrono::seconds kEndpointConnectLimit{5};
constexpr std::chrono::seconds kEndpointLimit{7};

// The address the tool will talk to: its own settings first (inside the tool
// they win over the environment), then the variable the turn sets, then the
// tool's own default.
std::string turn_endpoint(CliEngine engine, const Command& command) {
  if (engine == CliEngine::Claude) {
    if (auto base = read_driver_status().claude_base) return *base;
    if (auto v = command.env_value("ANTHROPIC_BASE_URL"); v && !v->empty()) return *v;
    return "https://api.anthropic.com";
  }
  if (auto text = read_file(codex_config_path())) {
    if (auto provider = read_codex_head(*text).model_provider) {
      if (auto base = codex_provider_base_url(*text, *provider)) return *base;
    }
  }
  if (auto v = command.env_value("OPENAI_BASE_URL"); v && !v->empty()) return *v;
  return "https://api.openai.com/v1";
}

// "scheme://host[:port]" of an address: what the page shows of it.
std::string origin_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

// Whether the model service answers at all, asked beside the turn: a turn
// whose service cannot be reached would otherwise show nothing until the
// stall watchdog ends it minutes later. The word goes to the page only while
// the model has said nothing yet; the turn itself goes on either way.
struct EndpointWatch {
  std::mutex mutex;
  bool settled = false;  // the model spoke or the turn is over
  void settle() {
    std::lock_guard lock(mutex);
    settled = true;
  }
};

void watch_endpoint(const std::shared_ptr<EndpointWatch>& watch, std::string endpoint, const Channel& channel) {
  spawn_detached_thread("agent-endpoint", [watch, endpoint = std::move(endpoint), channel] {
    const auto started = std::chrono::steady_clock::now();
    if (url_answers(endpoint, kEndpointConnectLimit, kEndpointLimit)) return;
    const auto waited = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::lock_guard lock(watch->mutex);
    if (watch->settled) return;
    send_turn_event(channel, TurnEvent{{"kind", "endpoint_unreachable"},
                                       {"endpoint", origin_of(endpoint)},
                                       {"waited_secs", waited.count()}});
  });
}

std::string trim_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

// ---------------------------------------------------------------- translators

std::vector<TurnEvent> ClaudeTranslator::translate(const json& line) {
  const json* obj = &line;
  while (str_at(*obj, "type") == "stream_event") {
    auto it = obj->find("event");
    if (it == obj->end()) return {};
    obj = &*it;
  }
  const json& o = *obj;
  const std::string type = str_at(o, "type");
  std::vector<TurnEvent> out;
  if (type == "system") {
    if (str_at(o, "subtype") != "init") return out;
    TurnEvent e{{"kind", "session"},
                {"session_id", str_at(o, "session_id")},
                {"model", str_at(o, "model")},
                {"cwd", str_at(o, "cwd")},
                {"fresh", !resumed_ && !seen_init_}};
    if (o.is_object() && o.contains("tools")) e["tools"] = o["tools"];
    seen_init_ = true;
    out.push_back(std::move(e));
  } else if (type == "content_block_start") {
    const json& block = member(o, "content_block");
    if (str_at(block, "type") != "tool_use") return out;
    std::string id = str_at(block, "id"), name = str_at(block, "name");
    if (!id.empty()) tool_names_[id] = name;
    out.push_back({{"kind", "tool_start"}, {"id", id}, {"name", name}});
  } else if (type == "content_block_delta") {
    const json& delta = member(o, "delta");
    if (str_at(delta, "type") != "text_delta") return out;
    std::string text = str_at(delta, "text");
    if (!text.empty()) out.push_back({{"kind", "text"}, {"text", text}});
  } else if (type == "assistant") {
    const json& content = member(member(o, "message"), "content");
    if (!content.is_array()) return out;
    for (const auto& el : content) {
      const std::string t = str_at(el, "type");
      if (t == "text") {
        std::string text = str_at(el, "text");
        if (!text.empty()) out.push_back({{"kind", "text_done"}, {"text", text}});
      } else if (t == "tool_use") {
        std::string id = str_at(el, "id"), name = str_at(el, "name");
        if (!id.empty()) tool_names_[id] = name;
        out.push_back({{"kind", "tool_input"}, {"id", id}, {"name", name}, {"input", member(el, "input")}});
      }
    }
  } else if (type == "user") {
    const json& content = member(member(o, "message"), "content");
    if (!content.is_array()) return out;
    for (const auto& el : content) {
      if (str_at(el, "type") != "tool_result") continue;
      std::string id = str_at(el, "tool_use_id");
      auto known = tool_names_.find(id);
      std::string output;
      const json& c = member(el, "content");
      if (c.is_string()) {
        output = c.get<std::string>();
      } else if (c.is_array()) {
        bool first = true;
        for (const auto& part : c) {
          if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
          if (!first) output += "\n";
          output += part["text"].get<std::string>();
          first = false;
        }
      }
      const json& err = member(el, "is_error");
      out.push_back({{"kind", "tool_end"},
                     {"id", id},
                     {"name", known == tool_names_.end() ? std::string() : known->second},
                     {"output", output},
                     {"is_error", err.is_boolean() ? err.get<bool>() : false}});
    }
  } else if (type == "result") {
    if (usage_sent_) return out;
    usage_sent_ = true;
    const json& usage = member(o, "usage");
    double cost = 0;
    const json* c = nullptr;
    if (o.is_object() && o.contains("total_cost_usd")) c = &o["total_cost_usd"];
    else if (o.is_object() && o.contains("cost_usd")) c = &o["cost_usd"];
    if (c && c->is_number()) cost = c->get<double>();
    out.push_back({{"kind", "usage"},
                   {"input_tokens", int_at(usage, "input_tokens")},
                   {"output_tokens", int_at(usage, "output_tokens")},
                   {"cache_read_tokens", int_at(usage, "cache_read_input_tokens")},
                   {"cache_creation_tokens", int_at(usage, "cache_creation_input_tokens")},
                   {"cost_usd", cost},
                   {"duration_ms", int_at(o, "duration_ms")},
                   {"subtype", str_at(o, "subtype")}});
  }
  return out;
}

std::vector<TurnEvent> translate_codex_event(const json& event, const std::string& task_id) {
  const std::string type = str_at(event, "type");
  std::vector<TurnEvent> out;
  if (type == "thread.started") {
    const json& id = member(event, "thread_id");
    if (!id.is_string()) return out;
    store_session(codex_sessions(), task_id, id.get<std::string>());
    out.push_back({{"kind", "session"}, {"session_id", id}});
  } else if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    const json& item = member(event, "item");
    const std::string item_type = str_at(item, "type");
    const std::string id = str_at(item, "id");
    const bool started = type == "item.started", completed = type == "item.completed";
    auto tool = [&](const char* name, std::string output, bool is_error) {
      if (started) out.push_back({{"kind", "tool_start"}, {"id", id}, {"name", name}});
      if (completed) {
        out.push_back({{"kind", "tool_end"}, {"id", id}, {"name", name}, {"output", std::move(output)},
                       {"is_error", is_error}});
      }
    };
    if (item_type == "agent_message") {
      std::string text = str_at(item, "text");
      if (!text.empty()) out.push_back({{"kind", completed ? "text_done" : "text"}, {"text", text}});
    } else if (item_type == "command_execution") {
      if (started) {
        out.push_back({{"kind", "tool_start"}, {"id", id}, {"name", "Bash"}});
        out.push_back({{"kind", "tool_input"},
                       {"id", id},
                       {"name", "Bash"},
                       {"input", {{"command", str_at(item, "command")}}}});
      } else if (completed) {
        std::string output = item.is_object() && item.contains("aggregated_output")
                                 ? str_at(item, "aggregated_output")
                                 : str_at(item, "output");
        const json& code = member(item, "exit_code");
        bool is_error = code.is_number_integer() && code.get<std::int64_t>() != 0;
        out.push_back({{"kind", "tool_end"}, {"id", id}, {"name", "Bash"}, {"output", output}, {"is_error", is_error}});
      }
    } else if (item_type == "file_change") {
      tool("Edit", str_at(item, "path"), false);
    } else if (item_type == "mcp_tool_call") {
      tool("Wrench", "", false);
    } else if (item_type == "web_search") {
      tool("WebSearch", "", false);
    }
  } else if (type == "turn.completed") {
    const json& usage = member(event, "usage");
    out.push_back({{"kind", "usage"},
                   {"input_tokens", int_at(usage, "input_tokens")},
                   {"output_tokens", int_at(usage, "output_tokens")},
                   {"cache_read_tokens", int_at(usage, "cached_input_tokens")}});
  } else if (type == "turn.failed") {
    const json& msg = member(member(event, "error"), "message");
    out.push_back({{"kind", "done"},
                   {"status", "error"},
                   {"message", msg.is_string() ? msg.get<std::string>() : std::string("Codex 回合失败")}});
  } else if (type == "error") {
    std::string message = str_at(event, "message");
    if (message.find("Reconnect") != std::string::npos) {
      out.push_back({{"kind", "notice"}, {"text", message}});
    } else {
      out.push_back({{"kind", "done"}, {"status", "error"}, {"message", message}});
    }
  }
  return out;
}

// ---------------------------------------------------------------- the turn

std::expected<void, std::string> run_cli_turn(CliEngine engine, const TurnRequest& req, const Channel& channel) {
  const EngineInfo info = engine_info(engine);
  const bool claude = engine == CliEngine::Claude;
  const auto session = stored_session(info.sessions, req.task_id);
  TurnTracker tracker = begin_turn(info.name, req.task_id, req.model, session.has_value());

  const ResolvedProgram program = resolve_cli_program(info.name);
  Command command = new_command_with_args(program);
  if (auto key = device_key()) {
    for (const auto& [name, value] : provider_env_for_cli(*key)) set_child_env_var(command, name, value);
  }
  const CliArgs args = claude ? claude_cli_args(req.prompt, req.model, req.system, session)
                              : codex_cli_args(req.prompt, req.model, req.system, session);
  command.args(args.args);
  send_turn_event(channel, build_command_event(program.program, concat_display_args(program.leading_args, args.args),
                                               info.name, args.teach_args, prompt_fits_argv(req.prompt)));

  if (req.cwd) {
    std::error_code ec;
    if (std::filesystem::is_directory(*req.cwd, ec)) command.cwd(*req.cwd);
  }
  child_command_env(command, portable_node_bin());
  if (claude) {
    command.set_env("BASH_DEFAULT_TIMEOUT_MS", "120000");
    command.set_env("BASH_MAX_TIMEOUT_MS", "180000");
  }
  command.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
  // A group of its own, so that ending the turn reaches what the agent started;
  // and nothing of the turn goes on once the application has ended.
  command.group(ProcessGroup::Own).lifetime(ChildLifetime::EndsWithApp);

  auto spawned = spawn(command);
  if (!spawned) {
    end_turn(tracker, "spawn_failed", std::nullopt);
    return std::unexpected(fmt::format("启动 {} 失败（是否已安装？）: {}", info.name, spawned.error()));
  }
  Child child = std::move(*spawned);
  const pid_t pid = child.pid();
  mark_first_byte_wait(tracker, static_cast<std::uint32_t>(pid));
  auto running = std::make_shared<RunningTurn>();
  running->pid = pid;
  {
    std::lock_guard lock(info.turns.mutex);
    info.turns.map[req.task_id] = running;
  }
  StallWatchdog watchdog = start_stall_watchdog(pid);
  auto endpoint_watch = std::make_shared<EndpointWatch>();
  watch_endpoint(endpoint_watch, turn_endpoint(engine, command), channel);

  // Once the child was ended (interrupt or stall), what it started may still
  // hold the pipes open; the readers stop a moment after the child is gone.
  std::atomic<bool> abandon{false};
  auto stderr_text = std::make_shared<std::string>();
  auto stderr_mutex = std::make_shared<std::mutex>();
  JoinableThread stderr_thread("agent-stderr", [fd = child.stderr_fd(), stderr_text, stderr_mutex, &abandon] {
    LineReader reader(kMaxOutputLine);
    auto sink = [&](const Line& line) {
      if (line.too_long) return true;
      std::lock_guard lock(*stderr_mutex);
      *stderr_text += utf8_lossy(trim_line_end(line.text));
      *stderr_text += '\n';
      return true;
    };
    pump_fd(fd, [&](std::string_view chunk) { reader.feed(chunk, sink); }, [&] { return abandon.load(); });
    reader.finish(sink);
  });

  ClaudeTranslator claude_translator(session.has_value());
  LineReader reader(kMaxOutputLine);
  auto on_line = [&](const Line& line) {
    watchdog.touch();
    if (line.too_long) return true;
    std::string_view text = trim_unicode(line.text);
    if (text.empty()) return true;
    auto parsed = parse_json(text);
    if (!parsed) return true;
    std::vector<TurnEvent> events =
        claude ? claude_translator.translate(*parsed) : translate_codex_event(*parsed, req.task_id);
    for (auto& e : events) {
      const std::string kind = str_at(e, "kind");
      if (kind != "session") endpoint_watch->settle();
      std::optional<std::string> name;
      if (e.contains("name") && e["name"].is_string()) name = e["name"].get<std::string>();
      phase_from_event(tracker, kind, name);
      if (claude && kind == "session" && e["session_id"].is_string()) {
        store_session(info.sessions, req.task_id, e["session_id"].get<std::string>());
      }
      send_turn_event(channel, e);
    }
    return true;
  };
  std::optional<Clock::time_point> give_up_at;
  pump_fd(
      child.stdout_fd(), [&](std::string_view chunk) { reader.feed(chunk, on_line); },
      [&] {
        if (!(running->interrupted.load() || watchdog.timed_out())) return false;
        if (!child.try_wait()) return false;
        if (!give_up_at) give_up_at = Clock::now() + std::chrono::seconds(1);
        return Clock::now() >= *give_up_at;
      });
  reader.finish(on_line);

  watchdog.stop();
  // The child stays within the interrupt's reach until it has ended.
  const int status = child.wait();
  abandon = true;
  stderr_thread.join();
  {
    std::lock_guard lock(info.turns.mutex);
    auto it = info.turns.map.find(req.task_id);
    // A later turn of the same task may have taken the place: leave it there.
    if (it != info.turns.map.end() && it->second == running) info.turns.map.erase(it);
  }
  const bool timed_out = watchdog.timed_out();
  const bool interrupted = running->interrupted.load() || status == -1;
  if (timed_out || running->interrupted.load()) {
    // The child is reaped; nothing it started may outlive the turn.
    end_process_tree(pid, std::chrono::milliseconds(500));
  }
  std::string message;
  {
    std::lock_guard lock(*stderr_mutex);
    message = std::string(trim_unicode(*stderr_text));
  }
  TurnEvent done;
  std::string end_status;
  std::optional<int> code;
  if (status != -1) code = status;
  if (timed_out) {
    end_status = "timeout";
    done = done_timeout_event(std::chrono::duration_cast<std::chrono::seconds>(stall_limit()).count());
  } else if (interrupted) {
    end_status = "interrupted";
    code = std::nullopt;
    done = done_interrupted_event();
  } else if (status == 0) {
    end_status = "ok";
    done = done_ok_event();
  } else {
    end_status = "error";
    done = done_error_event(code, message);
  }
  endpoint_watch->settle();
  end_turn(tracker, end_status, code);
  send_turn_event(channel, done);
  return {};
}

std::expected<void, std::string> run_claude_turn(const TurnRequest& request, const Channel& channel) {
  return run_cli_turn(CliEngine::Claude, request, channel);
}

std::expected<void, std::string> run_codex_turn(const TurnRequest& request, const Channel& channel) {
  return run_cli_turn(CliEngine::Codex, request, channel);
}

JoinableThread claude_stderr_reader(int fd, std::shared_ptr<SharedText> buffer) {
  return JoinableThread("claude-stderr", [fd, buffer = std::move(buffer)] {
    char chunk[4096];
    while (true) {
      auto got = read_some(fd, chunk, sizeof chunk);
      if (!got || *got == 0) return;
      std::lock_guard lock(buffer->mutex);
      if (buffer->text.size() < kClaudeStderrCap) buffer->text += utf8_lossy(std::string_view(chunk, *got));
    }
  });
}

bool interrupt_cli_turn(CliEngine engine, const std::string& task_id) {
  const EngineInfo info = engine_info(engine);
  RunningTurnPtr running;
  {
    std::lock_guard lock(info.turns.mutex);
    running = take_running_turn(info.turns.map, task_id);
  }
  if (!running) return false;
  running->interrupted = true;
  kill_process_group(running->pid);
  // KILL at once to the child, its group and everything it started; the turn
  // itself reaps the child.
  end_process_tree(running->pid, std::chrono::milliseconds(0));
  return true;
}

}  // namespace kavio
