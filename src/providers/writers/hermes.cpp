#include "providers/writers/hermes.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "providers/config_write.hpp"
#include "providers/text_escape.hpp"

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

std::string edit_config_yaml(std::string_view text, const std::vector<std::string>& new_lines) {
  auto [out, found] = rewrite_model_blocks(
      text, [&](const std::string&, const std::vector<std::string>& block, std::vector<std::string>& o) {
        o.push_back("model:");
        o.insert(o.end(), new_lines.begin(), new_lines.end());
        auto kept = drop_owned_keys(block);
        o.insert(o.end(), kept.begin(), kept.end());
      });
  if (!found) {
    out.push_back("model:");
    out.insert(out.end(), new_lines.begin(), new_lines.end());
  }
  return join_yaml_lines(out);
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

// Writes a restored file's stripped text, or removes the file when only the
// writer's lines were in it.
std::expected<void, std::string> put_stripped(const fs::path& file, const std::string& text) {
  if (is_blank(text)) {
    std::error_code ec;
    remember_config_original(file);
    fs::remove(file, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  return write_config_verified(file, text, kPrivateFileMode);
}

// The text of a file that is edited line by line: empty when it does not exist
// yet; an error when it exists but cannot be read, so that it is never replaced
// by a file that lost its lines.
std::expected<std::string, std::string> read_existing(const fs::path& file) {
  if (!exists_quietly(file)) return std::string();
  auto text = read_file(file);
  if (!text) return std::unexpected("无法读取已有文件，未改动: " + text.error());
  return *text;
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

std::string upsert_env_line(std::string_view text, std::string_view name, std::string_view value) {
  std::string prefix = std::string(name) + "=";
  std::string new_line = prefix + std::string(value);
  auto lines = detail::split_config_lines(text);
  bool replaced = false;
  std::optional<std::size_t> commented;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = trim_start(lines[i]);
    if (!replaced && t.starts_with(prefix)) {
      lines[i] = new_line;
      replaced = true;
      continue;
    }
    if (!commented) {
      std::size_t j = 0;
      while (j < t.size() && t[j] == '#') ++j;
      if (j > 0 && trim_start(t.substr(j)).starts_with(prefix)) commented = i;
    }
  }
  if (!replaced) {
    if (commented) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*commented) + 1, new_line);
    else lines.push_back(new_line);
  }
  return join_yaml_lines(lines);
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

std::string yaml_scalar(std::string_view value) {
  auto plain_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:@+=~%,?&").find(c) != std::string_view::npos;
  };
  bool plain = !value.empty() && ((value.front() >= 'a' && value.front() <= 'z') ||
                                  (value.front() >= 'A' && value.front() <= 'Z'));
  for (char c : value) plain = plain && plain_char(c);
  if (plain && value.back() == ':') plain = false;
  if (plain) {
    // Words YAML readers turn into booleans or null.
    std::string lower;
    for (char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::string_view word : {"y", "n", "yes", "no", "true", "false", "on", "off", "null"}) {
      if (lower == word) plain = false;
    }
  }
  if (plain) return std::string(value);
  return yaml_double_quoted(value);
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

std::expected<void, std::string> check_hermes_config(const ProviderPreset& preset, const std::string& api_key,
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

std::expected<void, std::string> write_hermes_config(const ProviderPreset& preset, const std::string& api_key,
                                                     const std::string& model) {
  KAVIO_TRY(check_hermes_config(preset, api_key, model));
  auto env_key = env_scalar(api_key);
  auto env_base = env_scalar(preset.openai_base);

  fs::path home = hermes_home_dir();
  std::error_code ec;
  if (!fs::exists(home, ec)) {
    fs::create_directories(home, ec);
    if (ec) return std::unexpected("创建 Hermes 配置目录失败: " + ec.message());
  }

  // config.yaml
  {
    fs::path file = home / "config.yaml";
    detail::narrow_to_owner(file);
    backup_config_file(file);
    auto text = read_existing(file);
    if (!text) return std::unexpected("写 hermes config.yaml 失败: " + text.error());
    std::vector<std::string> block = {
        "  active_profile: " + std::string(kActiveProfile),  // fixed text, safe as a plain scalar
        "  provider: custom",
        "  base_url: " + yaml_scalar(preset.openai_base),
        "  default: " + yaml_scalar(model),
        "  api_key: " + yaml_scalar(api_key),
        "  auth_mode: api_key",
        "  auth_header: Authorization",
        "  auth_scheme: Bearer",
    };
    if (auto w = write_config_verified(file, edit_config_yaml(*text, block), kPrivateFileMode); !w)
      return std::unexpected("写 hermes config.yaml 失败: " + w.error());
  }

  // .env
  {
    fs::path file = home / ".env";
    detail::narrow_to_owner(file);
    backup_config_file(file);
    auto old = read_existing(file);
    if (!old) return std::unexpected("写 hermes .env 失败: " + old.error());
    std::string text = upsert_env_line(*old, "OPENAI_API_KEY", *env_key);
    text = upsert_env_line(text, "OPENAI_BASE_URL", *env_base);
    if (auto w = write_config_verified(file, text, kPrivateFileMode); !w)
      return std::unexpected("写 hermes .env 失败: " + w.error());
  }

  // auth.json: its failures do not fail the switch; Hermes reads the key from
  // config.yaml as well.
  {
    fs::path file = home / "auth.json";
    detail::narrow_to_owner(file);
    backup_config_file(file);
    json doc = {{"version", 1}, {"providers", json::object()}, {"credential_pool", json::object()}};
    bool writable = true;
    if (exists_quietly(file)) {
      auto text = read_file(file);
      if (!text) {
        writable = false;  // what cannot be read cannot be kept: leave it
      } else if (auto parsed = parse_json(*text); parsed && parsed->is_object()) {
        doc = std::move(*parsed);
      } else {
        writable = detail::keep_unreadable_aside(file).has_value();
      }
    }
    if (writable) {
      if (!doc.contains("credential_pool")) doc["credential_pool"] = json::object();
      auto& pool = doc["credential_pool"];
      if (pool.is_object()) {
        pool["custom"] = json::array({json{{"id", kCredentialId},
                                           {"label", "KAVIO_KEY"},
                                           {"auth_type", "api_key"},
                                           {"priority", 0},
                                           {"source", "kavio"},
                                           {"access_token", api_key},
                                           {"base_url", preset.openai_base},
                                           {"request_count", 0}}});
      }
      (void)write_config_verified(file, json_pretty(doc), kPrivateFileMode);
    }
  }
  return {};
}

std::expected<void, std::string> restore_hermes_official() {
  fs::path home = hermes_home_dir();
  fs::path yaml = home / "config.yaml";
  fs::path env = home / ".env";
  fs::path auth = home / "auth.json";

  // Learn the writer's key and endpoint before the backups come back: a first
  // backup may itself hold them when the writer created the file.
  WrittenValues ours;
  for (const auto& f : {yaml, first_backup_path(yaml)}) {
    if (auto text = read_file(f)) collect_from_yaml(*text, ours);
  }
  for (const auto& f : {auth, first_backup_path(auth)}) {
    if (auto doc = read_json_object(f)) collect_from_auth(*doc, ours);
  }

  std::vector<std::string> failures;
  for (const auto& file : {yaml, auth, env}) {
    if (!first_backup_text(file)) continue;  // none, or not a complete copy
    if (!restore_first_backup(file)) failures.push_back(file.filename().string() + " 无法从备份还原");
  }

  if (auto text = read_file(yaml)) {
    bool changed = false;
    auto stripped = strip_config_yaml(*text, changed);
    if (changed) {
      if (auto w = put_stripped(yaml, stripped); !w) failures.push_back("config.yaml: " + w.error());
    }
  }
  if (auto text = read_file(env); text && !ours.keys.empty()) {
    bool changed = false;
    auto stripped = strip_env(*text, ours, changed);
    if (changed) {
      if (auto w = put_stripped(env, stripped); !w) failures.push_back(".env: " + w.error());
    }
  }
  // A file that does not parse holds nothing the writer can recognise; it stays.
  if (auto doc = read_json_object(auth)) {
    if (strip_auth(*doc)) {
      if (auto w = write_config_verified(auth, json_pretty(*doc), kPrivateFileMode); !w)
        failures.push_back("auth.json: " + w.error());
    }
  }

  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "；") + f;
  return std::unexpected("还原 Hermes 配置失败: " + joined);
}

}  // namespace kavio
