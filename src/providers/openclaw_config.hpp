#pragma once
// OpenClaw's openclaw.json: where each caller finds it, how it is read before
// a rewrite, and how it is written. The ClawX writer, the post-install
// defaults and the gateway home all go through here; the reading also serves
// the agents' JSON files in the same state folder.
//
// A rewrite never loses what the user wrote: a file that exists but cannot be
// read fails the call untouched; a file that is not a JSON object either fails
// the call untouched (Fail) or is first copied to
// "<name>.kavio-unreadable.<seconds>" (mode 0600) and replaced by a fresh
// document (KeepAside). A write narrows an existing file to its owner, keeps the
// backups of config_write.hpp, replaces the file in one step, reads it back, and
// leaves it at mode 0600: it holds keys.
//
// What it does not promise: the document is read leniently (comments are not
// JSON; a member given twice keeps its last value), and nothing here knows what
// the members mean — callers edit the document. It does not keep a file's
// formatting: a rewrite is pretty-printed, member order as the document type
// keeps it (json: sorted, ordered_json: as read). No caller consults
// OPENCLAW_HOME, OPENCLAW_STATE_DIR or OPENCLAW_CONFIG_PATH; a caller that
// should gets a rule of its own here.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// Where the callers look. The rules differ only under a test home; each is
// kept as its caller has always had it.
std::filesystem::path openclaw_json_path(const std::filesystem::path& state_dir);  // <dir>/openclaw.json
// ~/.openclaw under effective_home_dir: the user's OpenClaw (ClawX runs it).
std::filesystem::path openclaw_user_state_dir();
// The user's, then ~/.kavio/openclaw under effective_home_dir: both folders
// the ClawX writer switches.
std::vector<std::filesystem::path> openclaw_state_dirs();
// ~/.openclaw under USERPROFILE, else HOME, KAVIO_TEST_HOME not followed: the
// post-install defaults. Fails when neither is set.
std::expected<std::filesystem::path, std::string> openclaw_state_dir_in_profile();
// ~/.kavio/openclaw under the real home (this system's own folders never
// follow KAVIO_TEST_HOME): the home the gateway runs in.
std::filesystem::path openclaw_gateway_state_dir();

enum class OpenclawUnparsable { Fail, KeepAside };

struct OpenclawReadError {
  enum class Kind { Unreadable, NotJson, NotObject } kind;
  std::string message;  // names the file, never its content
};

// The document of `file` about to be rewritten; nothing when the file does not
// exist or (KeepAside) was kept aside.
std::expected<std::optional<nlohmann::json>, OpenclawReadError> read_openclaw_file(
    const std::filesystem::path& file, OpenclawUnparsable policy);
std::expected<std::optional<nlohmann::ordered_json>, OpenclawReadError> read_openclaw_file_ordered(
    const std::filesystem::path& file, OpenclawUnparsable policy);

// Writes a document read above. The error is config_write.hpp's reason.
std::expected<void, std::string> write_openclaw_json(const std::filesystem::path& file,
                                                     const nlohmann::json& doc);
std::expected<void, std::string> write_openclaw_json(const std::filesystem::path& file,
                                                     const nlohmann::ordered_json& doc);

}  // namespace kavio
