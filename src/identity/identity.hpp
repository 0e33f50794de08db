#pragma once
// Who this system is to the other AI tools on the machine: the identity the
// user edits (~/.kavio/identity.json), the named credentials
// (~/.kavio/secrets.json, names published, values never), and the marked
// pointer block in the tools' memory files that sends them to the manual
// (providers/llms_manual.hpp). Also the five runtime.identity.* actions and the
// identity page's commands.
//
// Credential values leave this file only towards secrets.json itself: every
// reply, the manual, log lines and error texts carry names.
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.hpp"

namespace kavio {

struct Identity {
  std::string name;
  std::string owner;
  std::string role;
  json traits;  // an object (text keys, any values); stored whole as given
  std::string notes;
};

// ~/.kavio/identity.json, read leniently: a missing, unreadable or malformed
// file (a key given twice included) is the all-empty identity, and a field of
// the wrong type is its empty default. Never fails.
Identity load_identity(const std::filesystem::path& kavio_home);
// The stored form: pretty (two spaces), fields in declared order, traits'
// keys ascending, no line break at the end.
std::expected<std::string, std::string> serialize_identity(const Identity& identity);
// The stored identity as compact JSON, fields in declared order.
std::string identity_compact_json(const Identity& identity);
// The state version of runtime.identity.save: over identity_compact_json of
// what load_identity reads now.
std::string identity_state_version();
// The name trimmed, or "Kavio" when that is blank.
std::string identity_display_name(const Identity& identity);

// ~/.kavio/secrets.json as an object; missing, unreadable or malformed reads
// as {}.
json load_secrets(const std::filesystem::path& kavio_home);

struct SecretSummary {
  std::string name;
  bool configured = false;  // the value is a text that is not blank
};
// One per entry, names in ascending byte order.
std::vector<SecretSummary> secret_summaries(const json& secrets);
json secret_summaries_json(const std::vector<SecretSummary>& summaries);

// A text file replaced in one step: parent folders created, a temporary
// sibling of its own written and renamed over the path (so two writers of one
// file never share a temporary). Errors: "create <folder>: <reason>",
// "write <temporary>: <reason>", "rename -> <path>: <reason>".
// Private files (the credentials) get mode 0600 even when the file exists
// with a wider one; others keep an existing file's mode.
enum class FileVisibility { Default, Private };
std::expected<void, std::string> write_text_atomic(const std::filesystem::path& path, std::string_view text,
                                                   FileVisibility visibility = FileVisibility::Default);

// ---------------------------------------------------------------- memory files

struct MemoryFileTarget {
  std::string_view id;
  std::string_view label;
  std::string_view file;   // relative to the target's folder (below)
  std::string_view probe;  // likewise (empty: the folder itself); the target is eligible when it exists
  bool create_if_missing = false;
  // The folder is Codex's (codex_home_dir_in the user's home: CODEX_HOME,
  // else ~/.codex), else the user's home folder.
  bool in_codex_home = false;
};
// claude, codex, agents, in this order.
std::span<const MemoryFileTarget> memory_file_targets();

inline constexpr std::string_view kPointerBeginMarker =
    "<!-- BEGIN KAVIO POINTER (managed by Kavio; safe to delete) -->";
inline constexpr std::string_view kPointerEndMarker = "<!-- END KAVIO POINTER -->";
// Begin marker, line break, the three body lines, end marker (no line break
// after it).
std::string pointer_block();

// The text with the block in it: an existing block replaced in place, else the
// block appended after one empty line. The user's text around it is kept.
std::string text_with_pointer_block(std::string_view text);
// The text without the block: the user's text before and after it joined by
// one empty line (trailing line breaks before it normalised). Unchanged when
// it holds no complete block.
std::string text_without_pointer_block(std::string_view text);
// "CLAUDE.md" -> "CLAUDE.md.kavio-bak".
std::filesystem::path memory_file_backup_path(const std::filesystem::path& file);

// One row per target in table order: id, label, path, eligible, linked, reason.
json pointer_discovery(const std::filesystem::path& user_home);

// Inserts (linked) or removes the block in the memory files under `user_home`
// of the targets in `filter` (target ids, empty = all). Removing needs no
// installed tool: a block is taken out wherever it is found. The paths
// written, in table order; the first failing write ends it.
std::expected<std::vector<std::string>, std::string> set_pointer_block(const std::filesystem::path& user_home,
                                                                       bool linked,
                                                                       const std::vector<std::string>& filter);

// A path as replies show it (invalid UTF-8 as U+FFFD).
std::string display_path(const std::filesystem::path& path);

// ---------------------------------------------------------------- actions

ActionResult identity_inspect_action(const json& input);
ActionResult identity_save_action(const json& input);
ActionResult identity_publish_action(const json& input);
ActionResult identity_link_action(const json& input);
ActionResult identity_secret_set_action(const json& input);

// Binds the five runtime.identity.* actions (save with its state version).
void bind_identity_actions();

// The identity page's commands, the actions above and the start-up
// regeneration of the manual; once per process, later calls do nothing.
void wire_identity_commands();

}  // namespace kavio
