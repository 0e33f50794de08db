#pragma once
// Configuring the ClawX desktop app the managed way: ClawX keeps its provider
// file in memory and writes it back on exit, so a running ClawX is closed
// first, the file written through the driver switch, and ClawX started again.
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"

namespace kavio {

// The process name ClawX runs under, matched exactly by pgrep and pkill and
// the name of the executable inside ClawX.app: "ClawX" unless a test set a
// name of its own (at most 15 characters, the length the kernel keeps), so
// that its pkill never reaches a ClawX it did not start. An empty text puts
// "ClawX" back.
void set_clawx_process_name(std::string name);
std::string clawx_process_name();

// `pgrep -x <process name>` found a process.
bool clawx_process_running();
// Polls every 250 ms until ClawX is gone or `timeout_ms` has passed; true when gone.
bool wait_clawx_exit(int timeout_ms);

// How ClawX is started again after the write. The default starts the
// executable inside the ClawX bundle of the applications folder; the
// application layer may put its own launcher here.
using ClawxLauncher = std::function<std::expected<void, std::string>()>;
void set_clawx_launcher(ClawxLauncher launcher);

// runtime.clawx.apply_managed, with the source of the device key used when the
// input has no key.
ActionResult clawx_apply_managed(const nlohmann::json& input, const ProgressSink& progress,
                                 const std::function<std::expected<std::string, std::string>()>& device_key_source);

// True when the ClawX app is installed and its provider file does not name
// this system's cloud account as the default (also when it cannot be read).
bool openclaw_default_provider_status();

// Binds runtime.clawx.inspect and runtime.clawx.apply_managed.
void bind_clawx_actions();

}  // namespace kavio
