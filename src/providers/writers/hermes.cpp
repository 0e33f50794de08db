#include "providers/writers/hermes.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <set>

#include <tuple>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/official_check.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/json_settings.hpp"
#include "providers/writers/tools.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActiveProfile = kHermesProfileMark;
constexpr std::string_view kCredentialId = "kavio";
// Copies beside a file: one its program could not read, set aside before a
// fresh one took its place; and the state a file had reached while switched,
// kept when "official" puts the set-aside one back.
constexpr std::string_view kAsideInfix = ".kavio-unreadable.";
constexpr std::string_view kSwitchedInfix = ".kavio-switched.";

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The `model` entries the writer sets, in the order it sets them.
constexpr std::string_view kModelKeys[] = {"active_profile", "provider",  "base_url",    "default",
                                           "api_key",        "auth_mode", "auth_header", "auth_scheme"};
constexpr std::string_view kEnvNames[] = {"OPENAI_API_KEY", "OPENAI_BASE_URL"};

// A scalar as the writer puts it, read back: the quotes of a single- or
// double-quoted value removed.
std::string unquote_scalar(std::string_view value) {
  auto v = trim_unicode(value);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    std::string out;
    auto inner = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    // The writer's double quotes carry JSON escapes.
    if (auto parsed = parse_json(v); parsed && parsed->is_string()) return parsed->get<std::string>();
    return std::string(v.substr(1, v.size() - 2));
  }
  return std::string(v);
}

// How Hermes reads its files: config.yaml with its YAML loader (one document,
// a mapping at the top), .env as dotenv does, auth.json with Python's json.
constexpr JsonDialect kHermesAuthDialect{false, false, false, "Hermes", true, true};  // Python's json

SettingsReader hermes_yaml_reader() {
  return [](const fs::path& file, std::string text) -> std::expected<std::unique_ptr<SettingsText>, std::string> {
    auto doc = YamlBlockText::read(std::move(text));
    if (!doc) return std::unexpected(damaged_config_error(file, "YAML", doc.error()));
    const SettingsKind top = doc->kind({});
    if (top != SettingsKind::Absent && top != SettingsKind::Table) {
      return std::unexpected(damaged_config_error(file, "YAML", "最外层不是一个映射"));
    }
    return std::make_unique<YamlBlockText>(std::move(*doc));
  };
}

SettingsReader hermes_env_reader() {
  return [](const fs::path&, std::string text) -> std::expected<std::unique_ptr<SettingsText>, std::string> {
    return std::make_unique<EnvText>(std::move(text));
  };
}

SettingsReader hermes_auth_reader() { return detail::json_settings_reader(kHermesAuthDialect); }

// Every file of Hermes's that this system writes holds the key.
ConfigFileOptions hermes_options(std::string_view format, std::string_view name) {
  return {"Hermes", std::string(format), kPrivateFileMode, true, "写 hermes " + std::string(name) + " 失败: "};
}

struct HermesFiles {
  fs::path yaml, env, auth;
};

HermesFiles hermes_files() {
  const fs::path home = hermes_home_dir();
  return {home / "config.yaml", home / ".env", home / "auth.json"};
}

SettingsPath model_path(std::string_view key) { return settings_path({"model", key}); }
SettingsPath our_credential_path() {
  SettingsPath p = settings_path({"credential_pool", "custom"});
  p.push_back(SettingsStep::where("id", std::string(kCredentialId)));
  return p;
}

// The file's text, or nothing when there is none (or it cannot be read as a
// file: then nothing of it can be recognised either).
std::optional<std::string> file_text(const fs::path& file) {
  if (!exists_quietly(file)) return std::nullopt;
  auto text = read_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// ---------------------------------------------------------------------------
// Copies beside a file.

// "<name><infix><seconds>"; ".<n>" after it when a copy of that second is
// there already, so that no copy ever replaces another.
fs::path unused_copy_name(const fs::path& file, std::string_view infix) {
  fs::path base = file;
  base += std::string(infix) + std::to_string(wall_clock_secs());
  fs::path name = base;
  for (int n = 1; entry_exists(name); ++n) {
    name = base;
    name += "." + std::to_string(n);
  }
  return name;
}

struct KeptCopy {
  fs::path path;
  std::string bytes;
};

// The copies set aside beside `file`, the newest first (by their seconds,
// then their number).
std::vector<KeptCopy> aside_copies(const fs::path& file) {
  const std::string stem = file.filename().string() + std::string(kAsideInfix);
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, KeptCopy>> found;
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(stem)) continue;
    std::string_view rest = std::string_view(name).substr(stem.size());
    const std::size_t dot = rest.find('.');
    auto secs = parse_u64(rest.substr(0, dot));
    auto n = dot == std::string_view::npos ? std::optional<std::uint64_t>(0) : parse_u64(rest.substr(dot + 1));
    if (!secs || !n) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) continue;
    found.push_back({{*secs, *n}, KeptCopy{it->path(), std::move(*bytes)}});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<KeptCopy> out;
  for (auto& [order, copy] : found) out.push_back(std::move(copy));
  return out;
}

// The copies set aside beside `file` that hold what it holds now: their bytes
// are back in place, and they would only be clutter.
void drop_copies_in_place(const fs::path& file) {
  auto now = file_text(file);
  if (!now) return;
  for (const auto& copy : aside_copies(file)) {
    std::error_code ec;
    if (copy.bytes == *now) fs::remove(copy.path, ec);
  }
}

// ---------------------------------------------------------------------------
// The edits the writer makes, for the switch and for telling its own writing
// apart from the user's when no record of it is left.

