/*
 * Takes Codex's config.toml text apart and puts it together again, to separate what belongs to the
 * user from what this system wrote. parse_toml_lines cuts text into statements that keep their
 * original lines, user_parts drops the owned ones, and the restore functions join the rest, adding
 * tables gained since a backup. Single values are read through TomlSettingsText instead, with the
 * line scanner as the fallback in read_codex_head. The functions share no mutable state and work
 * on text alone, so callers do the reading and writing of files.
 */
#include "providers/codex_config.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "lib/home.hpp"
#include "lib/text.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/toml_text.hpp"


namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// is_marker_comment compares this line and the next one whole. If either text changes here, the
// copies already in users' files are taken for the user's own comments and kept.
constexpr std::string_view kSharedFileLine = "# Codex CLI 和 Codex 桌面 App 共用本文件，切一次两边生效";
constexpr std::string_view kCarryLine = "# —— 以下为你自己挂的 MCP 连接器，Kavio 原样保留 ——";

std::string marker_comment() {
  std::string out = "# ";
  out += kCodexManagedMarker;
  return out;
}

// ---------------------------------------------------------------------------
// A line scanner for TOML, just deep enough to cut a file into statements
// (blank lines, comments, table headers, key/value pairs with all the lines
// a multi-line string or array spans) and to know each statement's key path.
// Lines are kept byte for byte.

