#include "codex_proxy/proxy_life.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/child_env.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/pause_point.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_guard.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "platform/port_listeners.hpp"

namespace kavio {
namespace fs = std::filesystem;
using namespace codex_proxy_detail;

namespace {

// Node may take its time to start on a busy machine; a proxy that has not
// answered by then is ended and the start fails.
constexpr auto kProxyHealthWait = std::chrono::seconds(20);
// SIGKILL ends a process at once; this only bounds a machine that is stuck.
constexpr auto kProxyEndWait = std::chrono::seconds(10);

// The proxy this process started last; only this file puts a child in or
// takes it out. Its Child reaps it once it ended.
std::mutex& proxy_slot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Child>& proxy_slot() {
  static std::optional<Child> c;
  return c;
}

std::optional<Child> take_slot_child() {
  std::lock_guard lock(proxy_slot_mutex());
  std::optional<Child> old = std::move(proxy_slot());
  proxy_slot().reset();
  return old;
}

std::recursive_mutex& route_hold_mutex() {
  static std::recursive_mutex m;
  return m;
}
// Both guarded by route_hold_mutex.
int route_hold_depth = 0;
std::optional<FileLock>& route_file_lock() {
  static std::optional<FileLock> lock;
  return lock;
}

fs::path proxy_record_path() { return kavio_home_dir() / "codex-proxy.json"; }

std::string home_text() { return kavio_home_dir().string(); }

std::expected<void, std::string> save_proxy_record(const ProxyRecord& record) {
  ordered_json rec = ordered_json::object();
  rec["pid"] = record.process.pid;
  rec["start_time"] = record.process.start_time;
  rec["port"] = record.port;
  rec["home"] = record.home;
  rec["token"] = record.token;
  if (record.route) rec["route"] = codex_route_json(*record.route);
  // The token opens the proxy, the route holds the provider's key: owner only.
  return write_file_atomic_with_mode(proxy_record_path(), json_compact(rec), 0600);
}

void forget_proxy_record() {
  std::error_code ec;
  fs::remove(proxy_record_path(), ec);
}

enum class Health { Ours, Other, Silent };

// Whether the proxy at the port answers, to `token`, as the process `pid`.
// Only a request with its token makes a proxy say which process it is.
Health probe_health(pid_t pid, const std::string& token) {
  auto out = run_curl_with_headers({"-s", "--noproxy", "*", "-m", "2",
                                    fmt::format("http://{}/health", proxy_address())},
                                   std::vector<std::string>{"Authorization: Bearer " + token});
  if (!out) return Health::Silent;
  auto doc = parse_json(trim_unicode(*out));
  if (!doc || !doc->is_object()) return Health::Other;
  auto it = doc->find("pid");
  if (it != doc->end() && it->is_number_integer() && it->get<long long>() == pid) return Health::Ours;
  return Health::Other;
}

// A proxy this process started: ended (its group with it) and reaped.
void end_started_child(Child& child) {
  if (!child.try_wait()) child.kill(SIGKILL);
  (void)child.wait_for(std::chrono::milliseconds(kProxyEndWait));
}

}  // namespace

namespace codex_proxy_detail {

RouteHold::RouteHold() : in_process_(route_hold_mutex()) {
  if (route_hold_depth++ > 0) return;
  std::error_code ec;
  fs::create_directories(kavio_home_dir(), ec);
  // lock_file waits for the other holder. Should the lock file itself be out
  // of reach, the route still works for this process.
  if (auto held = lock_file(lock_path_for(codex_route_path()), kSwitchLockWait)) route_file_lock() = std::move(*held);
}

RouteHold::~RouteHold() {
  if (--route_hold_depth == 0) route_file_lock().reset();
}

std::optional<ProxyRecord> load_proxy_record() {
  auto doc = read_json_file_strict(proxy_record_path());
  if (!doc || !doc->is_object()) return std::nullopt;
  ProxyRecord record;
  auto token = doc->find("token");
  if (token == doc->end() || !token->is_string()) return std::nullopt;
  record.token = token->get<std::string>();
  auto pid = doc->find("pid");
  auto start = doc->find("start_time");
  if (pid != doc->end() && pid->is_number_integer() && pid->get<long long>() > 0 &&
      pid->get<long long>() < std::numeric_limits<pid_t>::max() && start != doc->end() &&
      start->is_number_unsigned()) {
    record.process = ProcessStamp{static_cast<pid_t>(pid->get<long long>()), start->get<std::uint64_t>()};
  }
  auto port = doc->find("port");
  if (port != doc->end() && port->is_number_unsigned() && port->get<std::uint64_t>() < 65536) {
    record.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  if (auto home = doc->find("home"); home != doc->end() && home->is_string()) record.home = home->get<std::string>();
  if (auto route = doc->find("route"); route != doc->end()) {
    if (auto r = codex_route_from_json(*route)) record.route = std::move(*r);
  }
  return record;
}

std::string proxy_address() { return fmt::format("127.0.0.1:{}", codex_proxy_port()); }

bool codex_port_open() { return loopback_port_listened(codex_proxy_port()); }

bool codex_port_held() {
  // A process that was just killed (by another switch, say) may hold its
  // socket a moment longer than its main thread runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (codex_port_open()) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string port_taken_text() {
  return fmt::format("代理端口 {} 已被其他进程占用（可能是之前留下的代理），新代理没有启动", codex_proxy_port());
}

std::vector<ProcessStamp> home_proxies() { return user_processes_with_argument(codex_proxy_script_path().string()); }

bool proxy_answers(const ProcessStamp& process, const std::string& token) {
  return stamped_process_running(process) && probe_health(process.pid, token) == Health::Ours &&
         stamped_process_running(process);
}

std::optional<ProcessStamp> proxy_serving(const std::string& token, const std::optional<CodexRoute>& route) {
  auto record = load_proxy_record();
  if (record && record->token == token && record->process.pid > 0 && proxy_answers(record->process, token)) {
    return record->process;
  }
  if (!codex_port_open()) return std::nullopt;
  for (const ProcessStamp& p : home_proxies()) {
    if (!proxy_answers(p, token)) continue;
    // Started for this token by a process that never recorded it (or whose
    // record was lost): kept, and recorded from now on.
    (void)save_proxy_record(ProxyRecord{p, codex_proxy_port(), home_text(), token, route});
    return p;
  }
  return std::nullopt;
}

std::expected<void, std::string> end_home_proxies(std::optional<ProcessStamp> keep) {
  std::optional<Child> old;
  {
    std::lock_guard lock(proxy_slot_mutex());
    if (proxy_slot() && !(keep && proxy_slot()->pid() == keep->pid)) old = std::exchange(proxy_slot(), std::nullopt);
  }
  if (old) end_started_child(*old);
  auto others = [&] {
    auto found = home_proxies();
    if (keep) std::erase(found, *keep);
    return found;
  };
  for (int round = 0; round < 3; ++round) {
    auto found = others();
    if (found.empty()) break;
    for (const ProcessStamp& p : found) (void)kill_stamped_process(p, kProxyEndWait);
  }
  if (auto left = others(); !left.empty()) {
    return std::unexpected(fmt::format("本地代理（进程 {}）没能结束，端口 {} 可能仍被它占着", left.front().pid,
                                       codex_proxy_port()));
  }
  if (!keep) forget_proxy_record();
  return {};
}

bool slot_proxy_alive() {
  std::lock_guard lock(proxy_slot_mutex());
  return proxy_slot() && !proxy_slot()->try_wait().has_value();
}

}  // namespace codex_proxy_detail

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
  if (route.kind == "custom" && !trim_unicode(route.key).empty()) {
    key = route.key;
  } else {
    auto dk = device_key();
    if (!dk) return std::unexpected("拿不到设备 Key: " + dk.error());
    key = *dk;
  }
  // Every proxy of this home goes first, whoever started it and whether or not
  // it listens yet. What still holds the port then is no proxy of ours.
  KAVIO_TRY(end_home_proxies());
  if (codex_port_held()) return std::unexpected(port_taken_text());
  pause_point("old-proxy-ended");

