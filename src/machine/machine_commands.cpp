// Page commands of the machine's own side of the install page: the hardware
// profile, the desktop apps and their install hints, the local Ollama engine
// and the dock app.
#include <nlohmann/json.hpp>

#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "lib/try.hpp"
#include "machine/commands.hpp"
#include "machine/desktop_apps.hpp"
#include "machine/dock_app.hpp"
#include "machine/hardware.hpp"
#include "machine/ollama.hpp"

namespace kavio {
namespace {

// A command that answers every call with the same refusal, from the blocking
// pool like the install it stands for.
CommandBody refusal(std::string_view hint, std::string_view failure_template) {
  // The hint is copied, but failure_template stays a view held for as long as the command is
  // registered. Pass string literals, as the calls below do; a temporary string would leave it
  // dangling.
  return [hint = std::string(hint), failure_template](const CommandCall&) -> CommandReply {
    return await_blocking([hint]() -> CommandReply { return std::unexpected(hint); }, failure_template);
  };
}

// The text of an action result's "message", "" when it has none.
CommandReply message_of(CommandReply result) {
  if (!result) return result;
  // Reduces a successful result to its text; a message that is not a string turns into "". Errors
  // have already been passed on unchanged.
  json message = action_result_field(json(std::move(*result)), "message", "");
  return message.is_string() ? message : json("");
}

CommandReply cmd_get_clawx_download_url(const CommandCall&) {
  auto reply = await_blocking([]() -> CommandReply { return json(clawx_download_url()); }, "{}");
  // Any failure of the lookup is answered with the fixed download page, so the caller gets an
  // address rather than an error.
  if (!reply) return json(std::string(kClawxDownloadPage));
  return reply;
}

CommandReply cmd_open_install_dir(const CommandCall&) {
  KAVIO_TRY(open_install_dir());
  // Success has no data to report, so the reply is null.
  return json(nullptr);
}

CommandReply cmd_import_gguf_model(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  auto name = call.args.get<std::string>("name");
  KAVIO_TRY_CHECK(name);
  return await_blocking(
      [path = *path, name = *name]() -> CommandReply {
        auto done = import_gguf_model(path, name);
        KAVIO_TRY_CHECK(done);
        return json(*done);
      },
      "导入异常: {}");
}

}  // namespace

// The commands below refer to actions by id string, so the compiler won't notice a mismatch with
// the id used in bind_action. Change both together, for example "runtime.ollama.inspect" here and
// in bind_ollama_action. The handlers look nothing up while being registered; the bindings have to
// exist by the first call.
void wire_machine_commands() {
  constexpr std::string_view kOwner = "machine";
  bind_hardware_action();
  bind_desktop_app_actions();
  bind_ollama_action();
  bind_dockapp_actions();
  set_uu_remote_probe(detect_uu_remote);

  register_command(kOwner, "detect_hardware",
                   [](const CommandCall&) -> CommandReply { return run_inspect_action("runtime.hardware.inspect"); });

  register_command(kOwner, "get_clawx_download_url", cmd_get_clawx_download_url);
  // This install and the Hermes and Ollama ones do no installing: they return their hint as an
  // error.
  register_command(kOwner, "install_clawx", refusal(kInstallClawxHint, "安装 ClawX 异常: {}"));
  register_command(kOwner, "install_hermes_app", refusal(kInstallHermesAppHint, "安装 Hermes 异常: {}"));
  register_command(kOwner, "hermes_download_page",
                   [](const CommandCall&) -> CommandReply { return json(std::string(kHermesSite)); });
  register_command(kOwner, "uu_remote_status",
                   [](const CommandCall&) -> CommandReply { return run_inspect_action("runtime.uu_remote.inspect"); });
  // The page gets only the message text of the finished action, not its whole result.
  register_command(kOwner, "install_uu_remote", [](const CommandCall& call) -> CommandReply {
    return message_of(run_confirmed_action(call.app, "kavio:uuremote_progress", "runtime.uu_remote.install",
                                           json::object()));
  });
  register_command(kOwner, "open_install_dir", cmd_open_install_dir);

  register_command(kOwner, "ollama_status",
                   [](const CommandCall&) -> CommandReply { return run_inspect_action("runtime.ollama.inspect"); });
  register_command(kOwner, "install_ollama", refusal(kInstallOllamaHint, "安装 Ollama 异常: {}"));
  register_command(kOwner, "import_gguf_model", cmd_import_gguf_model);

  register_command(kOwner, "dockapp_status",
                   [](const CommandCall&) -> CommandReply { return run_inspect_action("runtime.dockapp.inspect"); });
  register_command(kOwner, "install_dockapp", [](const CommandCall& call) -> CommandReply {
    return message_of(
        run_confirmed_action(call.app, "kavio:dockapp_progress", "runtime.dockapp.install", json::object()));
  });
  // Unlike the install, this takes no progress event name and does not use the calling app.
  register_command(kOwner, "launch_dockapp", [](const CommandCall&) -> CommandReply {
    return message_of(run_write_action("runtime.dockapp.launch", json::object()));
  });
}

}  // namespace kavio
