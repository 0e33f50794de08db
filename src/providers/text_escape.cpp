/*
 * Turns arbitrary text into quoted literals for TOML and YAML files or for messages, and rejects
 * values that must hold no control characters. Both file formats share escape_basic, and toml_key
 * falls back to it when a key cannot stay bare. No state is kept; is_control sets the one byte
 * range that the escapers and the refusal agree on.
 */
#include "providers/text_escape.hpp"

#include <fmt/format.h>

#include "lib/text.hpp"

namespace kavio {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Quote, backslash and control characters escaped the way TOML basic strings
// and JSON strings (and so YAML double-quoted scalars) both read them.
std::string escape_basic(std::string_view value) {
  // Invalid bytes are replaced first, so the bytes of 0x80 and above that the loop copies belong
  // to valid UTF-8.
  std::string text = utf8_lossy(value);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (is_control(c)) out += fmt::format("\\u{:04X}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string toml_basic_string(std::string_view value) { return escape_basic(value); }

std::string yaml_double_quoted(std::string_view value) { return escape_basic(value); }

std::string toml_key(std::string_view key) {
  // An empty key cannot be bare and comes out as ""; "a.b" is quoted too, since a bare dot would
  // split it into nested keys.
  bool bare = !key.empty();
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) bare = false;
  }
  return bare ? std::string(key) : toml_basic_string(key);
}

std::string quote_for_message(std::string_view value) {
  std::string out = "\"";
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_control(c)) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
  return utf8_lossy(out);
}

bool has_control_chars(std::string_view value) {
  if (!is_valid_utf8(value)) return true;
  for (char ch : value) {
    // Bytes of multi-byte characters are 0x80 or above and never match, so Chinese text passes.
    if (is_control(static_cast<unsigned char>(ch))) return true;
  }
  return false;
}

std::expected<void, std::string> refuse_control_chars(std::string_view what, std::string_view value) {
  if (has_control_chars(value)) {
    return std::unexpected(fmt::format("{}含换行、控制字符或无效编码，已拒绝写入", what));
  }
  return {};
}

}  // namespace kavio
