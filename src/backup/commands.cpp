/*
 * Puts snapshot taking and restoring within reach of the app's page and of a command-line
 * self-test. A page command reads its one argument and passes it, under the action's own input
 * key, to a confirmed action. The action ids lead back to the two run functions here through the
 * bindings made in wire_backup, so that must run first. Listing snapshots changes nothing and goes
 * without an action. The self-test skips commands and actions and calls create_snapshot directly.
 */
#include "backup/commands.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "backup/backup.hpp"
#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwner = "backup";
constexpr const char* kProgressEvent = "kavio:backup_progress";

// An action input member as text; anything else reads as "".
std::string text_input(const json& input, const char* key) {
  // The type is checked before find and get, so malformed input gives "" instead of an exception.
  // For dest_root, create_snapshot then turns the empty path down before it creates any folder.
  if (!input.is_object()) return "";
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : "";
}

ActionResult run_backup_create(const std::string&, json input, const ProgressSink& progress) {
  std::string root = text_input(input, "dest_root");
  topic_log_section("backup", fmt::format("开始备份到 {}", root));
  auto result = KAVIO_TRY(create_snapshot(root, progress, Retention::Run));
  // The "result" wrapper is what confirmed_backup_action unpacks; both actions must keep that key.
  return json{{"result", json(backup_result_json(result))}};
}

ActionResult run_backup_restore(const std::string&, json input, const ProgressSink& progress) {
  auto result = KAVIO_TRY(restore_snapshot(text_input(input, "backup_dir"), progress));
  return json{{"result", json(restore_result_json(result))}};
}

CommandReply confirmed_backup_action(const CommandCall& call, const char* arg, const char* action_id,
                                     const char* input_key) {
  auto value = KAVIO_TRY(call.args.get<std::string>(arg));
  auto result = run_confirmed_action(call.app, kProgressEvent, action_id, json{{input_key, value}});
  if (!result) return result;
  return action_result_field(std::move(*result), "result", nullptr);
}

CommandReply cmd_list_backups(const CommandCall& call) {
  auto root = KAVIO_TRY(call.args.get<std::string>("root"));
  // The lambda holds its own copy of root, so it does not depend on this call's frame.
  return await_blocking([root]() -> CommandReply { return backup_entries_json(list_snapshots(root)); },
                        "列出快照异常: {}");
}

}  // namespace

int run_backup_test(const std::vector<std::string>& args) {
  // The two elements after the switch, taken as they are (also when they begin with "--").
  std::vector<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--backup-test") continue;
    for (std::size_t j = i + 1; j < args.size() && given.size() < 2; ++j) given.push_back(args[j]);
    // Only the first switch counts; a second "--backup-test" after it is taken as a value.
    break;
  }
  std::string default_root = home_dir().string();
  std::string root = given.size() > 0 ? given[0] : default_root;
  std::string report_path;
  if (given.size() > 1) {
    report_path = given[1];
  } else {
    // "/mnt/usb//" gives "/mnt/usb/backup-test-result.json"; "/" trims to nothing and gives
    // "/backup-test-result.json".
    std::string trimmed = root;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    report_path = fmt::format("{}/backup-test-result.json", trimmed);
  }

  topic_log_section("backup", fmt::format("开始备份到 {}", root));
  json report{{"default_root", default_root}, {"dest_root", root}};
  // This is a real snapshot, retention pass included, so older ones under root may be removed.
  // With an empty sink, progress goes to the topic log alone.
  auto snapshot = create_snapshot(root, BackupSink{}, Retention::Run);
  if (snapshot) {
    report["ok"] = true;
    report["snapshot"] = json(backup_result_json(*snapshot));
    report["list"] = json(backup_entries_json(list_snapshots(root)));
  } else {
    report["ok"] = false;
    report["error"] = snapshot.error();
  }
  (void)write_file_atomic(report_path, json_pretty(report));
  // The exit code reflects the snapshot alone, not whether the report was written.
  return snapshot ? 0 : 1;
}

void wire_backup() {
  static std::once_flag once;
  // Repeated calls, from any thread, register nothing twice.
  std::call_once(once, [] {
    bind_action("runtime.backup.create", run_backup_create);
    bind_action("runtime.backup.restore", run_backup_restore);
    register_command(kOwner, "backup_default_root",
                     [](const CommandCall&) -> CommandReply { return home_dir().string(); });
    register_command(kOwner, "list_backups", cmd_list_backups);
    register_command(kOwner, "backup_now", [](const CommandCall& call) {
      return confirmed_backup_action(call, "destRoot", "runtime.backup.create", "dest_root");
    });
    register_command(kOwner, "restore_backup", [](const CommandCall& call) {
      return confirmed_backup_action(call, "backupDir", "runtime.backup.restore", "backup_dir");
    });
  });
}

}  // namespace kavio