// The model block (a recorded document, or a plain one for the check).
template <class Doc>
std::expected<void, std::string> set_model_block(Doc& doc, const ProviderPreset& preset, const std::string& api_key,
                                                 const std::string& model) {
  const std::string values[] = {
      std::string(kActiveProfile),  // fixed text, safe as a plain scalar
      "custom",
      yaml_scalar(preset.openai_base),
      yaml_scalar(model),
      yaml_scalar(api_key),
      "api_key",
      "Authorization",
      "Bearer",
  };
  for (std::size_t k = 0; k < std::size(kModelKeys); ++k) {
    if (auto set = doc.set(model_path(kModelKeys[k]), values[k]); !set) {
      return std::unexpected("写 hermes config.yaml 失败: " + set.error());
    }
  }
  return {};
}

std::string credential_list(const ProviderPreset& preset, const std::string& api_key) {
  json credential = {{"id", kCredentialId}, {"label", kHermesCredentialLabel}, {"auth_type", "api_key"},
                     {"priority", 0},       {"source", "kavio"},    {"access_token", api_key},
                     {"base_url", preset.openai_base}, {"request_count", 0}};
  return json::array({credential}).dump();
}

// auth.json's entries: a fresh document (none, or one this system started)
// gets the members a new file has; the credential goes where the pool is a
// table or missing. `pool` is what the user had there.
template <class Doc>
std::expected<void, std::string> set_auth_entries(Doc& auth, bool fresh, SettingsKind pool,
                                                  std::string_view credentials) {
  if (fresh) {
    // Hermes's own entries under `providers` since the first switch stay.
    KAVIO_TRY(auth.set(settings_path({"version"}), "1"));
    KAVIO_TRY(auth.set(settings_path({"providers"}), auth.get(settings_path({"providers"})).value_or("{}")));
  }
  if (pool == SettingsKind::Absent || pool == SettingsKind::Table) {
    KAVIO_TRY(auth.set(settings_path({"credential_pool", "custom"}), credentials));
  }
  return {};
}

// The record of a switch that started the file afresh (none was there, or
// one Hermes could not read was set aside).
bool started_fresh(const std::vector<RecordedValue>& recorded) {
  return std::any_of(recorded.begin(), recorded.end(), [](const RecordedValue& v) {
    return v.path == settings_path({"version"}) && !v.before;
  });
}

// ---------------------------------------------------------------------------
// The way back for a file of which no record is left (~/.kavio removed, the
// record damaged), or that an older version wrote before records were kept.
// The first backup (or the note that there was no file) is what the user had
// before the first switch; it comes back when the file holds exactly what
// the writer's edits make of it. Otherwise the writer's own entries (found by
// their fixed marks) go and the rest stays; what the user had under them
// cannot be known, and is named.

// What the first backup says the file held before this system's first write:
// `known` with its bytes, or with nothing for "no file".
struct FirstState {
  bool known = false;
  std::optional<std::string> text;
};

// Only a true copy of the user's file says what it held (users_backup: a link,
// an empty copy, text that is no file of Hermes's such as a note, say nothing).
FirstState first_state(const fs::path& file, const ToolFileCheck& is_hermes_file) {
  if (entry_exists(no_original_marker_path(file))) return {true, std::nullopt};
  if (auto text = users_backup(file, is_hermes_file)) return {true, std::move(*text)};
  return {};
}

// A .env as Hermes's dotenv reads it: NAME=value lines (comments and blank
// lines between), valid UTF-8 and no control characters a .env never holds.
bool is_hermes_env(const std::string& text) {
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
  return is_valid_utf8(text) && std::none_of(text.begin(), text.end(), control) && detail::is_dotenv_text(text);
}

struct Unrecorded {
  bool ours = false;                      // the file holds the writer's entries
  std::optional<std::string> text;        // what it should hold; nothing: no file
  std::optional<std::string> later;       // the state to keep aside, where the first one comes back over it
  std::vector<std::string> notes;         // what could not be given back
  bool first_back = false;                // the first state comes back
  // Where the user's file Hermes could not read is kept, when it does not come back.
  std::optional<fs::path> unreadable_in;
};

// The writer's key and endpoint, from the files and their first backups (a
// first backup may hold them when an older version created the file).
struct WrittenValues {
  std::set<std::string> keys;
  std::set<std::string> bases;
};

bool holds_our_block(const SettingsText& doc) {
  auto marker = doc.get(model_path("active_profile"));
  return marker && unquote_scalar(*marker) == kActiveProfile;
}

void collect_from_yaml(std::string_view text, WrittenValues& ours) {
  auto doc = YamlBlockText::read(std::string(text));
  if (!doc || !holds_our_block(*doc)) return;
  if (auto v = doc->get(model_path("api_key")); v && !unquote_scalar(*v).empty()) ours.keys.insert(unquote_scalar(*v));
  if (auto v = doc->get(model_path("base_url")); v && !unquote_scalar(*v).empty()) {
    ours.bases.insert(unquote_scalar(*v));
  }
}

std::optional<std::string> json_text_value(const SettingsText& doc, const SettingsPath& path) {
  auto text = doc.get(path);
  if (!text) return std::nullopt;
  auto v = parse_json(*text);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void collect_from_auth(const fs::path& file, std::string text, WrittenValues& ours) {
  auto doc = hermes_auth_reader()(file, std::move(text));
  if (!doc) return;
  SettingsPath at = our_credential_path();
  at.push_back(SettingsStep::member("access_token"));
  if (auto v = json_text_value(**doc, at)) ours.keys.insert(*v);
  at.back() = SettingsStep::member("base_url");
  if (auto v = json_text_value(**doc, at)) ours.bases.insert(*v);
}

WrittenValues written_values(const HermesFiles& f) {
  WrittenValues ours;
  // A first backup is read only where it is a copy (no link to another file).
  auto copy = [](const fs::path& file) {
    return true_copy(first_backup_path(file), [](const std::string&) { return true; });
  };
  for (const auto& text : {file_text(f.yaml), copy(f.yaml)}) {
    if (text) collect_from_yaml(*text, ours);
  }
  for (const auto& text : {file_text(f.auth), copy(f.auth)}) {
    if (text) collect_from_auth(f.auth, *text, ours);
  }
  return ours;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(between)) + p;
  return out;
}

