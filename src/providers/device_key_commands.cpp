// The page's commands for the device key (get_device_key, open_recharge) and
// the balance warm-up at start-up.
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/try.hpp"
#include "platform/opener.hpp"
#include "providers/device_key.hpp"

namespace kavio {
namespace {


// With `balance` false the reply holds what this machine knows by itself (the
// key, its top-up address; no balance, uncharged), so a view can show the key
// at once while the balance is still on its way.
CommandReply cmd_get_device_key(const CommandCall& call) {
  const bool ask = KAVIO_TRY(call.args.get_optional<bool>("balance")).value_or(true);
  return await_blocking(
      [ask]() -> CommandReply {
        DeviceKey status = KAVIO_TRY(device_key_status(ask ? BalanceReading::Ask : BalanceReading::Skip));
        return device_key_json(status);
      },
      "获取设备 Key 异常: {}");
}

CommandReply cmd_open_recharge(const CommandCall& call) {
  auto url = KAVIO_TRY(call.args.get<std::string>("url"));
  // Starting the browser and building a window both return at once.
  KAVIO_TRY(open_recharge(call.app, url, open_with_default_app));
  return ordered_json(nullptr);
}

}  // namespace

void wire_device_key() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "providers";
    register_command(kOwner, "get_device_key", cmd_get_device_key);
    register_command(kOwner, "open_recharge", cmd_open_recharge);
  });
  set_startup_job(startup_slot::kPrefetchDeviceKey, [](const AppHandle&) { prefetch_device_key_status(); });
}

}  // namespace kavio
