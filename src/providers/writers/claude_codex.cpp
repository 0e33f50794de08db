#include "providers/writers/claude_codex.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "providers/config_write.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/tools.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManagedMarker = "managed by Kavio";
constexpr std::string_view kHeadLine1 = "# managed by Kavio —— 驱动切换写入（还原请在 Kavio 里选「官方直连」）";
constexpr std::string_view kHeadLine2 = "# Codex CLI 和 Codex 桌面 App 共用本文件，切一次两边生效";
constexpr std::string_view kCarryLine = "# —— 以下为你自己挂的 MCP 连接器，Kavio 原样保留 ——";
// The Codex route's provider table; it holds the device key, so it never
// survives as if it were the user's.
constexpr std::string_view kRouteProvider = "kavio_deepseek";

constexpr std::string_view kClaudeKeys[] = {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN",
                                            "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL",
                                            "API_TIMEOUT_MS"};

// ---------------------------------------------------------------------------
// A line scanner for TOML, just deep enough to cut a file into statements
// (blank lines, comments, table headers, key/value pairs with all the lines
// a multi-line string or array spans) and to know each statement's key path.
// Lines are kept byte for byte; nothing is ever re-serialised.

void skip_ws(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

std::optional<std::uint32_t> parse_hex(std::string_view s, size_t i, size_t n) {
  if (i + n > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    int d = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// A single-line basic string starting at s[i] == '"'; i ends after the quote.
std::optional<std::string> parse_basic_string(std::string_view s, size_t& i) {
  ++i;
  std::string out;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1b'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        auto cp = parse_hex(s, i, n);
        if (!cp) return std::nullopt;
        utf8_append(out, *cp);
        i += n;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// A single-line literal string starting at s[i] == '\''.
std::optional<std::string> parse_literal_string(std::string_view s, size_t& i) {
  auto end = s.find('\'', i + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string out(s.substr(i + 1, end - i - 1));
  i = end + 1;
  return out;
}

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

// A dotted key (bare and quoted parts); i ends after the last part and blanks.
std::optional<std::vector<std::string>> parse_key_path(std::string_view s, size_t& i) {
  std::vector<std::string> parts;
  for (;;) {
    skip_ws(s, i);
    if (i >= s.size()) return std::nullopt;
    std::optional<std::string> part;
    if (s[i] == '"') {
      part = parse_basic_string(s, i);
    } else if (s[i] == '\'') {
      part = parse_literal_string(s, i);
    } else {
      size_t b = i;
      while (i < s.size() && is_bare_key_char(s[i])) ++i;
      if (i > b) part = std::string(s.substr(b, i - b));
    }
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    skip_ws(s, i);
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    return parts;
  }
}

// What is still open at the end of a line of a value.
struct ValueState {
  int depth = 0;  // open [ and {
  enum { None, MultiBasic, MultiLiteral } string = None;
  bool open() const { return depth > 0 || string != None; }
};

void scan_value(std::string_view s, size_t i, ValueState& st) {
  auto closes = [&](char q) {
    return i + 2 < s.size() && s[i] == q && s[i + 1] == q && s[i + 2] == q;
  };
  while (i < s.size()) {
    if (st.string == ValueState::MultiBasic || st.string == ValueState::MultiLiteral) {
      char q = st.string == ValueState::MultiBasic ? '"' : '\'';
      if (q == '"' && s[i] == '\\') {
        i += 2;  // an escaped character, or a line-ending backslash
        continue;
      }
      if (closes(q)) {
        while (i < s.size() && s[i] == q) ++i;  // up to two quotes may belong to the text
        st.string = ValueState::None;
        continue;
      }
      ++i;
      continue;
    }
    char c = s[i];
    if (c == '#') return;
    if (c == '"' || c == '\'') {
      if (closes(c)) {
        st.string = c == '"' ? ValueState::MultiBasic : ValueState::MultiLiteral;
        i += 3;
        continue;
      }
      ++i;
      while (i < s.size() && s[i] != c) i += (c == '"' && s[i] == '\\') ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '[' || c == '{') ++st.depth;
    if ((c == ']' || c == '}') && st.depth > 0) --st.depth;
    ++i;
  }
}

struct Stmt {
  enum class Kind { Blank, Comment, Header, KeyValue, Other } kind = Kind::Other;
  std::vector<std::string> lines;  // as in the file, without the line feed
  std::vector<std::string> path;   // table path of a header, key path of a pair
  std::string value_text;          // a pair's text after "=", first line only
};

struct Table {
  Stmt header;
  std::vector<Stmt> body;
};

struct TomlDoc {
  std::vector<Stmt> preamble;  // before the first table header
  std::vector<Table> tables;
};

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

TomlDoc parse_toml_lines(std::string_view text) {
  auto lines = split_lines(text);
  TomlDoc doc;
  auto add = [&](Stmt st) {
    if (st.kind == Stmt::Kind::Header) doc.tables.push_back(Table{std::move(st), {}});
    else if (doc.tables.empty()) doc.preamble.push_back(std::move(st));
    else doc.tables.back().body.push_back(std::move(st));
  };
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = without_cr(lines[n]);
    Stmt st;
    st.lines.push_back(lines[n]);
    size_t i = 0;
    skip_ws(line, i);
    if (i >= line.size()) {
      st.kind = Stmt::Kind::Blank;
    } else if (line[i] == '#') {
      st.kind = Stmt::Kind::Comment;
    } else if (line[i] == '[') {
      bool array = i + 1 < line.size() && line[i + 1] == '[';
      i += array ? 2 : 1;
      auto path = parse_key_path(line, i);
      bool closed = path && i < line.size() && line[i] == ']' &&
                    (!array || (i + 1 < line.size() && line[i + 1] == ']'));
      if (closed) {
        st.kind = Stmt::Kind::Header;
        st.path = std::move(*path);
      }
    } else {
      auto path = parse_key_path(line, i);
      if (path && i < line.size() && line[i] == '=') {
        st.kind = Stmt::Kind::KeyValue;
        st.path = std::move(*path);
        st.value_text = std::string(line.substr(i + 1));
        ValueState vs;
        scan_value(line, i + 1, vs);
        while (vs.open() && n + 1 < lines.size()) {
          ++n;
          st.lines.push_back(lines[n]);
          scan_value(without_cr(lines[n]), 0, vs);
        }
      }
    }
    add(std::move(st));
  }
  return doc;
}

// The text value of a pair (`key = "v"` or `key = 'v'`), when it is one.
std::optional<std::string> string_value(const Stmt& st) {
  std::string_view v = st.value_text;
  size_t i = 0;
  skip_ws(v, i);
  if (i >= v.size()) return std::nullopt;
  if (v[i] == '"') return parse_basic_string(v, i);
  if (v[i] == '\'') return parse_literal_string(v, i);
  return std::nullopt;
}

bool starts_with_path(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(without_cr(s))); }

bool is_marker_comment(const Stmt& st) {
  if (st.kind != Stmt::Kind::Comment) return false;
  auto t = trimmed(st.lines.front());
  return t.starts_with("# managed by Kavio") || t == kHeadLine2 || t == kCarryLine;
}

void append_lines(std::vector<std::string>& out, const Stmt& st) {
  out.insert(out.end(), st.lines.begin(), st.lines.end());
}

void trim_blank_edges(std::vector<std::string>& lines) {
  auto blank = [](const std::string& l) { return trim_unicode(l).empty(); };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  size_t lead = 0;
  while (lead < lines.size() && blank(lines[lead])) ++lead;
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(lead));
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// What of an existing config.toml is the user's: everything but this
// system's head (marker comments and the model / model_provider /
// disable_response_storage lines right below them), the provider tables it
// owns, and, when `new_owner` is given, whatever the new head and provider
// table are about to define (a second definition would make the file invalid).
struct UserParts {
  std::vector<std::string> preamble;  // top-level lines, before any table
  std::vector<std::string> tables;    // the user's tables, in file order
};

struct NewOwner {
  std::string provider_id;
  bool writes_storage_flag = false;
};

UserParts user_parts(std::string_view text, const std::optional<NewOwner>& new_owner) {
  TomlDoc doc = parse_toml_lines(text);

  // The head this system wrote: a "# managed by Kavio" comment and the owned
  // keys that follow it without a break.
  std::vector<bool> dropped(doc.preamble.size(), false);
  std::set<std::string> owned_providers{std::string(kRouteProvider)};
  bool in_head = false;
  for (size_t k = 0; k < doc.preamble.size(); ++k) {
    const Stmt& st = doc.preamble[k];
    if (is_marker_comment(st)) {
      dropped[k] = true;
      in_head = true;
      continue;
    }
    if (in_head && st.kind == Stmt::Kind::KeyValue && st.path.size() == 1 &&
        (st.path[0] == "model" || st.path[0] == "model_provider" ||
         st.path[0] == "disable_response_storage")) {
      dropped[k] = true;
      if (st.path[0] == "model_provider") {
        if (auto id = string_value(st)) owned_providers.insert(*id);
      }
      continue;
    }
    in_head = false;
  }
  if (new_owner) owned_providers.insert(new_owner->provider_id);

  auto owned_path = [&](const std::vector<std::string>& path) {
    for (const auto& id : owned_providers) {
      if (starts_with_path(path, {"model_providers", id})) return true;
    }
    return false;
  };
  auto redefined_top_key = [&](const std::vector<std::string>& path) {
    if (!new_owner || path.size() != 1) return false;
    return path[0] == "model" || path[0] == "model_provider" ||
           (path[0] == "disable_response_storage" && new_owner->writes_storage_flag);
  };

  UserParts parts;
  for (size_t k = 0; k < doc.preamble.size(); ++k) {
    const Stmt& st = doc.preamble[k];
    if (dropped[k]) continue;
    if (st.kind == Stmt::Kind::KeyValue && (redefined_top_key(st.path) || owned_path(st.path))) {
      continue;
    }
    append_lines(parts.preamble, st);
  }

  for (const Table& t : doc.tables) {
    if (owned_path(t.header.path)) {
      // The table goes; comments after its last pair usually introduce the
      // next table and stay with it.
      size_t last = t.body.size();
      for (size_t k = 0; k < t.body.size(); ++k) {
        auto kind = t.body[k].kind;
        if (kind != Stmt::Kind::Blank && kind != Stmt::Kind::Comment) last = k;
      }
      size_t from = last == t.body.size() ? 0 : last + 1;
      while (from < t.body.size() && t.body[from].kind == Stmt::Kind::Blank) ++from;
      for (size_t k = from; k < t.body.size(); ++k) {
        if (!is_marker_comment(t.body[k])) append_lines(parts.tables, t.body[k]);
      }
      continue;
    }
    append_lines(parts.tables, t.header);
    for (const Stmt& st : t.body) {
      if (is_marker_comment(st)) continue;
      if (st.kind == Stmt::Kind::KeyValue) {
        auto full = t.header.path;
        full.insert(full.end(), st.path.begin(), st.path.end());
        if (owned_path(full)) continue;
      }
      append_lines(parts.tables, st);
    }
  }
  trim_blank_edges(parts.preamble);
  trim_blank_edges(parts.tables);
  return parts;
}

std::string codex_wire(const ProviderPreset& preset) {
  return preset.codex_wire_api.empty() ? "chat" : preset.codex_wire_api;
}

std::string build_codex_config(const ProviderPreset& preset, const std::string& api_key,
                               const std::string& model, const UserParts& user) {
  const std::string wire = codex_wire(preset);
  const bool responses = wire == "responses";
  std::string out;
  auto line = [&](std::string_view l) {
    out += l;
    out += '\n';
  };
  line(kHeadLine1);
  line(kHeadLine2);
  line("model = " + toml_basic_string(model));
  line("model_provider = " + toml_basic_string(preset.id));
  if (responses) line("disable_response_storage = true");
  if (!user.preamble.empty()) {
    line("");
    out += join_lines(user.preamble);
  }
  line("");
  line("[model_providers." + toml_key(preset.id) + "]");
  line("name = " + toml_basic_string(preset.name));
  line("base_url = " + toml_basic_string(preset.openai_base));
  if (responses) line("experimental_bearer_token = " + toml_basic_string(api_key));
  else line("env_key = \"OPENAI_API_KEY\"");
  line("wire_api = " + toml_basic_string(wire));
  if (responses) {
    line("requires_openai_auth = false");
    line("http_headers = { \"x-openai-actor-authorization\" = \"kavio\" }");
  }
  if (!user.tables.empty()) {
    line("");
    line(kCarryLine);
    out += join_lines(user.tables);
  }
  return out;
}

// Copies a backup over its file through the verified write (a link stays a
// link); a file that did not exist gets the backup's permission bits.
std::expected<void, std::string> copy_back(const fs::path& backup, const fs::path& target) {
  auto text = read_file(backup);
  if (!text) return std::unexpected(text.error());
  struct stat st{};
  unsigned mode = ::stat(backup.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  return write_config_verified(target, *text, mode);
}

std::expected<void, std::string> check_values(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [what, value] : values) {
    if (auto ok = refuse_control_chars(what, value); !ok) return ok;
  }
  return {};
}

}  // namespace

fs::path codex_home_dir() { return effective_home_dir() / ".codex"; }

std::expected<void, std::string> write_claude_settings(const ProviderPreset& preset,
                                                       const std::string& api_key,
                                                       const std::optional<std::string>& model) {
  if (!preset.anthropic_base) return std::unexpected(preset.name + " 不支持 Claude Code 接入");
  std::string base(trim_unicode(*preset.anthropic_base));
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return std::unexpected(fmt::format("{} 的接入地址非法（{}）", preset.name, quote_for_message(base)));
  }
  if (trim_unicode(api_key).empty()) return std::unexpected("API Key 不能为空");
  const std::string chosen = effective_model(preset.model, model);
  if (auto ok = check_values({{"接入地址", base},
                              {"API Key", api_key},
                              {"模型名", chosen},
                              {"小模型名", preset.small_model}});
      !ok) {
    return ok;
  }

  const fs::path path = claude_settings_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("创建 .claude 目录失败: " + ec.message());
  }
  ordered_json doc = detail::read_json_config(path).value_or(ordered_json::object());
  backup_config_file(path);
  if (!doc.is_object()) return std::unexpected("settings.json 顶层不是对象");
  if (!doc.contains("env")) doc["env"] = ordered_json::object();
  ordered_json& env = doc["env"];
  if (!env.is_object()) return std::unexpected("settings.json 的 env 不是对象");
  env["ANTHROPIC_BASE_URL"] = base;
  env["ANTHROPIC_AUTH_TOKEN"] = api_key;
  env["ANTHROPIC_MODEL"] = chosen;
  env["ANTHROPIC_SMALL_FAST_MODEL"] = preset.small_model;
  env["API_TIMEOUT_MS"] = "600000";
  // The settings now hold a key: a new file is readable by its owner only.
  if (auto w = write_config_verified(path, json_pretty(doc), 0600); !w) {
    return std::unexpected("写 settings.json 失败: " + w.error());
  }
  return {};
}

