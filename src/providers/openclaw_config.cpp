/*
 * Loads a JSON settings file as an editable document and writes the edited one back. Each public
 * read or write function is a thin front for a template shared by json and ordered_json, so both
 * kinds follow the same rules. A caller takes a folder, reads, edits in memory and writes. An
 * empty result means start with a new document; an error means the file must not be written.
 */
#include "providers/openclaw_config.hpp"

#include <nlohmann/json.hpp>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "providers/config_write.hpp"
#include "providers/writers/hermes.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

using Kind = OpenclawReadError::Kind;

// The bounded reader for either kind of value. Its error names the fault and
// where, never the text read there: that may be part of a key.
template <class Json>
std::expected<Json, std::string> parse_doc(std::string_view text) {
  if constexpr (std::is_same_v<Json, ordered_json>) {
    return parse_ordered_json(text);
  } else {
    return parse_json(text);
  }
}

template <class Json>
std::expected<std::optional<Json>, OpenclawReadError> read_doc(const fs::path& file, OpenclawUnparsable policy) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<Json>();
  const std::string name = file.filename().string();
  auto text = read_file(file);
  if (!text) {
    return std::unexpected(OpenclawReadError{Kind::Unreadable, "读取 " + name + " 失败，未改动: " + text.error()});
  }
  // Text that parses to something else, such as a list, keeps this kind; a parse failure replaces
  // both kind and reason below.
  Kind kind = Kind::NotObject;
  std::string why = "不是 JSON 对象";
  if (auto doc = parse_doc<Json>(*text); !doc) {
    kind = Kind::NotJson;
    why = doc.error();
  } else if (doc->is_object()) {
    return std::optional<Json>(std::move(*doc));
  }
  if (policy == OpenclawUnparsable::Fail) {
    return std::unexpected(OpenclawReadError{
        kind, name + " 无法解析，为免覆盖已有设置未做改动（" + why + "）：" + file.string()});
  }
  // The copy must exist before the empty result is returned, because the caller then writes a new
  // document over this file.
  auto aside = detail::keep_unreadable_aside(file);
  if (!aside) {
    return std::unexpected(OpenclawReadError{kind, name + " 无法解析，且另存失败，未改动: " + aside.error()});
  }
  topic_log("clawx", name + " 无法解析，已另存为 " + aside->string());
  return std::optional<Json>();
}

template <class Json>
std::expected<void, std::string> write_doc(const fs::path& file, const Json& doc) {
  // Narrowing comes first, so the file is already limited to its owner when the backup is taken.
  // Only the outcome of the last step reaches the caller.
  detail::narrow_to_owner(file);
  backup_config_file(file);
  return write_config_verified(file, json_pretty(doc), 0600);
}

}  // namespace

fs::path openclaw_json_path(const fs::path& state_dir) { return state_dir / "openclaw.json"; }

fs::path openclaw_user_state_dir() { return effective_home_dir() / ".openclaw"; }

std::vector<fs::path> openclaw_state_dirs() {
  return {openclaw_user_state_dir(), effective_home_dir() / ".kavio" / "openclaw"};
}

std::expected<fs::path, std::string> openclaw_state_dir_in_profile() {
  auto home = find_home_dir();
  // An empty home counts as missing: joined with the folder name it would give a path relative to
  // the working directory.
  if (!home || home->empty()) return std::unexpected(std::string("找不到用户目录"));
  return *home / ".openclaw";
}

fs::path openclaw_gateway_state_dir() { return kavio_home_dir() / "openclaw"; }

std::expected<std::optional<json>, OpenclawReadError> read_openclaw_file(const fs::path& file,
                                                                        OpenclawUnparsable policy) {
  return read_doc<json>(file, policy);
}

std::expected<std::optional<ordered_json>, OpenclawReadError> read_openclaw_file_ordered(
    const fs::path& file, OpenclawUnparsable policy) {
  return read_doc<ordered_json>(file, policy);
}

std::expected<void, std::string> write_openclaw_json(const fs::path& file, const json& doc) {
  return write_doc(file, doc);
}

std::expected<void, std::string> write_openclaw_json(const fs::path& file, const ordered_json& doc) {
  return write_doc(file, doc);
}

}  // namespace kavio
