#include "safety/shell_reader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "lib/utf8.hpp"

namespace kavio::shell {
namespace {

// Substitutions inside substitutions beyond this are not read; such a line is
// reported too deep (no real command line needs it).
constexpr int kMaxDepth = 12;

// Only these separate words: sh reads a form feed, a vertical tab or a
// carriage return as part of the word it stands in (so a "#" after one starts
// no comment).
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_operator_char(char c) { return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')'; }
bool ends_word(char c) { return is_blank(c) || c == '\n' || is_operator_char(c); }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes inside substitutions inside quotes… beyond this nesting the text is
// taken as unterminated.
constexpr int kMaxBracketNesting = 64;

std::size_t closing_bracket(std::string_view s, std::size_t open, int nesting, Dialect d);
std::size_t closing_parameter(std::string_view s, std::size_t open, bool dquoted, int nesting, Dialect d);

// The index of the quote that ends bash's $'…' whose "$" is at `dollar`: a
// backslash escapes the character after it, a quote included.
std::size_t closing_ansi_c(std::string_view s, std::size_t dollar) {
  for (std::size_t i = dollar + 2; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '\'') return i;
  }
  return std::string_view::npos;
}

// The index of the backquote that ends the one at `open`; npos when the text
// ends first.
std::size_t closing_backquote(std::string_view s, std::size_t open) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '`') return i;
  }
  return std::string_view::npos;
}

// The index of the quote that ends the double-quoted text opened at `open`,
// past the substitutions inside it; npos when the text ends first.
std::size_t closing_double_quote(std::string_view s, std::size_t open, int nesting, Dialect d) {
  if (nesting > kMaxBracketNesting) return std::string_view::npos;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      return i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
      i = closing_bracket(s, i + 1, nesting + 1, d);
      if (i == std::string_view::npos) return i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      i = closing_parameter(s, i + 1, true, nesting + 1, d);
      if (i == std::string_view::npos) return i;
    } else if (c == '`') {
      i = closing_backquote(s, i);
      if (i == std::string_view::npos) return i;
    }
  }
  return std::string_view::npos;
}