std::expected<void, std::string> restore_claude_official() {
  const fs::path path = claude_settings_path();
  auto doc = detail::read_json_config(path);
  if (!doc) return {};
  if (doc->is_object() && doc->contains("env") && (*doc)["env"].is_object()) {
    for (auto key : kClaudeKeys) (*doc)["env"].erase(std::string(key));
  }
  if (auto w = write_config_verified(path, json_pretty(*doc), 0600); !w) {
    return std::unexpected("写 settings.json 失败: " + w.error());
  }
  return {};
}

std::expected<void, std::string> write_codex_config(const ProviderPreset& preset,
                                                    const std::string& api_key,
                                                    const std::optional<std::string>& model) {
  if (trim_unicode(api_key).empty()) return std::unexpected("API Key 不能为空");
  const std::string chosen = codex_effective_model(preset, model);
  if (auto ok = check_values({{"服务商 id", preset.id},
                              {"服务商名称", preset.name},
                              {"接入地址", preset.openai_base},
                              {"模型名", chosen},
                              {"API Key", api_key}});
      !ok) {
    return ok;
  }

  const fs::path dir = codex_home_dir();
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("创建 .codex 目录失败: " + ec.message());
  }
  const fs::path config = dir / "config.toml";
  std::string old = read_file(config).value_or("");
  if (old.starts_with("\xEF\xBB\xBF")) old.erase(0, 3);  // a BOM may only lead the file

  // Every rewrite leaves a timestamped backup. The first backup must hold the
  // user's own file, though: when the file is already this system's and no
  // first backup exists (there was no file before the first switch), the one
  // just made is dropped again so the restore strips the file instead of
  // bringing this system's version back.
  const bool managed = old.find(kManagedMarker) != std::string::npos;
  const bool had_first_backup = fs::exists(first_backup_path(config));
  backup_config_file(config);
  if (managed && !had_first_backup) {
    std::error_code ec;
    fs::remove(first_backup_path(config), ec);
  }

  const std::string wire = codex_wire(preset);
  UserParts user = user_parts(old, NewOwner{preset.id, wire == "responses"});
  const std::string text = build_codex_config(preset, api_key, chosen, user);
  // The responses wire carries the key inline.
  if (auto w = write_config_verified(config, text, 0600); !w) {
    return std::unexpected("写 config.toml 失败: " + w.error());
  }

  if (wire != "responses") {
    const fs::path auth = dir / "auth.json";
    backup_config_file(auth);
    ordered_json doc = detail::read_json_config(auth).value_or(ordered_json::object());
    if (!doc.is_object()) doc = ordered_json::object();
    doc["OPENAI_API_KEY"] = api_key;
    if (auto w = write_config_verified(auth, json_pretty(doc), 0600); !w) {
      return std::unexpected("写 auth.json 失败: " + w.error());
    }
  }
  return {};
}

