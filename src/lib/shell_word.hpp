#pragma once
// One word of a shell line read as bash makes it, for the masking of
// credentials (redact.hpp), which must find a secret however the line quotes
// it: '…', "…", $'…' with its escapes, $"…", a backslash before any
// character (a blank included), and the pieces written next to each other
// joined into one word ("ab"'cd' is abcd). The word is read where it stands
// in any text (a log line, a JSON text, prose), so the reading is lenient and
// leans towards the longer word: a quote not closed on its line runs to the
// line's end, and so does a substitution ($(…), ${…}, `…`) left open.
//
// Nothing is run and nothing expanded: a substitution stays in the word as
// written. One call reads one word, each character once; the cost is linear
// in the word.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// Where a word being read stands. By default at the top of a line; inside a
// quoted text (bash -c "…", a JSON member holding a command) the word ends at
// that text's closing quote, and inside "…" a \" stands for a quote of the
// inner line, as the outer shell hands it on.
struct ShellWordPlace {
  std::size_t limit = std::string_view::npos;  // the enclosing text's closing quote
  char enclosing = 0;                           // its quote character, 0 at the top
  // More places where an unquoted part of the word ends besides a blank or a
  // line's end (a ";" that ends a command, the "&" of a URL's query): asked at
  // each unquoted, unescaped character.
  bool (*ends)(std::string_view text, std::size_t at) = nullptr;
};

// One piece of a word as written: a quoted text with its quotes, or a run of
// unquoted characters (escapes and substitutions included).
struct ShellPiece {
  std::size_t begin = 0, end = 0;                  // with its quotes
  std::size_t content_begin = 0, content_end = 0;  // between them
  bool quoted = false;
  bool closed = true;  // a quote that runs to the line's end is not
};

struct ShellWord {
  std::size_t begin = 0, end = 0;  // as written: [begin, end) of the text
  // The word as the program receives it: quotes removed, escapes undone,
  // pieces joined.
  std::string text;
  // For each byte of `text`, where in the written text it comes from (an
  // escape: its backslash).
  std::vector<std::size_t> from;
  std::vector<ShellPiece> pieces;
  bool quoted = false;  // any part quoted or escaped
};

// The word that begins at `at` (nothing when a blank or a line's end stands
// there).
ShellWord read_shell_word(std::string_view text, std::size_t at, const ShellWordPlace& place = {});

// Where the next word after `at` begins: past the blanks and the line
// continuations (a backslash before a line's end, which the shell removes
// before it splits words: an option that ends its line with a backslash takes
// the first word of the next line as its value). `blank` tells whether a
// blank stood among them, so that a word ended there; a continuation alone
// joins the two lines' words into one.
std::size_t shell_blanks_end(std::string_view text, std::size_t at, bool* blank = nullptr);

// The written stretch that holds the bytes [from, to) of the word's text,
// to be replaced when they are a secret. A stretch that begins a quoted piece
// and goes beyond it takes its opening quote along, and one that ends where a
// quoted piece begins stops before its quote; a stretch inside one quoted
// piece keeps its quotes, and so does the rest of a word that lies in the
// closed quoted piece ending it ('x' → '***', "bob:x" → "bob:***"; "ab"'cd'
// → ***). Empty when `from` is not below `to` and the text's size.
std::pair<std::size_t, std::size_t> shell_word_span(const ShellWord& word, std::size_t from,
                                                    std::size_t to = std::string::npos);

// The byte of the word's text that comes from the written position `at` or
// the first one after it; the text's size when none does.
std::size_t shell_word_text_at(const ShellWord& word, std::size_t at);

}  // namespace kavio
