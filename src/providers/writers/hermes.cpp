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
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/json_settings.hpp"
#include "providers/writers/tools.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActiveProfile = "Kavio zeplon云";
constexpr std::string_view kCredentialId = "kavio";


bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_space(text[i])) ++i;
  return text.substr(i);
}

std::size_t indent_of(std::string_view line) { return line.size() - trim_start(line).size(); }

std::string join_yaml_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

// The key of a line inside the model block: its text without leading blanks,
// cut at the first ":".
std::string_view block_key(std::string_view line) {
  auto t = trim_start(line);
  return t.substr(0, t.find(':'));
}

constexpr std::string_view kModelKeys[] = {"active_profile", "provider",  "base_url",    "default",
                                           "api_key",        "auth_mode", "auth_header", "auth_scheme"};

bool is_model_key(std::string_view key) {
  for (auto k : kModelKeys) {
    if (k == key) return true;
  }
  return false;
}

// The lines of an old model block without the keys the writer owns. Only the
// block's own entries count (the first indentation level), so a nested key of
// the same name in a sub-mapping stays; a dropped entry takes its more deeply
// indented value lines with it, so no orphaned lines are left behind.
std::vector<std::string> drop_owned_keys(const std::vector<std::string>& block) {
  std::optional<std::size_t> child_indent;
  for (const auto& line : block) {
    auto t = trim_start(line);
    if (t.empty() || t.front() == '#') continue;
    child_indent = indent_of(line);
    break;
  }
  std::vector<std::string> kept;
  bool dropping = false;
  for (const auto& line : block) {
    if (is_blank(line)) {
      kept.push_back(line);
      continue;
    }
    std::size_t indent = indent_of(line);
    if (dropping && child_indent && indent > *child_indent) continue;
    dropping = false;
    if (child_indent && indent <= *child_indent && is_model_key(block_key(line))) {
      dropping = true;
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}


// One pass over config.yaml: every top-level "model:" line and its block, with
// a callback deciding what replaces them.
template <class OnBlock>
std::pair<std::vector<std::string>, bool> rewrite_model_blocks(std::string_view text, OnBlock on_block) {
  auto lines = detail::split_config_lines(text);
  std::vector<std::string> out;
  bool found = false;
  std::size_t i = 0;
  while (i < lines.size()) {
    const auto& line = lines[i];
    if (is_yaml_top_level_line(line) && line.starts_with("model:")) {
      found = true;
      std::size_t end = i + 1;
      while (end < lines.size() && !is_yaml_top_level_line(lines[end])) ++end;
      std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     lines.begin() + static_cast<std::ptrdiff_t>(end));
      on_block(line, block, out);
      i = end;
    } else {
      out.push_back(line);
      ++i;
    }
  }
  return {out, found};
}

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

// The value of a "key: value" line of the model block.
std::optional<std::string> block_value(std::string_view line, std::string_view key) {
  auto t = trim_start(line);
  if (!t.starts_with(key) || t.size() <= key.size() || t[key.size()] != ':') return std::nullopt;
  return unquote_scalar(t.substr(key.size() + 1));
}

bool block_is_ours(const std::vector<std::string>& block) {
  for (const auto& line : block) {
    if (auto v = block_value(line, "active_profile"); v && *v == kActiveProfile) return true;
  }
  return false;
}

// What the writer put into Hermes's files: the keys and endpoints it wrote.
struct WrittenValues {
  std::set<std::string> keys;
  std::set<std::string> bases;
};

void collect_from_yaml(std::string_view text, WrittenValues& ours) {
  rewrite_model_blocks(text, [&](const std::string&, const std::vector<std::string>& block,
                                 std::vector<std::string>&) {
    if (!block_is_ours(block)) return;
    for (const auto& line : block) {
      if (auto v = block_value(line, "api_key"); v && !v->empty()) ours.keys.insert(*v);
      if (auto v = block_value(line, "base_url"); v && !v->empty()) ours.bases.insert(*v);
    }
  });
}

bool is_our_credential(const json& c) {
  return c.is_object() && c.contains("id") && c["id"] == kCredentialId;
}

void collect_from_auth(const json& doc, WrittenValues& ours) {
  if (!doc.is_object() || !doc.contains("credential_pool")) return;
  const auto& pool = doc["credential_pool"];
  if (!pool.is_object() || !pool.contains("custom") || !pool["custom"].is_array()) return;
  for (const auto& c : pool["custom"]) {
    if (!is_our_credential(c)) continue;
    if (c.contains("access_token") && c["access_token"].is_string())
      ours.keys.insert(c["access_token"].get<std::string>());
    if (c.contains("base_url") && c["base_url"].is_string())
      ours.bases.insert(c["base_url"].get<std::string>());
  }
}

std::optional<json> read_json_object(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return *doc;
}

// config.yaml without the writer's model entries; a block left empty goes too.
std::string strip_config_yaml(std::string_view text, bool& changed) {
  auto [out, found] = rewrite_model_blocks(
      text, [&](const std::string& head, const std::vector<std::string>& block, std::vector<std::string>& o) {
        if (!block_is_ours(block)) {
          o.push_back(head);
          o.insert(o.end(), block.begin(), block.end());
          return;
        }
        changed = true;
        auto kept = drop_owned_keys(block);
        bool anything = false;
        for (const auto& l : kept) anything = anything || !is_blank(l);
        if (anything) o.push_back(head);
        o.insert(o.end(), kept.begin(), kept.end());
      });
  (void)found;
  return out.empty() ? std::string() : join_yaml_lines(out);
}

// The value of an active "NAME=value" line, its quotes removed.
std::optional<std::string> env_line_value(std::string_view line, std::string_view name) {
  auto t = trim_start(line);
  if (!t.starts_with(name) || t.size() <= name.size() || t[name.size()] != '=') return std::nullopt;
  return unquote_scalar(t.substr(name.size() + 1));
}

std::string strip_env(std::string_view text, const WrittenValues& ours, bool& changed) {
  auto lines = detail::split_config_lines(text);
  std::vector<std::string> kept;
  bool key_removed = false;
  for (const auto& line : lines) {
    auto v = env_line_value(line, "OPENAI_API_KEY");
    if (v && ours.keys.contains(*v)) {
      key_removed = true;
      continue;
    }
    kept.push_back(line);
  }
  // The endpoint line goes only together with the writer's key, so a user's own
  // endpoint that happens to be the same address stays.
  if (key_removed) {
    std::erase_if(kept, [&](const std::string& line) {
      auto v = env_line_value(line, "OPENAI_BASE_URL");
      return v && ours.bases.contains(*v);
    });
  }
  changed = key_removed;
  return kept.empty() ? std::string() : join_yaml_lines(kept);
}

// Takes the writer's credential out of auth.json; true when something changed.
bool strip_auth(json& doc) {
  if (!doc.contains("credential_pool") || !doc["credential_pool"].is_object()) return false;
  auto& pool = doc["credential_pool"];
  bool changed = pool.erase(std::string(kCredentialId)) > 0;
  if (pool.contains("custom") && pool["custom"].is_array()) {
    auto& custom = pool["custom"];
    auto before = custom.size();
    json left = json::array();
    for (const auto& c : custom) {
      if (!is_our_credential(c)) left.push_back(c);
    }
    if (left.size() != before) {
      changed = true;
      if (left.empty()) pool.erase("custom");
      else custom = std::move(left);
    }
  }
  return changed;
}

// How Hermes reads its files: config.yaml with its YAML loader (one document,
// a mapping at the top), .env as dotenv does, auth.json as plain JSON.
constexpr JsonDialect kHermesAuthDialect{false, false, false, "Hermes"};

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

// What the rules from before records of this system's writes were kept make
// of each file that still holds the writer's entries and has no open record:
// the first backup (else the file) with those entries taken out. Nothing for
// a file to leave as it is; an empty text for one that should go.
struct HermesUnrecorded {
  std::optional<std::string> yaml, env, auth;
};

HermesUnrecorded hermes_unrecorded(const HermesFiles& f) {
  // The writer's key and endpoint, from the files and their first backups (a
  // first backup may hold them when an older version created the file).
  WrittenValues ours;
  for (const auto& file : {f.yaml, first_backup_path(f.yaml)}) {
    if (auto text = read_file(file)) collect_from_yaml(*text, ours);
  }
  for (const auto& file : {f.auth, first_backup_path(f.auth)}) {
    if (auto doc = read_json_object(file)) collect_from_auth(*doc, ours);
  }
  HermesUnrecorded out;
  if (auto text = read_file(f.yaml); text && !config_record_open(f.yaml)) {
    bool ours_here = false;
    (void)strip_config_yaml(*text, ours_here);
    if (ours_here) {
      const std::string base = first_backup_text(f.yaml).value_or(*text);
      bool changed = false;
      std::string stripped = strip_config_yaml(base, changed);
      out.yaml = changed ? stripped : base;
    }
  }
  if (auto text = read_file(f.env); text && !config_record_open(f.env) && !ours.keys.empty()) {
    bool ours_here = false;
    (void)strip_env(*text, ours, ours_here);
    if (ours_here) {
      const std::string base = first_backup_text(f.env).value_or(*text);
      bool changed = false;
      std::string stripped = strip_env(base, ours, changed);
      out.env = changed ? stripped : base;
    }
  }
  // A file that does not parse holds nothing the writer can recognise.
  if (auto doc = read_json_object(f.auth); doc && !config_record_open(f.auth) && strip_auth(*doc)) {
    auto original = first_backup_text(f.auth);
    if (!original) {
      out.auth = json_pretty(*doc);
    } else if (auto base = parse_json(*original); base && base->is_object() && strip_auth(*base)) {
      out.auth = json_pretty(*base);
    } else {
      out.auth = *original;
    }
  }
  return out;
}

// The older restore of one file: its new text, or the file goes.
std::expected<void, std::string> put_unrecorded(const fs::path& file, const std::optional<std::string>& text) {
  if (!text) return {};
  if (is_blank(*text)) {
    std::error_code ec;
    remember_config_original(file);
    fs::remove(file, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  auto now = read_file(file);
  if (now && *now == *text) return {};
  return write_config_verified(file, *text, kPrivateFileMode);
}

// The credential this system keeps in auth.json: its failures never fail the
// switch (Hermes reads the key from config.yaml as well), so it is a change of
// its own, after the other two files.
void write_hermes_auth(const fs::path& file, const ProviderPreset& preset, const std::string& api_key,
                       std::optional<std::string> start) {
  auto raw = read_config_file(file, "JSON");
  if (!raw) return;  // what cannot be read cannot be kept: left alone
  const SettingsReader reader = hermes_auth_reader();
  if (*raw && !start && !reader(file, **raw)) {
    // Hermes could not read it either: it is kept aside and started afresh.
    if (!detail::keep_unreadable_aside(file)) return;
    start = std::string();
  }
  // What to set is decided from the file as the user had it: a fresh one (no
  // document, or one this system started) gets the members a new file has.
  auto before = start ? reader(file, *start) : settings_before_writes(file, reader, raw->value_or(std::string()));
  if (!before) return;
  const auto recorded = config_record_values(file);
  const bool started_here = std::any_of(recorded.begin(), recorded.end(), [](const RecordedValue& v) {
    return v.path == settings_path({"version"}) && !v.before;
  });
  const bool fresh = (*before)->kind({}) == SettingsKind::Absent || started_here;
  ConfigChangeSet change;
  auto doc = change.edit(file, reader, hermes_options("JSON", "auth.json"), std::move(start));
  if (!doc) return;
  RecordedSettings& auth = **doc;
  if (fresh) {
    // Hermes's own entries under `providers` since the first switch stay.
    (void)auth.set(settings_path({"version"}), "1");
    (void)auth.set(settings_path({"providers"}), auth.get(settings_path({"providers"})).value_or("{}"));
  }
  const SettingsKind pool = (*before)->kind(settings_path({"credential_pool"}));
  if (pool == SettingsKind::Absent || pool == SettingsKind::Table) {
    json credential = {{"id", kCredentialId}, {"label", "KAVIO_KEY"}, {"auth_type", "api_key"},
                       {"priority", 0},       {"source", "kavio"},    {"access_token", api_key},
                       {"base_url", preset.openai_base}, {"request_count", 0}};
    if (!auth.set(settings_path({"credential_pool", "custom"}), json::array({credential}).dump())) return;
  }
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
  if (!fs::exists(file, ec)) return;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}

std::expected<fs::path, std::string> keep_unreadable_aside(const fs::path& file) {
  fs::path aside = file;
  aside += ".kavio-unreadable." + std::to_string(wall_clock_secs());
  std::error_code ec;
  fs::copy_file(file, aside, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  return aside;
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
// The model block (a recorded document, or a plain one for the check).
template <class Doc>
std::expected<void, std::string> set_model_block(Doc& doc, const ProviderPreset& preset, const std::string& api_key,
                                                 const std::string& model) {
  const std::pair<std::string_view, std::string> block[] = {
      {"active_profile", std::string(kActiveProfile)},  // fixed text, safe as a plain scalar
      {"provider", "custom"},
      {"base_url", yaml_scalar(preset.openai_base)},
      {"default", yaml_scalar(model)},
      {"api_key", yaml_scalar(api_key)},
      {"auth_mode", "api_key"},
      {"auth_header", "Authorization"},
      {"auth_scheme", "Bearer"},
  };
  for (const auto& [key, value] : block) {
    if (auto set = doc.set(settings_path({"model", key}), value); !set) {
      return std::unexpected("写 hermes config.yaml 失败: " + set.error());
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
  const fs::path yaml = hermes_files().yaml;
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
  for (const auto& [file, name] : {std::pair{&f.yaml, "config.yaml"}, {&f.env, ".env"}}) {
    if (!exists_quietly(*file)) continue;
    if (auto text = read_file(*file); !text) {
      return std::unexpected(fmt::format("写 hermes {} 失败: 无法读取已有文件，未改动: {}", name, text.error()));
    }
  }
  // Files an older version wrote without a record start from what its restore
  // would leave, so that "official" gives that back, not its entries.
  HermesUnrecorded legacy = hermes_unrecorded(f);

  // config.yaml and .env as one change.
  {
    ConfigChangeSet change;
    RecordedSettings* yaml =
        KAVIO_TRY(change.edit(f.yaml, hermes_yaml_reader(), hermes_options("YAML", "config.yaml"), legacy.yaml));
    KAVIO_TRY(set_model_block(*yaml, preset, api_key, model));
    RecordedSettings* env =
        KAVIO_TRY(change.edit(f.env, hermes_env_reader(), hermes_options("dotenv", ".env"), legacy.env));
    for (const auto& [name, value] : {std::pair<std::string_view, const std::string&>{"OPENAI_API_KEY", env_key},
                                      {"OPENAI_BASE_URL", env_base}}) {
      if (auto set = env->set(settings_path({name}), value); !set) {
        return std::unexpected("写 hermes .env 失败: " + set.error());
      }
    }
    KAVIO_TRY(change.commit());
  }

  write_hermes_auth(f.auth, preset, api_key, std::move(legacy.auth));
  return {};
}

std::expected<void, std::string> restore_hermes_official() {
  const HermesFiles f = hermes_files();
  std::vector<std::string> failures;
  bool yaml_recorded = true, env_recorded = true, auth_recorded = true;
  auto plan = [&](ConfigChangeSet& change, const fs::path& file, const SettingsReader& reader,
                  ConfigFileOptions options, bool& recorded) {
    auto planned = change.restore(file, reader, std::move(options));
    if (!planned) failures.push_back(planned.error());
    else recorded = *planned;
  };
  // config.yaml and .env as one change, as they were written; auth.json apart.
  {
    ConfigChangeSet change;
    plan(change, f.yaml, hermes_yaml_reader(), hermes_options("YAML", "config.yaml"), yaml_recorded);
    plan(change, f.env, hermes_env_reader(), hermes_options("dotenv", ".env"), env_recorded);
    if (auto done = change.commit(); !done) failures.push_back(done.error());
  }
  {
    ConfigChangeSet change;
    plan(change, f.auth, hermes_auth_reader(), hermes_options("JSON", "auth.json"), auth_recorded);
    if (auto done = change.commit(); !done) failures.push_back(done.error());
  }

  // Files without a record: the rules from before records were kept.
  const HermesUnrecorded older = hermes_unrecorded(f);
  for (const auto& [file, recorded, text] : {std::tuple{&f.yaml, yaml_recorded, &older.yaml},
                                             std::tuple{&f.env, env_recorded, &older.env},
                                             std::tuple{&f.auth, auth_recorded, &older.auth}}) {
    if (recorded) continue;
    if (auto done = put_unrecorded(*file, *text); !done) {
      failures.push_back(file->filename().string() + ": " + done.error());
    }
  }

  if (failures.empty()) return {};
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "；") + failure;
  return std::unexpected("还原 Hermes 配置失败: " + joined);
}

}  // namespace kavio
