#include "update/commands.hpp"

#include <mutex>

#include "host/commands.hpp"
#include "lib/try.hpp"
#include "platform/thread.hpp"
#include "update/local_install.hpp"
#include "update/self_update.hpp"
#include "update/update_check.hpp"

namespace kavio {
namespace {

// Never fails: when the blocking job cannot deliver, the check runs here.
CommandReply cmd_check_update(const CommandCall&) {
  auto reply = await_blocking([]() -> CommandReply { return update_info_to_json(fetch_update_info()); },
                              "检查更新任务异常: {}");
  if (reply) return reply;
  return update_info_to_json(fetch_update_info());
}

CommandReply cmd_take_update_flag(const CommandCall&) { return ordered_json(take_update_flag()); }

CommandReply cmd_reinstall_latest(const CommandCall&) { return std::unexpected(std::string(kReinstallRefusal)); }

CommandReply cmd_self_update(const CommandCall&) {
  auto reply = await_blocking(
      []() -> CommandReply {
        KAVIO_TRY(apply_update(running_self_update()));
        return ordered_json();
      },
      "升级任务异常: {}");
  if (reply) {
    spawn_detached_thread("update-exit", [] { exit_after_delay(std::chrono::milliseconds(800)); });
  }
  return reply;
}

CommandReply cmd_install_local(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        auto run = running_local_install();
        KAVIO_TRY_CHECK(run);
        auto result = install_local_run(*run);
        KAVIO_TRY_CHECK(result);
        return install_result_to_json(*result);
      },
      "安装任务异常: {}");
}

}  // namespace

void wire_update() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "update";
    register_command(kOwner, "check_update", cmd_check_update);
    register_command(kOwner, "take_update_flag", cmd_take_update_flag);
    register_command(kOwner, "reinstall_latest", cmd_reinstall_latest);
    register_command(kOwner, "self_update", cmd_self_update);
    register_command(kOwner, "install_local", cmd_install_local);
  });
}

}  // namespace kavio