// The note for values taken out whose earlier state is not known.
void note_lost(Unrecorded& out, std::string_view file, const std::vector<std::string>& names, bool first_known) {
  if (names.empty()) return;
  out.notes.push_back(fmt::format("{} 的 {} 没法还原成你原来的值：Kavio 的改动记录{}", file, joined(names, "、"),
                                  first_known ? "丢了" : "和备份都不在了"));
}

std::expected<std::string, std::string> edited_text(const fs::path& file, const SettingsText& doc) {
  auto text = doc.text();
  if (!text) return std::unexpected(own_write_fault_error(file, "Hermes", text.error()));
  return std::move(*text);
}

// The way back by the proof of this system's writes (way_back_by_proof), as
// the ways back below answer it; nothing where no proof decides.
std::expected<std::optional<Unrecorded>, std::string> unrecorded_by_proof(UnrecordedFile f) {
  auto way = KAVIO_TRY(way_back_by_proof(f));
  if (!way) return std::nullopt;
  Unrecorded out;
  out.ours = way->ours;
  out.text = std::move(way->text);
  out.first_back = way->copy_back;
  if (!way->lost.empty()) out.notes.push_back(std::move(way->lost));
  return out;
}

std::expected<Unrecorded, std::string> unrecorded_yaml(const fs::path& file) {
  if (auto by_proof = KAVIO_TRY(unrecorded_by_proof(
          {file, hermes_yaml_reader(), hermes_options("YAML", "config.yaml"), "Hermes", "config.yaml"}))) {
    return std::move(*by_proof);
  }
  Unrecorded out;
  auto raw = file_text(file);
  out.text = raw;  // nothing to go by: the file stays as it is
  if (!raw) return out;
  auto doc = YamlBlockText::read(*raw);
  if (!doc) return out;  // Hermes cannot read it either: nothing in it is recognisable
  if (!holds_our_block(*doc)) return out;
  out.ours = true;
  FirstState first = first_state(file, reads_as_settings(file, hermes_yaml_reader()));
  std::optional<YamlBlockText> before;
  if (first.known) {
    // One Hermes could not read is no copy of the user's file either.
    if (auto read = YamlBlockText::read(first.text.value_or(std::string()))) before = std::move(*read);
    else first = {};
  }
  // A first backup an older version took of its own block is not the user's.
  if (before && holds_our_block(*before)) {
    before.reset();
    first = {};
  }
  // The writer's edits made again on the first state, with the values the
  // file holds: the same bytes say nobody touched it since.
  if (before) {
    auto again = YamlBlockText::read(first.text.value_or(std::string()));
    bool whole = true;
    for (auto key : kModelKeys) {
      auto v = doc->get(model_path(key));
      whole = whole && v && again->set(model_path(key), *v).has_value();
    }
    if (whole) {
      if (auto text = again->text(); text && *text == *raw) {
        out.text = first.text;
        out.first_back = true;
        return out;
      }
    }
  }
  // Changed since: the user's changes stay, and each entry the writer sets
  // gets back what the user's copy held there (or goes, where it held none),
  // as Codex's and OpenClaw's ways back do. Without a copy, what the user had
  // under them cannot be known, and is named.
  std::vector<std::string> lost;
  for (auto key : kModelKeys) {
    const SettingsPath at = model_path(key);
    if (doc->kind(at) == SettingsKind::Absent) continue;
    const std::optional<std::string> was = before ? before->get(at) : std::nullopt;
    if (was) {
      if (auto set = doc->set(at, *was); !set) return std::unexpected(own_write_fault_error(file, "Hermes", set.error()));
    } else {
      doc->remove(at);
    }
    if (!first.known && key != "active_profile") lost.push_back("model." + std::string(key));
  }
  const SettingsPath block{SettingsStep::member("model")};
  if (doc->kind(block) == SettingsKind::Table && doc->count(block) == 0) doc->remove(block);
  // A `model` that was a value or a list of the user's became the block: it
  // comes back where nothing else went into the block since.
  if (before) {
    const SettingsKind was = before->kind(block);
    if (was == SettingsKind::Value || was == SettingsKind::List) {
      auto value = before->get(block);
      if (doc->kind(block) == SettingsKind::Absent && value) {
        if (auto set = doc->set(block, *value); !set) {
          return std::unexpected(own_write_fault_error(file, "Hermes", set.error()));
        }
      } else {
        lost.insert(lost.begin(), "model");
      }
    }
  }
  out.text = KAVIO_TRY(edited_text(file, *doc));
  note_lost(out, "config.yaml", lost, first.known);
  return out;
}

