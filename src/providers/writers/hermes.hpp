#pragma once
// Points Hermes at a model provider: the `model` block of its config.yaml, the
// key and endpoint in its .env and a credential in auth.json, each edited so
// that the user's own lines and entries stay as they were.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/presets.hpp"
// upsert_env_line and yaml_scalar, with the editors of .env and config.yaml.
#include "providers/writers/env_text.hpp"
#include "providers/writers/yaml_block_text.hpp"

namespace kavio {

// KAVIO_TEST_HOME/.hermes, else HERMES_HOME, else ~/.hermes.
std::filesystem::path hermes_home_dir();

// config.yaml's `model` entries and .env's two variables change as one,
// value by value, through the record of this system's writes
// (config_record.hpp); auth.json's credential is a change of its own after
// them, whose failures never fail the switch. An auth.json Hermes cannot read
// either is copied aside ("auth.json.kavio-unreadable.<seconds>") and started
// afresh, its record opened with those bytes as what the way back returns to.
std::expected<void, std::string> write_hermes_config(const ProviderPreset& preset,
                                                     const std::string& api_key,
                                                     const std::string& model);
// What write_hermes_config checks before it touches anything.
std::expected<void, std::string> check_hermes_config(const ProviderPreset& preset, const std::string& api_key,
                                                     const std::string& model);

// Gives each file back from the record of this system's writes
// (config_record.hpp): untouched since, byte for byte; changed since, with
// the user's changes kept and each value it set holding what it held before.
//
// An auth.json that a switch set aside is never lost: untouched since, its
// bytes come back; changed since (Hermes rewrites the file as it runs) they
// come back all the same, the state the file reached (without the writer's
// credential) kept as "auth.json.kavio-switched.<seconds>" and named in the
// reply; deleted since, it stays deleted and the copy holding those bytes is
// named. A copy set aside goes once its bytes are back in place.
//
// A file of which no record is left (~/.kavio removed, the record damaged) or
// that an older version wrote before records were kept, and that still holds
// the writer's entries (the `model` block marked as its profile, the .env
// lines holding its key, the credential with its id): the first backup comes
// back (no file, where there was none) when the file holds exactly what the
// writer's edits make of it; otherwise those entries are taken out, the rest
// kept, and what the user had under them, which cannot be known, is named.
//
// The reply: "已移除 Hermes 的zeplon云配置", followed by " · " and what could not
// be given back or was kept aside, when there is any. Fails only when a file
// cannot be read as Hermes reads it or cannot be put back or rewritten; the
// others are still given back.
std::expected<std::string, std::string> restore_hermes_official();

// A line that starts in the first column and is not blank.
bool is_yaml_top_level_line(std::string_view line);

// A value as a .env value that dotenv readers and `sh` read back unchanged:
// plain, or single-quoted when it holds blanks or shell characters; nothing when
// it cannot be written safely (quotes, backslashes, line breaks, control characters).
std::optional<std::string> env_scalar(std::string_view value);

// Refuses values that could start a new line or key in a configuration file
// (control characters, invalid UTF-8, and the characters YAML also breaks lines
// at): "{what}含换行、控制字符或无效编码，已拒绝写入".
std::expected<void, std::string> check_config_value(std::string_view what, std::string_view value);

namespace detail {
// Lines as split at line feeds, a carriage return before the feed dropped; a
// final line feed ends the last line rather than starting an empty one.
std::vector<std::string> split_config_lines(std::string_view text);
// Files the writers fill with keys are readable by their owner only: an
// existing one is narrowed before it is backed up and rewritten.
void narrow_to_owner(const std::filesystem::path& file);
// A file that exists but cannot be parsed is copied to
// "<name>.kavio-unreadable.<seconds>" (".<n>" after it when a copy of that
// second is there already: no copy replaces another), written whole at mode
// 0600, before anything replaces it; the copy's bytes come with it, for the
// record of the fresh file to give back (ConfigFileOptions::restores_to). The
// error says why it could not be kept.
struct SetAside {
  std::filesystem::path path;
  std::string bytes;
};
std::expected<SetAside, std::string> set_unreadable_aside(const std::filesystem::path& file);
// The same, for callers that need only where the copy went.
std::expected<std::filesystem::path, std::string> keep_unreadable_aside(const std::filesystem::path& file);
}  // namespace detail

}  // namespace kavio