  ProxyRecord record{ProcessStamp{}, codex_proxy_port(), home_text(), token, route};
  if (auto saved = save_proxy_record(record); !saved) return std::unexpected("写代理记录失败: " + saved.error());

  Command cmd(node->string(), {codex_proxy_script_path().string()});
  child_command_env(cmd);
  cmd.set_env("KAVIO_CODEX_PROXY_PORT", std::to_string(codex_proxy_port()))
      .set_env("KAVIO_CODEX_KEY", key)
      .set_env("KAVIO_CODEX_UPSTREAM", codex_proxy_upstream(route))
      .set_env("KAVIO_CODEX_MODEL", route.model)
      .set_env("KAVIO_CODEX_TOKEN", token)
      .set_env("KAVIO_CODEX_PROXY_GATE", "1")
      // The proxy outlives the switch that starts it (a command line, an MCP
      // call): never tied to the end of this process or of its group.
      .remove_env(kChildGuardVariable)
      .group(ProcessGroup::Own)
      .stdin_mode(Stdio::Pipe)
      .stdout_mode(Stdio::Null)
      .stderr_mode(Stdio::Null);
  auto child = spawn(cmd);
  if (!child) {
    forget_proxy_record();
    return std::unexpected("起代理进程失败: " + child.error());
  }
  pause_point("proxy-spawned");
  auto give_up = [&](std::string error) -> std::expected<void, std::string> {
    end_started_child(*child);
    forget_proxy_record();
    return std::unexpected(std::move(error));
  };
  auto stamp = process_stamp(child->pid());
  if (!stamp) return give_up("本地代理启动后立即退出了（详见 ~/.kavio/codex-proxy.log）");
  record.process = *stamp;
  if (auto saved = save_proxy_record(record); !saved) return give_up("写代理记录失败: " + saved.error());
  pause_point("proxy-recorded");
  // Recorded: it may listen now.
  (void)child->write_stdin("listen\n");
  child->close_stdin();

  // Success only once the new process itself answers.
  const auto deadline = std::chrono::steady_clock::now() + kProxyHealthWait;
  for (;;) {
    if (child->try_wait()) {
      return give_up(codex_port_open() ? port_taken_text()
                                       : "本地代理启动后立即退出了（详见 ~/.kavio/codex-proxy.log）");
    }
    Health h = probe_health(stamp->pid, token);
    if (h == Health::Ours) break;
    if (h == Health::Other) return give_up(port_taken_text());
    if (std::chrono::steady_clock::now() >= deadline) {
      return give_up(fmt::format("本地代理 {} 没有应答健康检查", proxy_address()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard lock(proxy_slot_mutex());
  proxy_slot() = std::move(*child);
  return {};
}

void stop_codex_proxy_child() {
  if (std::optional<Child> old = take_slot_child()) end_started_child(*old);
}

}  // namespace kavio