std::expected<Unrecorded, std::string> unrecorded_env(const fs::path& file, const WrittenValues& ours) {
  if (auto by_proof = KAVIO_TRY(unrecorded_by_proof(
          {file, hermes_env_reader(), hermes_options("dotenv", ".env"), "Hermes", ".env", is_hermes_env}))) {
    return std::move(*by_proof);
  }
  Unrecorded out;
  auto raw = file_text(file);
  out.text = raw;  // nothing to go by: the file stays as it is
  if (!raw) return out;
  EnvText doc(*raw);
  const SettingsPath key_path = settings_path({kEnvNames[0]}), base_path = settings_path({kEnvNames[1]});
  auto is_ours = [&](const SettingsPath& path, const std::set<std::string>& values) {
    auto v = doc.get(path);
    return v && values.contains(unquote_scalar(*v));
  };
  if (!is_ours(key_path, ours.keys)) return out;
  out.ours = true;
  FirstState first = first_state(file, is_hermes_env);
  if (first.text) {
    // A first backup an older version took of its own lines is not the user's.
    auto v = EnvText(*first.text).get(key_path);
    if (v && ours.keys.contains(unquote_scalar(*v))) first = {};
  }
  if (first.known) {
    EnvText again(first.text.value_or(std::string()));
    bool whole = true;
    for (const auto& path : {key_path, base_path}) {
      auto v = doc.get(path);
      whole = whole && v && again.set(path, *v).has_value();
    }
    if (whole) {
      if (auto text = again.text(); text && *text == *raw) {
        out.text = first.text;
        out.first_back = true;
        return out;
      }
    }
  }
  // Changed since: the user's lines stay, and each variable the writer set
  // gets back what the user's copy held (in its line's place), or goes where
  // it held none. Without a copy, what the user had cannot be known, and is
  // named. The endpoint is the writer's only with its key (checked above), so
  // that a user's own one that happens to be the same address stays.
  std::vector<std::string> lost;
  std::optional<EnvText> before;
  if (first.known && first.text) before.emplace(*first.text);
  for (const auto& [path, values] : {std::pair{&key_path, &ours.keys}, {&base_path, &ours.bases}}) {
    if (!is_ours(*path, *values)) continue;
    if (auto was = before ? before->get(*path) : std::nullopt) {
      if (auto set = doc.set(*path, *was); !set) return std::unexpected(own_write_fault_error(file, "Hermes", set.error()));
      continue;
    }
    // Each line goes once: a file cannot hold more of them than it has lines.
    for (std::size_t n = 0; n <= raw->size() && is_ours(*path, *values); ++n) doc.remove(*path);
    if (!first.known) lost.push_back(path->front().key);
  }
  out.text = KAVIO_TRY(edited_text(file, doc));
  note_lost(out, ".env", lost, first.known);
  return out;
}

// The writer's credential taken out of auth.json (and the list it leaves
// empty); `bound` is the file's size: it cannot hold more of them than that.
void remove_our_credential(SettingsText& doc, std::size_t bound) {
  const SettingsPath custom = settings_path({"credential_pool", "custom"});
  for (std::size_t n = 0; n <= bound && doc.kind(our_credential_path()) != SettingsKind::Absent; ++n) {
    doc.remove(our_credential_path());
  }
  if (doc.kind(custom) == SettingsKind::List && doc.count(custom) == 0) doc.remove(custom);
  doc.remove(settings_path({"credential_pool", kCredentialId}));  // where an older version kept it
}

// Whether a credential of Hermes's pool is the writer's: known by the id and
// label it sets, whatever Hermes changed in it since (its count of requests).
bool is_our_credential(const ordered_json& entry) {
  if (!entry.is_object()) return false;
  auto text = [&](const char* member, std::string_view is) {
    auto it = entry.find(member);
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == is;
  };
  return text("id", kCredentialId) || text("label", kHermesCredentialLabel);
}

// Two credentials that are one: the same id, or the same entry.
bool same_credential(const ordered_json& a, const ordered_json& b) {
  auto id = [](const ordered_json& e) -> const ordered_json* {
    if (!e.is_object()) return nullptr;
    auto it = e.find("id");
    return it != e.end() && it->is_string() ? &*it : nullptr;
  };
  if (id(a) && id(b)) return *id(a) == *id(b);
  return a == b;
}

// The list of credentials the switch replaced with the writer's, given back:
// what the user had there (`before`, a JSON list; nothing: no list), then the
// credentials added since (Hermes's, or the user's), the writer's own out,
// the rest of each as Hermes left it. No list where there was none and
// nothing was added. False (nothing done) where the list is no list now, or
// was none before: the record's values go back as they were written.
bool give_credentials_back(SettingsText& doc, const std::optional<std::string>& before) {
  const SettingsPath custom = settings_path({"credential_pool", "custom"});
  ordered_json list = ordered_json::array();
  if (auto now = doc.get(custom)) {
    auto parsed = parse_ordered_json(*now);
    if (!parsed || !parsed->is_array()) return false;
    list = std::move(*parsed);
  }
  ordered_json back = ordered_json::array();
  if (before) {
    auto parsed = parse_ordered_json(*before);
    if (!parsed || !parsed->is_array()) return false;
    back = std::move(*parsed);
  }
  const std::size_t users = back.size();
  for (const auto& entry : list) {
    if (is_our_credential(entry)) continue;
    const auto end = back.begin() + static_cast<long>(users);
    if (std::none_of(back.begin(), end, [&](const ordered_json& b) { return same_credential(b, entry); })) {
      back.push_back(entry);
    }
  }
  if (back.empty() && !before) {
    doc.remove(custom);
    return true;
  }
  return doc.set(custom, json_compact(back)).has_value();
}

// The record's way back of auth.json where Hermes changed it since: the
// credential list by give_credentials_back, the other values as recorded.
ConfigFileOptions auth_way_back_options() {
  ConfigFileOptions options = hermes_options("JSON", "auth.json");
  options.put_back = [](SettingsText& doc, std::vector<RecordedValue>& values) -> std::expected<void, std::string> {
    const SettingsPath custom = settings_path({"credential_pool", "custom"});
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RecordedValue& v) { return v.path == custom && !v.created; });
    if (it != values.end() && give_credentials_back(doc, it->before)) values.erase(it);
    return {};
  };
  return options;
}

