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

// `pgrep -x ClawX` found a process.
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
