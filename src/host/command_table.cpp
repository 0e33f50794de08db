/*
 * Holds the one list of commands the page can call and turns each row's argument text into records
 * that reads can be checked against. command_table hands out the constant rows, and
 * parse_command_args splits one row's text into name, type and optional flag. command_args runs
 * that parser over the whole table on its first call and keeps the results under the same index as
 * the row; find_command_arg searches one of those lists by key. The position in the table thus
 * ties a row to its arguments. Names are views into the table's string literals, so no name is
 * copied.
 */
#include "host/command_table.hpp"

#include <fmt/format.h>

#include "platform/thread.hpp"

namespace kavio {

// The array sits in static storage and is fixed at compile time, so the returned reference and the
// views in its rows stay valid for the whole run. Add or drop a row together with kCommandCount:
// one row too many does not compile, but one too few compiles and leaves a last entry whose name,
// owner and arguments are empty. An entry's position is its index for command_args, so get it from
// find_command rather than writing it as a number.
const std::array<CommandEntry, kCommandCount>& command_table() {
  // Comparison order matters only for speed: the names are unique.
  //
  // Arguments, as the page passes them in its one argument object:
  //   "name: type, name?: type, …"; "" for a command that takes none.
  //   name  the camelCase key the page sends ([a-z][A-Za-z0-9_]*, once per command)
  //   ?     optional: the page may leave it out or send null
  //   type  string | boolean | integer (a whole number: ids, counts, ports, ms)
  //         | number | json (any JSON value: records, objects) | string[]
  //         | bytes (an array of byte values) | channel (a stream the page passes)
  // A body reads only what its command declares, as the declared type
  // (CommandArgs refuses anything else), and the page's typed wrappers are
  // generated from these lines: a change here is a change of the page contract.
  static constexpr std::array<CommandEntry, kCommandCount> kTable = {{
      {"get_env", CommandKind::Sync, "shell", ""},
      {"clipora_models", CommandKind::Async, "media", ""},
      {"clipora_reel", CommandKind::Async, "media", "spec: json"},
      {"clipora_progress_tail", CommandKind::Async, "media", "bytes?: integer"},
      {"install_local", CommandKind::Async, "update", ""},
      {"open_install_dir", CommandKind::Sync, "machine", ""},
      {"register_context_menu", CommandKind::Async, "shell", ""},
      {"unregister_context_menu", CommandKind::Async, "shell", ""},
      {"list_tools", CommandKind::Async, "installer", ""},
      {"get_clawx_download_url", CommandKind::Async, "machine", ""},
      {"install_clawx", CommandKind::Async, "machine", ""},
      {"uu_remote_status", CommandKind::Async, "machine", ""},
      {"install_uu_remote", CommandKind::Async, "machine", ""},
      {"dockapp_status", CommandKind::Async, "machine", ""},
      {"install_dockapp", CommandKind::Async, "machine", ""},
      {"launch_dockapp", CommandKind::Async, "machine", ""},
      {"list_automations", CommandKind::Async, "automation", ""},
      {"save_automation", CommandKind::Async, "automation", "job: json"},
      {"remove_automation", CommandKind::Async, "automation", "id: string"},
      {"set_automation_enabled", CommandKind::Async, "automation", "id: string, enabled: boolean"},
      {"run_automation_now", CommandKind::Async, "automation", "id: string"},
      {"list_automation_runs", CommandKind::Sync, "automation", "id: string"},
      {"read_automation_run", CommandKind::Sync, "automation", "file: string"},
      {"journal_inspect", CommandKind::Async, "journal", "days?: integer"},
      {"journal_set_enabled", CommandKind::Sync, "journal", "enabled: boolean"},
      {"journal_clear", CommandKind::Sync, "journal", ""},
      {"get_ravoswitch_download_url", CommandKind::Sync, "usage", ""},
      {"install_ravoswitch", CommandKind::Async, "usage", ""},
      {"import_to_ravoswitch", CommandKind::Async, "usage", ""},
      {"install_hermes_app", CommandKind::Async, "machine", ""},
      {"hermes_download_page", CommandKind::Sync, "machine", ""},
      {"pin_to_desktop", CommandKind::Async, "shell", ""},
      {"backup_default_root", CommandKind::Sync, "backup", ""},
      {"list_backups", CommandKind::Async, "backup", "root: string"},
      {"backup_now", CommandKind::Async, "backup", "destRoot: string"},
      {"restore_backup", CommandKind::Async, "backup", "backupDir: string"},
      {"open_codex_guide", CommandKind::Sync, "shell", ""},
      {"open_codex_cli_guide", CommandKind::Sync, "shell", ""},
      {"open_claude_guide", CommandKind::Sync, "shell", ""},
      {"open_openclaw_guide", CommandKind::Sync, "shell", ""},
      {"open_hermes_guide", CommandKind::Sync, "shell", ""},
      {"open_install_help", CommandKind::Sync, "shell", ""},
      {"open_apikey_guide", CommandKind::Sync, "shell", ""},
      {"open_codex_local_guide", CommandKind::Sync, "shell", ""},
      {"open_online_page", CommandKind::Sync, "shell", "slug: string"},
      {"fetch_online_feed", CommandKind::Async, "shell", "slug: string"},
      {"open_install_guide", CommandKind::Sync, "shell", "tool: string"},
      {"codex_status", CommandKind::Async, "providers", ""},
      {"launch_app", CommandKind::Sync, "shell", "app: string"},
      {"open_dir_external", CommandKind::Sync, "shell", "path: string, app: string"},
      {"allow_fs_preview", CommandKind::Sync, "shell", "path: string"},
      {"office_to_pdf", CommandKind::Async, "doc", "path: string"},
      {"hide_to_tray", CommandKind::Sync, "shell", ""},
      {"detect_stack", CommandKind::Async, "installer", ""},
      {"hermes_browser_status", CommandKind::Async, "providers", ""},
      {"detect_hardware", CommandKind::Async, "machine", ""},
      {"ollama_status", CommandKind::Async, "machine", ""},
      {"install_ollama", CommandKind::Async, "machine", ""},
      {"import_gguf_model", CommandKind::Async, "machine", "path: string, name: string"},
      {"rtk_status", CommandKind::Async, "diagnostics", ""},
      {"identity_status", CommandKind::Async, "identity", ""},
      {"save_identity", CommandKind::Async, "identity", "patch: json"},
      {"publish_identity", CommandKind::Async, "identity", ""},
      {"set_identity_secret", CommandKind::Async, "identity", "name: string, value: string"},
      {"link_identity", CommandKind::Async, "identity", "linked: boolean, targets: string[]"},
      {"read_llms_doc", CommandKind::Async, "identity", "full: boolean"},
      {"rtk_demo", CommandKind::Async, "diagnostics", ""},
      {"rtk_install", CommandKind::Async, "diagnostics", ""},
      {"rtk_set_enabled", CommandKind::Async, "diagnostics", "enabled: boolean"},
      {"rtk_uninstall", CommandKind::Async, "diagnostics", ""},
      {"list_capability_tools", CommandKind::Async, "skills", ""},
      {"install_capability_tool", CommandKind::Async, "skills", "id: string"},
      {"load_skill", CommandKind::Async, "installer", ""},
      {"install_tool", CommandKind::Async, "installer", "toolId: string"},
      {"env_precheck", CommandKind::Async, "installer", ""},
      {"list_providers", CommandKind::Sync, "providers", ""},
      {"apply_provider", CommandKind::Async, "providers",
       "providerId: string, apiKey: string, model?: string, targets: string[]"},
      {"apply_zeplon_everywhere", CommandKind::Async, "providers",
       "providerId?: string, apiKey?: string, model?: string, targets?: string[]"},
      {"clawx_running", CommandKind::Async, "providers", ""},
      {"apply_clawx_managed", CommandKind::Async, "providers", "providerId: string, apiKey?: string, model?: string"},
      {"add_provider", CommandKind::Async, "providers", "provider: json"},
      {"update_provider", CommandKind::Async, "providers", "provider: json"},
      {"delete_provider", CommandKind::Async, "providers", "id: string"},
      {"restore_provider", CommandKind::Async, "providers", "id: string"},
      {"hidden_providers", CommandKind::Sync, "providers", ""},
      {"addable_providers", CommandKind::Sync, "providers", ""},
      {"set_provider_order", CommandKind::Sync, "providers", "ids: string[]"},
      {"generate_image", CommandKind::Async, "image",
       "prompt: string, model?: string, size?: string, quality?: string"},
      {"generate_image_edit", CommandKind::Async, "image",
       "prompt: string, model?: string, size?: string, images: string[]"},
      {"list_draw_history", CommandKind::Sync, "image", ""},
      {"clear_draw_history", CommandKind::Sync, "image", ""},
      {"export_draw", CommandKind::Async, "image", "id: integer"},
      {"geo_scan", CommandKind::Async, "geo", "name: string, region?: string"},
      {"geo_aicheck", CommandKind::Async, "geo", "name: string, region?: string, industry?: string"},
      {"geo_inspect", CommandKind::Async, "geo", "url: string, name?: string"},
      {"geo_installed", CommandKind::Async, "geo", ""},
      {"geo_open_panel", CommandKind::Sync, "geo", "path: string"},
      {"export_video", CommandKind::Async, "media", "id: integer"},
      {"export_qr_merge", CommandKind::Async, "image", "pngBase64: string, filename: string"},
      {"export_skill_pack", CommandKind::Async, "skills", "dest?: string"},
      {"install_skill_pack", CommandKind::Async, "skills", ""},
      {"list_connectors", CommandKind::Async, "identity", ""},
      {"add_connector", CommandKind::Async, "identity", "id: string, dir?: string, tool?: string"},
      {"remove_connector", CommandKind::Async, "identity", "id: string, tool?: string"},
      {"generate_video", CommandKind::Async, "media", "prompt: string, model?: string, image?: string"},
      {"resume_video", CommandKind::Async, "media", "id: integer"},
      {"list_video_history", CommandKind::Sync, "media", ""},
      {"read_video", CommandKind::Sync, "media", "id: integer"},
      {"clear_video_history", CommandKind::Sync, "media", ""},
      {"report_bug", CommandKind::Sync, "shell", "kind: string, summary: string, detail: string"},
      {"test_provider", CommandKind::Async, "providers",
       "providerId: string, apiKey: string, model?: string, api: string"},
      {"list_remote_models", CommandKind::Async, "providers", "providerId: string, apiKey: string"},
      {"query_balance", CommandKind::Async, "usage", "apiKey: string"},
      {"query_usage_breakdown", CommandKind::Async, "usage", "apiKey: string, days: integer"},
      {"query_local_usage", CommandKind::Async, "usage", "days?: integer"},
      {"query_usage_meter", CommandKind::Async, "usage", "days?: integer, balanceCny?: number"},
      {"get_driver_status", CommandKind::Async, "providers", ""},
      {"get_device_key", CommandKind::Async, "providers", "balance?: boolean"},
      {"save_health_report", CommandKind::Async, "diagnostics", ""},
      {"ai_diagnose", CommandKind::Async, "providers", "apiKey: string, context: string"},
      {"run_fix", CommandKind::Async, "installer", "toolId: string, cmd: string"},
      {"get_usage_trend", CommandKind::Sync, "usage", "days?: integer"},
      {"check_update", CommandKind::Async, "update", ""},
      {"self_update", CommandKind::Async, "update", ""},
      {"reinstall_latest", CommandKind::Async, "update", ""},
      {"take_update_flag", CommandKind::Sync, "update", ""},
      {"get_setup_state", CommandKind::Async, "installer", ""},
      {"open_recharge", CommandKind::Async, "providers", "url: string"},
      {"term_open", CommandKind::Async, "term",
       "cols: integer, rows: integer, onData: channel, initialCmd?: string, cwd?: string, tool?: string"},
      {"term_open_external", CommandKind::Sync, "term", "cmd?: string, cwd?: string"},
      {"term_write", CommandKind::Sync, "term", "sessionId: string, data: string"},
      {"term_resize", CommandKind::Sync, "term", "sessionId: string, cols: integer, rows: integer"},
      {"term_pty_info", CommandKind::Sync, "term", ""},
      {"term_close", CommandKind::Sync, "term", "sessionId: string"},
      {"list_running", CommandKind::Sync, "agent", ""},
      {"wait_port", CommandKind::Async, "term", "port: integer, timeoutMs: integer"},
      {"prepare_openclaw_home", CommandKind::Sync, "providers", ""},
      {"openclaw_webui_url", CommandKind::Sync, "providers", ""},
      {"list_tasks", CommandKind::Sync, "shell", ""},
      {"upsert_task", CommandKind::Sync, "shell", "task: json"},
      {"remove_task", CommandKind::Sync, "shell", "id: string"},
      {"reorder_tasks", CommandKind::Sync, "shell", "ids: string[]"},
      {"claude_send", CommandKind::Async, "agent",
       "taskId: string, prompt: string, cwd?: string, model?: string, system?: string, onEvent: channel"},
      {"claude_interrupt", CommandKind::Sync, "agent", "taskId: string"},
      {"claude_reset", CommandKind::Sync, "agent", "taskId: string"},
      {"codex_send", CommandKind::Async, "agent",
       "taskId: string, prompt: string, cwd?: string, model?: string, system?: string, onEvent: channel"},
      {"codex_interrupt", CommandKind::Sync, "agent", "taskId: string"},
      {"codex_reset", CommandKind::Sync, "agent", "taskId: string"},
      {"codex_proxy_start", CommandKind::Sync, "codex_proxy", "route?: json"},
      {"codex_proxy_stop", CommandKind::Sync, "codex_proxy", ""},
      {"codex_proxy_status", CommandKind::Sync, "codex_proxy", ""},
      {"chat_send", CommandKind::Async, "chat",
       "taskId: string, messages: json, model: string, apiKey: string, "
       "workspace?: string, approvalMode?: string, onEvent: channel"},
      {"chat_interrupt", CommandKind::Sync, "chat", "taskId: string"},
      {"chat_approve", CommandKind::Sync, "chat", "approvalId: string, approved: boolean"},
      {"list_dir", CommandKind::Sync, "shell", "path: string, showNoise?: boolean"},
      {"read_text_file", CommandKind::Sync, "shell", "path: string, maxBytes?: integer"},
      {"read_file_data_url", CommandKind::Sync, "shell", "path: string"},
      {"save_pasted_image", CommandKind::Sync, "shell", "bytes: bytes, ext?: string"},
      {"produced_file_info", CommandKind::Sync, "shell", "path: string"},
      {"open_produced_file", CommandKind::Sync, "shell", "path: string"},
      {"reveal_produced_file", CommandKind::Sync, "shell", "path: string"},
      {"open_browser", CommandKind::Async, "shell", "url: string, label: string"},
      {"browser_nav", CommandKind::Async, "shell", "label: string, action: string, url?: string"},
      {"browser_open", CommandKind::Async, "shell", "label: string"},
      {"preview_port_alive", CommandKind::Async, "shell", "port: integer"},
      {"airuntime_doctor", CommandKind::Async, "diagnostics", ""},
      {"agent_launch_probe", CommandKind::Async, "agent", ""},
      {"airuntime_run", CommandKind::Async, "diagnostics", "action: string"},
      {"airuntime_fix_elevated", CommandKind::Async, "diagnostics", ""},
      {"airuntime_report_score", CommandKind::Async, "diagnostics", "score: integer, version: string"},
      {"optimize_env", CommandKind::Async, "installer", ""},
      {"metrics_report", CommandKind::Async, "metrics", "days?: integer"},
      {"metrics_env", CommandKind::Async, "metrics", ""},
      {"metrics_rollup", CommandKind::Async, "metrics", ""},
      {"metrics_set_consent", CommandKind::Async, "metrics", "upload: boolean"},
      {"action_run", CommandKind::Async, "host", "actionId: string"},
      {"action_parity_call", CommandKind::Async, "host", "request: json"},
      {"fetch_optimize_advice", CommandKind::Async, "diagnostics", ""},
      {"uninstall_kavio", CommandKind::Async, "cleanup", ""},
      {"cleanup_scan", CommandKind::Async, "cleanup", ""},
      {"cleanup_run", CommandKind::Async, "cleanup", "ids: string[], preserveUserData?: boolean"},
      {"uninstall_ai_tool", CommandKind::Async, "cleanup", "toolId: string"},
      {"collect_diagnostics", CommandKind::Async, "diagnostics", ""},
      {"submit_feedback", CommandKind::Async, "diagnostics",
       "message: string, includeDiagnostics: boolean, shots?: string[], shotData?: string[]"},
      {"open_log_dir", CommandKind::Async, "shell", ""},
      {"remote_assist_status", CommandKind::Async, "diagnostics", ""},
      {"remote_assist_start", CommandKind::Async, "diagnostics", ""},
      {"remote_assist_stop", CommandKind::Async, "diagnostics", ""},
      {"remote_assist_open_audit", CommandKind::Async, "diagnostics", ""},
      {"save_feedback_shot", CommandKind::Async, "diagnostics", "dataUrl: string"},
      {"open_feedback_shots_dir", CommandKind::Async, "diagnostics", ""},
      {"list_miniapps", CommandKind::Async, "miniapp", ""},
      {"open_miniapp", CommandKind::Async, "miniapp", "id: string"},
      {"install_miniapp_dialog", CommandKind::Async, "miniapp", ""},
      {"uninstall_miniapp", CommandKind::Async, "miniapp", "id: string, purgeData: boolean"},
      {"set_miniapp_pinned", CommandKind::Async, "miniapp", "id: string, on: boolean"},
      {"list_artifacts", CommandKind::Async, "miniapp", ""},
      {"mark_artifacts_seen", CommandKind::Async, "miniapp", "ids: string[]"},
      {"kept_provider_test", CommandKind::Sync, "providers",
       "providerId: string, apiKey: string, model?: string, api: string"},
  }};
  return kTable;
}

namespace {

// One pairing of a type word with its ArgType, read in both directions: parse_command_args goes
// from word to type, arg_type_name from type to word.
struct TypeWord {
  std::string_view word;
  ArgType type;
};

// Holds one row for each ArgType value. A new value needs its row here, or declarations that use
// its word are refused as an unknown type and arg_type_name answers "?" for it. Words and types
// must both stay unique, since arg_type_name takes the first row that fits and the parser keeps
// the last.
constexpr TypeWord kTypeWords[] = {
    {"string", ArgType::String}, {"boolean", ArgType::Boolean},   {"integer", ArgType::Integer},
    {"number", ArgType::Number}, {"json", ArgType::Json},         {"string[]", ArgType::StringList},
    {"bytes", ArgType::Bytes},   {"channel", ArgType::Channel},
};

// Narrows the view from both ends without copying, so the result still points into the caller's
// text. The empty test has to come first in each condition, because front and back are undefined
// on an empty view; it also ends the loops when the text is nothing but blanks. Only spaces and
// tabs are cut: a line break stays and makes the name or type word fail later.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tells whether the text can serve as an argument name: a letter or underscore first, then
// letters, digits or underscores. So `days7` passes, while `7days` and `my-key` fail.
bool identifier(std::string_view s) {
  // Needed before front() below, which is undefined on an empty view. An empty name comes from an
  // item such as `: string` or `?: string`.
  if (s.empty()) return false;
  // Compares against plain ASCII ranges, so the result does not depend on the locale, and the
  // bytes of UTF-8 letters outside ASCII are refused.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s.front())) return false;
  for (char c : s) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

// Maps a type back to its declaration word, which check_declared puts in its message when a body
// reads an argument as another type. The view points at a string literal and so never expires.
std::string_view arg_type_name(ArgType type) {
  for (const auto& t : kTypeWords) {
    if (t.type == type) return t.word;
  }
  // Reached only by a value with no row in kTypeWords, for instance one cast from an integer out
  // of range.
  return "?";
}

// Cuts the text at commas, then each piece at its first colon, and stops at the first fault with
// its reason. With "days?: integer, balanceCny?: number" the first comma is at 14, so characters 0
// to 13 give `days`, Integer, optional; the search goes on at 15, finds no further comma, and the
// rest gives `balanceCny`, Number, optional. The names in the result are views into `declaration`,
// so the caller must keep that text alive as long as the list.
std::expected<std::vector<CommandArg>, std::string> parse_command_args(std::string_view declaration) {
  std::vector<CommandArg> args;
  // A command without arguments is declared as "", which has to leave here: in the loop it would
  // yield one empty piece and be refused as a stray comma.
  if (trim(declaration).empty()) return args;
  std::size_t position = 0;
  while (true) {
    const std::size_t comma = declaration.find(',', position);
    // After a trailing comma, position equals the text's length, which substr accepts, giving an
    // empty view. "a: string," has its comma at 9 and a length of 10, so the second pass cuts from
    // 10 and lands in the empty test below.
    const std::string_view item = trim(declaration.substr(position, comma == std::string_view::npos
                                                                        ? std::string_view::npos
                                                                        : comma - position));
    if (item.empty()) return std::unexpected(std::string("an empty argument (a stray comma)"));
    // The first colon splits name from type. A second one stays in the type word, so `a: b:
    // string` is refused for the unknown type `b: string`.
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      return std::unexpected(fmt::format("`{}` is not of the form \"name: type\"", item));
    }
    // The name is trimmed before the question mark is looked for, so `days? : integer` is still
    // seen as optional.
    std::string_view name = trim(item.substr(0, colon));
    const bool optional = name.ends_with('?');
    // Takes off a single mark, so that the stored name equals the key the page sends. A second
    // mark, or a blank before the mark, stays in the name and fails the identifier test.
    if (optional) name.remove_suffix(1);
    if (!identifier(name)) return std::unexpected(fmt::format("`{}` is no argument name", name));
    const std::string_view word = trim(item.substr(colon + 1));
    const TypeWord* found = nullptr;
    for (const auto& t : kTypeWords) {
      // Compares whole words, case included, so `string[]` cannot be taken for `string`, and
      // `String` is unknown. The scan runs to the end without a break, which gives the same row
      // because each word occurs once.
      if (t.word == word) found = &t;
    }
    if (!found) return std::unexpected(fmt::format("argument `{}` has the unknown type `{}`", name, word));
    // Checked against the pieces read so far, optional or not: `id: string, id?: integer` fails,
    // because a lookup by key could only find the first of them. The lists are short, so a scan
    // per argument costs little.
    for (const auto& earlier : args) {
      if (earlier.name == name) return std::unexpected(fmt::format("argument `{}` is declared twice", name));
    }
    args.push_back(CommandArg{name, found->type, optional});
    if (comma == std::string_view::npos) break;
    position = comma + 1;
  }
  return args;
}

// Gives the arguments of the row at `index`. The static is filled by a lambda run on the first
// call; the language makes other threads that arrive meanwhile wait, and later calls only read, so
// no lock is needed. The reference points into that static array and stays valid while the program
// runs.
const std::vector<CommandArg>& command_args(std::size_t index) {
  // Read once for the whole table: a fault in any line shows at the first use,
  // not when its command happens to be called.
  static const std::array<std::vector<CommandArg>, kCommandCount> kArgs = [] {
    std::array<std::vector<CommandArg>, kCommandCount> all;
    const auto& table = command_table();
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      // The names in the parsed list point into table[i].args, which is a literal, so they may
      // outlive this loop.
      auto parsed = parse_command_args(table[i].args);
      if (!parsed) {
        // The code after this takes the parsed value, so it relies on panic not returning. The
        // message carries the command's name and the parser's reason, enough to find the row.
        panic(fmt::format("the argument declaration of command `{}` is malformed: {}", table[i].name,
                          parsed.error()));
      }
      all[i] = std::move(*parsed);
    }
    return all;
  }();
  // Stands after the static, so even a call with a wrong index has the whole table read first.
  // Valid indexes run from 0 to kCommandCount - 1.
  if (index >= kCommandCount) panic(fmt::format("command index {} is outside the command table", index));
  return kArgs[index];
}

// Looks the key up by a linear, case-sensitive scan of the command's few arguments. The key is
// given without the question mark, as the parser has stripped it. The pointer leads into the
// static lists of command_args, so it needs no freeing and may be kept; a wrong index panics there
// rather than giving nullptr.
const CommandArg* find_command_arg(std::size_t index, std::string_view key) {
  for (const auto& arg : command_args(index)) {
    if (arg.name == key) return &arg;
  }
  return nullptr;
}

}  // namespace kavio