// `text` without the writer's credential; as it is when Hermes cannot read it.
std::string without_our_credential(const fs::path& file, const std::string& text) {
  auto doc = hermes_auth_reader()(file, text);
  if (!doc) return text;
  remove_our_credential(**doc, text.size());
  auto out = (*doc)->text();
  return out ? std::move(*out) : text;
}

std::expected<Unrecorded, std::string> unrecorded_auth(const fs::path& file) {
  // A user's file that Hermes could not read, set aside by a switch, is the
  // older rules' to give back: the proof knows nothing of it.
  if (aside_copies(file).empty()) {
    if (auto by_proof = KAVIO_TRY(
            unrecorded_by_proof({file, hermes_auth_reader(), auth_way_back_options(), "Hermes", "auth.json"}))) {
      return std::move(*by_proof);
    }
  }
  Unrecorded out;
  auto raw = file_text(file);
  out.text = raw;  // nothing to go by: the file stays as it is
  if (!raw) return out;
  const SettingsReader reader = hermes_auth_reader();
  auto doc = reader(file, *raw);
  if (!doc) return out;  // Hermes cannot read it either: nothing in it is recognisable
  const SettingsPath legacy = settings_path({"credential_pool", kCredentialId});
  if ((*doc)->kind(our_credential_path()) == SettingsKind::Absent && (*doc)->kind(legacy) == SettingsKind::Absent) {
    return out;
  }
  out.ours = true;
  // A first state Hermes could not read was set aside, and the switch started
  // afresh from nothing: bytes the switch set aside are the user's file too.
  // Any other copy Hermes cannot read is cut short or damaged, none of theirs.
  const auto copies = aside_copies(file);
  const ToolFileCheck reads = reads_as_settings(file, reader);
  FirstState first = first_state(file, [&](const std::string& text) {
    return reads(text) ||
           std::any_of(copies.begin(), copies.end(), [&](const KeptCopy& c) { return c.bytes == text; });
  });
  std::unique_ptr<SettingsText> before;
  bool set_aside = false;
  if (first.known) {
    auto read = reader(file, first.text.value_or(std::string()));
    if (read) before = std::move(*read);
    else set_aside = true;
  }
  // A first backup an older version took of its own credential is not the user's.
  if (before && before->kind(our_credential_path()) != SettingsKind::Absent) {
    before.reset();
    first = {};
  }
  if (first.known) {
    auto again = reader(file, set_aside ? std::string() : first.text.value_or(std::string()));
    auto credential = (*doc)->get(our_credential_path());
    if (again && credential) {
      const bool fresh = (*again)->kind({}) == SettingsKind::Absent;
      const SettingsKind pool = (*again)->kind(settings_path({"credential_pool"}));
      if (set_auth_entries(**again, fresh, pool, "[" + *credential + "]")) {
        if (auto text = (*again)->text(); text && *text == *raw) {
          out.text = first.text;
          out.first_back = true;
          return out;
        }
      }
    }
  }
  // Changed since (Hermes rewrites the file as it runs): its changes stay,
  // the writer's credential goes, and what the user's copy held where the
  // writer put it comes back: their own list of credentials, and no pool
  // where they had none. Without a copy, what the list held cannot be known,
  // and is named.
  remove_our_credential(**doc, raw->size());
  const SettingsPath pool = settings_path({"credential_pool"});
  const SettingsPath custom = settings_path({"credential_pool", "custom"});
  if (before) {
    // The user's own credentials first, those added since after them.
    if (auto was = before->get(custom); was && !give_credentials_back(**doc, was)) {
      if (auto set = (*doc)->set(custom, *was); !set) {
        return std::unexpected(own_write_fault_error(file, "Hermes", set.error()));
      }
    }
  }
  // A switch that set the user's file aside started from nothing.
  const bool no_pool_before = set_aside || (before && before->kind(pool) == SettingsKind::Absent);
  if (no_pool_before && (*doc)->kind(pool) == SettingsKind::Table && (*doc)->count(pool) == 0) (*doc)->remove(pool);
  out.text = KAVIO_TRY(edited_text(file, **doc));
  if (set_aside) {
    out.unreadable_in = first_backup_path(file);
    return out;
  }
  if (!first.known) note_lost(out, "auth.json", {"credential_pool.custom"}, first.known);
  return out;
}

// Puts a file without a record where its way back says (give_back_unrecorded),
// the state it reached kept aside first when the first one comes back over it.
std::expected<void, std::string> put_unrecorded(const fs::path& file, const Unrecorded& way,
                                                std::vector<std::string>& notes) {
  if (way.later && way.later != way.text) {
    const fs::path kept = unused_copy_name(file, kSwitchedInfix);
    KAVIO_TRY(write_companion(kept, *way.later));
    notes.push_back(fmt::format("{} 切换后又被改过：已换回你原来的文件，切换期间的内容另存为 {}",
                                file.filename().string(), kept.filename().string()));
  }
  notes.insert(notes.end(), way.notes.begin(), way.notes.end());
  KAVIO_TRY(give_back_unrecorded(file, UnrecordedWayBack{way.ours, way.text, ""}, "", kPrivateFileMode));
  return {};
}

