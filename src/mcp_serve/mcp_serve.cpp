#include "mcp_serve/mcp_serve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/version.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace {

constexpr const char* kProtocolVersion = "2024-11-05";
// A line longer than this is refused without being kept in memory: no client
// sends requests of this size, and an endless line must not exhaust memory.
constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
void diagnostic(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
}

void mcp_progress_sink(const std::string& line) { diagnostic("[mcp][progress] " + line); }

json rpc_result(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json rpc_error(const json& id, int code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

json tool_record(const ActionSpec& spec) {
  std::string description = spec.title + "\n\n" + spec.description + "\n\n" +
                            effect_sentence(spec.effect) + " Action ID: " + spec.id;
  return {{"name", mcp_tool_name(spec.id)},
          {"description", std::move(description)},
          {"inputSchema", spec.input_schema ? *spec.input_schema
                                            : json{{"type", "object"}, {"additionalProperties", false}}}};
}

// Whether `name` is the tool name of the action id (mcp_tool_name(id) == name),
// without making that name.
bool names_tool(std::string_view action_id, std::string_view name) {
  if (action_id.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = action_id[i] == '.' ? '_' : action_id[i];
    if (c != name[i]) return false;
  }
  return true;
}

class Server {
 public:
  Server(bool allow_write, int out_fd) : allow_write_(allow_write), out_fd_(out_fd) {}

  // Handles one input line; false when the reply could not be written.
  bool handle_line(std::string_view raw) {
    if (!is_valid_utf8(raw)) {
      diagnostic("[mcp] parse error: the line is not valid UTF-8");
      return true;
    }
    std::string_view line = trim_unicode(raw);
    if (line.empty()) return true;
    // The shared reader refuses nesting past kMaxJsonDepth (building, copying
    // and writing such a value would overflow the stack) and NUL bytes.
    auto message = parse_json(line);
    if (!message) {
      diagnostic("[mcp] parse error: " + message.error());
      return true;
    }
    // Notifications, batches and bare values carry no id: nothing to answer.
    if (!message->is_object()) return true;
    auto id_it = message->find("id");
    if (id_it == message->end()) return true;
    const json& id = *id_it;

    std::string method;
    if (auto m = message->find("method"); m != message->end() && m->is_string()) {
      method = m->get<std::string>();
    }
    json params = json::object();
    if (auto p = message->find("params"); p != message->end()) params = std::move(*p);

    return send(dispatch(id, method, params));
  }

  bool too_long_line() {
    diagnostic(fmt::format("[mcp] parse error: the line is longer than {} bytes", kMaxLineBytes));
    return true;
  }

 private:
  json dispatch(const json& id, const std::string& method, const json& params) {
    if (method == "initialize") {
      return rpc_result(id, {{"protocolVersion", kProtocolVersion},
                             {"capabilities", {{"tools", json::object()}}},
                             {"serverInfo", {{"name", "kavio"}, {"version", kAppVersion}}}});
    }
    if (method == "ping") return rpc_result(id, json::object());
    if (method == "tools/list") return rpc_result(id, {{"tools", list_tools()}});
    if (method == "tools/call") return call_tool(id, params);
    return rpc_error(id, -32601, "method not found: " + method);
  }

  json list_tools() {
    auto catalog = action_catalog();
    // The records change only with the catalog.
    if (catalog != listed_from_) {
      json tools = json::array();
      for (const auto& entry : *catalog) {
        if (allow_write_ || entry.spec.effect == "read") tools.push_back(tool_record(entry.spec));
      }
      tools_ = std::move(tools);
      listed_from_ = std::move(catalog);
    }
    return tools_;
  }

  json call_tool(const json& id, const json& params) {
    const json* name_value = nullptr;
    if (params.is_object()) {
      if (auto n = params.find("name"); n != params.end() && n->is_string()) name_value = &*n;
    }
    if (!name_value) return rpc_error(id, -32602, "missing tool name");
    const auto& name = name_value->get_ref<const std::string&>();

    json arguments = json::object();
    if (auto a = params.find("arguments"); a != params.end()) arguments = *a;

    const auto catalog = action_catalog();
    const ActionSpec* found = nullptr;
    for (const auto& entry : *catalog) {
      if (entry.spec.id == name || names_tool(entry.spec.id, name)) {
        found = &entry.spec;
        break;
      }
    }
    if (!found) return rpc_error(id, -32602, "unknown tool: " + name);
    if (!allow_write_ && found->effect != "read") {
      return rpc_error(id, -32602,
                       fmt::format("{} is a {} action; restart the server with --allow-write to expose it",
                                   found->id, found->effect));
    }

    auto outcome = run_action_with_progress(found->id, std::move(arguments), mcp_progress_sink);
    std::string text = outcome ? json_pretty(*outcome) : outcome.error();
    return rpc_result(id, {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
                           {"isError", !outcome.has_value()}});
  }

  bool send(const json& reply) {
    std::string line = json_compact(reply);
    line += '\n';
    return write_all(out_fd_, line).has_value();
  }

  bool allow_write_;
  int out_fd_;
  std::shared_ptr<const ActionCatalog> listed_from_;
  json tools_;
};

}  // namespace

std::string mcp_tool_name(std::string_view action_id) {
  std::string name(action_id);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

std::string effect_sentence(std::string_view effect) {
  if (effect == "read") return "Read-only; changes nothing.";
  if (effect == "destructive") return "CHANGES THIS MACHINE AND CANNOT BE UNDONE. Requires confirm=true.";
  return "Changes this machine. Requires confirm=true.";
}

void serve_mcp(bool allow_write) {
  // Standard output belongs to the protocol. Keep a private handle on it and
  // point descriptor 1 at standard error, so a stray print inside the process or
  // a child that inherits descriptor 1 cannot corrupt the message stream.
  std::fflush(stdout);
  int out_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out_fd >= 0) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    out_fd = STDOUT_FILENO;
  }

  diagnostic(allow_write ? "[mcp] Kavio action server ready (write actions: exposed)"
                         : "[mcp] Kavio action server ready (write actions: hidden — pass --allow-write to expose)");

  Server server(allow_write, out_fd);
  LineReader reader(kMaxLineBytes);
  // Ends with standard input, a read error or a reply that cannot be written;
  // a last line without a line feed is still served at the end of input.
  (void)read_lines(STDIN_FILENO, reader, [&](const Line& line) {
    return line.too_long ? server.too_long_line() : server.handle_line(line.text);
  });
  if (out_fd != STDOUT_FILENO) ::close(out_fd);
}

}  // namespace kavio
