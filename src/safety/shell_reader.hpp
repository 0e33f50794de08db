#pragma once
// Reading a command line the way `sh` reads it, as far as that can be done
// before it runs: which commands it holds (also inside pipes, command and
// process substitutions, here-documents and function bodies), each with its
// words as the program will receive them, and what feeds what. Nothing here
// runs anything; the command classifier (command_safety.hpp) is its reader.
//
// Where the line is not plain sh (an open quote, a stray parenthesis, bash's
// extras) the reader keeps going the lenient way: every word still ends up in
// some command, so nothing written in the line escapes the classifier.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::shell {

// Stands, inside a word's text, for a value known only when the line runs: a
// variable other than HOME, a command substitution, an arithmetic expansion.
inline constexpr char kUnknown = '\x01';

struct Script;

struct Word {
  std::string raw;   // as written
  // Quotes and backslashes undone ($'…' decoded), the home folder written as a
  // leading "~", each value known only at run time as one kUnknown.
  std::string text;
  bool home = false;     // begins with a home folder: ~, ~name, $HOME, ${HOME}, "$HOME"
  bool unknown = false;  // holds a kUnknown
  bool glob = false;     // holds an unquoted *, ? or [
  bool quoted = false;   // any part of it was quoted or escaped
  bool brace = false;    // holds an unquoted brace expansion: {a,b} or {1..9}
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
  std::size_t pipeline = 0;  // commands joined by "|" share the number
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
};

// Reads a whole command line (several lines included).
Script read_script(std::string_view text);

}  // namespace kavio::shell