// After the record's way back for auth.json, where the switch that opened the
// record set the user's file aside (`original`, which Hermes could not read)
// and started afresh: untouched since, the record gave those bytes back.
// Changed since (Hermes rewrites the file as it runs), they come back all the
// same, and the state the file reached (`before` the way back, without the
// writer's credential) is kept aside and named. Deleted since, it stays
// deleted, and the bytes are kept in a copy beside it, named.
void settle_set_aside(const fs::path& file, const std::string& original, const std::optional<std::string>& before,
                      std::vector<std::string>& notes, std::vector<std::string>& failures) {
  const auto now = file_text(file);
  if (now == original) return;
  if (!now) {
    auto copies = aside_copies(file);
    auto kept = std::find_if(copies.begin(), copies.end(), [&](const KeptCopy& c) { return c.bytes == original; });
    fs::path where;
    if (kept != copies.end()) {
      where = kept->path;
    } else {
      where = unused_copy_name(file, kAsideInfix);
      if (auto w = write_companion(where, original); !w) {
        failures.push_back("auth.json: " + w.error());
        return;
      }
    }
    notes.push_back(fmt::format("auth.json 切换后被删除了，你原来那份 Hermes 读不了的文件另存在 {}",
                                where.filename().string()));
    return;
  }
  Unrecorded way;
  way.ours = true;
  way.text = original;
  // The state reached, as it was before the record's way back took out more
  // than the credential.
  way.later = without_our_credential(file, before.value_or(*now));
  if (auto put = put_unrecorded(file, way, notes); !put) failures.push_back("auth.json: " + put.error());
}

// The way back of a file without a record, as a switch starts from it: what
// it leaves, and every note it would give, the place of the user's file that
// Hermes could not read and that stays aside included.
UnrecordedWayBackPlan start_plan(std::function<std::expected<Unrecorded, std::string>()> way_back) {
  return [way_back = std::move(way_back)]() -> std::expected<UnrecordedWayBack, std::string> {
    const Unrecorded way = KAVIO_TRY(way_back());
    std::vector<std::string> notes = way.notes;
    if (way.unreadable_in) {
      notes.push_back(fmt::format("auth.json 没能换回你原来那份 Hermes 读不了的文件：它另存在 {}",
                                  way.unreadable_in->filename().string()));
    }
    return UnrecordedWayBack{way.ours, way.text, joined_notes(notes)};
  };
}

// ---------------------------------------------------------------------------

// The credential this system keeps in auth.json: its failures never fail the
// switch (Hermes reads the key from config.yaml as well), so it is a change of
// its own, after the other two files.
void write_hermes_auth(const fs::path& file, const ProviderPreset& preset, const std::string& api_key) {
  auto raw = read_config_file(file, "JSON");
  if (!raw) return;  // what cannot be read cannot be kept: left alone
  const SettingsReader reader = hermes_auth_reader();
  ConfigFileOptions options = hermes_options("JSON", "auth.json");
  options.proof.key = api_key;
  // Hermes rewrites its pool as it runs (the count of requests, the id it
  // gives a credential): the credential is known by its label and token.
  SettingsPath token = settings_path({"credential_pool", "custom"});
  token.push_back(SettingsStep::where("label", std::string(kHermesCredentialLabel)));
  token.push_back(SettingsStep::member("access_token"));
  options.proof.identities = {std::move(token)};
  auto found = start_without_record(file, start_plan([&] { return unrecorded_auth(file); }), options);
  if (!found) {
    topic_log("hermes", "auth.json 未更新: " + found.error());
    return;
  }
  std::optional<EditStart> start = std::move(*found);
  if (*raw && !start && !reader(file, **raw)) {
    // Hermes could not read it either: it is kept aside and started afresh,
    // and the way back gives those bytes back, whatever an earlier switch's
    // record said: they are what the user had last.
    auto aside = detail::set_unreadable_aside(file);
    if (!aside) {
      topic_log("hermes", "auth.json 无法解析，且另存失败，未改动: " + aside.error());
      return;
    }
    topic_log("hermes", "auth.json 无法解析，已另存为 " + aside->path.string());
    forget_config_record(file);
    options.restores_to = std::move(aside->bytes);
    start = EditStart{};
  } else if (start && start->text && !start->text->empty() && !reader(file, *start->text)) {
    // The way back of a file without a record gives back one Hermes could not read.
    options.restores_to = std::move(start->text);
    start = EditStart{};
  }
  // What to set is decided from the file as the user had it: a fresh one (no
  // document, or one this system started) gets the members a new file has.
  auto before = start ? reader(file, start->text.value_or(std::string())) : settings_before_writes(file, reader, raw->value_or(std::string()));
  if (!before) return;
  const bool fresh = (*before)->kind({}) == SettingsKind::Absent || started_fresh(config_record_values(file));
  ConfigChangeSet change;
  auto doc = change.edit(file, reader, std::move(options), std::move(start));
  if (!doc) return;
  const SettingsKind pool = (*before)->kind(settings_path({"credential_pool"}));
  if (!set_auth_entries(**doc, fresh, pool, credential_list(preset, api_key))) return;
  if (auto done = change.commit(); !done) topic_log("hermes", "auth.json 未更新: " + done.error());
}

}  // namespace

namespace detail {

std::vector<std::string> split_config_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

void narrow_to_owner(const fs::path& file) {
  std::error_code ec;
  // Only a file: a folder in its place keeps its mode (the write then stops).
  if (!fs::is_regular_file(file, ec)) return;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}

std::expected<SetAside, std::string> set_unreadable_aside(const fs::path& file) {
  std::string bytes = KAVIO_TRY(read_file(file));
  const fs::path aside = unused_copy_name(file, kAsideInfix);
  // Written whole at 0600 from the start: it may hold keys.
  KAVIO_TRY(write_companion(aside, bytes));
  return SetAside{aside, std::move(bytes)};
}

std::expected<fs::path, std::string> keep_unreadable_aside(const fs::path& file) {
  auto aside = KAVIO_TRY(set_unreadable_aside(file));
  return aside.path;
}

}  // namespace detail