// The index of the parenthesis that closes the one at `open`, skipping
// quoted text, nested substitutions and nested parentheses; npos when the
// text ends first.
std::size_t closing_bracket(std::string_view s, std::size_t open, int nesting, Dialect d) {
  if (nesting > kMaxBracketNesting) return std::string_view::npos;
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '$' && d == Dialect::Bash && i + 1 < s.size() && s[i + 1] == '\'') {
      i = closing_ansi_c(s, i);
      if (i == std::string_view::npos) return i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      i = closing_parameter(s, i + 1, false, nesting + 1, d);
      if (i == std::string_view::npos) return i;
    } else if (c == '\'') {
      i = s.find('\'', i + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '"') {
      i = closing_double_quote(s, i, nesting + 1, d);
      if (i == std::string_view::npos) return i;
    } else if (c == '`') {
      i = closing_backquote(s, i);
      if (i == std::string_view::npos) return i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

std::size_t closing_paren(std::string_view s, std::size_t open, Dialect d) { return closing_bracket(s, open, 0, d); }

// Where the operator of the parameter expansion whose text starts at `from`
// (just after "${") stands: past "#" of a length, the name, the number or the
// special parameter. The end of the text when there is none.
std::size_t parameter_operator(std::string_view s, std::size_t from) {
  std::size_t i = from;
  auto special = [](char c) { return c == '@' || c == '*' || c == '#' || c == '?' || c == '$' || c == '!' || c == '-'; };
  if (i < s.size() && s[i] == '#' && i + 1 < s.size() && s[i + 1] != '}' &&
      (is_name_start(s[i + 1]) || is_digit(s[i + 1]) || special(s[i + 1]))) {
    ++i;  // "${#x}": the length of x
  }
  if (i < s.size() && is_name_start(s[i])) {
    while (i < s.size() && is_name_char(s[i])) ++i;
  } else if (i < s.size() && is_digit(s[i])) {
    while (i < s.size() && is_digit(s[i])) ++i;
  } else if (i < s.size() && special(s[i])) {
    ++i;
  }
  return i;
}

// Whether a parameter expansion removes a pattern ("${x#p}", "${x%%p}"):
// there quotes in the pattern quote, in double quotes too.
bool removes_pattern(std::string_view s, std::size_t open) {
  const std::size_t op = parameter_operator(s, open + 1);
  return op < s.size() && (s[op] == '#' || s[op] == '%');
}

// The index of the "}" that ends the parameter expansion whose "{" is at
// `open`; npos when the text ends first. Both shells end it at the first "}"
// that is not quoted, escaped or inside a nested substitution: a bare "{"
// does not nest ("${x:-{a}b}" is "{a" and then "b}"). In double quotes (and
// here-documents) dash takes a single quote as a plain character unless the
// expansion removes a pattern; bash takes it as a quote everywhere, and
// decodes $'…' there too.
std::size_t closing_parameter(std::string_view s, std::size_t open, bool dquoted, int nesting, Dialect d) {
  if (nesting > kMaxBracketNesting) return std::string_view::npos;
  const bool single_quotes = !dquoted || d == Dialect::Bash || removes_pattern(s, open);
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '}') {
      return i;
    } else if (c == '$' && d == Dialect::Bash && i + 1 < s.size() && s[i + 1] == '\'') {
      i = closing_ansi_c(s, i);
      if (i == std::string_view::npos) return i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
      i = closing_bracket(s, i + 1, nesting + 1, d);
      if (i == std::string_view::npos) return i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      i = closing_parameter(s, i + 1, dquoted, nesting + 1, d);
      if (i == std::string_view::npos) return i;
    } else if (c == '\'' && single_quotes) {
      i = s.find('\'', i + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '"') {
      i = closing_double_quote(s, i, nesting + 1, d);
      if (i == std::string_view::npos) return i;
    } else if (c == '`') {
      i = closing_backquote(s, i);
      if (i == std::string_view::npos) return i;
    }
  }
  return std::string_view::npos;
}

// What only bash makes of a parameter expansion's text: substitution
// ("${x/a/b}"), slices ("${x:1:2}"), case changes ("${x^^}"), indirection
// ("${!x}"), arrays ("${x[0]}"), transformations ("${x@Q}"). dash refuses them
// when the line runs.
bool bash_only_parameter(std::string_view content) {
  if (content.size() > 1 && content[0] == '!' && content[1] != '}') return true;
  const std::size_t op = parameter_operator(content, 0);
  if (op == 0) return !content.empty();  // no parameter name at all
  if (op >= content.size()) return false;
  const char c = content[op];
  if (c == ':') return op + 1 >= content.size() || std::string_view("-=?+").find(content[op + 1]) == std::string_view::npos;
  return std::string_view("-=?+#%").find(c) == std::string_view::npos;
}

// Decodes the text of $'…' from `from` (just after the opening quote) into
// `out`; the index after the closing quote (the end when there is none).
std::size_t decode_ansi_c(std::string_view s, std::size_t from, std::string& out, bool& closed) {
  std::size_t i = from;
  auto peek = [&]() { return i < s.size() ? s[i] : '\0'; };
  while (i < s.size() && s[i] != '\'') {
    char c = s[i++];
    if (c != '\\' || i >= s.size()) {
      out += c;
      continue;
    }
    c = s[i++];
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'e': case 'E': out += '\x1b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'c':
        if (i < s.size()) out += static_cast<char>(s[i++] & 0x1F);
        break;
      case 'x': {
        int value = 0, n = 0;
        while (n < 2 && hex_digit(peek()) >= 0) value = value * 16 + hex_digit(s[i++]), ++n;
        if (n == 0) out += "\\x";
        else out += static_cast<char>(value);
        break;
      }
      case 'u': case 'U': {
        unsigned long value = 0;
        int n = 0;
        const int most = c == 'u' ? 4 : 8;
        while (n < most && hex_digit(peek()) >= 0) value = value * 16 + static_cast<unsigned long>(hex_digit(s[i++])), ++n;
        if (n == 0) out += std::string("\\") + c;
        else utf8_append(out, static_cast<char32_t>(value));
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int value = c - '0', n = 1;
          while (n < 3 && peek() >= '0' && peek() <= '7') value = value * 8 + (s[i++] - '0'), ++n;
          out += static_cast<char>(value & 0xFF);
        } else {
          out += c;  // \\ \' \" \? and anything else
        }
    }
  }
  closed = i < s.size();
  return closed ? i + 1 : i;
}

// The line a here-document ends at: its delimiter word with the quotes
// removed and nothing expanded ("<<$E" ends at a line "$E"). bash decodes
// $'…' and reads $"…" as "…" there, dash keeps the "$": both spellings.
std::pair<std::string, std::string> heredoc_delimiters(std::string_view raw) {
  std::string posix, bash;
  auto both = [&](std::string_view t) {
    posix += t;
    bash += t;
  };
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\\') {
      if (i + 1 < raw.size() && raw[i + 1] != '\n') both(raw.substr(i + 1, 1));
      i += 2;
    } else if (c == '\'') {
      const std::size_t close = std::min(raw.find('\'', i + 1), raw.size());
      both(raw.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      for (++i; i < raw.size() && raw[i] != '"'; ++i) {
        const bool escaped = i + 1 < raw.size() && std::string_view("$`\"\\\n").find(raw[i + 1]) != std::string_view::npos;
        if (raw[i] == '\\' && escaped) {
          ++i;
          if (raw[i] != '\n') both(raw.substr(i, 1));
          continue;
        }
        both(raw.substr(i, 1));
      }
      ++i;
    } else if (c == '$' && i + 1 < raw.size() && raw[i + 1] == '\'') {
      posix += '$';
      const std::size_t close = std::min(raw.find('\'', i + 2), raw.size());
      posix += raw.substr(i + 2, close - i - 2);
      bool closed = false;
      i = decode_ansi_c(raw, i + 2, bash, closed);
    } else if (c == '$' && i + 1 < raw.size() && raw[i + 1] == '"') {
      posix += '$';
      ++i;  // the quoted part follows
    } else {
      both(raw.substr(i, 1));
      ++i;
    }
  }
  return {std::move(posix), std::move(bash)};
}