void skip_ws(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// What is still open at the end of a line of a value.
struct ValueState {
  int depth = 0;  // open [ and {
  enum { None, MultiBasic, MultiLiteral } string = None;
  bool open() const { return depth > 0 || string != None; }
};

// Reads one line of a value from `i` and leaves in `st` what is still open, so the caller can go
// on with the next line. Brackets count only outside strings and comments: `[1, "]", # ]` ends
// with depth 1 and stays open. Single-line strings are not carried over, as TOML ends them on
// their own line.
void scan_value(std::string_view s, size_t i, ValueState& st) {
  auto closes = [&](char q) {
    return i + 2 < s.size() && s[i] == q && s[i + 1] == q && s[i + 2] == q;
  };
  while (i < s.size()) {
    if (st.string == ValueState::MultiBasic || st.string == ValueState::MultiLiteral) {
      char q = st.string == ValueState::MultiBasic ? '"' : '\'';
      if (q == '"' && s[i] == '\\') {
        // May step past the end when the backslash is the last character; the loop condition ends
        // the scan then.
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
      // Three quotes must be tested before one, or `"""` would be read as an empty string followed
      // by an opening quote.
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
    // A stray closing bracket is ignored, so the depth cannot go below zero and hide a later
    // opening one.
    if ((c == ']' || c == '}') && st.depth > 0) --st.depth;
    ++i;
  }
}

// Kind Other is for lines the scanner cannot read. Their text is still in `lines`, so they survive
// a rewrite. `path` is filled for headers and pairs only.
struct Stmt {
  enum class Kind { Blank, Comment, Header, KeyValue, Other } kind = Kind::Other;
  std::vector<std::string> lines;  // as in the file, without the line feed
  std::vector<std::string> path;   // table path of a header, key path of a pair
  std::string value_text;          // a pair's text after "=", first line only
};

// Tables are kept flat in file order: [a.b] is an entry of its own beside [a], not nested in it.
struct Table {
  Stmt header;
  std::vector<Stmt> body;
};

struct TomlDoc {
  std::vector<Stmt> preamble;  // before the first table header
  std::vector<Table> tables;
};

// Used for reading only. The stored lines keep their carriage return, so a file with CRLF endings
// gets them back from join_lines.
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two lines.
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

// Puts each input line into exactly one statement, in order, so joining them all gives the text
// back, apart from a line feed added to an unended last line. Statements before the first header
// go to the preamble and later ones to the latest table.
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
      auto path = read_toml_key(line, i);
      // read_toml_key has moved `i` past the key, so the closing bracket must stand right there,
      // and twice for an array table. Otherwise the line stays Other and opens no table.
      bool closed = path && i < line.size() && line[i] == ']' &&
                    (!array || (i + 1 < line.size() && line[i + 1] == ']'));
      if (closed) {
        st.kind = Stmt::Kind::Header;
        st.path = std::move(*path);
      }
    } else {
      auto path = read_toml_key(line, i);
      if (path && i < line.size() && line[i] == '=') {
        st.kind = Stmt::Kind::KeyValue;
        st.path = std::move(*path);
        st.value_text = std::string(line.substr(i + 1));
        ValueState vs;
        scan_value(line, i + 1, vs);
        // Takes in the lines of a multi-line value here, so that a line such as `[x]` inside an
        // array or a string is not mistaken for a table header. `n` moves along, and the outer
        // loop resumes after the value.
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

// Matches a bare key only: `model.x = 1` has a path of two parts and is not the pair `model`.
bool is_pair(const Stmt& st, std::string_view key) {
  return st.kind == Stmt::Kind::KeyValue && st.path.size() == 1 && st.path[0] == key;
}

// The size test comes first because std::equal would otherwise read past the end of a shorter
// path.
bool starts_with_path(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string trimmed_line(std::string_view s) { return std::string(trim_unicode(without_cr(s))); }

bool is_marker_comment(const Stmt& st) {
  if (st.kind != Stmt::Kind::Comment) return false;
  auto t = trimmed_line(st.lines.front());
  // The marker needs only to begin the comment, so text after it is allowed; the other two lines
  // must match in full.
  return t.starts_with(marker_comment()) || t == kSharedFileLine || t == kCarryLine;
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

// Ends every line with a line feed, the last one too; no lines give an empty text.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// What of an existing file is the user's: everything but this system's head
// (marker comments and the model / model_provider / disable_response_storage
// lines right below them) and the provider tables it owns.

struct UserParts {
  std::vector<std::string> preamble;  // top-level lines, before any table
  std::vector<std::string> tables;    // the user's tables, in file order
};

// Works in two passes. The first marks the head and collects the provider ids it names; the second
// needs the complete set of ids to decide which pairs and tables go. A `model` line without a
// marker above it is the user's and stays.
UserParts user_parts(std::string_view text) {
  TomlDoc doc = parse_toml_lines(text);

  // The head this system wrote: a marker comment and the owned keys that
  // follow it without a break.
  std::vector<bool> dropped(doc.preamble.size(), false);
  // The route's provider is owned even when no head names it.
  std::set<std::string> owned_providers{std::string(kCodexRouteProvider)};
  bool in_head = false;
  for (size_t k = 0; k < doc.preamble.size(); ++k) {
    const Stmt& st = doc.preamble[k];
    if (is_marker_comment(st)) {
      dropped[k] = true;
      in_head = true;
      continue;
    }
    if (in_head && (is_pair(st, "model") || is_pair(st, "model_provider") ||
                    is_pair(st, "disable_response_storage"))) {
      dropped[k] = true;
      if (is_pair(st, "model_provider")) {
        // A head with `model_provider = "abc"` makes [model_providers.abc] and its subtables
        // owned. The same line outside a head adds nothing, so the user's own provider tables
        // stay.
        if (auto id = toml_string_value(st.value_text)) owned_providers.insert(*id);
      }
      continue;
    }
    // Any other statement, a blank line included, ends the head. After marker, `model`, blank
    // line, `model`, only the first `model` is dropped.
    in_head = false;
  }

  auto owned_path = [&](const std::vector<std::string>& path) {
    for (const auto& id : owned_providers) {
      if (starts_with_path(path, {"model_providers", id})) return true;
    }
    return false;
  };
  UserParts parts;
  for (size_t k = 0; k < doc.preamble.size(); ++k) {
    const Stmt& st = doc.preamble[k];
    if (dropped[k]) continue;
    // Covers an owned provider written as dotted keys above the first table, such as
    // `model_providers.abc.base_url = ...`.
    if (st.kind == Stmt::Kind::KeyValue && owned_path(st.path)) continue;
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
      // For a body of pair, blank, comment, `last` is 0, `from` starts at 1 and skips the blank,
      // and the comment at 2 is kept.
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
        // A pair's full path is its table's path plus its own, so `abc = {...}` under
        // [model_providers] is recognised as owned although the table itself stays.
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


}  // namespace

fs::path codex_config_path() { return codex_home_dir() / "config.toml"; }

std::optional<std::string> codex_config_syntax_error(std::string_view text) { return toml_syntax_error(text); }

bool is_managed_by_kavio(std::string_view text) { return text.find(kCodexManagedMarker) != std::string_view::npos; }

bool mentions_codex_route(std::string_view text) { return text.find(kCodexRouteProvider) != std::string_view::npos; }

namespace {

// A text value of the document at `path`; nothing for any other value.
std::optional<std::string> toml_text_at(const TomlSettingsText& doc, const SettingsPath& path) {
  auto value = doc.get(path);
  if (!value) return std::nullopt;
  return toml_string_value(*value);
}

// Turns an empty string into no value, so callers have one case to test.
std::optional<std::string> non_empty(std::optional<std::string> v) {
  return v && !v->empty() ? v : std::nullopt;
}

}  // namespace

CodexHead read_codex_head(std::string_view text) {
  CodexHead head;
  if (auto doc = TomlSettingsText::read(std::string(text))) {
    head.model = non_empty(toml_text_at(*doc, settings_path({"model"})));
    head.model_provider = non_empty(toml_text_at(*doc, settings_path({"model_provider"})));
    head.profile = non_empty(toml_text_at(*doc, settings_path({"profile"})));
    // The profile overrides value by value: one that sets only `model` leaves the top-level
    // `model_provider` in force.
    if (head.profile) {
      if (auto m = non_empty(toml_text_at(*doc, settings_path({"profiles", *head.profile, "model"})))) head.model = m;
      if (auto p = non_empty(toml_text_at(*doc, settings_path({"profiles", *head.profile, "model_provider"})))) {
        head.model_provider = p;
      }
    }
    return head;
  }
  // Left in place, the mark would become part of the first line, and a `model` key there would not
  // be recognised.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // Overwrites the slot each time, so the last definition decides, and an empty or unreadable one
  // clears what an earlier line gave.
  auto take = [](const Stmt& st, std::optional<std::string>& slot) {
    auto v = toml_string_value(st.value_text);
    slot = v && !v->empty() ? v : std::nullopt;
  };
  // Tables below (profiles, projects) have model lines of their own.
  for (const Stmt& st : parse_toml_lines(text).preamble) {
    if (is_pair(st, "model")) take(st, head.model);
    else if (is_pair(st, "model_provider")) take(st, head.model_provider);
  }
  return head;
}

std::optional<std::string> codex_provider_base_url(std::string_view text, std::string_view provider) {
  auto doc = TomlSettingsText::read(std::string(text));
  if (!doc) return std::nullopt;
  return non_empty(toml_text_at(*doc, settings_path({"model_providers", provider, "base_url"})));
}

std::string codex_config_without_kavio(std::string_view text) {
  UserParts user = user_parts(text);
  std::vector<std::string> lines = user.preamble;
  // user_parts trimmed the blank edges, so one blank line is put back between the parts. The
  // preamble has to come first: a top-level key placed after a header would belong to that table.
  if (!lines.empty() && !user.tables.empty()) lines.emplace_back();
  lines.insert(lines.end(), user.tables.begin(), user.tables.end());
  return join_lines(lines);
}

std::string codex_config_restored(std::string_view current, std::optional<std::string_view> original) {
  if (!original) return codex_config_without_kavio(current);
  // The user's file as it was, then every table of the user's added since
  // (`codex mcp add`, trusted projects): their headers are not in it.
  std::string out(*original);
  // Only the tables left by user_parts are compared, so this system's own provider tables are not
  // carried into the restored file.
  const TomlDoc now = parse_toml_lines(join_lines(user_parts(current).tables));
  std::vector<std::string> added;
  for (const Table& t : now.tables) {
    // Headers are compared as trimmed text. If the original has [mcp_servers.a] and the current
    // file has a and b, only b is appended; for a, the original's content stands, whatever changed
    // in it since.
    if (original->find(trimmed_line(t.header.lines.front())) != std::string_view::npos) continue;
    append_lines(added, t.header);
    for (const Stmt& st : t.body) append_lines(added, st);
  }
  trim_blank_edges(added);
  if (added.empty()) return out;
  // Ends an unfinished last line first, then adds a blank one. Without the first step the new
  // header would be glued to the user's last line.
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  if (!out.empty()) out += '\n';
  return out + join_lines(added);
}

// With no added MCP tables, `saved` comes back byte for byte; other changes made to `routed` are
// not carried over.
std::string codex_config_route_undone(std::string_view routed, std::string saved) {
  if (auto added = codex_mcp_tables_added(routed, saved); !added.empty()) {
    if (!saved.empty() && !saved.ends_with('\n')) saved += '\n';
    saved += "\n" + added;
  }
  return saved;
}

fs::path codex_route_backup_for(const fs::path& config) {
  // The suffix is added to the whole file name, so config.toml keeps its own extension in front of
  // it.
  return config.parent_path() / (config.filename().string() + ".kavio-codexproxy-bak");
}

std::optional<std::string> codex_route_bearer(std::string_view text) {
  auto doc = TomlSettingsText::read(std::string(text));
  if (!doc) return std::nullopt;
  // An empty token comes back as an empty string, unlike the base URL above, where empty counts as
  // none.
  return toml_text_at(*doc, settings_path({"model_providers", kCodexRouteProvider, "experimental_bearer_token"}));
}

// Finds servers by table header only; servers defined as dotted keys above the first table are not
// included. Comments inside or after a table's pairs belong to its body and go with it.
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

std::string codex_mcp_tables_added(std::string_view current, std::string_view earlier) {
  const std::string sections = extract_mcp_server_sections(current);
  std::string out;
  bool keep = false;
  size_t pos = 0;
  while (pos < sections.size()) {
    auto nl = sections.find('\n', pos);
    std::string line = sections.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
    pos = nl == std::string::npos ? sections.size() : nl + 1;
    std::string_view t = trim_unicode(line);
    // Each header decides for the lines up to the next one, so [mcp_servers.a.env] is judged apart
    // from [mcp_servers.a] and can be added alone.
    if (t.starts_with("[")) keep = earlier.find(t) == std::string_view::npos;
    if (keep) out += line;
  }
  return out;
}

}  // namespace kavio
