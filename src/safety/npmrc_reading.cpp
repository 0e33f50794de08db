// npm's ini reader and config loader, rule by rule (see npmrc_reading.hpp).
// The text is first made what npm's reader gets: the file decoded as UTF-8,
// each byte sequence that is not UTF-8 one U+FFFD. Every character the
// rules below look for (line breaks, "=", quotes, ";", "#", "\\", "[", "]")
// is ASCII, which never stands inside a longer sequence, so the rules work
// on the bytes; only the white space trimmed at either end is looked at as
// characters.
#include "safety/npmrc_reading.hpp"

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {

// JavaScript's white space and line terminators: what String.prototype.trim
// removes and what "\s" matches (U+FEFF, a byte order mark, among them; U+0085
// not).
bool js_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// `text` is well-formed UTF-8 (see npmrc_settings).
std::string_view js_trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  char32_t c = 0;
  while (begin < end) {
    const std::size_t len = utf8_sequence_length(text, begin, &c);
    if (len == 0 || !js_space(c)) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (utf8_sequence_length(text, start, &c) != end - start || !js_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// What JavaScript's String() makes of a value JSON.parse gave.
std::string js_string(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "null";
  if (v.is_number()) return v.dump();  // numbers never spell a setting's name
  if (v.is_array()) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      if (!v[i].is_null()) out += js_string(v[i]);
    }
    return out;
  }
  return "[object Object]";
}

// A key or a value as the ini reader's unquoting gives it.
struct Unquoted {
  std::string text;         // as String() gives it
  bool is_string = true;    // a string (otherwise JSON gave another value)
  bool is_boolean = false;  // JSON gave true or false
  bool unknown = false;     // JSON too deeply nested to read here; `text` as written
};

Unquoted unquote(std::string_view raw) {
  std::string_view v = js_trim(raw);
  const bool quoted = !v.empty() && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
  if (quoted) {
    // In single quotes, the text between them; in double quotes, the whole.
    // Either is taken as JSON when it is JSON, and as it stands otherwise.
    const std::string_view candidate = v.front() == '\'' ? v.substr(1, v.size() >= 2 ? v.size() - 2 : 0) : v;
    if (candidate.starts_with("\xEF\xBB\xBF")) return {std::string(candidate)};  // JSON.parse refuses U+FEFF
    auto parsed = parse_json(candidate);
    if (!parsed) return {std::string(candidate), true, false, parsed.error() == kJsonTooDeepError};
    return {js_string(*parsed), parsed->is_string(), parsed->is_boolean(), false};
  }
  // Up to the first ";" or "#" not after a backslash; a backslash keeps
  // itself before anything but "\\", ";" and "#".
  std::string out;
  bool escaped = false;
  for (char c : v) {
    if (escaped) {
      if (c != '\\' && c != ';' && c != '#') out += '\\';
      out += c;
      escaped = false;
    } else if (c == ';' || c == '#') {
      break;
    } else if (c == '\\') {
      escaped = true;
    } else {
      out += c;
    }
  }
  if (escaped) out += '\\';
  return {std::string(js_trim(out))};
}

// The texts around the "${NAME}" and "${NAME?}" references in a key (one
// more than there are references; a single text when there is none). The
// backslashes just before a reference go with it: they decide whether it is
// filled or kept, which is the environment's doing as well.
std::vector<std::string> around_references(std::string_view key) {
  std::vector<std::string> texts(1);
  std::size_t i = 0;
  while (i < key.size()) {
    if (key.compare(i, 2, "${") == 0) {
      std::size_t j = i + 2;
      while (j < key.size() && key[j] != '$' && key[j] != '{' && key[j] != '}' && key[j] != '?') ++j;
      const bool named = j > i + 2;
      if (named && j < key.size() && key[j] == '?') ++j;
      if (named && j < key.size() && key[j] == '}') {
        std::string& before = texts.back();
        while (!before.empty() && before.back() == '\\') before.pop_back();
        texts.emplace_back();
        i = j + 1;
        continue;
      }
    }
    texts.back() += key[i++];
  }
  return texts;
}

bool holds_js_line_terminator(std::string_view text) {
  return text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

std::vector<NpmrcSetting> npmrc_settings(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  std::vector<NpmrcSetting> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::string_view bare = js_trim(line);
    if (bare.empty() || bare.front() == ';' || bare.front() == '#') continue;
    // "[name]" and white space alone after it: a section.
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos && js_trim(line.substr(close + 1)).empty()) continue;
    }
    // The key is all before the first "=", at least one character; the value
    // all after it, and a value that holds U+2028 or U+2029 (which "." does
    // not match) leaves the line unread.
    const std::size_t eq = line.find('=');
    if (eq == 0) continue;
    if (eq != std::string_view::npos && holds_js_line_terminator(line.substr(eq + 1))) continue;
    Unquoted key = unquote(line.substr(0, eq));
    // "key[]" adds to a list; a key read from JSON as another value than a
    // string is taken as its text.
    if (key.is_string && !key.unknown && key.text.size() > 2 && key.text.ends_with("[]")) {
      key.text.resize(key.text.size() - 2);
    }
    if (key.is_string && key.text == "__proto__") continue;
    NpmrcSetting setting;
    setting.key = std::move(key.text);
    if (key.unknown) setting.key_reading = NpmrcSetting::Key::Unknown;
    else if (around_references(setting.key).size() > 1) setting.key_reading = NpmrcSetting::Key::Environment;
    if (eq == std::string_view::npos) {
      setting.value = "true";
      setting.boolean = true;
    } else {
      const Unquoted value = unquote(line.substr(eq + 1));
      setting.boolean = value.is_boolean || (value.is_string && (value.text == "true" || value.text == "false"));
      setting.value = value.text;
    }
    out.push_back(std::move(setting));
  }
  return out;
}

std::vector<std::string> npmrc_key_around_references(std::string_view key) { return around_references(key); }

}  // namespace kavio
