// The mini-app page's commands: list, install from a picked package, uninstall
// and pin. Their file-system work runs on the blocking pool.
#include "miniapp/commands.hpp"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/try.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

// Connects the mini-app functions to the page commands, the action catalog and the start-up jobs.
// wire_miniapp does the registering; after that each command reads its arguments first, so a bad
// one is answered before any work is queued, and then passes a job to await_blocking. The jobs
// hold their own copies of the arguments and the app handle, not references into the call.
// Commands with nothing to report answer null.
constexpr std::string_view kOwner = "miniapp";
constexpr std::string_view kFailure = "小程序操作异常: {}";

CommandReply cmd_list_miniapps(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        // Made an array explicitly: a default value is null, and the page would get that instead
        // of [] when no app is installed.
        ordered_json out = ordered_json::array();
        for (const auto& info : list_installed_miniapps()) out.push_back(miniapp_info_json(info));
        return out;
      },
      kFailure);
}

CommandReply cmd_install_miniapp_dialog(const CommandCall& call) {
  // The dialog waits for the user on a worker of its own; the main thread
  // only shows it.
  return await_blocking(
      [app = call.app]() -> CommandReply {
        auto picked = KAVIO_TRY(app.desktop().pick_file("小程序包", {"kvapp", "tgz", "gz"}));
        // Nothing picked is not a failure: the answer is null, which the page can tell from an
        // installed app's record.
        if (!picked) return ordered_json();
        MiniAppInfo info = KAVIO_TRY(install_miniapp_package(*picked, "file"));
        return miniapp_info_json(info);
      },
      kFailure);
}

// Both arguments are required; purgeData is handed on unchanged to the uninstall, which decides
// what becomes of the app's data.
CommandReply cmd_uninstall_miniapp(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::string>("id"));
  auto purge = KAVIO_TRY(call.args.get<bool>("purgeData"));
  return await_blocking(
      [id = std::move(id), purge]() -> CommandReply {
        KAVIO_TRY(uninstall_miniapp_folder(id, purge));
        return ordered_json();
      },
      kFailure);
}

CommandReply cmd_set_miniapp_pinned(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::string>("id"));
  auto on = KAVIO_TRY(call.args.get<bool>("on"));
  return await_blocking(
      [id = std::move(id), on]() -> CommandReply {
        KAVIO_TRY(set_miniapp_pinned(id, on));
        return ordered_json();
      },
      kFailure);
}

CommandReply cmd_list_artifacts(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        ordered_json out = ordered_json::array();
        for (const auto& item : list_artifact_records()) out.push_back(artifact_json(item));
        return out;
      },
      kFailure);
}

// Takes the whole list of ids in one call, so marking many artifacts costs one job.
CommandReply cmd_mark_artifacts_seen(const CommandCall& call) {
  auto ids = KAVIO_TRY(call.args.get<std::vector<std::string>>("ids"));
  return await_blocking(
      [ids = std::move(ids)]() -> CommandReply {
        mark_artifacts_seen(ids);
        return ordered_json();
      },
      kFailure);
}

// A window that fails to open is an error reply here, whereas the open check set in wire_miniapp
// ends the process.
CommandReply cmd_open_miniapp(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::string>("id"));
  return await_blocking(
      [app = call.app, id = std::move(id)]() -> CommandReply {
        KAVIO_TRY(open_miniapp_window(app, id));
        return ordered_json();
      },
      kFailure);
}

// Every entry shares one runner, which gets the action's id when it runs and looks it up again. An
// app disabled after the list was made is therefore refused as unknown_action.
std::vector<ActionEntry> miniapp_catalog_entries() {
  std::vector<ActionEntry> entries;
  for (auto& spec : miniapp_action_specs()) {
    entries.push_back(ActionEntry{std::move(spec), run_miniapp_action_entry, {}});
  }
  return entries;
}

}  // namespace

// Serves the request on the calling thread and responds before returning; unlike the commands
// above, it does not go through await_blocking.
void answer_miniapp_request(const AppHandle& app, SchemeRequest request, SchemeResponder responder) {
  responder.respond(serve_miniapp_request(app, request));
}

void wire_miniapp() {
  static std::once_flag once;
  // Further calls register nothing twice, and a call made meanwhile on another thread returns only
  // once the registration is complete.
  std::call_once(once, [] {
    register_command(kOwner, "list_miniapps", cmd_list_miniapps);
    register_command(kOwner, "install_miniapp_dialog", cmd_install_miniapp_dialog);
    register_command(kOwner, "uninstall_miniapp", cmd_uninstall_miniapp);
    register_command(kOwner, "set_miniapp_pinned", cmd_set_miniapp_pinned);
    register_command(kOwner, "list_artifacts", cmd_list_artifacts);
    register_command(kOwner, "mark_artifacts_seen", cmd_mark_artifacts_seen);
    register_command(kOwner, "open_miniapp", cmd_open_miniapp);
    // The stamp goes with the entries as a sign of change: it stays the same while the app files
    // do, and is absent when a file changed within the last two seconds or there are too many
    // entries to stamp.
    set_extra_actions_source(miniapp_catalog_entries, miniapp_catalog_stamp);
    // The lines reach standard error through the sink, besides the topic log that the installer
    // writes itself.
    set_startup_job(startup_slot::kInstallBuiltinMiniapps,
                    [](const AppHandle&) { install_builtin_miniapps(stderr_line_sink); });
    set_miniapp_open_check(MiniappOpenCheck{
        [] {
          std::vector<MiniAppSummary> out;
          // Not filtered by the enabled flag, so disabled apps are listed too.
          for (const auto& info : list_installed_miniapps()) out.push_back({info.id, info.slug, info.name});
          return out;
        },
        [](const AppHandle& app, const std::string& id) {
          // The reason is printed before the process ends with status 3, so that whoever started
          // it sees both.
          if (auto opened = open_miniapp_window(app, id); !opened) {
            std::fprintf(stderr, "[miniapp-open] 打开失败: %s\n", opened.error().c_str());
            exit_process_now(3);
          }
        }});
  });
}

}  // namespace kavio