fs::path hermes_home_dir() {
  if (auto test_home = env_var("KAVIO_TEST_HOME"); test_home && !is_blank(*test_home))
    return fs::path(*test_home) / ".hermes";
  if (auto own = env_var("HERMES_HOME"); own && !is_blank(*own)) return fs::path(*own);
  return effective_home_dir() / ".hermes";
}

bool is_yaml_top_level_line(std::string_view line) {
  return !line.empty() && !is_ascii_space(line.front()) && !is_blank(line);
}

std::expected<void, std::string> check_config_value(std::string_view what, std::string_view value) {
  KAVIO_TRY(refuse_control_chars(what, value));
  // YAML readers also break lines at U+0085, U+2028 and U+2029, and refuse the
  // other C1 controls, U+FFFE and U+FFFF as unprintable.
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    auto a = static_cast<unsigned char>(value[i]), b = static_cast<unsigned char>(value[i + 1]);
    bool c1 = a == 0xC2 && b >= 0x80 && b <= 0x9F;
    bool separator = a == 0xE2 && b == 0x80 && i + 2 < value.size() &&
                     (static_cast<unsigned char>(value[i + 2]) == 0xA8 || static_cast<unsigned char>(value[i + 2]) == 0xA9);
    bool nonchar = a == 0xEF && b == 0xBF && i + 2 < value.size() &&
                   (static_cast<unsigned char>(value[i + 2]) == 0xBE || static_cast<unsigned char>(value[i + 2]) == 0xBF);
    if (c1 || separator || nonchar) return refuse_control_chars(what, "\n");
  }
  return {};
}

std::optional<std::string> env_scalar(std::string_view value) {
  if (!check_config_value("", value)) return std::nullopt;
  bool plain = !value.empty();
  for (char c : value) {
    if (c == '\'' || c == '\\' || c == '"') return std::nullopt;
    if (c == ' ' || std::string_view("#$`;&|<>()*?[]{}!~").find(c) != std::string_view::npos) plain = false;
  }
  std::string out;
  if (!plain) out += '\'';
  out.append(value);
  if (!plain) out += '\'';
  return out;
}

namespace {
// config.yaml and .env, whose writes fail the switch, may only be files it
// can read (or none): anything else in their place (a folder, a file that
// cannot be read, a link that leads nowhere) is left as it is and stops the
// switch before anything is written.
std::expected<void, std::string> check_hermes_files_in_place(const HermesFiles& f) {
  for (const auto& [file, name, format] : {std::tuple{&f.yaml, "config.yaml", "YAML"}, {&f.env, ".env", "dotenv"}}) {
    if (auto in_place = refuse_no_file_in_place(*file); !in_place) {
      return std::unexpected(fmt::format("写 hermes {} 失败: {}", name, in_place.error()));
    }
    if (auto read = read_config_file(*file, format); !read) {
      return std::unexpected(fmt::format("写 hermes {} 失败: {}", name, read.error()));
    }
  }
  return {};
}

std::expected<void, std::string> check_hermes_values(const ProviderPreset& preset, const std::string& api_key,
                                                     const std::string& model) {
  if (is_blank(api_key)) return std::unexpected("API Key 不能为空");
  if (is_blank(preset.openai_base)) return std::unexpected(preset.name + " 不支持 Hermes（缺 OpenAI 兼容端点）");
  // Nothing is written when a value could break out of its line.
  KAVIO_TRY(check_config_value("API Key ", api_key));
  KAVIO_TRY(check_config_value("接口地址", preset.openai_base));
  KAVIO_TRY(check_config_value("模型名", model));
  if (!env_scalar(api_key)) return std::unexpected("API Key 含有引号或反斜杠，无法写入 .env");
  if (!env_scalar(preset.openai_base)) return std::unexpected("接口地址含有引号或反斜杠，无法写入 .env");
  return {};
}
}  // namespace

std::expected<void, std::string> check_hermes_config(const ProviderPreset& preset, const std::string& api_key,
                                                     const std::string& model) {
  KAVIO_TRY(check_hermes_values(preset, api_key, model));
  // A config.yaml that Hermes could not read either is not rewritten, nor one
  // this system could not edit: the edit is made once in memory to know.
  const HermesFiles f = hermes_files();
  KAVIO_TRY(check_hermes_files_in_place(f));
  const fs::path yaml = f.yaml;
  if (auto text = KAVIO_TRY(read_config_file(yaml, "YAML"))) {
    auto doc = KAVIO_TRY(hermes_yaml_reader()(yaml, std::move(*text)));
    KAVIO_TRY(set_model_block(*doc, preset, api_key, model));
    if (auto edited = doc->text(); !edited) return std::unexpected(own_write_fault_error(yaml, "Hermes", edited.error()));
  }
  return {};
}

