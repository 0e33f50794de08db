#include "codex_proxy/codex_route.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/child_env.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/tcp_probe.hpp"
#include "providers/codex_config.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTopic = "codex";
constexpr std::string_view kDirectLabel = "DeepSeek V4 Flash（省 · 直连）";
constexpr auto kHealthWait = std::chrono::seconds(8);

// The running proxy; only this file puts a child in or takes it out.
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Child>& slot_child() {
  static std::optional<Child> c;
  return c;
}

bool is_custom(const CodexRoute& r) { return r.kind == "custom"; }

std::string cloud_openai_base() {
  if (auto p = find_provider("zeplon")) return p->openai_base;
  return fmt::format("{}/v1", maker_cloud_api());
}

// 24 random bytes as hex: unguessable by any other local process.
std::string new_proxy_token() {
  std::random_device rd;
  std::string out = "kavio-";
  for (int i = 0; i < 6; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return out;
}

std::string text_or_empty(const fs::path& p) { return read_file(p).value_or(""); }

std::string proxy_address() { return fmt::format("127.0.0.1:{}", codex_proxy_port()); }

// The proxy token in the route's provider table; direct mode's device key there is none.
std::optional<std::string> token_in_config(std::string_view text) {
  auto token = codex_route_bearer(text);
  if (!token || !token->starts_with("kavio-") || token->size() < 30) return std::nullopt;
  return token;
}

std::optional<std::string> string_member(const json& o, const char* name, std::string* error) {
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *error = fmt::format("`{}` 应为文本", name);
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The proxy this system started last, for any process to find: ~/.kavio/
// codex-proxy.json (mode 0600) holds its pid, port and token. It is written
// before the proxy starts (pid 0) and again as soon as its pid is known, so a
// process killed in the middle of a start still leaves the way to end what it
// started; it goes once that proxy is known to be gone.
fs::path proxy_record_path() { return kavio_home_dir() / "codex-proxy.json"; }

struct ProxyRecord {
  pid_t pid = 0;  // 0: the start had not got so far
  std::uint16_t port = 0;
  std::string token;
};

std::expected<void, std::string> save_proxy_record(const ProxyRecord& record) {
  json rec = {{"pid", record.pid}, {"port", record.port}, {"token", record.token}};
  return write_file_atomic_with_mode(proxy_record_path(), json_compact(rec), 0600);
}

std::optional<ProxyRecord> load_proxy_record() {
  auto doc = read_json_file_strict(proxy_record_path());
  if (!doc || !doc->is_object()) return std::nullopt;
  ProxyRecord record;
  auto pid = doc->find("pid");
  auto port = doc->find("port");
  auto token = doc->find("token");
  if (token == doc->end() || !token->is_string()) return std::nullopt;
  record.token = token->get<std::string>();
  if (pid != doc->end() && pid->is_number_integer() && pid->get<long long>() > 0 &&
      pid->get<long long>() < std::numeric_limits<pid_t>::max()) {
    record.pid = static_cast<pid_t>(pid->get<long long>());
  }
  if (port != doc->end() && port->is_number_unsigned() && port->get<std::uint64_t>() < 65536) {
    record.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  return record;
}

void forget_proxy_record() {
  std::error_code ec;
  fs::remove(proxy_record_path(), ec);
}

// One start, switch, stop or settle of the route at a time, in this process
// and across processes (codex-route.json.lock). A thread that holds it may take
// it again: a route start takes it and so does the proxy start inside it.
std::recursive_mutex& route_mutex() {
  static std::recursive_mutex m;
  return m;
}

class RouteHold {
 public:
  RouteHold() : in_process_(route_mutex()) {
    if (depth()++ > 0) return;
    std::error_code ec;
    fs::create_directories(kavio_home_dir(), ec);
    // Without the file lock the route still works for this process; another
    // process may then interleave, as before there was a lock.
    if (auto held = lock_file(lock_path_for(codex_route_path()))) file_lock() = std::move(*held);
  }
  ~RouteHold() {
    if (--depth() == 0) file_lock().reset();
  }
  RouteHold(const RouteHold&) = delete;
  RouteHold& operator=(const RouteHold&) = delete;

 private:
  // Both guarded by route_mutex.
  static int& depth() {
    static int d = 0;
    return d;
  }
  static std::optional<FileLock>& file_lock() {
    static std::optional<FileLock> lock;
    return lock;
  }
  std::unique_lock<std::recursive_mutex> in_process_;
};

void kill_child(std::optional<Child>& child) {
  if (!child) return;
  if (!child->try_wait()) child->kill(SIGKILL);
  child.reset();  // the reaper collects it
}

}  // namespace

std::uint16_t codex_proxy_port() {
  if (auto v = env_var("KAVIO_CODEX_PROXY_PORT")) {
    try {
      size_t used = 0;
      int n = std::stoi(*v, &used);
      if (used == v->size() && n > 0 && n < 65536) return static_cast<std::uint16_t>(n);
    } catch (...) {
    }
  }
  return kCodexProxyDefaultPort;
}

CodexRoute default_codex_route() {
  return CodexRoute{"zeplon", "deepseek-v4-flash", "DeepSeek V4 Flash（省）", "", ""};
}

std::string zeplon_codex_model() { return cloud_codex_model(); }

std::expected<CodexRoute, std::string> codex_route_from_json(const json& value) {
  static const char* const kFields[] = {"kind", "model", "label", "base_url", "key"};
  json obj = json::object();
  if (value.is_array()) {
    if (value.size() > 5) return std::unexpected("路由数组最多 5 项");
    for (size_t i = 0; i < value.size(); ++i) obj[kFields[i]] = value[i];
  } else if (value.is_object()) {
    obj = value;
  } else {
    return std::unexpected("路由应为对象");
  }
  std::string error;
  CodexRoute r;
  auto kind = string_member(obj, "kind", &error);
  auto model = string_member(obj, "model", &error);
  auto label = string_member(obj, "label", &error);
  auto base = string_member(obj, "base_url", &error);
  auto key = string_member(obj, "key", &error);
  if (!error.empty()) return std::unexpected(error);
  if (!model) return std::unexpected("缺少 `model`");
  r.kind = kind.value_or("zeplon");
  r.model = *model;
  r.label = label.value_or("");
  r.base_url = base.value_or("");
  r.key = key.value_or("");
  return r;
}

ordered_json codex_route_json(const CodexRoute& r) {
  ordered_json o = ordered_json::object();
  o["kind"] = r.kind;
  o["model"] = r.model;
  o["label"] = r.label;
  o["base_url"] = r.base_url;
  o["key"] = r.key;
  return o;
}

std::optional<CodexRoute> load_codex_route() {
  auto doc = read_json_file_strict(codex_route_path());
  if (!doc || !doc->is_object()) return std::nullopt;
  auto r = codex_route_from_json(*doc);
  if (!r) return std::nullopt;
  return *r;
}

fs::path codex_route_backup_path() { return codex_route_backup_for(codex_config_path_honouring_env()); }

fs::path codex_route_path() { return kavio_home_dir() / "codex-route.json"; }
fs::path codex_proxy_script_path() { return kavio_home_dir() / "codex-deepseek-proxy.mjs"; }

std::string codex_proxy_upstream(const CodexRoute& route) {
  std::string base;
  if (is_custom(route)) {
    base = std::string(trim_unicode(route.base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  if (base.empty()) return cloud_openai_base() + "/chat/completions";
  if (base.ends_with("/chat/completions")) return base;
  auto slash = base.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(base)
                                                     : std::string_view(base).substr(slash + 1);
  bool version = last.size() >= 2 && last[0] == 'v' &&
                 last.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  return base + (version ? "/chat/completions" : "/v1/chat/completions");
}

namespace {

enum class Health { Ours, Other, Silent };

// Whether the proxy at the port answers as the process `pid` (any process of
// ours for 0). The question carries the token the proxy was started with: only
// then need it say who it is.
Health probe_health(pid_t pid, const std::string& token) {
  auto out = run_curl_with_headers({"-s", "--noproxy", "*", "-m", "1",
                                    fmt::format("http://{}/health", proxy_address())},
                                   std::vector<std::string>{"Authorization: Bearer " + token});
  if (!out) return Health::Silent;
  auto doc = parse_json(trim_unicode(*out));
  if (!doc || !doc->is_object()) return Health::Other;
  auto it = doc->find("pid");
  if (it != doc->end() && it->is_number_integer() && (pid == 0 || it->get<long long>() == pid)) return Health::Ours;
  return Health::Other;
}

bool port_open() {
  return tcp_connects("127.0.0.1", codex_proxy_port(), std::chrono::milliseconds(400));
}

bool wait_port_closed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (port_open()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The recorded proxy runs and says so when asked with its token.
bool recorded_proxy_alive(const ProxyRecord& record) {
  return record.pid > 0 && process_running(record.pid) && port_open() &&
         probe_health(record.pid, record.token) == Health::Ours;
}

// Ends a proxy this system started that is not in this process's slot (an
// earlier process's, or one whose starter was killed): it is asked to go with
// the token it was started with (from the record of its start, or Codex's
// configuration); one that stays but proves to be the recorded process is
// killed. A proxy whose starter was killed before it listened gets a moment to
// come up first. True when the port is free afterwards.
bool end_leftover_proxy() {
  auto record = load_proxy_record();
  if (record && record->pid > 0 && process_running(record->pid) && !port_open()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (process_running(record->pid) && !port_open() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!port_open()) return true;
  std::vector<std::string> tokens;
  if (record) tokens.push_back(record->token);
  if (auto t = token_in_config(text_or_empty(codex_config_path_honouring_env()))) tokens.push_back(*t);
  for (const auto& token : tokens) {
    // The token opens the proxy (and the key behind it): never on a command line.
    (void)run_curl_with_headers({"-s", "--noproxy", "*", "-m", "2", "-X", "POST",
                                 fmt::format("http://{}/kavio/shutdown", proxy_address())},
                                std::vector<std::string>{"Authorization: Bearer " + token});
    if (wait_port_closed(std::chrono::seconds(2))) return true;
  }
  if (record && record->pid > 0 && probe_health(record->pid, record->token) == Health::Ours) {
    ::kill(record->pid, SIGKILL);
    if (wait_port_closed(std::chrono::seconds(2))) return true;
  }
  return !port_open();
}

// The proxy of this process's slot and any other this system started: after
// this no Kavio proxy holds the port (unless one would not go) and the key it
// held in its environment is gone with it.
void end_every_proxy() {
  std::optional<Child> old;
  {
    std::lock_guard lock(slot_mutex());
    old = std::move(slot_child());
    slot_child().reset();
  }
  if (old) {
    const pid_t pid = old->pid();
    kill_child(old);
    for (int i = 0; i < 100 && process_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto record = load_proxy_record();
  const bool freed = end_leftover_proxy();
  if (freed && (!record || record->pid == 0 || !process_running(record->pid))) forget_proxy_record();
}

std::string port_taken_text() {
  return fmt::format("代理端口 {} 已被其他进程占用（可能是之前留下的代理），新代理没有启动", codex_proxy_port());
}

}  // namespace

std::expected<void, std::string> start_codex_proxy(const CodexRoute& route, const std::string& token) {
  RouteHold hold;
  std::error_code ec;
  fs::create_directories(kavio_home_dir(), ec);
  if (ec) return std::unexpected("建 ~/.kavio 失败: " + ec.message());
  if (auto w = write_file_atomic(codex_proxy_script_path(), codex_proxy_script(), 0644); !w) {
    return std::unexpected("写代理脚本失败: " + w.error());
  }
  auto node = find_node_program();
  if (!node) return std::unexpected("没找到 Node（便携 Node 未装？先装一个工具会自动装）");

  std::string key;
  if (is_custom(route) && !trim_unicode(route.key).empty()) {
    key = route.key;
  } else {
    auto dk = device_key();
    if (!dk) return std::unexpected("拿不到设备 Key: " + dk.error());
    key = *dk;
  }
  // The proxy this process runs, and one an earlier or killed process left on
  // the port, go first. Anything else on the port is reported, never taken for
  // the proxy just started.
  end_every_proxy();
  if (port_open()) return std::unexpected(port_taken_text());

  // Recorded before it starts: whatever happens to this process from here on,
  // the next start, a stop or "official" can find the proxy and end it.
  ProxyRecord record{0, codex_proxy_port(), token};
  if (auto saved = save_proxy_record(record); !saved) return std::unexpected("写代理记录失败: " + saved.error());

  Command cmd(node->string(), {codex_proxy_script_path().string()});
  child_command_env(cmd);
  cmd.set_env("KAVIO_CODEX_PROXY_PORT", std::to_string(codex_proxy_port()))
      .set_env("KAVIO_CODEX_KEY", key)
      .set_env("KAVIO_CODEX_UPSTREAM", codex_proxy_upstream(route))
      .set_env("KAVIO_CODEX_MODEL", route.model)
      .set_env("KAVIO_CODEX_TOKEN", token)
      .stdin_mode(Stdio::Null)
      .stdout_mode(Stdio::Null)
      .stderr_mode(Stdio::Null);
  auto child = spawn(cmd);
  if (!child) {
    forget_proxy_record();
    return std::unexpected("起代理进程失败: " + child.error());
  }
  const pid_t pid = child->pid();
  record.pid = pid;
  (void)save_proxy_record(record);

  // Report success only once the new process itself answers.
  auto give_up = [&](std::string error) -> std::expected<void, std::string> {
    std::optional<Child> c(std::move(*child));
    kill_child(c);
    for (int i = 0; i < 100 && process_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    forget_proxy_record();
    return std::unexpected(std::move(error));
  };
  const auto deadline = std::chrono::steady_clock::now() + kHealthWait;
  for (;;) {
    if (child->try_wait()) {
      return give_up(port_open() ? port_taken_text()
                                 : "本地代理启动后立即退出了（详见 ~/.kavio/codex-proxy.log）");
    }
    Health h = probe_health(pid, token);
    if (h == Health::Ours) break;
    if (h == Health::Other) return give_up(port_taken_text());
    if (std::chrono::steady_clock::now() >= deadline) {
      return give_up(fmt::format("本地代理 {} 没有应答健康检查", proxy_address()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::optional<Child> displaced;
  {
    std::lock_guard lock(slot_mutex());
    displaced = std::move(slot_child());
    slot_child() = std::move(*child);
  }
  kill_child(displaced);
  return {};
}

void stop_codex_proxy_child() {
  std::optional<Child> old;
  {
    std::lock_guard lock(slot_mutex());
    old = std::move(slot_child());
    slot_child().reset();
  }
  kill_child(old);
}

std::expected<void, std::string> check_codex_proxy_can_start() {
  if (!find_node_program()) return std::unexpected("没找到 Node（便携 Node 未装？先装一个工具会自动装）");
  if (!port_open()) return {};
  // Held by this system's own proxy, which the start ends first: the recorded
  // one, or one that answers to the token Codex's configuration names.
  auto record = load_proxy_record();
  if (record && record->pid > 0 && probe_health(record->pid, record->token) == Health::Ours) return {};
  if (auto token = token_in_config(text_or_empty(codex_config_path_honouring_env()))) {
    if (probe_health(0, *token) == Health::Ours) return {};
  }
  return std::unexpected(port_taken_text());
}

void settle_codex_proxy() {
  RouteHold hold;
  const std::string text = text_or_empty(codex_config_path_honouring_env());
  const CodexRoute route = load_codex_route().value_or(default_codex_route());
  const auto token = token_in_config(text);
  const bool wants_proxy = is_custom(route) && mentions_codex_route(text) &&
                           text.find(proxy_address()) != std::string::npos && token.has_value();
  if (!wants_proxy) {
    end_every_proxy();
    return;
  }
  if (auto record = load_proxy_record(); record && record->token == *token && recorded_proxy_alive(*record)) return;
  (void)start_codex_proxy(route, *token);
}

std::expected<void, std::string> write_codex_route_config(const CodexRoute& route,
                                                          const std::string& token) {
  const bool direct = !is_custom(route);
  std::string bearer = token;
  if (direct) {
    auto dk = device_key();
    if (!dk) return std::unexpected("拿不到设备 Key: " + dk.error());
    bearer = *dk;
  }
  const fs::path config = codex_config_path_honouring_env();
  std::error_code ec;
  if (config.has_parent_path()) fs::create_directories(config.parent_path(), ec);
  const fs::path backup = codex_route_backup_path();
  // The backup keeps the file from before the route took over: a file that
  // already is the route's (a start after a start without a user file) is
  // not the user's, and restoring it would leave the route on after a stop.
  const std::string old = text_or_empty(config);
  const bool already_route = mentions_codex_route(old);
  if (fs::exists(config, ec) && !fs::exists(backup, ec) && !already_route) {
    // Complete or absent, like every other write: a kill during the copy never
    // leaves a partial backup for the stop to bring back.
    auto text = read_file(config);
    if (!text) return std::unexpected("备份 codex 配置失败: " + text.error());
    struct stat st{};
    mode_t mode = ::stat(config.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    remember_config_original(backup);  // a switch that is undone takes it back too
    if (auto w = write_file_atomic_with_mode(backup, *text, mode); !w) {
      return std::unexpected("备份 codex 配置失败: " + w.error());
    }
  }
  backup_config_file(config, is_managed_by_kavio(old) ? FirstBackup::Skip : FirstBackup::Take);

  std::string label;
  if (direct) label = kDirectLabel;
  else label = trim_unicode(route.label).empty() ? route.model : route.label;
  for (auto& c : label) {
    if (c == '"') c = '\'';
  }
  const std::string model = direct ? zeplon_codex_model() : route.model;
  const std::string base = direct ? cloud_openai_base() : fmt::format("http://{}/v1", proxy_address());
  const std::string out =
      codex_config_routed(old, CodexRouteTable{direct, model, "Kavio · " + label, base, bearer});
  // The file holds a key: readable by its owner only.
  if (auto w = write_config_verified(config, out, 0600); !w) {
    return std::unexpected("写 codex 配置失败: " + w.error());
  }
  ::chmod(config.c_str(), 0600);
  return {};
}

std::expected<json, std::string> start_codex_route(const std::optional<CodexRoute>& given) {
  RouteHold hold;
  CodexRoute route = given ? *given : load_codex_route().value_or(default_codex_route());
  const bool direct = !is_custom(route);
  std::string token;
  if (direct) {
    // No proxy in direct mode: neither this process's nor one left by another.
    end_every_proxy();
  } else {
    token = new_proxy_token();
    KAVIO_TRY(start_codex_proxy(route, token));
  }
  KAVIO_TRY(write_codex_route_config(route, token));

  std::error_code ec;
  fs::create_directories(kavio_home_dir(), ec);
  // The route may hold the custom provider's key: owner only, also when an
  // older file was readable by others. One that does not read as a route (a
  // hand edit) is kept aside, private, rather than written over.
  remember_config_original(codex_route_path());
  if (fs::exists(fs::symlink_status(codex_route_path(), ec)) && !load_codex_route()) {
    if (auto aside = move_aside(codex_route_path(), ".damaged")) ::chmod(aside->c_str(), 0600);
  }
  (void)write_file_atomic_with_mode(codex_route_path(), json_pretty(codex_route_json(route)), 0600);

  const std::string model = direct ? zeplon_codex_model() : route.model;
  topic_log(kTopic, fmt::format("Codex 路由已切换：{}（kind={} model={}）",
                                direct ? "直连zeplon云 responses，无本地代理" : "本地代理翻译", route.kind,
                                model));
  json status = json::object();
  status["running"] = true;
  status["port"] = codex_proxy_port();
  status["direct"] = direct;
  status["model"] = model;
  status["kind"] = route.kind;
  status["label"] = direct ? std::string(kDirectLabel) : route.label;
  return status;
}

namespace {

// Puts `text` in place with `mode`; the route's backup goes only once that worked.
void put_back(const fs::path& config, const fs::path& backup, const std::string& text, unsigned mode) {
  if (write_config_verified(config, text, mode)) {
    ::chmod(config.c_str(), mode);
    std::error_code ec;
    fs::remove(backup, ec);
  }
}

}  // namespace

void stop_codex_proxy_everywhere() {
  RouteHold hold;
  end_every_proxy();
}

json stop_codex_route() {
  RouteHold hold;
  // Before the configuration changes: its token may be the one a leftover proxy answers to.
  stop_codex_proxy_everywhere();
  const fs::path config = codex_config_path_honouring_env();
  const fs::path backup = codex_route_backup_path();
  std::error_code ec;
  auto text = read_file(config);
  const bool backup_there = fs::exists(backup, ec);
  struct stat st{};
  const unsigned mode = ::stat(backup.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  if (text && mentions_codex_route(*text)) {
    if (backup_there) {
      if (auto saved = read_file(backup)) put_back(config, backup, codex_config_route_undone(*text, *saved), mode);
    } else if (is_managed_by_kavio(*text)) {
      // Nothing of the user's was there before; connectors added since stay.
      if (auto added = extract_mcp_server_sections(*text); !added.empty()) {
        (void)write_config_verified(config, added, 0600);
      } else {
        fs::remove(config, ec);
      }
    }
  } else if (backup_there && !fs::exists(config, ec)) {
    // config.toml is gone: the backup is the only copy of the user's file.
    if (auto saved = read_file(backup)) put_back(config, backup, *saved, mode);
  } else if (backup_there) {
    // The route's block left the file (the user's own edit, an official
    // restore): the backup no longer says what to bring back, yet it may be
    // the last copy of the user's earlier file, so it is kept aside.
    retire_codex_route_backup(config);
  }
  topic_log(kTopic, "Codex 路由已停止，配置已还原");
  return json{{"running", false}};
}

std::expected<void, std::string> route_codex_chat_provider(const CodexChatProvider& provider) {
  auto status = start_codex_route(
      CodexRoute{"custom", provider.model, provider.name, provider.base_url, provider.api_key});
  KAVIO_TRY_CHECK(status);
  return {};
}

std::optional<std::string> auto_enable_codex_route(const std::string& provider_id,
                                                   const std::optional<std::string>& model) {
  if (provider_id != "zeplon") return std::nullopt;
  if (auto t = env_var("KAVIO_TEST_HOME"); t && !t->empty()) return std::nullopt;
  if (model) {
    std::string m(trim_unicode(*model));
    for (auto& c : m) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!m.empty() && !m.starts_with("deepseek")) return std::nullopt;
  }
  if (start_codex_route(std::nullopt)) return "已自动开 Codex 省钱路由";
  return std::nullopt;
}

json codex_route_status() {
  const std::string text = text_or_empty(codex_config_path_honouring_env());
  const bool on_proxy = mentions_codex_route(text);
  const bool direct = on_proxy && text.find(proxy_address()) == std::string::npos;
  bool alive = false;
  {
    std::lock_guard lock(slot_mutex());
    if (slot_child()) alive = !slot_child()->try_wait().has_value();
  }
  // A proxy another process started (the desktop's, asked from a command line)
  // is found through its record.
  if (!alive && !direct) {
    if (auto record = load_proxy_record()) alive = recorded_proxy_alive(*record);
  }
  CodexRoute route = load_codex_route().value_or(default_codex_route());
  json s = json::object();
  s["direct"] = direct;
  s["kind"] = route.kind;
  s["label"] = direct ? std::string(kDirectLabel) : route.label;
  s["model"] = direct ? zeplon_codex_model() : route.model;
  s["on_proxy"] = on_proxy;
  s["port"] = codex_proxy_port();
  s["running"] = direct || alive;
  return s;
}

void migrate_codex_route() {
  RouteHold hold;
  auto text = read_file(codex_config_path_honouring_env());
  if (!text) return;
  if (!mentions_codex_route(*text)) return;
  CodexRoute route = load_codex_route().value_or(default_codex_route());
  if (!is_custom(route)) {
    if (text->find(proxy_address()) == std::string::npos) return;
    end_every_proxy();
    if (auto ok = write_codex_route_config(route, ""); ok) {
      topic_log(kTopic, "已把 Codex 从本地代理迁到直连（无需再占 15722）");
    } else {
      topic_log(kTopic, fmt::format("迁到直连失败，保持原样：{}", ok.error()));
    }
    return;
  }
  if (port_open()) return;
  // Codex keeps the token it read from config.toml; a configuration from before
  // tokens existed gets a fresh one written with the proxy.
  if (auto token = token_in_config(*text)) (void)start_codex_proxy(route, *token);
  else (void)start_codex_route(route);
}

int run_codex_route_self_test() {
  auto codex_home = env_var("CODEX_HOME");
  if (!codex_home || trim_unicode(*codex_home).empty()) {
    std::fputs("[FAIL] 请先设 CODEX_HOME 指向沙箱目录，否则会改掉你真实的 codex 配置\n", stderr);
    return 2;
  }
  // The route also keeps its record, the device key and its log under the
  // system's home folder: those go into the sandbox too, never into the user's
  // real ~/.kavio.
  env_unset("USERPROFILE");
  env_set("HOME", *codex_home);
  env_set("KAVIO_TEST_HOME", *codex_home);

  auto started = start_codex_route(std::nullopt);
  json outcome = started ? json{{"Ok", *started}} : json{{"Err", started.error()}};
  std::printf("start -> %s\n", json_compact(outcome).c_str());
  const json status = codex_route_status();
  std::printf("status -> %s\n", json_compact(status).c_str());
  const std::string text = text_or_empty(fs::path(*codex_home) / "config.toml");
  std::printf("--- config.toml ---\n%s\n", text.c_str());

  const std::string fixed_proxy = fmt::format("127.0.0.1:{}", kCodexProxyDefaultPort);
  const bool direct = status.contains("direct") && status["direct"] == true;
  const bool passed = direct && text.find(kCodexRouteProvider) != std::string::npos &&
                      text.find(fixed_proxy) == std::string::npos &&
                      text.find("wire_api = \"responses\"") != std::string::npos;
  std::fputs(passed ? "[OK] 直连配置就位，无本地代理\n" : "[FAIL] 配置形态不对\n", stdout);
  return passed ? 0 : 1;
}

}  // namespace kavio
