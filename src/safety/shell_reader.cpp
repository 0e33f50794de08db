#include "safety/shell_reader.hpp"

#include <optional>
#include <utility>

#include "lib/utf8.hpp"

namespace kavio::shell {
namespace {

// Substitutions inside substitutions beyond this are not read; such a line is
// reported too deep (no real command line needs it).
constexpr int kMaxDepth = 12;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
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

std::size_t closing_bracket(std::string_view s, std::size_t open, int nesting);

// The index of the quote that ends the double-quoted text opened at `open`,
// past the substitutions inside it; npos when the text ends first.
std::size_t closing_double_quote(std::string_view s, std::size_t open, int nesting) {
  if (nesting > kMaxBracketNesting) return std::string_view::npos;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      return i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
      i = closing_bracket(s, i + 1, nesting + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '`') {
      for (++i; i < s.size() && s[i] != '`'; ++i) {
        if (s[i] == '\\') ++i;
      }
      if (i >= s.size()) return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The index of the bracket that closes the one at `open` ("(" or "{"),
// skipping quoted text and nested brackets; npos when the text ends first.
std::size_t closing_bracket(std::string_view s, std::size_t open, int nesting) {
  if (nesting > kMaxBracketNesting) return std::string_view::npos;
  const char opening = s[open];
  const char closing = opening == '(' ? ')' : '}';
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '\'') {
      i = s.find('\'', i + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '"') {
      i = closing_double_quote(s, i, nesting + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '`') {
      for (++i; i < s.size() && s[i] != '`'; ++i) {
        if (s[i] == '\\') ++i;
      }
      if (i >= s.size()) return std::string_view::npos;
    } else if (c == opening) {
      ++depth;
    } else if (c == closing) {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

std::size_t closing_paren(std::string_view s, std::size_t open) { return closing_bracket(s, open, 0); }
std::size_t closing_brace(std::string_view s, std::size_t open) { return closing_bracket(s, open, 0); }

class Reader {
 public:
  Reader(std::string_view text, int depth) : s_(text), depth_(depth) {}

  Script run();

 private:
  struct PendingHeredoc {
    std::size_t command;
    std::size_t redirect;
    std::string delimiter;
    bool strip_tabs;
    bool expands;
  };
  struct Open {
    char kind;          // '{' or '('
    std::string function;  // the function whose body it is, if any
  };

  Script nested(std::string_view text) {
    if (depth_ + 1 > kMaxDepth) {
      Script deep;
      deep.complete = false;
      deep.too_deep = true;
      out_.too_deep = true;
      return deep;
    }
    Script inner = Reader(text, depth_ + 1).run();
    if (inner.too_deep) out_.too_deep = true;
    return inner;
  }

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
    const std::size_t close = closing_paren(s_, open_paren);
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
    i_ += 2;  // $'
    w.quoted = true;
    while (!at_end() && s_[i_] != '\'') {
      char c = s_[i_++];
      if (c != '\\' || at_end()) {
        w.text += c;
        continue;
      }
      c = s_[i_++];
      switch (c) {
        case 'a': w.text += '\a'; break;
        case 'b': w.text += '\b'; break;
        case 'e': case 'E': w.text += '\x1b'; break;
        case 'f': w.text += '\f'; break;
        case 'n': w.text += '\n'; break;
        case 'r': w.text += '\r'; break;
        case 't': w.text += '\t'; break;
        case 'v': w.text += '\v'; break;
        case 'c':
          if (!at_end()) w.text += static_cast<char>(s_[i_++] & 0x1F);
          break;
        case 'x': {
          int value = 0, n = 0;
          while (n < 2 && hex_digit(peek()) >= 0) value = value * 16 + hex_digit(s_[i_++]), ++n;
          if (n == 0) w.text += "\\x";
          else w.text += static_cast<char>(value);
          break;
        }
        case 'u': case 'U': {
          unsigned long value = 0;
          int n = 0;
          const int most = c == 'u' ? 4 : 8;
          while (n < most && hex_digit(peek()) >= 0) value = value * 16 + static_cast<unsigned long>(hex_digit(s_[i_++])), ++n;
          if (n == 0) w.text += std::string("\\") + c;
          else utf8_append(w.text, static_cast<char32_t>(value));
          break;
        }
        default:
          if (c >= '0' && c <= '7') {
            int value = c - '0', n = 1;
            while (n < 3 && peek() >= '0' && peek() <= '7') value = value * 8 + (s_[i_++] - '0'), ++n;
            w.text += static_cast<char>(value & 0xFF);
          } else {
            w.text += c;  // \\ \' \" \? and anything else
          }
      }
    }
    if (at_end()) out_.complete = false;
    else ++i_;
  }

  // At a "$". In double quotes (or a here-document) only what expands there.
  void read_dollar(Word& w, bool in_quotes) {
    const char next = peek(1);
    if (next == '(') {
      if (peek(2) == '(') {
        // Arithmetic: whatever runs inside it is read as commands too.
        read_substitution_into(w, i_ + 1, i_ + 2);
      } else {
        read_substitution_into(w, i_ + 1, i_ + 2);
      }
      return;
    }
    if (next == '{') {
      const std::size_t close = closing_brace(s_, i_ + 1);
      std::string_view content =
          close == std::string_view::npos ? s_.substr(i_ + 2) : s_.substr(i_ + 2, close - (i_ + 2));
      if (close == std::string_view::npos) out_.complete = false;
      i_ = close == std::string_view::npos ? s_.size() : close + 1;
      if (content == "HOME" && w.text.empty()) {
        w.text = "~";
        w.home = true;
        return;
      }
      if (content.find_first_of("$`") != std::string_view::npos) w.inner.push_back(nested(content));
      w.text += kUnknown;
      w.unknown = true;
      return;
    }
    if (next == '\'' && !in_quotes) {
      read_ansi_c(w);
      return;
    }
    if (next == '"' && !in_quotes) {
      ++i_;  // $"…" reads as "…"
      read_double_quoted(w);
      return;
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
    // A process substitution <(…) or >(…) is a word of its own.
    if ((peek() == '<' || peek() == '>') && peek(1) == '(') {
      read_substitution_into(w, i_ + 1, i_ + 2);
    }
    if (peek() == '~') {
      std::size_t end = i_ + 1;
      while (end < s_.size() && (is_name_char(s_[end]) || s_[end] == '.' || s_[end] == '-')) ++end;
      if (end >= s_.size() || s_[end] == '/' || ends_word(s_[end])) {
        w.text = "~";
        w.home = true;
        i_ = end;
      }
    }
    // An unquoted "{", then "," or "..", then "}": bash expands the braces.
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
      if (c == '$') {
        read_dollar(w, false);
        continue;
      }
      if (c == '`') {
        read_backquoted(w);
        continue;
      }
      // "[" alone is the test command; a glob's bracket has its "]".
      if (c == '*' || c == '?' || (c == ']' && bracket_open)) w.glob = true;
      if (c == '[') bracket_open = true;
      w.text += c;
      ++i_;
    }
    w.raw = std::string(s_.substr(start, i_ - start));
    return w;
  }

  // The operator at the reading position; empty when there is none.
  std::string read_operator() {
    static constexpr std::string_view kOps[] = {";;&", "<<<", "<<-", "&>>", "&&", "||", ";;", ";&", "|&", "<<",
                                                ">>", "<>",  "<&",  ">&",  ">|", "&>", ";",  "&",  "|",  "<",
                                                ">",  "(",   ")"};
    for (std::string_view op : kOps) {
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
    finish_command();
    ++out_.separators;
    if (pipe) {
      ++stage_;
    } else {
      ++pipeline_;
      stage_ = 0;
    }
  }

  void read_heredoc_bodies() {
    for (const PendingHeredoc& h : heredocs_) {
      std::string body;
      bool closed = false;
      while (!at_end()) {
        std::size_t end = s_.find('\n', i_);
        std::string_view line = s_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
        std::string_view compared = line;
        if (h.strip_tabs) {
          while (!compared.empty() && compared.front() == '\t') compared.remove_prefix(1);
        }
        if (compared == h.delimiter) {
          closed = true;
          break;
        }
        body += line;
        body += '\n';
      }
      if (!closed) out_.complete = false;
      Redirect& r = out_.commands[h.command].redirects[h.redirect];
      r.heredoc = body;
      if (h.expands) {
        Reader body_reader(body, depth_);
        Word scanned;
        body_reader.read_double_quoted(scanned, true);
        if (body_reader.out_.too_deep) out_.too_deep = true;
        r.heredoc_inner = std::move(scanned.inner);
      }
    }
    heredocs_.clear();
  }

  static bool reserved_skip(std::string_view word) {
    static constexpr std::string_view kWords[] = {"!",  "if",    "then",  "else", "elif", "fi",
                                                  "do", "done",  "while", "until", "esac", "in"};
    for (auto k : kWords) {
      if (word == k) return true;
    }
    return false;
  }

  static bool is_assignment(const Word& w) {
    const auto eq = w.raw.find('=');
    if (eq == std::string::npos || eq == 0 || !is_name_start(w.raw[0])) return false;
    for (std::size_t k = 0; k < eq; ++k) {
      if (!is_name_char(w.raw[k])) return k + 1 == eq && w.raw[k] == '+';
    }
    return true;
  }

  void add_word(Word w) {
    const bool at_start = cur_.words.empty() && !cur_.header;
    if (at_start && !w.quoted && !w.unknown) {
      const std::string& t = w.text;
      if (t == "{") {
        out_.compound = true;
        open_.push_back({'{', std::exchange(pending_function_, {})});
        return;
      }
      if (t == "}") {
        out_.compound = true;
        if (!open_.empty()) open_.pop_back();
        return;
      }
      if (t == "for" || t == "select" || t == "case") {
        out_.compound = true;
        cur_.header = true;
        cur_.words.push_back(std::move(w));
        return;
      }
      if (t == "function") {
        out_.compound = true;
        expect_function_name_ = true;
        return;
      }
      if (t == "[[") out_.compound = true;
      if (reserved_skip(t)) {
        out_.compound = true;
        return;
      }
    }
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
  Script out_;
  Command cur_;
  std::size_t pipeline_ = 0;
  std::size_t stage_ = 0;
  std::vector<PendingHeredoc> heredocs_;
  std::vector<Open> open_;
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
    // A descriptor number glued to a redirection: "2>", "1>>".
    int fd = -1;
    if (is_digit(c)) {
      std::size_t end = i_;
      while (end < s_.size() && is_digit(s_[end])) ++end;
      if (end < s_.size() && (s_[end] == '<' || s_[end] == '>') && !(end + 1 < s_.size() && s_[end + 1] == '(')) {
        fd = std::stoi(std::string(s_.substr(i_, std::min<std::size_t>(end - i_, 6))));
        i_ = end;
      }
    }
    if (is_operator_char(s_[i_]) && !((s_[i_] == '<' || s_[i_] == '>') && peek(1) == '(')) {
      const std::string op = read_operator();
      if (is_redirect(op)) {
        skip_blanks();
        Redirect r;
        r.op = op;
        r.fd = fd;
        if (!at_end() && !ends_word(s_[i_])) r.target = read_word();
        else if ((peek() == '<' || peek() == '>') && peek(1) == '(') r.target = read_word();
        if (op == "<<" || op == "<<-") {
          heredocs_.push_back({out_.commands.size(), cur_.redirects.size(), r.target.text, op == "<<-",
                               !r.target.quoted});
        }
        cur_.redirects.push_back(std::move(r));
        continue;
      }
      if (op == "|" || op == "|&") {
        separator(true);
      } else if (op == "(") {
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
        open_.push_back({'(', std::exchange(pending_function_, {})});
      } else if (op == ")") {
        // Closes a subshell, or ends a case pattern.
        finish_command();
        out_.compound = true;
        if (!open_.empty() && open_.back().kind == '(') open_.pop_back();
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

Script read_script(std::string_view text) { return Reader(text, 0).run(); }

}  // namespace kavio::shell
