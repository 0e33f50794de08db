#pragma once
// Inside the shell's desktop commands: the pieces each file of the family
// offers the others and the tests. Not for other modules.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/commands.hpp"
#include "lib/utf8.hpp"
#include "lib/json.hpp"

namespace kavio::shell_detail {

using BodyList = std::vector<std::pair<std::string_view, CommandBody>>;

// Every body of the family, by command name.
BodyList desktop_shell_command_bodies();
void add_env_commands(BodyList& out);
void add_task_commands(BodyList& out);
void add_file_commands(BodyList& out);
void add_guide_commands(BodyList& out);
void add_browser_commands(BodyList& out);
void add_integration_commands(BodyList& out);
void add_report_bug_command(BodyList& out);
// Binds the run functions of runtime.context_menu.set and runtime.desktop.pin.
void bind_shell_actions();

// ---------------------------------------------------------------- arguments

// "invalid args `{key}` for command `{command}`: {description}".
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view description);

// The system's text for an errno value.
std::string os_error_text(int error);

// The system's temporary folder (TMPDIR when it names a folder), else /tmp.
std::filesystem::path system_temp_dir();

// ---------------------------------------------------------------- environment

// The folder after "--open-dir" (program path first in `args`).
std::optional<std::string> opened_dir_from_args(const std::vector<std::string>& args);
std::expected<std::filesystem::path, std::string> locate_app_bundle_from(const std::filesystem::path& executable);
// Whether the bundle lies inside the folder, both resolved, compared by whole
// path components; false when either does not resolve.
bool bundle_inside(const std::filesystem::path& bundle, const std::filesystem::path& folder);
// The whole get_env reply.
ordered_json app_env_json(const std::vector<std::string>& args);

// ---------------------------------------------------------------- tasks

struct Task {
  std::string id;
  std::string name;
  std::string dir;
  std::string status = "idle";
  std::string source = "manual";
  std::optional<std::string> assignee;
  std::optional<std::string> external_ref;
  std::int64_t last_opened_at = 0;
  std::int64_t created_at = 0;
  std::optional<std::string> tool;
  std::optional<std::string> startup_cmd;
  std::string kind = "task";
  std::int64_t order = 0;
  std::optional<std::string> expert;
};

struct TasksFile {
  std::uint32_t version = 1;
  std::vector<Task> tasks;
};

std::filesystem::path tasks_file_path();
// Never fails: a missing or unreadable file reads as the empty list.
TasksFile load_tasks();
std::expected<void, std::string> save_tasks(const TasksFile& file);
// A task from JSON by the reading rules; the error describes the first fault.
std::expected<Task, std::string> task_from_json(const json& value);
ordered_json task_to_json(const Task& task);
std::string tasks_file_text(const TasksFile& file);
// The list order: placed tasks by position, unplaced ones first, most recently
// opened first within one position.
std::vector<Task> tasks_in_list_order(std::vector<Task> tasks);

// ---------------------------------------------------------------- files

inline constexpr std::uint64_t kTextPreviewDefault = 262144;
inline constexpr std::uint64_t kImageLimit = 20971520;
inline constexpr std::size_t kPasteLimit = 31457280;
inline constexpr std::size_t kListLimit = 2000;

// The extension of a path's file name; none for "name" and ".env".
std::optional<std::string> path_extension(std::string_view path);
std::filesystem::path paste_dir();
// Letters and digits of `ext`, at most five, else "png".
std::string clean_paste_extension(std::string_view ext);

// ---------------------------------------------------------------- guides

struct GuidePage {
  std::string_view command;
  std::string_view temp_name;
  std::string_view published_name;
  std::string_view title;
  std::string_view body;  // the page's sections, inside <body>
};
const std::vector<GuidePage>& guide_pages();
// The carried page of a guide, whole.
std::string carried_guide_html(const GuidePage& page);
std::string missing_online_page_html(std::string_view slug);
std::vector<std::string> online_asset_urls(std::string_view file_name);
// Fetch the published copy, fall back to the carried page, write it to the
// temporary folder and open it.
std::expected<void, std::string> open_guide_page(std::string_view temp_name, std::string_view published_name,
                                                 const std::string& carried);
// The identifier trimmed, or nothing when it breaks the rule.
std::optional<std::string> checked_identifier(std::string_view raw, std::string_view ending);

// ---------------------------------------------------------------- browser windows

// https anywhere; plain http only to localhost, 127.0.0.1 or [::1] (any port).
bool browser_url_allowed(std::string_view url);
// Whether a URL that passed the rule is a well-formed address.
bool browser_url_parses(std::string_view url);
// "window.location.href=" and the URL as a double-quoted script literal.
std::string navigate_script(std::string_view url);

}  // namespace kavio::shell_detail