std::expected<void, std::string> restore_codex_official() {
  const fs::path dir = codex_home_dir();
  const fs::path config = dir / "config.toml";
  const fs::path auth = dir / "auth.json";

  if (fs::exists(first_backup_path(config))) {
    if (auto ok = copy_back(first_backup_path(config), config); !ok) {
      return std::unexpected("还原 config.toml 失败: " + ok.error());
    }
  } else if (auto text = read_file(config); text && text->find(kManagedMarker) != std::string::npos) {
    // No file of the user's existed before the first switch; whatever the user
    // added since (MCP servers, projects, ...) stays, the rest goes.
    UserParts user = user_parts(*text, std::nullopt);
    std::vector<std::string> lines = user.preamble;
    if (!lines.empty() && !user.tables.empty()) lines.emplace_back();
    lines.insert(lines.end(), user.tables.begin(), user.tables.end());
    std::error_code ec;
    if (lines.empty()) fs::remove(config, ec);
    else (void)write_config_verified(config, join_lines(lines), 0600);
  }

  if (fs::exists(first_backup_path(auth))) {
    if (auto ok = copy_back(first_backup_path(auth), auth); !ok) {
      return std::unexpected("还原 auth.json 失败: " + ok.error());
    }
  } else if (auto doc = detail::read_json_config(auth)) {
    if (doc->is_object() && doc->contains("OPENAI_API_KEY") &&
        (*doc)["OPENAI_API_KEY"].is_string() &&
        !(*doc)["OPENAI_API_KEY"].get<std::string>().empty()) {
      doc->erase("OPENAI_API_KEY");
      (void)write_config_verified(auth, json_pretty(*doc), 0600);
    }
  }
  return {};
}

std::string extract_mcp_server_sections(std::string_view text) {
  TomlDoc doc = parse_toml_lines(text);
  std::vector<std::string> lines;
  for (const Table& t : doc.tables) {
    if (t.header.path.empty() || t.header.path[0] != "mcp_servers") continue;
    append_lines(lines, t.header);
    for (const Stmt& st : t.body) append_lines(lines, st);
  }
  return join_lines(lines);
}

}  // namespace kavio
