/*
 * Reads one shell word in a single left-to-right pass and maps ranges of the decoded text back to
 * what was written. The loop in WordReader::read passes each character to the method for its kind
 * of quote, escape or plain text; these append decoded bytes, note the written position of each,
 * and record the piece. shell_word_text_at searches those positions and shell_word_span uses them
 * to look up pieces, so positions must never go down and pieces must stay in written order.
 */
#include "lib/shell_word.hpp"

#include <algorithm>

#include "lib/utf8.hpp"

namespace kavio {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool blank_char(char c) { return c == ' ' || c == '\t'; }
bool line_end_char(char c) { return c == '\n' || c == '\r'; }
bool space_char(char c) { return blank_char(c) || line_end_char(c) || c == '\f' || c == '\v'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One reader serves one word, since read() moves the result out. While plain_ is true, the last
// entry of the pieces is an unquoted run still growing; each method for a quoted text ends that
// run before it adds its own piece.
class WordReader {
 public:
  WordReader(std::string_view s, std::size_t at, const ShellWordPlace& place)
      : s_(s), limit_(std::min(place.limit, s.size())), place_(place) {
    // A start beyond the limit is pulled back to it and gives an empty word there.
    word_.begin = word_.end = std::min(at, limit_);
  }

  ShellWord read() {
    std::size_t k = word_.begin;
    std::vector<char> nest;  // the closers of the substitutions open at k
    while (k < limit_) {
      const char c = s_[k];
      // Blanks and the caller's own end test count only while no substitution is open: $(a b) c
      // ends at the blank before c, not at the one after a.
      if (nest.empty()) {
        if (space_char(c) || (place_.ends && place_.ends(s_, k))) break;
      } else if (line_end_char(c)) {
        break;  // a substitution left open runs to the line's end
      }
      std::size_t next = npos;
      if (c == '\'') {
        next = single(k);
      } else if (c == '"') {
        next = double_quoted(k, 1);
      } else if (c == '$' && at(k + 1, '\'')) {
        next = ansi(k);
      } else if (c == '$' && at(k + 1, '"')) {
        next = double_quoted(k, 2);
      } else if (c == '\\') {
        // What \" means depends on the place. Inside "…" it opens an inner quoted text. At the
        // top, abc\", ends the word after abc because JSON punctuation follows, while a\"b goes on
        // to escape() and gives a"b.
        if (place_.enclosing == '"' && at(k + 1, '"')) {
          next = inner_quoted(k);
        } else if (place_.enclosing == 0 && at(k + 1, '"') && json_quote_ends(k + 2)) {
          break;  // the closing \" of a JSON text written inside another one
        } else {
          k = escape(k);
          continue;
        }
      } else {
        k = plain(k, nest);
        continue;
      }
      // Only a quote left open gives npos. stop_ then holds the line's end or the limit, and the
      // word ends there even if a substitution is still open.
      if (next == npos) {
        k = stop_;
        break;
      }
      k = next;
    }
    end_plain(k);
    word_.end = k;
    return std::move(word_);
  }

 private:
  bool at(std::size_t k, char c) const { return k < limit_ && s_[k] == c; }
  void add(char c, std::size_t from) {
    word_.text += c;
    word_.from.push_back(from);
  }
  void begin_plain(std::size_t k) {
    if (plain_) return;
    // The ends are provisional; end_plain sets them once the run is over.
    word_.pieces.push_back({k, k, k, k, false, true});
    plain_ = true;
  }
  void end_plain(std::size_t k) {
    if (!plain_) return;
    word_.pieces.back().end = word_.pieces.back().content_end = k;
    plain_ = false;
  }
  // A quoted piece from `begin` whose content starts at `content`: closed at
  // `close` (the closing quote, `close_size` long), or, when `close` is npos,
  // running to `stop_`. Returns where reading goes on, npos when it stops.
  std::size_t quoted_piece(std::size_t begin, std::size_t content, std::size_t close, std::size_t close_size) {
    word_.quoted = true;
    if (close == npos) {
      // With no closing quote the piece and its content end together: 'abc at position 0 gives the
      // piece [0, 4) with the content [1, 4).
      word_.pieces.push_back({begin, stop_, content, stop_, true, false});
      return npos;
    }
    word_.pieces.push_back({begin, close + close_size, content, close, true, true});
    return close + close_size;
  }

  // '…': every character as it is, to the next quote on the line.
  std::size_t single(std::size_t k) {
    end_plain(k);
    std::size_t j = k + 1;
    for (; j < limit_ && s_[j] != '\'' && !line_end_char(s_[j]); ++j) add(s_[j], j);
    stop_ = j;
    return quoted_piece(k, k + 1, j < limit_ && s_[j] == '\'' ? j : npos, 1);
  }

  // "…" (and $"…"): a backslash escapes only $, `, ", \ and a line break.
  std::size_t double_quoted(std::size_t k, std::size_t open) {
    end_plain(k);
    std::size_t j = k + open;
    while (j < limit_ && s_[j] != '"' && !line_end_char(s_[j])) {
      if (s_[j] == '\\' && j + 1 < limit_) {
        const char n = s_[j + 1];
        if (line_end_char(n)) {
          // A continuation adds no text; with CR LF it is three bytes long, and skipping only two
          // would leave the LF to end the quote.
          j += (n == '\r' && at(j + 2, '\n')) ? 3 : 2;
          continue;
        }
        if (n == '$' || n == '`' || n == '"' || n == '\\') {
          add(n, j);
          j += 2;
          continue;
        }
      }
      // A backslash before any other character arrives here and stays: "a\nb" keeps both the
      // backslash and the n.
      add(s_[j], j);
      ++j;
    }
    stop_ = j;
    return quoted_piece(k, k + open, at(j, '"') ? j : npos, 1);
  }

  // $'…': the escapes of C (\n, \t, \', \\, \x41, \101, \u00e9, \cA, …).
  std::size_t ansi(std::size_t k) {
    end_plain(k);
    std::size_t j = k + 2;
    while (j < limit_ && s_[j] != '\'' && !line_end_char(s_[j])) {
      if (s_[j] != '\\' || j + 1 >= limit_ || line_end_char(s_[j + 1])) {
        add(s_[j], j);
        ++j;
        continue;
      }
      const std::size_t escape = j;
      const char n = s_[j + 1];
      j += 2;
      switch (n) {
        case 'a': add('\a', escape); break;
        case 'b': add('\b', escape); break;
        case 'e':
        case 'E': add('\x1b', escape); break;
        case 'f': add('\f', escape); break;
        case 'n': add('\n', escape); break;
        case 'r': add('\r', escape); break;
        case 't': add('\t', escape); break;
        case 'v': add('\v', escape); break;
        case '\\':
        case '\'':
        case '"':
        case '?': add(n, escape); break;
        case 'c':
          if (j < limit_ && !line_end_char(s_[j])) {
            // The low five bits make the control character: A is 0x41, so \cA gives 0x01.
            add(static_cast<char>(s_[j] & 0x1f), escape);
            ++j;
          } else {
            add('\\', escape);
            add('c', escape);
          }
          break;
        case 'x':
        case 'u':
        case 'U': {
          // These are upper bounds, fewer digits are accepted: \x41b reads 4 * 16 + 1 = 65, an A,
          // and leaves the b as text. Eight hex digits just fill the 32 bits of value.
          const std::size_t most = n == 'x' ? 2 : n == 'u' ? 4 : 8;
          char32_t value = 0;
          std::size_t digits = 0;
          while (digits < most && j < limit_ && hex_digit(s_[j]) >= 0) {
            value = value * 16 + static_cast<char32_t>(hex_digit(s_[j]));
            ++digits;
            ++j;
          }
          // Without a single digit the escape is kept as written.
          if (digits == 0) {
            add('\\', escape);
            add(n, escape);
          } else if (n == 'x') {
            add(static_cast<char>(value), escape);
          } else {
            std::string encoded;
            // Surrogates and values above 0x10FFFF are no Unicode scalar values and have no UTF-8
            // form, so U+FFFD takes their place.
            utf8_append(encoded, (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) ? 0xFFFD : value);
            for (char b : encoded) add(b, escape);
          }
          break;
        }
        default:
          if (n >= '0' && n <= '7') {
            unsigned value = static_cast<unsigned>(n - '0');
            // Up to two more octal digits: \101 gives (1 * 8 + 0) * 8 + 1 = 65, an A. Three digits
            // can exceed a byte, so \777 (511) is cut to 255 below.
            for (int more = 0; more < 2 && j < limit_ && s_[j] >= '0' && s_[j] <= '7'; ++more, ++j) {
              value = value * 8 + static_cast<unsigned>(s_[j] - '0');
            }
            add(static_cast<char>(value & 0xff), escape);
          } else {
            add('\\', escape);
            add(n, escape);
          }
      }
    }
    stop_ = j;
    return quoted_piece(k, k + 2, at(j, '\'') ? j : npos, 1);
  }

  // Inside "…", \"…\": a quoted text of the line the outer shell hands on.
  std::size_t inner_quoted(std::size_t k) {
    end_plain(k);
    std::size_t j = k + 2;
    while (j < limit_ && !line_end_char(s_[j])) {
      if (s_[j] == '\\' && at(j + 1, '"')) break;
      if (s_[j] == '\\' && at(j + 1, '\\')) {
        add('\\', j);
        j += 2;
        continue;
      }
      add(s_[j], j);
      ++j;
    }
    stop_ = j;
    // The loop stops on a backslash only when a quote follows it, so seeing the backslash is
    // enough to know the piece is closed. The closer \" is two bytes long.
    return quoted_piece(k, k + 2, at(j, '\\') ? j : npos, 2);
  }

  // \x outside quotes: the character itself; before a line break, nothing
  // (the word goes on on the next line).
  std::size_t escape(std::size_t k) {
    // The run is opened even for a continuation, which adds no text, so that the pieces cover the
    // written word without gaps.
    begin_plain(k);
    word_.quoted = true;
    // A backslash right before the limit has nothing to escape and stands for itself.
    if (k + 1 >= limit_) {
      add('\\', k);
      return k + 1;
    }
    const char n = s_[k + 1];
    if (line_end_char(n)) return k + ((n == '\r' && at(k + 2, '\n')) ? 3 : 2);
    if (place_.enclosing == '"' && n == '\\') {
      add('\\', k);  // the outer shell's escape of a backslash
      return k + 2;
    }
    add(n, k);
    return k + 2;
  }

  // A character outside quotes; $(…), ${…} and `…` are followed to their
  // closers, whose blanks end no word.
  std::size_t plain(std::size_t k, std::vector<char>& nest) {
    begin_plain(k);
    const char c = s_[k];
    // Both characters are taken at once; otherwise the bracket would come round again and be
    // counted as a nested one.
    if (c == '$' && (at(k + 1, '(') || at(k + 1, '{'))) {
      nest.push_back(s_[k + 1] == '(' ? ')' : '}');
      add(c, k);
      add(s_[k + 1], k + 1);
      return k + 2;
    }
    // A backtick is its own closer: it closes the innermost substitution if that is a backtick
    // one, else it opens another.
    if (c == '`') {
      if (!nest.empty() && nest.back() == '`') nest.pop_back();
      else nest.push_back('`');
    } else if (!nest.empty() && c == '(' && nest.back() != '`') {
      // A bracket inside a substitution needs its own closer: in $(f (a b) c) the first ) ends
      // only the inner pair, and the blank before c still belongs to the word.
      nest.push_back(')');
    } else if (!nest.empty() && c == nest.back()) {
      nest.pop_back();
    }
    add(c, k);
    return k + 1;
  }

  // Whether a \" at k - 2 closes a JSON text rather than escaping a quote of
  // the word: what follows it is the text's end or JSON's punctuation.
  bool json_quote_ends(std::size_t k) const {
    if (k >= limit_) return true;
    const char c = s_[k];
    return space_char(c) || c == ',' || c == '}' || c == ']' || c == ')' || c == ':' || c == ';' || c == '\\';
  }

  std::string_view s_;
  std::size_t limit_;
  ShellWordPlace place_;
  ShellWord word_;
  bool plain_ = false;
  std::size_t stop_ = 0;  // where a quote left open stopped
};

}  // namespace

ShellWord read_shell_word(std::string_view text, std::size_t at, const ShellWordPlace& place) {
  return WordReader(text, at, place).read();
}

// A line's end without a backslash before it is not passed, so the search never runs into the next
// command line. `blank` is written on every call, false when no blank was passed.
std::size_t shell_blanks_end(std::string_view text, std::size_t at, bool* blank) {
  bool passed = false;
  while (at < text.size()) {
    if (blank_char(text[at])) {
      passed = true;
      ++at;
    } else if (text[at] == '\\' && at + 1 < text.size() && line_end_char(text[at + 1])) {
      at += (text[at + 1] == '\r' && at + 2 < text.size() && text[at + 2] == '\n') ? 3 : 2;
    } else {
      break;
    }
  }
  if (blank) *blank = passed;
  return at;
}

std::size_t shell_word_text_at(const ShellWord& word, std::size_t at) {
  // For 'ab' at position 0 the positions are 1 and 2: asking for 0 gives byte 0, asking for 3
  // gives 2, the text's size. Among equal positions the first byte is found.
  return static_cast<std::size_t>(std::lower_bound(word.from.begin(), word.from.end(), at) - word.from.begin());
}

std::pair<std::size_t, std::size_t> shell_word_span(const ShellWord& word, std::size_t from, std::size_t to) {
  to = std::min(to, word.text.size());
  if (from >= to || word.pieces.empty()) return {word.end, word.end};
  auto piece_of = [&](std::size_t k) {
    // The last piece beginning at or before k holds it, because pieces lie side by side. There is
    // always one, as no byte comes from before the first piece.
    return std::prev(std::upper_bound(word.pieces.begin(), word.pieces.end(), k,
                                      [](std::size_t at, const ShellPiece& p) { return at < p.begin; }));
  };
  std::size_t begin = word.from[from];
  const auto first = piece_of(begin);
  if (to == word.text.size()) {
    // In "ab"'cd' the bytes [2, 4) begin at position 5 in the closing piece, so the result is its
    // content [5, 7) and both quotes stay.
    if (first->quoted && first->closed && std::next(first) == word.pieces.end()) {
      return {std::max(begin, first->content_begin), first->content_end};
    }
    // The stretch runs to the word's end, closing quotes included, so the opening quote must go
    // too: all of "ab"'cd' is [0, 8).
    if (first->quoted && begin <= first->content_begin) begin = first->begin;
    return {begin, word.end};
  }
  std::size_t end = word.from[to];
  // `end` is where the first byte after the range was written. For the bytes [0, 2) of "ab"'cd'
  // that is 5, inside the second piece; it moves back to 4, so 'cd' keeps its opening quote and
  // the result is [0, 4).
  const auto last = piece_of(end);
  if (first == last) return {begin, end};
  if (first->quoted && begin <= first->content_begin) begin = first->begin;
  if (last->quoted && end <= last->content_begin) end = last->begin;
  return {begin, end};
}

}  // namespace kavio