// Whether a line ends in a backslash that escapes the line break after it
// (an odd number of them).
bool ends_in_line_join(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

class Reader {
 public:
  Reader(std::string_view text, int depth, std::size_t& words, Dialect dialect)
      : s_(text), depth_(depth), words_(words), dialect_(dialect) {}

  Script run();

 private:
  struct PendingHeredoc {
    std::size_t command;
    std::size_t redirect;
    std::pair<std::string, std::string> delimiters;  // as dash and as bash read it
    bool strip_tabs;
    bool expands;
  };
  struct Open {
    char kind;             // '{', '(', or 'k' for if, while, until, for, select, case
    std::string function;  // the function whose body it is, if any
    std::size_t first_command = 0;  // the first command read inside it
    std::size_t pipeline = 0;       // where it stands in the line
    std::size_t stage = 0;
  };

  Script nested(std::string_view text) {
    if (depth_ + 1 > kMaxDepth) {
      Script deep;
      deep.complete = false;
      deep.too_deep = true;
      out_.too_deep = true;
      return deep;
    }
    Script inner = Reader(text, depth_ + 1, words_, dialect_).run();
    if (inner.too_deep) out_.too_deep = true;
    if (inner.too_long) stop_reading();
    if (inner.dialects_differ) differ();
    return inner;
  }

  // The substitutions in a text that expands as in double quotes, where
  // quotes are plain characters (a here-document's body, a default value
  // inside "${…}").
  std::vector<Script> substitutions_in(std::string_view text, int depth) {
    if (depth > kMaxDepth) {
      out_.too_deep = true;
      return {};
    }
    Reader reader(text, depth, words_, dialect_);
    Word scanned;
    reader.read_double_quoted(scanned, true);
    if (reader.out_.too_deep) out_.too_deep = true;
    if (reader.out_.too_long) stop_reading();
    if (reader.out_.dialects_differ) differ();
    return std::move(scanned.inner);
  }

  // The line holds something sh and bash read differently.
  void differ() { out_.dialects_differ = true; }
  bool bash() const { return dialect_ == Dialect::Bash; }

  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool at_end() const { return i_ >= s_.size(); }

  void skip_blanks() {
    for (;;) {
      while (!at_end() && is_blank(s_[i_])) ++i_;
      // A backslash before a line break joins the lines.
      if (peek() == '\\' && peek(1) == '\n') {
        i_ += 2;
        continue;
      }
      if (peek() == '#') {
        while (!at_end() && s_[i_] != '\n') ++i_;
      }
      return;
    }
  }

  void read_substitution_into(Word& w, std::size_t open_paren, std::size_t content_from) {
    const std::size_t close = closing_paren(s_, open_paren, dialect_);
    if (close == std::string_view::npos) {
      out_.complete = false;
      w.inner.push_back(nested(s_.substr(content_from)));
      i_ = s_.size();
    } else {
      w.inner.push_back(nested(s_.substr(content_from, close - content_from)));
      i_ = close + 1;
    }
    w.text += kUnknown;
    w.unknown = true;
  }

  void read_backquoted(Word& w) {
    ++i_;  // the opening backquote
    std::string inner;
    bool closed = false;
    while (!at_end()) {
      const char c = s_[i_++];
      if (c == '`') {
        closed = true;
        break;
      }
      if (c == '\\' && !at_end() && (s_[i_] == '`' || s_[i_] == '\\' || s_[i_] == '$')) {
        inner += s_[i_++];
        continue;
      }
      inner += c;
    }
    if (!closed) out_.complete = false;
    w.inner.push_back(nested(inner));
    w.text += kUnknown;
    w.unknown = true;
  }

  void read_ansi_c(Word& w) {
    w.quoted = true;
    bool closed = false;
    i_ = decode_ansi_c(s_, i_ + 2, w.text, closed);
    if (!closed) out_.complete = false;
  }

  // At a "$". In double quotes (or a here-document) only what expands there.
  void read_dollar(Word& w, bool in_quotes) {
    const char next = peek(1);
    if (next == '(') {
      // A command substitution, or arithmetic: whatever runs inside either
      // is read as commands too.
      read_substitution_into(w, i_ + 1, i_ + 2);
      return;
    }
    if (next == '{') {
      read_parameter(w, in_quotes);
      return;
    }
    // bash decodes $'…' and translates $"…"; to dash the "$" is a plain
    // character before a quoted text, and where that quote ends differs
    // ("$'\'" is a whole word to bash, an open quote to dash).
    if ((next == '\'' || next == '"') && !in_quotes) {
      differ();
      if (!bash()) {
        w.text += '$';
        ++i_;
      } else if (next == '\'') {
        read_ansi_c(w);
      } else {
        ++i_;  // $"…" reads as "…"
        read_double_quoted(w);
      }
      return;
    }
    // bash's old arithmetic "$[…]"; a "$" and a glob to dash.
    if (next == '[') {
      differ();
      if (bash()) {
        read_bash_arithmetic(w);
        return;
      }
    }
    if (is_name_start(next)) {
      std::size_t end = i_ + 1;
      while (end < s_.size() && is_name_char(s_[end])) ++end;
      const std::string_view name = s_.substr(i_ + 1, end - i_ - 1);
      i_ = end;
      if (name == "HOME" && w.text.empty()) {
        w.text = "~";
        w.home = true;
      } else {
        w.text += kUnknown;
        w.unknown = true;
      }
      return;
    }
    if (is_digit(next) || (next != '\0' && std::string_view("@*#?$!-").find(next) != std::string_view::npos)) {
      i_ += 2;
      w.text += kUnknown;
      w.unknown = true;
      return;
    }
    w.text += '$';
    ++i_;
  }

  // At the "$" of "${…}".
  [[gnu::noinline]] void read_parameter(Word& w, bool in_quotes) {
    const std::size_t open = i_ + 1;
    const std::size_t close = closing_parameter(s_, open, in_quotes, 0, dialect_);
    const std::string_view content =
        close == std::string_view::npos ? s_.substr(open + 1) : s_.substr(open + 1, close - (open + 1));
    if (close == std::string_view::npos) out_.complete = false;
    i_ = close == std::string_view::npos ? s_.size() : close + 1;
    // In double quotes dash ends it at a "}" that bash takes as quoted, and
    // the value keeps other characters; forms only bash knows dash refuses.
    const bool pattern = removes_pattern(s_, open);
    if (bash_only_parameter(content) || content.find("$'") != std::string_view::npos ||
        content.find("$\"") != std::string_view::npos ||
        (in_quotes && !pattern && content.find('\'') != std::string_view::npos)) {
      differ();
    }
    if (content == "HOME" && w.text.empty()) {
      w.text = "~";
      w.home = true;
      return;
    }
    if (content.find_first_of("$`") != std::string_view::npos) {
      // In double quotes a default value expands with its single quotes
      // as plain characters: "${x:-'$(id)'}" runs id.
      if (in_quotes && !pattern) {
        for (Script& inner : substitutions_in(content, depth_ + 1)) w.inner.push_back(std::move(inner));
      } else {
        w.inner.push_back(nested(content));
      }
    }
    w.text += kUnknown;
    w.unknown = true;
  }

  // At the "$" of bash's "$[…]": a number, with what runs inside it read.
  [[gnu::noinline]] void read_bash_arithmetic(Word& w) {
    const std::size_t from = i_ + 2;
    int depth = 1;
    std::size_t k = from;
    for (; k < s_.size(); ++k) {
      if (s_[k] == '\\') ++k;
      else if (s_[k] == '[') ++depth;
      else if (s_[k] == ']' && --depth == 0) break;
    }
    const bool closed = k < s_.size();
    if (!closed) out_.complete = false;
    const std::string_view content = s_.substr(from, std::min(k, s_.size()) - from);
    i_ = closed ? k + 1 : s_.size();
    if (content.find_first_of("$`") != std::string_view::npos) {
      for (Script& inner : substitutions_in(content, depth_ + 1)) w.inner.push_back(std::move(inner));
    }
    w.text += kUnknown;
    w.unknown = true;
  }

  // At the opening double quote; `heredoc`: the whole rest is the body of an
  // unquoted here-document (no closing quote, quotes are plain characters).
  void read_double_quoted(Word& w, bool heredoc = false) {
    if (!heredoc) ++i_;
    w.quoted = true;
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '"' && !heredoc) {
        ++i_;
        return;
      }
      if (c == '\\') {
        const char n = peek(1);
        if (n == '\n') {
          i_ += 2;
        } else if (n == '$' || n == '`' || n == '\\' || (n == '"' && !heredoc)) {
          w.text += n;
          i_ += 2;
        } else {
          w.text += c;
          ++i_;
        }
        continue;
      }
      if (c == '$') {
        read_dollar(w, true);
        continue;
      }
      if (c == '`') {
        read_backquoted(w);
        continue;
      }
      w.text += c;
      ++i_;
    }
    if (!heredoc) out_.complete = false;
  }

  Word read_word() {
    Word w;
    const std::size_t start = i_;
    // A process substitution <(…) or >(…) is a word of its own to bash; dash
    // refuses the line.
    if ((peek() == '<' || peek() == '>') && peek(1) == '(') {
      differ();
      read_substitution_into(w, i_ + 1, i_ + 2);
    }
    // "~+" and "~-" (with a number after them or not) are folders to bash, the
    // characters as written to dash.
    bool folder_tilde = false;
    if (peek() == '~' && (peek(1) == '+' || peek(1) == '-')) {
      std::size_t end = i_ + 2;
      while (end < s_.size() && is_digit(s_[end])) ++end;
      folder_tilde = end >= s_.size() || s_[end] == '/' || ends_word(s_[end]);
      if (folder_tilde) differ();
    }
    if (folder_tilde && !bash()) {
      // read on as written
    } else if (peek() == '~' && peek(1) == '+' && (i_ + 2 >= s_.size() || peek(2) == '/' || ends_word(peek(2)))) {
      w.text = ".";
      i_ += 2;
    } else if (peek() == '~') {
      std::size_t end = i_ + 1;
      while (end < s_.size() && (is_name_char(s_[end]) || s_[end] == '.' || s_[end] == '-')) ++end;
      if (end >= s_.size() || s_[end] == '/' || ends_word(s_[end])) {
        w.text = "~";
        w.home = true;
        i_ = end;
      }
    }
    // An unquoted "{", then "," or "..", then "}": bash expands the braces,
    // dash keeps them as written.
    bool brace_open = false, brace_list = false, bracket_open = false;
    while (!at_end() && !ends_word(s_[i_])) {
      const char c = s_[i_];
      if (c == '{') brace_open = true;
      if (brace_open && (c == ',' || (c == '.' && peek(1) == '.'))) brace_list = true;
      if (c == '}' && brace_list) w.brace = true;
      if (c == '\\') {
        if (peek(1) == '\n') {
          i_ += 2;
          continue;
        }
        w.quoted = true;
        if (i_ + 1 < s_.size()) w.text += s_[i_ + 1];
        i_ += 2;
        continue;
      }
      if (c == '\'') {
        w.quoted = true;
        const std::size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) {
          out_.complete = false;
          w.text += s_.substr(i_ + 1);
          i_ = s_.size();
        } else {
          w.text += s_.substr(i_ + 1, close - i_ - 1);
          i_ = close + 1;
        }
        continue;
      }
      if (c == '"') {
        read_double_quoted(w);
        continue;
      }
      if (c == '$' || c == '`') {
        const std::size_t text_before = w.text.size(), inner_before = w.inner.size();
        if (c == '$') read_dollar(w, false);
        else read_backquoted(w);
        // Unquoted, what it expands to is split into words.
        if (w.inner.size() != inner_before ||
            w.text.find(kUnknown, std::min(text_before, w.text.size())) != std::string::npos) {
          w.split = true;
        }
        continue;
      }
      // "[" alone is the test command; a glob's bracket has its "]".
      if (c == '*' || c == '?' || (c == ']' && bracket_open)) w.glob = true;
      if (c == '[') bracket_open = true;
      w.text += c;
      ++i_;
    }
    if (w.brace) {
      differ();
      w.brace = bash();
    }
    w.raw = std::string(s_.substr(start, i_ - start));
    return w;
  }

  // The operator at the reading position; empty when there is none.
  std::string read_operator() {
    static constexpr std::string_view kOps[] = {";;&", "<<<", "<<-", "&>>", "&&", "||", ";;", ";&", "|&", "<<",
                                                ">>", "<>",  "<&",  ">&",  ">|", "&>", ";",  "&",  "|",  "<",
                                                ">",  "(",   ")"};
    // bash's own operators. dash refuses the line at all but "&>", which it
    // reads as "&" (the command before runs in the background) and ">" (an
    // empty command that truncates the file).
    static constexpr std::string_view kBashOnly[] = {";;&", "<<<", "&>>", ";&", "|&", "&>"};
    for (std::string_view op : kBashOnly) {
      if (s_.substr(i_, op.size()) == op) {
        differ();
        break;
      }
    }
    for (std::string_view op : kOps) {
      if (!bash() && op.starts_with("&>")) continue;
      if (s_.substr(i_, op.size()) == op) {
        i_ += op.size();
        return std::string(op);
      }
    }
    return {};
  }

  static bool is_redirect(std::string_view op) {
    return op == "<" || op == ">" || op == ">>" || op == ">|" || op == "<>" || op == "<<" || op == "<<-" ||
           op == "<<<" || op == "<&" || op == ">&" || op == "&>" || op == "&>>";
  }

  bool command_empty() const {
    return cur_.words.empty() && cur_.assignments.empty() && cur_.redirects.empty() && !cur_.header;
  }

  // Counts a word read; past the limit the rest of the line is left unread.
  void count_word() {
    if (++words_ > kMaxWords) stop_reading();
  }

  void stop_reading() {
    out_.too_long = true;
    i_ = s_.size();
  }

  void finish_command() {
    if (command_empty()) {
      cur_ = Command();
      return;
    }
    cur_.pipeline = pipeline_;
    cur_.stage = stage_;
    cur_.function = opens_function();
    out_.commands.push_back(std::move(cur_));
    cur_ = Command();
  }

  std::string opens_function() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (!it->function.empty()) return it->function;
    }
    return {};
  }

  void separator(bool pipe) {
    if (!pipe) closed_.reset();
    // "{ a; b; } | c", "(a; b) | c", "while …; done | c": everything in the
    // group writes into the pipe, not only its last command.
    if (pipe && closed_) {
      join_closed_group();
      closed_.reset();
    }
    finish_command();
    ++out_.separators;
    if (pipe) {
      ++stage_;
    } else {
      ++pipeline_;
      stage_ = 0;
    }
  }

  void open_group(char kind, std::string function) {
    open_.push_back({kind, std::move(function), out_.commands.size(), pipeline_, stage_});
    ++open_count(kind);
  }

  // Closes the innermost open group of this kind, and any left open inside
  // it; a pipe right after it takes the group's output.
  void close_group(char kind) {
    closed_.reset();
    if (open_count(kind) == 0) return;  // a stray closer: nothing to scan for
    while (open_.back().kind != kind) pop_group();
    closed_ = open_.back();
    pop_group();
    // "a | { b; c; }", "a | if x; then b; fi": every command in the group
    // reads what the pipe brings.
    if (closed_->stage > 0) join_closed_group();
  }

  // Every command of the group just closed takes the group's place in its
  // pipeline, and so does what follows.
  void join_closed_group() {
    finish_command();
    for (std::size_t k = closed_->first_command; k < out_.commands.size(); ++k) {
      out_.commands[k].pipeline = closed_->pipeline;
      out_.commands[k].stage = closed_->stage;
    }
    pipeline_ = closed_->pipeline;
    stage_ = closed_->stage;
  }

  std::size_t& open_count(char kind) { return open_counts_[kind == '{' ? 0 : kind == '(' ? 1 : 2]; }

  void pop_group() {
    --open_count(open_.back().kind);
    open_.pop_back();
  }

  // At a word's start: the descriptor a redirection right after it names,
  // which is then read; -1 when there is none.
  [[gnu::noinline]] int read_descriptor() {
    auto redirection_at = [&](std::size_t k) {
      return k < s_.size() && (s_[k] == '<' || s_[k] == '>') && !(k + 1 < s_.size() && s_[k + 1] == '(');
    };
    std::size_t end = i_;
    if (s_[i_] == '{') {
      // "{name}>f": bash puts a new descriptor's number into name; to dash
      // "{name}" is a word of the command.
      ++end;
      if (end >= s_.size() || !is_name_start(s_[end])) return -1;
      while (end < s_.size() && is_name_char(s_[end])) ++end;
      if (end >= s_.size() || s_[end] != '}' || !redirection_at(end + 1)) return -1;
      differ();
      if (!bash()) return -1;
      i_ = end + 1;
      return 10;  // where bash starts looking for a free one
    }
    while (end < s_.size() && is_digit(s_[end])) ++end;
    if (!redirection_at(end)) return -1;
    if (end - i_ > 1) {
      differ();
      if (!bash()) return -1;
    }
    const int fd = std::stoi(std::string(s_.substr(i_, std::min<std::size_t>(end - i_, 6))));
    i_ = end;
    return fd;
  }

  [[gnu::noinline]] void read_heredoc_bodies() {
    for (const PendingHeredoc& h : heredocs_) {
      auto is_end = [&](std::string_view line) {
        if (h.strip_tabs) {
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        }
        return line == h.delimiters.first || line == h.delimiters.second;
      };
      std::string body;
      // In a body that expands, bash joins a line ending in an escaping
      // backslash with the next before comparing it with the delimiter; dash
      // compares each line as it stands. The body ends at whichever comes
      // first, so that nothing either shell runs is taken for text.
      std::string joined;
      bool joining = false;
      bool closed = false;
      while (!at_end()) {
        const std::size_t end = s_.find('\n', i_);
        std::string_view line = s_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
        if (is_end(line)) {
          closed = true;
          break;
        }
        if (h.expands) {
          if (joining) joined += line;
          else joined.assign(line);
          if (joining && is_end(joined)) {
            differ();  // bash ends here, dash reads on
            closed = true;
            break;
          }
          joining = end != std::string_view::npos && ends_in_line_join(joined);
          if (joining) joined.pop_back();
        }
        body += line;
        body += '\n';
      }
      if (!closed) out_.complete = false;
      Redirect& r = out_.commands[h.command].redirects[h.redirect];
      r.heredoc = body;
      if (h.expands) r.heredoc_inner = substitutions_in(body, depth_);
    }
    heredocs_.clear();
  }

  // Out of line: run() recurses through nested substitutions, and its frame
  // stays small.
  [[gnu::noinline]] void read_redirect(const std::string& op, int fd) {
    skip_blanks();
    Redirect r;
    r.op = op;
    r.fd = fd;
    if (!at_end() && !ends_word(s_[i_])) r.target = read_word();
    else if ((peek() == '<' || peek() == '>') && peek(1) == '(') r.target = read_word();
    count_word();
    // ">&file": bash writes both outputs to the file, dash refuses the line.
    if (op == ">&" && r.target.text.find_first_not_of("0123456789-") != std::string::npos) differ();
    if (op == "<<" || op == "<<-") {
      // The delimiter is not expanded: nothing in it runs.
      r.target.inner.clear();
      heredocs_.push_back({out_.commands.size(), cur_.redirects.size(), heredoc_delimiters(r.target.raw),
                           op == "<<-", !r.target.quoted});
    }
    cur_.redirects.push_back(std::move(r));
  }

  static bool reserved_skip(std::string_view word) {
    static constexpr std::string_view kWords[] = {"!",  "if",    "then",  "else", "elif", "fi",
                                                  "do", "done",  "while", "until", "esac", "in"};
    for (auto k : kWords) {
      if (word == k) return true;
    }
    return false;
  }

  // "NAME=value"; "NAME+=value" appends to bash and names a program to dash.
  bool is_assignment(const Word& w) {
    const auto eq = w.raw.find('=');
    if (eq == std::string::npos || eq == 0 || !is_name_start(w.raw[0])) return false;
    for (std::size_t k = 0; k < eq; ++k) {
      if (is_name_char(w.raw[k])) continue;
      if (k + 1 != eq || w.raw[k] != '+') return false;
      differ();
      return bash();
    }
    return true;
  }

  [[gnu::noinline]] void add_word(Word w) {
    count_word();
    const bool at_start = cur_.words.empty() && !cur_.header;
    if (at_start && !w.quoted && !w.unknown) {
      const std::string& t = w.text;
      if (t == "{") {
        out_.compound = true;
        closed_.reset();
        open_group('{', std::exchange(pending_function_, {}));
        return;
      }
      if (t == "}") {
        out_.compound = true;
        finish_command();
        close_group('{');
        return;
      }
      if (t == "fi" || t == "done" || t == "esac") {
        out_.compound = true;
        finish_command();
        close_group('k');
        return;
      }
      closed_.reset();
      // bash's keywords are plain words to dash: "[[" and "coproc" name
      // programs, "function f {" and "select" end in a syntax error.
      if (t == "[[" || t == "function" || t == "select" || t == "coproc") differ();
      if (t == "if" || t == "while" || t == "until") open_group('k', {});
      if (t == "for" || t == "select" || t == "case") {
        out_.compound = true;
        open_group('k', {});
        cur_.header = true;
        cur_.words.push_back(std::move(w));
        return;
      }
      if (t == "function") {
        out_.compound = true;
        expect_function_name_ = true;
        return;
      }
      if (t == "coproc" && bash()) {
        out_.compound = true;  // runs what follows in the background
        return;
      }
      if (t == "[[") out_.compound = true;
      if (reserved_skip(t)) {
        out_.compound = true;
        return;
      }
    }
    closed_.reset();
    if (expect_function_name_) {
      expect_function_name_ = false;
      pending_function_ = w.text;
      out_.functions.push_back(w.text);
      return;
    }
    if (at_start && cur_.redirects.empty() && is_assignment(w)) {
      cur_.assignments.push_back(std::move(w));
      return;
    }
    cur_.words.push_back(std::move(w));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_;
  std::size_t& words_;  // shared by the readers of one line
  Dialect dialect_;
  Script out_;
  Command cur_;
  std::size_t pipeline_ = 0;
  std::size_t stage_ = 0;
  std::vector<PendingHeredoc> heredocs_;
  std::vector<Open> open_;
  std::optional<Open> closed_;  // the group just closed, while a pipe may follow
  std::size_t open_counts_[3] = {0, 0, 0};  // open groups by kind: {, (, keyword
  std::string pending_function_;
  bool expect_function_name_ = false;
};