std::expected<void, std::string> write_hermes_config(const ProviderPreset& preset, const std::string& api_key,
                                                     const std::string& model) {
  KAVIO_TRY(check_hermes_values(preset, api_key, model));
  const std::string env_key = *env_scalar(api_key);
  const std::string env_base = *env_scalar(preset.openai_base);

  fs::path home = hermes_home_dir();
  std::error_code ec;
  if (!fs::exists(home, ec)) {
    fs::create_directories(home, ec);
    if (ec) return std::unexpected("创建 Hermes 配置目录失败: " + ec.message());
  }
  const HermesFiles f = hermes_files();
  // A file in the way that cannot be read (a folder in its place) stops the
  // switch before anything of Hermes's is written.
  KAVIO_TRY(check_hermes_files_in_place(f));
  // Files of which no record is left (or that an older version wrote before
  // records were kept) start from what their way back would leave, so that
  // "official" gives that back, not the writer's entries.
  const WrittenValues ours = written_values(f);
  ConfigFileOptions yaml_options = hermes_options("YAML", "config.yaml");
  ConfigFileOptions env_options = hermes_options("dotenv", ".env");
  yaml_options.proof.key = env_options.proof.key = api_key;
  std::optional<EditStart> yaml_start =
      KAVIO_TRY(start_without_record(f.yaml, start_plan([&] { return unrecorded_yaml(f.yaml); }), yaml_options));
  std::optional<EditStart> env_start =
      KAVIO_TRY(start_without_record(f.env, start_plan([&] { return unrecorded_env(f.env, ours); }), env_options));

  // config.yaml and .env as one change.
  {
    ConfigChangeSet change;
    RecordedSettings* yaml =
        KAVIO_TRY(change.edit(f.yaml, hermes_yaml_reader(), std::move(yaml_options), std::move(yaml_start)));
    KAVIO_TRY(set_model_block(*yaml, preset, api_key, model));
    RecordedSettings* env =
        KAVIO_TRY(change.edit(f.env, hermes_env_reader(), std::move(env_options), std::move(env_start)));
    for (const auto& [name, value] : {std::pair<std::string_view, const std::string&>{"OPENAI_API_KEY", env_key},
                                      {"OPENAI_BASE_URL", env_base}}) {
      if (auto set = env->set(settings_path({name}), value); !set) {
        return std::unexpected("写 hermes .env 失败: " + set.error());
      }
    }
    KAVIO_TRY(change.commit());
  }

  write_hermes_auth(f.auth, preset, api_key);
  return {};
}

std::expected<std::string, std::string> restore_hermes_official() {
  const HermesFiles f = hermes_files();
  std::vector<std::string> failures, notes;
  // What the ways back below need to know, read before anything changes.
  const WrittenValues ours = written_values(f);
  // The bytes the open record of auth.json returns to, where they are a file
  // Hermes could not read: the switch that opened it set them aside.
  std::optional<std::string> set_aside = config_record_original(f.auth);
  if (set_aside && (set_aside->empty() || hermes_auth_reader()(f.auth, *set_aside))) set_aside.reset();
  const std::optional<std::string> auth_before = file_text(f.auth);

  bool yaml_recorded = true, env_recorded = true, auth_recorded = true;
  auto plan = [&](ConfigChangeSet& change, const fs::path& file, const SettingsReader& reader,
                  ConfigFileOptions options, bool& recorded) {
    auto planned = change.restore(file, reader, std::move(options));
    if (!planned) failures.push_back(planned.error());
    else recorded = *planned;
    return planned.has_value();
  };
  // What the records given back could not give back: named as it would
  // have been without them.
  auto lost_of = [&](const ConfigChangeSet& change, std::initializer_list<const fs::path*> files) {
    for (const fs::path* file : files) {
      if (std::string note = change.lost(*file); !note.empty()) notes.push_back(std::move(note));
    }
  };
  // config.yaml and .env as one change, as they were written; auth.json apart.
  {
    ConfigChangeSet change;
    plan(change, f.yaml, hermes_yaml_reader(), hermes_options("YAML", "config.yaml"), yaml_recorded);
    plan(change, f.env, hermes_env_reader(), hermes_options("dotenv", ".env"), env_recorded);
    if (auto done = change.commit(); !done) failures.push_back(done.error());
    else lost_of(change, {&f.yaml, &f.env});
  }
  bool auth_given_back = false;
  {
    ConfigChangeSet change;
    if (plan(change, f.auth, hermes_auth_reader(), auth_way_back_options(), auth_recorded)) {
      if (auto done = change.commit(); !done) {
        failures.push_back(done.error());
      } else {
        auth_given_back = auth_recorded && set_aside;
        lost_of(change, {&f.auth});
      }
    }
  }
  if (auth_given_back) settle_set_aside(f.auth, *set_aside, auth_before, notes, failures);

  // Files without a record: the first backup when they hold only what the
  // writer made of it, else the writer's own entries taken out.
  const std::tuple<bool, const fs::path*, std::expected<Unrecorded, std::string> (*)(const HermesFiles&,
                                                                                     const WrittenValues&)>
      unrecorded[] = {
          {yaml_recorded, &f.yaml, [](const HermesFiles& h, const WrittenValues&) { return unrecorded_yaml(h.yaml); }},
          {env_recorded, &f.env, [](const HermesFiles& h, const WrittenValues& w) { return unrecorded_env(h.env, w); }},
          {auth_recorded, &f.auth, [](const HermesFiles& h, const WrittenValues&) { return unrecorded_auth(h.auth); }},
      };
  for (const auto& [recorded, file, way_back] : unrecorded) {
    if (recorded) continue;
    auto way = way_back(f, ours);
    auto done = way ? put_unrecorded(*file, *way, notes) : std::expected<void, std::string>(std::unexpected(way.error()));
    if (!done) failures.push_back(file->filename().string() + ": " + done.error());
    if (file == &f.auth && way && way->ours && !way->first_back) {
      // The user's own file that Hermes could not read, set aside and not
      // back in place, is named.
      auto copies = aside_copies(f.auth);
      const auto now = file_text(f.auth);
      std::optional<fs::path> kept = way->unreadable_in;
      if (!copies.empty() && copies.front().bytes != now) kept = copies.front().path;
      if (kept) {
        notes.push_back(fmt::format("auth.json 没能换回你原来那份 Hermes 读不了的文件：它另存在 {}",
                                    kept->filename().string()));
      }
    }
  }
  drop_copies_in_place(f.auth);

  if (!failures.empty()) return std::unexpected("还原 Hermes 配置失败: " + joined(failures, "；"));
  std::string reply = "已移除 Hermes 的zeplon云配置";
  if (!notes.empty()) reply += " · " + joined(notes, "；");
  return reply;
}

}  // namespace kavio
