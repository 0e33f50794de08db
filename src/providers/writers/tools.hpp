#pragma once
// Pointing OpenCode, Crush, pi and Qwen Code at a model provider through their
// JSON settings, under the fixed provider id `kavio-zeplon` (Qwen Code: an
// entry marked by the variable KAVIO_ZEPLON_API_KEY), and taking those
// entries out again for the provider `official`.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/config_record.hpp"
#include "providers/presets.hpp"
#include "providers/writers/json_text.hpp"

namespace kavio {

// `model` is the model to use as it is (the caller applies effective_model).
// The checks every writer of these four tools makes before touching anything
// (the provider has an OpenAI endpoint, the values can be written, the tool's
// files can be read as the tool reads them); `tool` names the tool in the
// error ("OpenCode", "Crush", "pi", "Qwen Code").
//
// Each file is read as its program reads it (comments and trailing commas
// where it accepts them) and one it could not read is refused with the
// damaged_config text, nothing written and no backup taken. A plain JSON file
// is written back whole (its members in their order); one with comments is
// edited in place, its comments and layout kept. The restores bring back the
// user's file byte for byte when nothing but this system's entries changed
// since the first switch; otherwise they take out only those entries (and put
// back what the user had at their place), keeping the user's later changes.
// A writer that finds those entries without a record of them starts from
// that way back (start_without_record).
std::expected<void, std::string> check_tool_config(const ProviderPreset& preset, const std::string& key,
                                                   const std::string& model, std::string_view tool);
std::expected<void, std::string> write_opencode_config(const ProviderPreset& preset,
                                                       const std::string& key,
                                                       const std::string& model);
std::expected<void, std::string> write_crush_config(const ProviderPreset& preset,
                                                    const std::string& key,
                                                    const std::string& model);
std::expected<void, std::string> write_pi_config(const ProviderPreset& preset,
                                                 const std::string& key, const std::string& model);
std::expected<void, std::string> write_qwen_settings(const ProviderPreset& preset,
                                                     const std::string& key,
                                                     const std::string& model);

// Each answers what it could not give back, as one line ("" when everything
// came back): what this system's entries replaced, when neither its record
// nor a first backup says.
std::expected<std::string, std::string> restore_opencode_official();
std::expected<std::string, std::string> restore_crush_official();
std::expected<std::string, std::string> restore_pi_official();
std::expected<std::string, std::string> restore_qwen_official();

std::filesystem::path opencode_config_path();
std::filesystem::path crush_config_path();
std::filesystem::path pi_models_path();
std::filesystem::path pi_settings_path();
std::filesystem::path qwen_settings_path();

// Sets `value` at the nested key path; every non-object on the way (the root
// included) becomes an empty object first.
void json_set_path(nlohmann::ordered_json& root, const std::vector<std::string>& keys,
                   nlohmann::ordered_json value);

// True unless the entry's envKey is the text "KAVIO_ZEPLON_API_KEY".
bool is_foreign_qwen_provider(const nlohmann::ordered_json& entry);

namespace detail {
// A JSON settings file as `dialect` reads it, for a program that reads its
// file as one object: a text it could not read is refused with the
// damaged_config text, and so is any other value at the top (or with
// `not_object` when given).
SettingsReader json_settings_reader(const JsonDialect& dialect, std::string not_object = {});
// A value as the JSON text SettingsText takes.
std::string json_text_of(std::string_view text);
// Another program's JSON settings, read leniently and in their own member
// order; nothing when the file is missing, unreadable or not JSON.
std::optional<nlohmann::ordered_json> read_json_config(const std::filesystem::path& path);
// A settings file read as its program reads it (writers/json_text.hpp), in its
// own member order: nothing when there is none or it is empty; the
// damaged_config refusal when its program could not read it either (not as
// `dialect`, or not an object at the top).
std::expected<std::optional<JsonText>, std::string> load_json_config(const std::filesystem::path& file,
                                                                     const JsonDialect& dialect);
// The refusal of an edit that could not keep the file's comments.
std::string comments_kept_error(const std::filesystem::path& file, std::string_view why);
}  // namespace detail

}  // namespace kavio