Script Reader::run() {
  while (true) {
    skip_blanks();
    if (at_end()) break;
    const char c = s_[i_];
    if (c == '\n') {
      ++i_;
      separator(false);
      read_heredoc_bodies();
      continue;
    }
    // A descriptor number glued to a redirection: "2>", "1>>". dash takes
    // one digit only ("10>f" is the word "10" and ">f"), bash any number.
    int fd = -1;
    if (is_digit(c) || c == '{') fd = read_descriptor();
    if (is_operator_char(s_[i_]) && !((s_[i_] == '<' || s_[i_] == '>') && peek(1) == '(')) {
      const std::string op = read_operator();
      if (is_redirect(op)) {
        read_redirect(op, fd);
        continue;
      }
      if (op == "|" || op == "|&") {
        separator(true);
      } else if (op == "(") {
        // "((…))" is arithmetic to bash and two subshells to dash;
        // "a=(1 2)" is an array to bash and refused by dash.
        if ((command_empty() && peek() == '(') || (i_ >= 2 && s_[i_ - 2] == '=')) differ();
        if (cur_.words.size() == 1 && cur_.assignments.empty() && cur_.redirects.empty() && !cur_.header) {
          // "name ( )": a function definition; its body follows.
          skip_blanks();
          if (peek() == ')') {
            ++i_;
            pending_function_ = cur_.words[0].text;
            out_.functions.push_back(pending_function_);
            out_.compound = true;
            cur_ = Command();
            continue;
          }
        }
        finish_command();
        out_.compound = true;
        closed_.reset();
        open_group('(', std::exchange(pending_function_, {}));
      } else if (op == ")") {
        // Closes a subshell, or ends a case pattern.
        finish_command();
        out_.compound = true;
        close_group('(');
      } else {
        separator(false);
      }
      continue;
    }
    add_word(read_word());
  }
  finish_command();
  if (!heredocs_.empty()) {
    out_.complete = false;
    heredocs_.clear();
  }
  return std::move(out_);
}

}  // namespace

