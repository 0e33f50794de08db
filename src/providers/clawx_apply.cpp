/*
 * Closes a running ClawX, has its provider settings written, and starts it again, reporting
 * progress on the way. Input is read before the app is touched, and a failed write is returned
 * only after the restart. One process name serves the lookup, both kill signals and the default
 * launch, so they agree on which process is meant. The launcher and that name can be replaced
 * through hook cells, and the bindings at the end offer the running check and the whole sequence
 * as actions.
 */
#include "providers/clawx_apply.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/child_env.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/apps.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/hook_cell.hpp"
#include "platform/process.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/writers/openclaw.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultProcessName = "ClawX";
constexpr int kPollMs = 250;
constexpr int kGracefulWaitMs = 3500;
constexpr int kForcedWaitMs = 4000;
constexpr int kSettleMs = 800;

// An empty cell means the default: launch_clawx and clawx_process_name test what they read and
// fall back.
HookCell<ClawxLauncher> launcher_override;
HookCell<std::string> process_name_override;

void log_clawx(const std::string& line) { topic_log("clawx", line); }

// pkill's outcome does not matter: whether ClawX is gone is checked after.
void run_pkill(std::vector<std::string> args) {
  Command cmd("pkill", std::move(args));
  child_command_env(cmd);
  (void)run_captured(std::move(cmd));
}

// The macOS way is `open -a ClawX`; here the bundle's executable is started
// directly, detached from this process.
std::expected<void, std::string> launch_bundle_executable() {
  std::expected<void, std::string> result;
  auto bundle = find_app_bundle(kDefaultProcessName);
  if (!bundle) {
    result = std::unexpected(std::string("启动 ClawX 失败: 没有找到 ClawX.app"));
  } else {
    // The bundle is found by the default name, but the file inside it by the current process name,
    // so a replaced name starts the same executable that the lookup and pkill match.
    Command cmd((*bundle / "Contents" / "MacOS" / clawx_process_name()).string(), {});
    if (auto pid = spawn_detached(cmd); !pid) result = std::unexpected("启动 ClawX 失败: " + pid.error());
  }
  topic_log("launch", result ? std::string("启动 ClawX ✓") : "启动 ClawX ✗ " + result.error());
  return result;
}

std::expected<void, std::string> launch_clawx() {
  // An unset launcher is an empty std::function, which would throw if called, hence the test
  // before the call.
  ClawxLauncher l = launcher_override.get();
  return l ? l() : launch_bundle_executable();
}

// In this mode clawx_apply_managed neither closes nor restarts ClawX, but still writes. A variable
// that is set but empty does not turn it on.
bool self_test_mode() {
  auto v = env_raw("KAVIO_TEST_HOME");
  return v && !v->empty();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void set_clawx_process_name(std::string name) { process_name_override.set(std::move(name)); }

std::string clawx_process_name() {
  std::string name = process_name_override.get();
  return name.empty() ? std::string(kDefaultProcessName) : name;
}

// A lookup that fails counts as not running.
bool clawx_process_running() { return process_running_exact(clawx_process_name()).value_or(false); }

// Looks first and sleeps after, so an app already gone costs no wait and a limit of 0 still gives
// one look. With 3500 ms it sleeps 14 times and the 15th look decides. Only the sleeps are
// counted; the time the lookups take comes on top.
bool wait_clawx_exit(int timeout_ms) {
  int waited = 0;
  for (;;) {
    const bool running = clawx_process_running();
    if (waited >= timeout_ms) {
      log_clawx(fmt::format("等待退出超时 {}ms，最终{}退出", timeout_ms, running ? "未" : "已"));
      return !running;
    }
    if (!running) {
      log_clawx(fmt::format("ClawX 已退出（等待 {}ms）", waited));
      return true;
    }
    sleep_ms(kPollMs);
    waited += kPollMs;
  }
}

void set_clawx_launcher(ClawxLauncher launcher) { launcher_override.set(std::move(launcher)); }

ActionResult clawx_apply_managed(const json& input, const ProgressSink& progress,
                                 const std::function<std::expected<std::string, std::string>()>& device_key_source) {
  // Bad input returns here, while ClawX is still running and nothing has been written.
  auto request = read_apply_input(input, "", device_key_source);
  KAVIO_TRY_CHECK(request);
  auto& [provider_id, api_key, model] = *request;

  auto say = [&](const std::string& line) {
    if (progress) progress(line);
  };

  // Set only when this run shut the app down, so a ClawX the user had not opened is not started at
  // the end.
  bool closed = false;
  if (!self_test_mode() && clawx_process_running()) {
    say("正在关闭 ClawX（对话已自动保存）…");
    log_clawx("请求优雅关闭 ClawX");
    run_pkill({"-x", clawx_process_name()});
    // Plain pkill sends SIGTERM, which lets the app save and exit by itself. SIGKILL gives it no
    // such chance, so it is sent only once the first wait runs out.
    if (!wait_clawx_exit(kGracefulWaitMs)) {
      say("ClawX 未响应，正在强制结束…");
      log_clawx("优雅关超时，强制结束 ClawX");
      run_pkill({"-9", "-x", clawx_process_name()});
      (void)wait_clawx_exit(kForcedWaitMs);
    }
    sleep_ms(kSettleMs);
    closed = true;
  }

  say("正在写入 ClawX 配置…");
  // A failure is held in `applied` and not returned yet, because an early return would skip the
  // restart below.
  auto applied = apply_provider_to_tools(provider_id, api_key, model, {"clawx"});

  // A ClawX this apply closed is started again, also when the write failed:
  // the user's app is never left closed.
  if (closed) {
    say("正在重启 ClawX…");
    // A failed restart is only logged: the returned result speaks for the write.
    if (auto started = launch_clawx(); !started) {
      log_clawx("重启 ClawX 失败：" + started.error());
    } else {
      log_clawx("已重新拉起 ClawX");
    }
  }
  KAVIO_TRY_CHECK(applied);
  say("完成");
  return json{{"applied", apply_result_json(*applied)},
              {"answers", apply_answers_json(*applied)},
              {"state_version", driver_state_version()}};
}

// Installation is tested first, so a provider file left without the app gives false. With the app
// present, only a string exactly equal to kClawxAccountId gives false; a missing key or a value of
// another type gives true.
bool openclaw_default_provider_status() {
  if (!clawx_app_installed()) return false;
  auto text = read_file(clawx_providers_path());
  if (!text) return true;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return true;
  auto it = doc->find("defaultProvider");
  return !(it != doc->end() && it->is_string() && it->get<std::string>() == kClawxAccountId);
}

void bind_clawx_actions() {
  bind_action("runtime.clawx.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    return json{{"running", clawx_process_running()}};
  });
  bind_action(
      "runtime.clawx.apply_managed",
      [](const std::string&, json input, const ProgressSink& progress) {
        return clawx_apply_managed(input, progress, [] { return device_key(); });
      },
      driver_state_version);
}

}  // namespace kavio
