#pragma once
// Reading a command line the way `sh` reads it, as far as that can be done
// before it runs: which commands it holds (also inside pipes, command and
// process substitutions, here-documents and function bodies), each with its
// words as the program will receive them, and what feeds what. Nothing here
// runs anything; the command classifier (command_safety.hpp) is its reader.
//
// The grammar is the one of the shell that runs the line: `sh -c`, which is
// dash on Debian (Dialect::Sh). bash reads some spellings otherwise ($'…',
// $"…", brace expansion, &>, ~+, a descriptor of two digits, …): where the
// two readings could hold other words, other commands or a comment starting
// elsewhere, the script says so (Script::dialects_differ), and the line can
// be read once more the way bash reads it (Dialect::Bash; the sh of some
// systems is bash). A construct that only one of them takes (<<<, |&,
// [[ … ]], <(…), function f {…}) is marked too, and read the bash way.
//
// Where the line is not plain sh (an open quote, a stray parenthesis) the
// reader keeps going the lenient way: every word still ends up in some
// command, so nothing written in the line escapes the classifier. Where the
// shells end a here-document differently it takes the reading that leaves
// more of the line to be judged as commands.
//
// Only space and tab separate words, as in sh: a form feed, vertical tab,
// carriage return or any other control character is part of its word.
//
// Bounded: the cost is linear in the line, nesting is read only so deep
// (Script::too_deep) and only so many words are read (Script::too_long).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::shell {

// Stands, inside a word's text, for a value known only when the line runs: a
// variable other than HOME, a command substitution, an arithmetic expansion.
inline constexpr char kUnknown = '\x01';

// The grammar a line is read with: dash's POSIX sh, or bash's.
enum class Dialect { Sh, Bash };

// Words read from one line, substitutions and here-documents included;
// beyond this the rest of the line is not read (Script::too_long).
inline constexpr std::size_t kMaxWords = 20000;

struct Script;

struct Word {
  std::string raw;   // as written
  // Quotes and backslashes undone ($'…' decoded when read as bash), the home
  // folder written as a leading "~", each value known only at run time as one
  // kUnknown.
  std::string text;
  bool home = false;     // begins with a home folder: ~, ~name, $HOME, ${HOME}, "$HOME"
  bool unknown = false;  // holds a kUnknown
  bool glob = false;     // holds an unquoted *, ? or [
  bool quoted = false;   // any part of it was quoted or escaped
  bool brace = false;    // read as bash: holds an unquoted brace expansion, {a,b} or {1..9}
  // Holds an unquoted expansion ($X, $(…), `…`): field splitting may make
  // it several words, options among them.
  bool split = false;
  // The command lines run to make this word: $(…), `…`, <(…), >(…), and those
  // written inside ${…} and $((…)).
  std::vector<Script> inner;
};

struct Redirect {
  std::string op;  // "<", ">", ">>", ">|", "<>", "<<", "<<-", "<<<", "<&", ">&", "&>", "&>>"
  int fd = -1;     // the descriptor number written before the operator; -1: the default
  Word target;     // the file, descriptor, here-string or here-document delimiter
  std::string heredoc;             // a here-document's lines as written
  std::vector<Script> heredoc_inner;  // the substitutions in them (unquoted delimiter only)
};

struct Command {
  std::vector<Word> assignments;  // NAME=value words before the program
  std::vector<Word> words;        // the program and its arguments
  std::vector<Redirect> redirects;
  // Commands joined by "|" share the number; every command inside a group,
  // subshell or loop whose output is piped on shares the number of the
  // command it feeds.
  std::size_t pipeline = 0;
  std::size_t stage = 0;     // place in its pipeline, from 0
  // "for x in …", "select …", "case … in": the words are expanded, nothing runs.
  bool header = false;
  std::string function;  // the function whose body holds it; empty at the top
};

struct Script {
  std::vector<Command> commands;
  std::vector<std::string> functions;  // names defined in it
  std::size_t separators = 0;  // ";", "&", "&&", "||", "|" and line breaks between commands
  bool complete = true;        // false: an open quote, substitution or here-document
  bool compound = false;       // subshells, groups, if/for/while/case, functions
  bool too_deep = false;       // substitutions nested beyond what is read
  bool too_long = false;       // more than kMaxWords words: the rest is not read
  // Somewhere in it (substitutions and here-documents included) stands a
  // spelling that sh and bash read differently, or that only one of them
  // takes: the line may not be what either reading of it says.
  bool dialects_differ = false;
};

// Reads a whole command line (several lines included).
Script read_script(std::string_view text, Dialect dialect = Dialect::Sh);

// The words bash makes of a word's text by brace expansion: "a{b,c}d" gives
// "abd" and "acd"; groups multiply and nest; "{x}", "{}" and an unclosed
// brace stay as written; a sequence ("{1..9}") is a value known only when it
// runs (kUnknown). Nothing when the expansion gives more than `limit` words
// or about a megabyte, or nests deeper than it reads: the caller cannot judge
// such a word.
std::optional<std::vector<std::string>> brace_expansions(std::string_view text, std::size_t limit);

}  // namespace kavio::shell