namespace {

// A word's text as brace expansion sees it: literal pieces and groups of
// alternatives, each alternative a sequence again.
struct BraceSeq;
struct BracePiece {
  std::string literal;
  std::vector<BraceSeq> alternatives;  // empty: a literal piece
};
struct BraceSeq {
  std::vector<BracePiece> pieces;
};

// Groups nested deeper than this are not expanded.
constexpr std::size_t kMaxBraceNesting = 16;
constexpr std::size_t kMaxBraceBytes = 1 << 20;

void add_literal(BraceSeq& seq, std::string_view text) {
  if (text.empty()) return;
  if (seq.pieces.empty() || !seq.pieces.back().alternatives.empty()) seq.pieces.emplace_back();
  seq.pieces.back().literal += text;
}

void append_seq(BraceSeq& to, BraceSeq&& from) {
  for (BracePiece& p : from.pieces) {
    if (p.alternatives.empty()) add_literal(to, p.literal);
    else to.pieces.push_back(std::move(p));
  }
}

// Read with a stack of open groups, not by recursion: the nesting is the
// input's to choose.
std::optional<BraceSeq> parse_braces(std::string_view text) {
  struct Frame {
    BraceSeq before;                 // the sequence the group stands in
    std::vector<BraceSeq> done;      // alternatives closed by a comma
  };
  std::vector<Frame> open;
  BraceSeq current;
  for (char c : text) {
    if (c == '{') {
      if (open.size() >= kMaxBraceNesting) return std::nullopt;
      open.push_back({std::move(current), {}});
      current = BraceSeq();
    } else if (c == ',' && !open.empty()) {
      open.back().done.push_back(std::move(current));
      current = BraceSeq();
    } else if (c == '}' && !open.empty()) {
      Frame f = std::move(open.back());
      open.pop_back();
      BraceSeq outer = std::move(f.before);
      if (!f.done.empty()) {
        f.done.push_back(std::move(current));
        BracePiece group;
        group.alternatives = std::move(f.done);
        outer.pieces.push_back(std::move(group));
      } else {
        // No comma: "{x}" stays, "{1..9}" is a sequence of values.
        const bool sequence = current.pieces.size() == 1 && current.pieces[0].alternatives.empty() &&
                              current.pieces[0].literal.find("..") != std::string::npos;
        if (sequence) {
          add_literal(outer, std::string(1, kUnknown));
        } else {
          add_literal(outer, "{");
          append_seq(outer, std::move(current));
          add_literal(outer, "}");
        }
      }
      current = std::move(outer);
    } else {
      add_literal(current, std::string_view(&c, 1));
    }
  }
  // Groups left open are text as written.
  while (!open.empty()) {
    Frame f = std::move(open.back());
    open.pop_back();
    BraceSeq outer = std::move(f.before);
    add_literal(outer, "{");
    for (BraceSeq& alt : f.done) {
      append_seq(outer, std::move(alt));
      add_literal(outer, ",");
    }
    append_seq(outer, std::move(current));
    current = std::move(outer);
  }
  return current;
}

// How many words a sequence gives, counted no further than `cap`.
std::size_t brace_count(const BraceSeq& seq, std::size_t cap) {
  std::size_t n = 1;
  for (const BracePiece& p : seq.pieces) {
    if (p.alternatives.empty()) continue;
    std::size_t sum = 0;
    for (const BraceSeq& alt : p.alternatives) sum = std::min(cap, sum + brace_count(alt, cap));
    n = sum == 0 ? 0 : std::min<std::size_t>(cap, n > cap / sum ? cap : n * sum);
  }
  return n;
}

std::vector<std::string> brace_words(const BraceSeq& seq) {
  std::vector<std::string> words{std::string()};
  for (const BracePiece& p : seq.pieces) {
    if (p.alternatives.empty()) {
      for (std::string& w : words) w += p.literal;
      continue;
    }
    std::vector<std::string> next;
    for (const std::string& head : words) {
      for (const BraceSeq& alt : p.alternatives) {
        for (std::string& tail : brace_words(alt)) next.push_back(head + tail);
      }
    }
    words = std::move(next);
  }
  return words;
}

}  // namespace

std::optional<std::vector<std::string>> brace_expansions(std::string_view text, std::size_t limit) {
  std::optional<BraceSeq> seq = parse_braces(text);
  if (!seq) return std::nullopt;
  const std::size_t n = brace_count(*seq, limit + 1);
  if (n > limit || n * (text.size() + 1) > kMaxBraceBytes) return std::nullopt;
  return brace_words(*seq);
}

Script read_script(std::string_view text, Dialect dialect) {
  std::size_t words = 0;
  return Reader(text, 0, words, dialect).run();
}

}  // namespace kavio::shell
