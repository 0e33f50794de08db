#include "safety/command_safety.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fnmatch.h>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/environment.hpp"
#include "safety/read_only.hpp"
#include "safety/shell_reader.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using ShellCommand = shell::Command;
using shell::kUnknown;
using shell::Script;
using shell::Word;

// ---------------------------------------------------------------- the lists

// The chat's dangerous commands: looked for in the lower-cased line with its
// white space collapsed. Most rows name Windows or disk tools; they are
// matched here all the same.
constexpr std::array<std::string_view, 39> kChatDangerous = {
    "format ",          "diskpart",           "mkfs",                "fdisk",           "shutdown",
    "reboot",           "chkdsk /f",          "sfc /scannow",        "rm -rf /",        "rm -fr /",
    "rm -rf ~",         "rm -rf .",           "del /f /s /q c:",     "rd /s /q c:",     "rmdir /s /q c:",
    ":\\windows",       "reg delete hklm",    "cipher /w",           "vol ",            "> /dev/sd",
    "of=/dev/sd",       "dd if=",             "| sh",                "|sh",             "| bash",
    "|bash",            "| iex",              "|iex",                "iex(",            "iex ",
    "invoke-expression", "certutil -urlcache", "bitsadmin /transfer", "vssadmin delete", "wbadmin delete",
    "bcdedit /set",     ":(){",               "chmod -r 777",        "chmod 777 /",
};

// Refused in install recipe steps and fix commands. Plain substrings on
// purpose: "rm -rf /" also refuses removing any folder below the root.
constexpr std::array<std::string_view, 27> kInstallDeny = {
    "format ",          "diskpart",          "bcdedit",
    "shutdown",         "restart-computer",  "vssadmin",
    "cipher /w",        "reg delete hklm",   "reg add hklm",
    "rd /s /q c:\\",    "rmdir /s /q c:\\",  "del /f /s /q c:\\",
    "remove-item -recurse c:\\", "schtasks /create", "netsh advfirewall",
    "takeown",          "icacls c:\\",       "rm -rf /",
    "rm -fr /",         "sudo ",             "diskutil erase",
    "mkfs",             "dd if=",            "launchctl ",
    "csrutil",          "spctl --master-disable", "chmod -r 777 /",
};

// A line holding any of these (lower-cased, trimmed) is never read-only in
// the chat's mode "auto". Those written with a trailing blank include it.
constexpr std::array<std::string_view, 45> kMutating = {
    ">",        "|",         "&",        ";",         "`",          "$(",          "rm ",        "del ",
    "erase ",   "move ",     "ren ",     "cp ",       "mv ",        "mkdir",       "rmdir",      "install",
    "uninstall", "curl ",    "wget ",    "iwr",       "irm",        "invoke-web",  "git push",   "git commit",
    "git reset", "git checkout", "git clean", "git rebase", "git merge", "git pull", "git fetch", "sudo",
    "runas",    "start ",    "reg ",     "sc ",       "net ",       "taskkill",    "kill ",      "chmod",
    "chown",    "attrib",    "set ",     "setx",      "export ",
};

// ---------------------------------------------------------------- budgets
//
// What a line may ask of the reader before the answer is "cannot judge":
// every cost below stays linear in the line, and no recursion goes deeper
// than kMaxNesting whatever the line holds.

// Longer lines are not read at all.
constexpr std::size_t kMaxLineBytes = 256 * 1024;
// Commands inside commands: substitutions, sh -c texts, find -exec, eval
// (each level of those is two steps: the text, and the command in it).
constexpr int kMaxNesting = 16;
// Wrappers in front of one program (nice nice … ls).
constexpr int kMaxWrappers = 32;
// Words one brace expansion may give, and one command after its expansions.
constexpr std::size_t kMaxBraceWords = 256;
constexpr std::size_t kMaxCommandWords = 4096;
// Words looked at over the whole line, every nested reading included.
constexpr std::size_t kMaxWork = 200000;
// Folders followed below the starting one, and pushd's stack: deeper, the
// folder is taken as unknown (and reading a path never costs more).
constexpr std::size_t kMaxFolderDepth = 256;

// ---------------------------------------------------------------- programs

constexpr std::string_view kShells[] = {"sh",  "bash", "zsh",  "dash", "ksh",  "mksh", "ash",  "fish",  "csh",
                                        "tcsh", "yash", "rbash", "posh", "oksh", "loksh", "pdksh", "bosh", "ksh93"};

// Interpreters, by the code option they take and what their options need.
enum class Lang { None, Python, Perl, Ruby, Node, Php, Lua, Tcl, R, Julia, OsaScript, PowerShell };

struct LangName {
  std::string_view name;
  Lang lang;
};
constexpr LangName kInterpreters[] = {
    {"python", Lang::Python}, {"pypy", Lang::Python},    {"perl", Lang::Perl},  {"ruby", Lang::Ruby},
    {"node", Lang::Node},     {"nodejs", Lang::Node},    {"bun", Lang::Node},   {"deno", Lang::Node},
    {"php", Lang::Php},       {"lua", Lang::Lua},        {"luajit", Lang::Lua}, {"tclsh", Lang::Tcl},
    {"wish", Lang::Tcl},      {"rscript", Lang::R},      {"r", Lang::R},        {"julia", Lang::Julia},
    {"osascript", Lang::OsaScript}, {"pwsh", Lang::PowerShell}, {"powershell", Lang::PowerShell},
};

// "python3.11", "perl5.36", "php8.2": the name with a version after it.
bool name_with_version(std::string_view prog, std::string_view name) {
  if (!prog.starts_with(name)) return false;
  const std::string_view rest = prog.substr(name.size());
  return rest.find_first_not_of("0123456789.-") == std::string_view::npos;
}

bool is_shell(std::string_view prog) {
  for (std::string_view s : kShells) {
    if (name_with_version(prog, s)) return true;
  }
  return false;
}

Lang interpreter(std::string_view prog) {
  for (const LangName& l : kInterpreters) {
    if (name_with_version(prog, l.name)) return l.lang;
  }
  return Lang::None;
}

// Programs that fetch files from the network.
constexpr std::string_view kFetchers[] = {"curl", "wget"};
// Programs that print text the line spells out.
constexpr std::string_view kSpellers[] = {"echo", "printf"};
// Programs that remove the files they are given.
constexpr std::string_view kRemovers[] = {"rm", "unlink", "shred", "srm"};
// Decompressors that always decompress; their packers decompress with -d.
constexpr std::string_view kUnpackers[] = {"gunzip", "zcat", "gzcat", "bunzip2", "bzcat", "unxz", "xzcat", "unlzma",
                                           "lzcat", "unzstd", "zstdcat", "lz4cat", "unlz4", "uncompress", "brcat",
                                           "uudecode", "uudeview"};
constexpr std::string_view kPackers[] = {"gzip", "bzip2", "xz", "lzma", "zstd", "lz4", "brotli", "compress", "pigz",
                                         "pbzip2", "lzip"};
// The names standard input goes by.
constexpr std::string_view kStdinPaths[] = {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0",
                                            "/proc/thread-self/fd/0"};

// Files read by shells when they start.
constexpr std::string_view kStartFiles[] = {
    ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zshenv", ".zprofile",
    ".zlogin", ".zlogout", ".kshrc", ".mkshrc", ".cshrc", ".tcshrc", ".login", ".logout", ".yashrc", ".envrc"};
constexpr std::string_view kSystemStartFiles[] = {
    "/etc/profile", "/etc/bashrc", "/etc/bash.bashrc", "/etc/zshrc", "/etc/zshenv", "/etc/zprofile", "/etc/zlogin",
    "/etc/zsh/zshrc", "/etc/zsh/zshenv", "/etc/zsh/zprofile", "/etc/zsh/zlogin", "/etc/environment"};

// Disk devices, by the start of their name below /dev.
constexpr std::string_view kBlockDevices[] = {"sd", "hd", "vd", "xvd", "nvme", "mmcblk", "disk", "rdisk",
                                              "md", "dm-", "loop", "nbd", "zd", "mapper/", "sr"};

template <class List>
bool in(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The first pattern the text holds. One that begins with a letter or digit
// (a program's name: "mkfs", "iex ", "vol ") counts only where no letter,
// digit, "_" or other letter of a word stands right before it: a folder
// named "out-flwiex" or "x73vol" runs no such program, while "/sbin/mkfs",
// "a;mkfs" and "| iex" do. What follows a pattern is not looked at: "rm -rf /"
// also stands for every folder below the root.
std::optional<std::string_view> find_pattern(std::string_view text, std::span<const std::string_view> patterns) {
  auto word_byte = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_';
  };
  for (std::string_view p : patterns) {
    const bool needs_start = !p.empty() && std::isalnum(static_cast<unsigned char>(p.front()));
    for (std::size_t at = text.find(p); at != std::string_view::npos; at = text.find(p, at + 1)) {
      if (!needs_start || at == 0 || !word_byte(text[at - 1])) return p;
    }
  }
  return std::nullopt;
}

// Lower-cased, every run of white space one blank.
std::string collapsed(std::string_view line) {
  const std::string lower = unicode_lower(line);
  std::string out;
  for (std::string_view w : split_unicode_white_space(lower)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The same with quotes and backslashes dropped: "s'u'do", "\"sudo\"" and
// "su\\do" all read as "sudo".
std::string unquoted(std::string_view line) {
  std::string plain;
  for (char c : line) {
    if (c != '"' && c != '\'' && c != '\\') plain += c;
  }
  return collapsed(plain);
}

// The word as shown in a plain spelling: the unknown parts as "$".
std::string shown(const Word& w) {
  std::string out = w.text;
  std::replace(out.begin(), out.end(), kUnknown, '$');
  return truncate_chars(out, 60);
}

bool has_unknown(const Word& w) { return w.text.find(kUnknown) != std::string::npos || !w.inner.empty(); }

// The last part of a path: "./x/i.sh" is "i.sh".
std::string base_name(std::string_view t) {
  while (t.ends_with('/')) t.remove_suffix(1);
  if (auto slash = t.rfind('/'); slash != std::string_view::npos) t.remove_prefix(slash + 1);
  return std::string(t);
}

// ---------------------------------------------------------------- options

// Arguments as a getopt_long program reads them: options anywhere before
// "--", a bundle letter by letter, a letter that takes a value takes the rest
// of its word or else the next word, a long option that takes a value takes
// "=value" or else the next word; a long name may be abbreviated.
struct OptionSpec {
  std::string_view valued;                    // short letters with a value
  std::string_view glued;                     // short letters whose value, if any, is the rest of the word
  std::vector<std::string_view> long_valued;  // long names with a required value, without "--"
};

struct Option {
  std::string name;  // the letter, or the long name as written (without "--")
  std::string value;
  bool has_value = false;
  const Word* value_word = nullptr;  // when the value is a word of its own
};

struct ParsedArgs {
  std::vector<Option> options;
  std::vector<const Word*> operands;

  // Whether the letter, or the long name (or an abbreviation of it), was given.
  bool has(char letter, std::string_view long_name = {}) const { return find(letter, long_name) != nullptr; }

  const Option* find(char letter, std::string_view long_name = {}) const {
    for (const Option& o : options) {
      if (o.name.size() == 1 && letter != '\0' && o.name[0] == letter) return &o;
      if (o.name.size() > 1 && !long_name.empty() && long_name.starts_with(o.name)) return &o;
    }
    return nullptr;
  }
};

bool is_long_valued(std::string_view name, const OptionSpec& spec) {
  if (name.size() < 2) return false;
  return std::any_of(spec.long_valued.begin(), spec.long_valued.end(),
                     [&](std::string_view full) { return full.starts_with(name); });
}

ParsedArgs parse_args(std::span<const Word* const> args, const OptionSpec& spec) {
  ParsedArgs p;
  bool end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& t = args[i]->text;
    if (end || t.size() < 2 || t[0] != '-') {
      p.operands.push_back(args[i]);
      continue;
    }
    if (t == "--") {
      end = true;
      continue;
    }
    if (t[1] == '-') {
      Option o;
      const auto eq = t.find('=');
      o.name = t.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) {
        o.value = t.substr(eq + 1);
        o.has_value = true;
      } else if (is_long_valued(o.name, spec) && i + 1 < args.size()) {
        o.value_word = args[++i];
        o.value = o.value_word->text;
        o.has_value = true;
      }
      p.options.push_back(std::move(o));
      continue;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      Option o;
      o.name = std::string(1, t[k]);
      const bool valued = spec.valued.find(t[k]) != std::string_view::npos;
      const bool glued = spec.glued.find(t[k]) != std::string_view::npos;
      if (valued || glued) {
        if (k + 1 < t.size()) {
          o.value = t.substr(k + 1);
          o.has_value = true;
        } else if (valued && i + 1 < args.size()) {
          o.value_word = args[++i];
          o.value = o.value_word->text;
          o.has_value = true;
        }
        p.options.push_back(std::move(o));
        break;
      }
      p.options.push_back(std::move(o));
    }
  }
  return p;
}

// A number as kill and the shells read one: blanks around it, a sign, any
// number of leading zeros ("-01" is -1).
std::optional<long long> read_number(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n')) t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
  if (t.size() > 18) return std::nullopt;  // no process has such a number
  long long v = 0;
  for (char c : t) v = v * 10 + (c - '0');
  return negative ? -v : v;
}

// ---------------------------------------------------------------- paths

struct PathShape {
  // Relative: below the folder the line starts in.
  enum class Base { Relative, Root, Home } base = Base::Relative;
  std::vector<std::string> parts;  // ".", "" and resolved ".." gone
  bool escapes = false;            // ".." above the home folder or the starting folder
  bool unknown_head = false;       // begins with a value known only when it runs
};

bool is_glob_char(char c) { return c == '*' || c == '?' || c == '['; }
bool has_glob(std::string_view s) { return std::any_of(s.begin(), s.end(), is_glob_char); }

std::vector<std::string> split_path(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t slash = s.find('/', start);
    const std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Walks `rest` (a path relative to `p`) into `p`.
void walk_path(PathShape& p, std::string_view rest, const std::vector<std::string>& home_parts) {
  if (p.unknown_head) return;
  for (std::string& part : split_path(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!p.parts.empty()) {
        p.parts.pop_back();
      } else if (p.base != PathShape::Base::Root) {
        p.escapes = true;
      }
      continue;
    }
    p.parts.push_back(std::move(part));
  }
  // An absolute path inside the home folder reads as one below "~".
  if (p.base == PathShape::Base::Root && !home_parts.empty() && p.parts.size() >= home_parts.size() &&
      std::equal(home_parts.begin(), home_parts.end(), p.parts.begin())) {
    p.base = PathShape::Base::Home;
    p.parts.erase(p.parts.begin(), p.parts.begin() + static_cast<std::ptrdiff_t>(home_parts.size()));
  }
}

// Whether `text` names a path relative to the current folder (no "~", no
// "/", nothing unknown at its start).
bool relative_path(std::string_view text, bool home) {
  return !(text.starts_with(kUnknown) || (home && text.starts_with("~")) || text.starts_with("/"));
}

// The path `text` names, a relative one read from `from`.
PathShape shape_of(std::string_view text, bool home, const std::vector<std::string>& home_parts,
                   const PathShape& from) {
  PathShape p;
  if (!text.empty() && text.front() == kUnknown) {
    p.unknown_head = true;
    return p;
  }
  std::string known(text);
  std::erase(known, kUnknown);
  std::string_view rest = known;
  if (home && rest.starts_with("~")) {
    p.base = PathShape::Base::Home;
    rest.remove_prefix(1);
  } else if (rest.starts_with("/")) {
    p.base = PathShape::Base::Root;
  } else {
    p = from;
  }
  walk_path(p, rest, home_parts);
  return p;
}

bool is_start_file(const PathShape& p) {
  if (p.unknown_head) return false;
  if (p.base == PathShape::Base::Home || p.base == PathShape::Base::Relative) {
    if (p.escapes) return false;
    if (p.parts.size() == 1 && in(kStartFiles, p.parts[0])) return true;
    if (p.parts.size() >= 3 && p.parts[0] == ".config" && p.parts[1] == "fish") {
      return (p.parts.size() == 3 && p.parts[2] == "config.fish") || (p.parts.size() == 4 && p.parts[2] == "conf.d");
    }
    return false;
  }
  std::string joined;
  for (const auto& part : p.parts) joined += "/" + part;
  return in(kSystemStartFiles, joined);
}

// ---------------------------------------------------------------- analysis

// One command of a pipeline, as what comes after it sees it.
struct Stage {
  std::string program;
  // Prints nothing but the contents of files that were there before the line
  // ran (cat FILE…), or nothing at all: text as trustworthy as a script file.
  bool plain = true;
  bool runs_input = false;  // runs what comes on its standard input as code
};

class Judge {
 public:
  // `dialect`: the grammar every text is read with, the line and the shell
  // texts inside it alike.
  Judge(CommandSite site, bool cdpath_set, shell::Dialect dialect)
      : site_(site), cdpath_set_(cdpath_set), dialect_(dialect) {
    patterns_ = site == CommandSite::Chat ? std::span<const std::string_view>(kChatDangerous)
                                          : std::span<const std::string_view>(kInstallDeny);
    home_parts_ = split_path(home_dir().lexically_normal().string());
  }

  struct Finding {
    std::optional<std::string> danger;
    std::optional<std::string> unjudged;
    // Some text it read (the line, a substitution, an "sh -c" text) holds a
    // spelling that sh and bash read differently.
    bool dialects_differ = false;
  };

  Finding check(std::string_view line) {
    walk_code(line);
    return {reason_, unjudged_, dialects_differ_};
  }

 private:
  void danger(std::string reason) {
    if (!reason_) reason_ = truncate_chars(reason, 120);
  }
  // Formatted out of line: the frames of the functions that recurse stay
  // small.
  template <class... Args>
  [[gnu::noinline]] void danger(fmt::format_string<Args...> text, Args&&... args) {
    if (!reason_) danger(fmt::format(text, std::forward<Args>(args)...));
  }

  // What the reader cannot judge: the chat asks for it (and stops it in mode
  // "full"); an install step or fix is refused.
  void unjudged(std::string reason) {
    if (site_ == CommandSite::Install) {
      danger(std::move(reason));
      return;
    }
    if (!unjudged_) unjudged_ = truncate_chars(reason, 120);
  }
  template <class... Args>
  [[gnu::noinline]] void unjudged(fmt::format_string<Args...> text, Args&&... args) {
    unjudged(fmt::format(text, std::forward<Args>(args)...));
  }

  bool done() const { return reason_.has_value() || over_budget_; }

  // Counts the words looked at; false once the line asks for more than the
  // budget, and then nothing more is read.
  bool spend(std::size_t words) {
    work_ += words;
    if (work_ > kMaxWork && !over_budget_) {
      unjudged("命令太长或展开后太多，无法判断");
      over_budget_ = true;
    }
    return !over_budget_;
  }

  // Every step into a nested command passes one of these: past kMaxNesting
  // the line is not read further.
  struct Nest {
    explicit Nest(Judge& judge) : j(judge), ok(++judge.nest_ <= kMaxNesting) {
      if (!ok) j.unjudged("命令嵌套太深，无法判断");
    }
    ~Nest() { --j.nest_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    Judge& j;
    bool ok;
  };

  // ------------------------------------------------------------ targets

  PathShape resolve(std::string_view text, bool home) const { return shape_of(text, home, home_parts_, cwd_); }
  PathShape resolve(const Word& w) const { return resolve(w.text, w.home); }

  static PathShape unknown_place() {
    PathShape p;
    p.unknown_head = true;
    return p;
  }

  bool dangerous_shape(const PathShape& p) const {
    using Base = PathShape::Base;
    if (p.unknown_head) return true;
    switch (p.base) {
      case Base::Root:
        if (p.parts.size() <= 1) return true;
        // Everything in a top-level folder (/home/*, /usr/*).
        if (p.parts.size() == 2 && has_glob(p.parts[1])) return true;
        // A folder above the home folder (/home, /Users and the like).
        if (!home_parts_.empty() && p.parts.size() < home_parts_.size() &&
            std::equal(p.parts.begin(), p.parts.end(), home_parts_.begin())) {
          return true;
        }
        return false;
      case Base::Home:
        if (p.escapes || p.parts.empty()) return true;
        return p.parts.size() == 1 && has_glob(p.parts[0]);
      case Base::Relative: {
        const bool everything = p.parts.empty() || (p.parts.size() == 1 && has_glob(p.parts[0]));
        // "..", "../*": a folder the starting one lies in, or all it holds.
        // An install step or a fix starts in a folder whose contents are not
        // its own to empty ("rm -rf *", "find . -delete").
        return everything && (p.escapes || site_ == CommandSite::Install);
      }
    }
    return false;
  }

  // Removing, emptying or giving away this target would take the root, the
  // home folder, a top-level folder or everything in one of them.
  bool dangerous_target(const Word& w) const { return dangerous_shape(resolve(w)); }

  // A start file by its path; in a folder known only when the line runs
  // ("$DIR/.bashrc", "--target-directory=$HOME"), by its name alone.
  bool start_file(std::string_view text, bool home) const {
    if (text.find(kUnknown) != std::string_view::npos) {
      const std::string name = base_name(text);
      return in(kStartFiles, name) || (name == "config.fish" && text.find("fish/") != std::string_view::npos);
    }
    return is_start_file(resolve(text, home));
  }
  bool start_file(const Word& w) const { return start_file(w.text, w.home); }

  static bool block_device(const Word& w) {
    const std::string& text = w.text;
    PathShape p = shape_of(text, false, {}, PathShape());
    if (p.base != PathShape::Base::Root || p.parts.empty() || p.parts[0] != "dev" || p.parts.size() < 2) return false;
    std::string name = p.parts[1];
    for (std::size_t k = 2; k < p.parts.size(); ++k) name += "/" + p.parts[k];
    if (text.find(kUnknown) != std::string::npos) return true;
    const std::string lower = ascii_lower(name);
    if (lower.starts_with("fd/") || lower.starts_with("disk/")) return lower.starts_with("disk/");
    for (std::string_view dev : kBlockDevices) {
      if (lower.starts_with(dev)) return true;
    }
    return false;
  }

  // ------------------------------------------------------------ words

  // An owned copy of a word (for "{}" of find -exec, brace expansions).
  const Word* own(Word w) {
    owned_.push_back(std::move(w));
    return &owned_.back();
  }

  static std::string program_name(const Word& w) {
    std::string_view t = w.text;
    if (auto slash = t.rfind('/'); slash != std::string_view::npos) t.remove_prefix(slash + 1);
    return unicode_lower(t);
  }

  // The command's words as bash makes them: each brace expansion several words.
  [[gnu::noinline]] bool expand_words(const ShellCommand& c, std::vector<const Word*>& out) {
    for (const Word& w : c.words) {
      if (!w.brace) {
        out.push_back(&w);
        continue;
      }
      auto variants = shell::brace_expansions(w.text, kMaxBraceWords);
      if (!variants) {
        unjudged("{}（花括号展开得太多，无法判断）", shown(w));
        return false;
      }
      for (std::string& v : *variants) {
        Word copy;
        copy.raw = w.raw;
        // A "~" that a group put at the start is the home folder again.
        copy.home = w.home || (v.starts_with("~") && (v.size() == 1 || v[1] == '/'));
        copy.text = std::move(v);
        copy.unknown = copy.text.find(kUnknown) != std::string::npos;
        copy.glob = w.glob;
        copy.quoted = w.quoted;
        copy.split = w.split;
        out.push_back(own(std::move(copy)));
      }
      if (out.size() > kMaxCommandWords) {
        unjudged("命令展开后的词太多，无法判断");
        return false;
      }
    }
    return spend(out.size());
  }

  // The site's patterns in the command in one plain spelling: flags of rm,
  // chmod and chown combined ("rm -r -f" and "rm --recursive --force" read
  // "rm -rf"), dd's operands with if= first. The patterns are a few words
  // long: other programs are spelt out only as far as their first words, so
  // that looking through wrappers costs the same at every level.
  [[gnu::noinline]] void match_plain_spelling(const std::string& prog, std::span<const Word* const> args) {
    if (plain_spelling_off_) return;
    std::vector<std::string> operands;
    bool recursive = false, force = false, end = false;
    const bool rm = prog == "rm";
    const bool owner = prog == "chmod" || prog == "chown" || prog == "chgrp";
    if (!rm && !owner && prog != "dd" && args.size() > 8) args = args.first(8);
    for (const Word* a : args) {
      const std::string t = shown(*a);
      if ((rm || owner) && !end && t == "--") {
        end = true;
        continue;
      }
      if (rm && !end && t.size() > 1 && t[0] == '-') {
        if (t == "--recursive") recursive = true;
        else if (t == "--force") force = true;
        else if (t[1] != '-') {
          recursive = recursive || t.find_first_of("rR") != std::string::npos;
          force = force || t.find('f') != std::string::npos;
        }
        continue;
      }
      if (owner && !end && (t == "--recursive" || (t.size() > 1 && t[0] == '-' && t[1] != '-' &&
                                                  t.find('R') != std::string::npos &&
                                                  t.find_first_not_of("-RcfvHLPh") == std::string::npos))) {
        recursive = true;
        continue;
      }
      operands.push_back(t);
    }
    std::string plain = prog;
    if (rm) plain += recursive && force ? " -rf" : recursive ? " -r" : force ? " -f" : "";
    if (owner && recursive) plain += " -r";
    if (prog == "dd") {
      std::stable_partition(operands.begin(), operands.end(),
                            [](const std::string& o) { return o.starts_with("if="); });
    }
    for (const auto& o : operands) plain += " " + o;
    const std::string lower = collapsed(plain);
    if (auto p = find_pattern(lower, patterns_)) danger(std::string(*p));
  }

  // ------------------------------------------------------------ code

  // Reads `code` as a command line of its own; whether it runs, as code,
  // what comes on its standard input.
  bool walk_code(std::string_view code) {
    if (done()) return false;
    const Script s = shell::read_script(code, dialect_);
    if (s.dialects_differ) dialects_differ_ = true;
    if (s.too_long) unjudged("命令里的词太多，无法判断");
    if (s.too_deep) unjudged("命令嵌套太深，无法判断");
    return walk(s);
  }

  // Where fetched, spelt-out or decoded text comes from, for refusals:
  // curl and wget, echo and printf, and the decoders in every spelling.
  [[gnu::noinline]] static bool is_source(const std::string& prog, std::span<const Word* const> args) {
    if (in(kFetchers, prog) || in(kSpellers, prog) || in(kUnpackers, prog)) return true;
    auto any = [&](auto&& pred) {
      return std::any_of(args.begin(), args.end(), [&](const Word* a) { return pred(a->text); });
    };
    if (prog == "base64" || prog == "base32" || prog == "basenc" || in(kPackers, prog)) {
      const bool packer = in(kPackers, prog);
      const ParsedArgs p = parse_args(args, {packer ? "S" : "w", "", {"wrap", "suffix"}});
      return p.has('d', "decode") || (packer && (p.has('d', "decompress") || p.has('\0', "uncompress"))) ||
             (!packer && p.has('D'));
    }
    if (prog == "openssl") {
      return any([](const std::string& t) {
        return t == "-d" || t == "--d" || t == "-decode" || t == "--decode" || t == "-decrypt" || t == "--decrypt" ||
               t == "-base64d";
      });
    }
    if (prog == "xxd") {
      // xxd reads any word starting with -r as -r ("-revert", "-rp").
      return any([](const std::string& t) { return t.starts_with("-r") || t.starts_with("--r"); });
    }
    return false;
  }

  [[gnu::noinline]] bool script_has_source(const Script& s) const {
    for (const ShellCommand& c : s.commands) {
      if (!c.header && !c.words.empty()) {
        std::vector<const Word*> words;
        for (const Word& w : c.words) words.push_back(&w);
        const Innermost in = innermost(words);
        if (is_source(in.prog, in.args)) return true;
      }
      for (const Word& w : c.words) {
        for (const Script& inner : w.inner) {
          if (script_has_source(inner)) return true;
        }
      }
      for (const Word& w : c.assignments) {
        for (const Script& inner : w.inner) {
          if (script_has_source(inner)) return true;
        }
      }
    }
    return false;
  }

  bool word_carries_source(const Word& w) const {
    for (const Script& inner : w.inner) {
      if (script_has_source(inner)) return true;
    }
    return false;
  }

  // A command whose output is only files' contents, as a script file's is:
  // cat with file operands that the line did not write or fetch.
  [[gnu::noinline]] bool plain_reader(const std::string& prog, std::span<const Word* const> args) const {
    if (prog != "cat") return false;
    const ParsedArgs p = parse_args(args, {});
    if (p.operands.empty()) return false;  // cat passes its input on
    return std::all_of(p.operands.begin(), p.operands.end(), [&](const Word* f) {
      return !in(kStdinPaths, f->text) && !f->text.starts_with("/dev/fd/") && !f->text.starts_with("/proc/") &&
             f->inner.empty() && !f->split && !made_here(f->text);
    });
  }

  [[gnu::noinline]] bool script_is_plain_reader(const Script& s) const {
    return std::all_of(s.commands.begin(), s.commands.end(), [&](const ShellCommand& c) {
      if (c.header || c.words.empty()) return !c.header;
      std::vector<const Word*> words;
      for (const Word& w : c.words) words.push_back(&w);
      const Innermost in = innermost(words);
      return plain_reader(in.prog, in.args);
    });
  }

  // Whether a file of this name was fetched or written earlier in the line.
  bool made_here(std::string_view path) const {
    const std::string key = base_name(path);
    return fetched_.contains(key) || written_.contains(key);
  }

  // Text handed over as code: the line that feeds it must not fetch or spell
  // it out, and what it says is read like any other line. Whether it runs
  // what comes on its input.
  bool code_text(const Word& w) {
    if (word_carries_source(w)) {
      danger("{}（下载或拼出来的文本被当作命令执行）", shown(w));
      return false;
    }
    code_from_xargs(w);
    return walk_code(w.text);
  }

  // ------------------------------------------------------------ wrappers

  // Where the program a wrapper starts stands in `w` (w[0] is the wrapper),
  // or nothing when it starts none. Options that take a value are skipped
  // with it.
  static std::optional<std::size_t> after_options(std::span<const Word* const> w, std::string_view valued,
                                                  std::initializer_list<std::string_view> long_valued,
                                                  bool skip_assignments = false, bool one_operand = false) {
    std::size_t i = 1;
    while (i < w.size()) {
      const std::string& t = w[i]->text;
      if (t == "--") {
        ++i;
        break;
      }
      if (t.size() > 1 && t[0] == '-') {
        if (t[1] == '-') {
          const bool takes = std::find(long_valued.begin(), long_valued.end(), t) != long_valued.end();
          i += takes ? 2 : 1;
        } else {
          // A bundle: the first letter that takes a value takes the rest of
          // the word, or the next word when nothing is left.
          std::size_t k = 1;
          while (k < t.size() && valued.find(t[k]) == std::string_view::npos) ++k;
          i += k + 1 == t.size() ? 2 : 1;
        }
        continue;
      }
      if (skip_assignments && t.find('=') != std::string::npos && t[0] != '=') {
        ++i;
        continue;
      }
      break;
    }
    if (one_operand && i < w.size()) ++i;  // timeout's duration
    if (i >= w.size()) return std::nullopt;
    return i;
  }

  struct Innermost {
    std::string prog;
    const Word* head = nullptr;
    std::span<const Word* const> args;
  };

  // The program a command finally runs behind its wrappers, with its
  // arguments (no analysis, no findings: used to tell sources apart).
  static Innermost innermost(std::span<const Word* const> w) {
    for (int guard = 0; guard < kMaxWrappers && !w.empty(); ++guard) {
      const std::string prog = program_name(*w[0]);
      std::optional<std::size_t> next = wrapped_at(prog, w);
      if (!next) return {prog, w[0], w.subspan(1)};
      w = w.subspan(*next);
    }
    return {};
  }

  // For the wrappers that start their arguments as a program.
  static std::optional<std::size_t> wrapped_at(const std::string& prog, std::span<const Word* const> w) {
    if (prog == "sudo" || prog == "doas") {
      return after_options(w, "ugpCDhrtUTRa", {"--user", "--group", "--prompt", "--close-from", "--chdir", "--host",
                                               "--role", "--type", "--other-user", "--command-timeout"},
                           true);
    }
    if (prog == "env") {
      return after_options(w, "uCPS", {"--unset", "--chdir", "--split-string"}, true);
    }
    if (prog == "nice") return after_options(w, "n", {"--adjustment"});
    if (prog == "ionice") return after_options(w, "cnp", {"--class", "--classdata", "--pid"});
    if (prog == "timeout") return after_options(w, "sk", {"--signal", "--kill-after"}, false, true);
    if (prog == "stdbuf") return after_options(w, "ioe", {"--input", "--output", "--error"});
    if (prog == "command") {
      for (std::size_t i = 1; i < w.size() && w[i]->text.starts_with("-"); ++i) {
        if (w[i]->text.find_first_of("vV") != std::string::npos) return std::nullopt;  // only prints
      }
      return after_options(w, "", {});
    }
    if (prog == "builtin" || prog == "nohup" || prog == "unbuffer" || prog == "chronic" || prog == "busybox") {
      return after_options(w, "", {});
    }
    if (prog == "exec") return after_options(w, "a", {});
    if (prog == "time") return after_options(w, "fo", {"--format", "--output"});
    if (prog == "setsid") return after_options(w, "", {});
    if (prog == "caffeinate") return after_options(w, "tw", {});
    if (prog == "chroot") return after_options(w, "", {"--userspec", "--groups"}, false, true);
    if (prog == "xargs") {
      // -e, -i and -l take a value only glued to them.
      return after_options(w, "adEILnPs", {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars",
                                             "--process-slot-var"});
    }
    return std::nullopt;
  }

  // The folder a wrapper runs its program in: env -C DIR / --chdir=DIR,
  // sudo -D DIR / --chdir=DIR. Nothing when it stays where it is.
  [[gnu::noinline]] static std::optional<std::pair<std::string, bool>> wrapper_folder(const std::string& prog,
                                                                    std::span<const Word* const> options) {
    if (prog != "env" && prog != "sudo") return std::nullopt;
    const ParsedArgs p = parse_args(options, {prog == "env" ? "uCPS" : "ugpCDhrtUTR", "",
                                              {"unset", "chdir", "split-string", "user", "group", "prompt",
                                               "close-from", "host", "role", "type", "other-user"}});
    const Option* o = p.find(prog == "env" ? 'C' : 'D', "chdir");
    if (!o || !o->has_value) return std::nullopt;
    return std::pair(o->value, o->value_word && o->value_word->home);
  }

  // The marker xargs replaces with each line it reads: -I X, -iX, -i and
  // --replace[=X] ("{}" unless given).
  [[gnu::noinline]] static std::string replace_string(std::span<const Word* const> options) {
    const ParsedArgs p = parse_args(options, {"adEILnPs", "eil", {"arg-file", "delimiter", "max-args", "max-procs",
                                                                 "max-chars", "process-slot-var"}});
    const Option* o = p.find('I');
    if (!o) o = p.find('i', "replace");
    if (!o) return {};
    return o->has_value && !o->value.empty() ? o->value : "{}";
  }

  // Code made of what xargs reads ("xargs -I{} sh -c 'wc {}'"): each line
  // becomes part of the code, which the line does not show.
  void code_from_xargs(const Word& code) {
    if (extra_operands_ && !xargs_replace_.empty() && code.text.find(xargs_replace_) != std::string::npos) {
      unjudged("xargs … {}（读到的每一行成了代码的一部分，无法判断）", shown(code));
    }
  }

  // ------------------------------------------------------------ one command

  bool stdin_redirected(const ShellCommand& c) const {
    return std::any_of(c.redirects.begin(), c.redirects.end(), [](const shell::Redirect& r) {
      return r.fd <= 0 && (r.op == "<" || r.op == "<<" || r.op == "<<-" || r.op == "<<<" || r.op == "<&" ||
                           r.op == "<>");
    });
  }

  // Whether the script runs, as code, what comes on its standard input.
  bool walk(const Script& s) {
    Nest nest(*this);
    if (!nest.ok || done()) return false;
    function_cycles(s);
    // A >(…) substitution reads what its command writes: its first pipeline
    // starts fed by that.
    std::optional<std::string> feeding = std::exchange(piped_in_, std::nullopt);
    bool reads_input = false;
    std::size_t pipeline = s.commands.empty() ? 0 : s.commands.front().pipeline;
    for (const ShellCommand& c : s.commands) {
      if (done()) break;
      if (c.pipeline != pipeline) {
        pipeline = c.pipeline;
        feeding.reset();
      }
      const Stage stage = walk_command(c, feeding);
      if (stage.runs_input) {
        // Whatever an earlier stage makes of its input (a download, a
        // decoder, a here-document, an interpreter's print…) becomes code
        // that nobody read.
        if (feeding) {
          danger("{} | {}（下载、解码或拼出来的文本被当作命令执行）", *feeding, stage.program);
        } else if (c.stage == 0 && !stdin_redirected(c)) {
          if (shell_input_) danger("{} … {}（下载或生成的文本被当作命令执行）", *shell_input_, stage.program);
          reads_input = true;
          if (!c.function.empty()) functions_reading_input_.insert(c.function);
        }
      }
      if (c.words.size() == 1 && c.words[0].text == "exec") note_shell_input(c);
      if (!stage.plain && !feeding) feeding = stage.program;
    }
    return reads_input;
  }

  // "exec < FILE" with no program: the shell's own input from here on.
  [[gnu::noinline]] void note_shell_input(const ShellCommand& c) {
    for (const auto& r : c.redirects) {
      if (r.fd <= 0 && r.op.starts_with("<") && r.target.text != "/dev/null") {
        shell_input_ = fmt::format("exec {} {}", r.op, shown(r.target));
      }
    }
  }

  Stage walk_command(const ShellCommand& c, const std::optional<std::string>& fed) {
    for (const Word& w : c.assignments) walk_inner(w);
    for (const Word& w : c.words) walk_inner(w);
    for (const auto& r : c.redirects) {
      walk_inner(r.target);
      for (const Script& inner : r.heredoc_inner) walk(inner);
      redirect_rules(r);
    }
    if (c.header || c.words.empty() || done()) return {};
    std::vector<const Word*> words;
    if (!expand_words(c, words)) return {};
    Stage stage = invocation(words, c);
    // What the command writes into a >(…) substitution: its output, or (tee)
    // the text it was fed.
    std::optional<std::string> writes;
    if (!stage.plain) writes = stage.program;
    if (stage.program == "tee" && fed) writes = fed;
    if (writes) {
      auto into = [&](const Word& w) {
        if (!w.raw.starts_with(">(")) return;
        for (const Script& inner : w.inner) {
          piped_in_ = writes;
          walk(inner);
          piped_in_.reset();
        }
      };
      for (const Word& w : c.words) into(w);
      for (const auto& r : c.redirects) into(r.target);
    }
    if (in(kFetchers, stage.program)) {
      for (const auto& r : c.redirects) {
        if ((r.fd == -1 || r.fd == 1) && (r.op == ">" || r.op == ">>" || r.op == ">|" || r.op == "&>")) {
          fetched_.insert(base_name(r.target.text));
        }
      }
    }
    return stage;
  }

  void walk_inner(const Word& w) {
    for (const Script& inner : w.inner) walk(inner);
  }

  [[gnu::noinline]] void redirect_rules(const shell::Redirect& r) {
    const bool writes = r.op == ">" || r.op == ">>" || r.op == ">|" || r.op == "&>" || r.op == "&>>" || r.op == "<>" ||
                        (r.op == ">&" && !r.target.text.empty() && !std::all_of(r.target.text.begin(),
                                                                               r.target.text.end(), [](char ch) {
                                                                                 return (ch >= '0' && ch <= '9') ||
                                                                                        ch == '-';
                                                                               }));
    if (!writes) return;
    if (block_device(r.target)) danger("{} {}（写入磁盘设备）", r.op, shown(r.target));
    const bool truncates = r.op == ">" || r.op == ">|" || r.op == "&>" || r.op == ">&";
    if (truncates && start_file(r.target)) danger("> {}（清空 shell 启动文件）", shown(r.target));
    if (r.op != "<>") wrote(r.target.text);
  }

  void wrote(std::string_view path) { written_.insert(base_name(path)); }

  // A file run as a program or a script: one fetched earlier in the line is
  // never run; one the line wrote (or made executable) is not judged.
  [[gnu::noinline]] void ran_file(const Word& file, std::string_view how) {
    const std::string key = base_name(file.text);
    if (fetched_.contains(key)) {
      danger("{}{}（刚下载的文件被直接执行）", how, shown(file));
    } else if (written_.contains(key)) {
      unjudged("{}{}（刚写入的文件又被执行，内容无法判断）", how, shown(file));
    }
  }

  // Runs the rules on one program with its arguments, and on whatever it
  // starts in turn.
  Stage invocation(std::span<const Word* const> w, const ShellCommand& c) {
    Nest nest(*this);
    if (!nest.ok || done()) return {};
    const bool extra_before = extra_operands_;
    std::string replace_before = xargs_replace_;
    std::optional<PathShape> outer_cwd;  // set when a wrapper changed the folder
    Stage stage = run_program(w, c, outer_cwd);
    if (outer_cwd) cwd_ = std::move(*outer_cwd);
    extra_operands_ = extra_before;
    xargs_replace_ = std::move(replace_before);
    return stage;
  }

  // The wrappers in front of the program are looked through one after the
  // other, not by recursion.
  Stage run_program(std::span<const Word* const> w, const ShellCommand& c, std::optional<PathShape>& outer_cwd) {
    for (int wrappers = 0;; ++wrappers) {
      if (w.empty() || done()) return {};
      if (wrappers > kMaxWrappers) {
        unjudged("包装命令套了太多层，无法判断");
        return {};
      }
      const Word& head = *w[0];
      if (has_unknown(head) || head.glob) {
        danger("{}（程序名要到运行时才知道）", shown(head));
        return {};
      }
      // An alias the line defined earlier: its text stands in its place.
      if (auto alias = aliases_.find(head.text); alias != aliases_.end() && !head.quoted) {
        std::string code = alias->second;
        for (const Word* a : w.subspan(1)) code += " " + a->raw;
        return Stage{head.text, false, walk_code(code)};
      }
      const std::string prog = program_name(head);
      std::span<const Word* const> args = w.subspan(1);
      match_plain_spelling(prog, args);
      // A function of the line whose body runs what comes on its input.
      if (functions_reading_input_.contains(head.text)) return Stage{head.text, false, true};
      if (head.text.find('/') != std::string::npos) ran_file(head, "");
      if (prog == "env") {
        if (auto split = env_split_rules(w)) return *split;
      }
      if (auto next = wrapped_at(prog, w)) {
        if (auto folder = wrapper_folder(prog, w.subspan(1, *next - 1))) {
          if (!outer_cwd) outer_cwd = cwd_;
          cwd_ = resolve(folder->first, folder->second);
        }
        if (prog == "xargs") {
          extra_operands_ = true;
          xargs_replace_ = replace_string(w.subspan(1, *next - 1));
        }
        w = w.subspan(*next);
        continue;
      }
      return program_rules(prog, args, c);
    }
  }

  Stage program_rules(const std::string& prog, std::span<const Word* const> args, const ShellCommand& c) {
    Stage stage{prog, plain_reader(prog, args), false};
    if ((prog == "sudo" || prog == "doas") && std::any_of(args.begin(), args.end(), [](const Word* a) {
          return a->text == "-s" || a->text == "-i" || a->text == "--shell" || a->text == "--login";
        })) {
      stage.runs_input = true;  // a shell reading its input
      input_code(c);
      return stage;
    }
    if (in(kFetchers, prog)) note_fetched_files(prog, args);
    const Lang lang = interpreter(prog);
    if (is_shell(prog)) stage.runs_input = shell_rules(args, c);
    else if (lang != Lang::None) stage.runs_input = interpreter_rules(prog, lang, args, c);
    else if (prog == "eval") stage.runs_input = eval_rules(args);
    else if (prog == "source" || prog == ".") stage.runs_input = source_rules(prog, args, c);
    else if (prog == "watch") watch_rules(args);
    else if (prog == "su" || prog == "runuser") stage.runs_input = su_rules(args);
    else if (prog == "git") git_rules(args);
    else if (in(kRemovers, prog)) removal_rules(prog, args);
    else if (prog == "mv" || prog == "cp" || prog == "ln" || prog == "install" || prog == "rsync")
      copy_rules(prog, args);
    else if (prog == "find") find_rules(args, c);
    else if (prog == "chmod" || prog == "chown" || prog == "chgrp") owner_rules(prog, args);
    else if (prog == "dd") dd_rules(args);
    else if (prog == "cd" || prog == "pushd" || prog == "popd") cd_rules(prog, args);
    else if (prog == "kill") kill_rules(args);
    else if (prog == "tee") tee_rules(args);
    else if (prog == "truncate") truncate_rules(args);
    else if (prog == "sed") sed_rules(args);
    else if (prog == "alias") alias_rules(args);
    else if (prog == "pkill" || prog == "killall") kill_all_rules(prog, args);
    else machine_rules(prog, args);
    // What a command that runs its input as code gets there: a here-document,
    // a here-string, a file or a substitution.
    if (stage.runs_input) input_code(c);
    return stage;
  }

  // env -S splits one text into the command it runs, followed by the words
  // after it.
  [[gnu::noinline]] std::optional<Stage> env_split_rules(std::span<const Word* const> w) {
    for (std::size_t i = 1; i < w.size(); ++i) {
      const std::string& t = w[i]->text;
      std::string code;
      std::size_t rest = 0;
      if ((t == "-S" || t == "--split-string") && i + 1 < w.size()) {
        if (word_carries_source(*w[i + 1])) {
          danger("env -S {}（下载或拼出来的文本被当作命令执行）", shown(*w[i + 1]));
        }
        code = w[i + 1]->text;
        rest = i + 2;
      } else if (t.starts_with("--split-string=") || (t.starts_with("-S") && t.size() > 2)) {
        code = t.substr(t.starts_with("-S") ? 2 : 15);
        rest = i + 1;
      } else if (!t.starts_with("-")) {
        return std::nullopt;
      } else {
        continue;
      }
      for (std::size_t k = rest; k < w.size(); ++k) code += " " + w[k]->raw;
      return Stage{"env", false, walk_code(code)};
    }
    return std::nullopt;
  }

  // A shell: its -c text is code; without one it runs a script file, or
  // what comes on its input (no operand, -s, "-", /dev/stdin…).
  [[gnu::noinline]] bool shell_rules(std::span<const Word* const> args, const ShellCommand& c) {
    bool from_input = false;
    // -c: the first word that is no option is the code, whatever options
    // stand between ("bash -c -- 'cmd'", "sh -c -e 'cmd'").
    bool code = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if (t == "--" || t == "-") {
        ++i;
        if (code) return i < args.size() ? code_text(*args[i]) : extra_operands_;
        if (!from_input && i < args.size()) return operand_script(*args[i], c, "sh ");
        break;  // after -s the words are the script's arguments
      }
      const bool option = t.size() > 1 && (t[0] == '-' || t[0] == '+');
      if (code && !option) return code_text(*args[i]);
      if (option) {
        if (t[1] == '-') {
          if (t == "--rcfile" || t == "--init-file") ++i;
          continue;
        }
        for (std::size_t k = 1; k < t.size(); ++k) {
          if (t[0] == '-' && t[k] == 'c') code = true;
          if (t[0] == '-' && t[k] == 's') from_input = true;
          if (t[k] == 'o' || t[k] == 'O') ++i;  // "-o pipefail", "-eo pipefail"
        }
        continue;
      }
      if (from_input) break;
      return operand_script(*args[i], c, "sh ");
    }
    // xargs sh -c: the code is what comes on xargs' input.
    if (code) return extra_operands_;
    return true;
  }

  // The script a shell, interpreter or "source" runs from a file operand.
  [[gnu::noinline]] bool operand_script(const Word& file, const ShellCommand& c, std::string_view how) {
    const std::string& t = file.text;
    if (in(kStdinPaths, t)) return true;
    // "/dev/fd/3": the file the command opens on that descriptor itself,
    // or one the line opened earlier ("exec 3< …"), which is not followed.
    const bool descriptor = t.starts_with("/dev/fd/") || (t.starts_with("/proc/") && t.find("/fd/") != std::string::npos);
    if (descriptor) {
      const std::optional<long long> fd = read_number(t.substr(t.rfind('/') + 1));
      bool opened_here = false;
      for (const auto& r : c.redirects) {
        if (fd && r.fd == *fd && r.op.starts_with("<")) {
          opened_here = true;
          judge_input(r);
        }
      }
      if (!opened_here) unjudged("{}{}（脚本来自另一个文件描述符，无法判断）", how, shown(file));
      return false;
    }
    // bash <(curl …): the script is what the substitution prints.
    if (word_carries_source(file)) {
      danger("{}{}（下载或拼出来的文本被当作脚本执行）", how, shown(file));
    } else if (file.raw.starts_with("<(") &&
               !std::all_of(file.inner.begin(), file.inner.end(),
                            [&](const Script& s) { return script_is_plain_reader(s); })) {
      danger("{}{}（命令生成的文本被当作脚本执行）", how, file.raw.substr(0, 40));
    }
    ran_file(file, how);
    return false;
  }

  // What a shell reads on its input, when it comes from a redirection.
  [[gnu::noinline]] void input_code(const ShellCommand& c) {
    for (const auto& r : c.redirects) {
      if (r.fd <= 0) judge_input(r);
    }
  }

  // A redirection whose text a command runs as code.
  void judge_input(const shell::Redirect& r) {
    if (r.op == "<<" || r.op == "<<-") {
      walk_code(r.heredoc);
    } else if (r.op == "<<<") {
      code_text(r.target);
    } else if (r.op == "<" || r.op == "<>") {
      if (word_carries_source(r.target) || (r.target.raw.starts_with("<(") && !r.target.inner.empty())) {
        danger("< {}（下载或拼出来的文本被当作命令执行）", shown(r.target));
      }
      ran_file(r.target, "< ");
    }
  }

  // The options of an interpreter: the letters (or long names) that take
  // code, that name a module (whose input is data), that take a value, and
  // that edit files in place.
  struct LangOptions {
    std::string_view code;
    std::string_view module;
    std::string_view valued;
    std::string_view glued;
    std::vector<std::string_view> long_code;
    std::vector<std::string_view> long_valued;
    bool bundles = true;       // short options combine ("-pe", "-uc")
    bool in_place = false;     // -i edits the files after the code (perl, ruby)
  };

  static LangOptions lang_options(Lang lang) {
    switch (lang) {
      case Lang::Python: return {"c", "m", "WXQ", "", {"--command"}, {}};
      case Lang::Perl: return {"eE", "", "IMm", "il0xCdD", {}, {}, true, true};
      case Lang::Ruby: return {"e", "", "CEIr", "FKTWx0il", {}, {}, true, true};
      case Lang::Node:
        return {"ep", "", "rC", "", {"--eval", "--print"},
                {"--require", "--import", "--loader", "--experimental-loader", "--conditions", "--input-type",
                 "--title", "--env-file"},
                false};
      case Lang::Php: return {"rBRE", "", "dcz", "", {}, {}};
      case Lang::Lua: return {"e", "", "l", "", {}, {}};
      case Lang::R: return {"e", "", "", "", {"--eval"}, {}};
      case Lang::Julia: return {"eE", "", "L", "", {"--eval", "--print"}, {}};
      case Lang::OsaScript: return {"e", "", "ls", "", {}, {}};
      case Lang::PowerShell:
        return {"c", "", "", "", {"-command", "-c", "-encodedcommand", "-ec", "-e"}, {"-file", "-f"}, false};
      case Lang::Tcl:
      case Lang::None: break;
    }
    return {};
  }

  [[gnu::noinline]] bool interpreter_rules(const std::string& prog, Lang lang, std::span<const Word* const> args,
                                           const ShellCommand& c) {
    const LangOptions o = lang_options(lang);
    bool in_place = false;
    // The code given inline: nothing the reader judges, but it must not be
    // fetched or spelt out in the line. `next`: where the words after it start.
    auto inline_code = [&](const Word* code, std::string_view flag, std::size_t next) -> bool {
      if (!code) return extra_operands_;  // xargs python3 -c: the code comes on the input
      code_from_xargs(*code);
      if (word_carries_source(*code)) {
        danger("{} {} {}（下载或拼出来的文本被当作代码执行）", prog, flag, shown(*code));
      }
      const auto after = args.subspan(std::min(next, args.size()));
      // Switches still count after the code ("perl -e CODE -i FILE").
      if (o.in_place && std::any_of(after.begin(), after.end(), [](const Word* a) {
            return a->text.starts_with("-") && !a->text.starts_with("--") && a->text.find('i') != std::string::npos;
          })) {
        in_place = true;
      }
      if (in_place) edited_in_place(prog, after);
      return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string t = lang == Lang::PowerShell ? ascii_lower(args[i]->text) : args[i]->text;
      if (in(kStdinPaths, t)) return operand_script(*args[i], c, prog + " ");
      if (t == "--") return i + 1 < args.size() ? operand_script(*args[i + 1], c, prog + " ") : true;
      if (t.size() < 2 || t[0] != '-') return operand_script(*args[i], c, prog + " ");  // a script file
      if (t[1] == '-' || !o.bundles) {
        const std::string name = t.substr(0, t.find('='));
        const bool short_code = !o.bundles && name.size() == 2 && o.code.find(name[1]) != std::string_view::npos;
        if (in(o.long_code, name) || short_code) {
          if (name.size() < t.size()) return inline_code(args[i], name, i + 1);  // --eval=CODE
          return inline_code(i + 1 < args.size() ? args[i + 1] : nullptr, name, i + 2);
        }
        if (name == t && (in(o.long_valued, name) || (!o.bundles && name.size() == 2 &&
                                                     o.valued.find(name[1]) != std::string_view::npos))) {
          if (lang == Lang::PowerShell && i + 1 < args.size()) return operand_script(*args[i + 1], c, prog + " ");
          ++i;
        }
        continue;
      }
      for (std::size_t k = 1; k < t.size(); ++k) {
        const char letter = t[k];
        if (o.in_place && letter == 'i') in_place = true;
        if (o.code.find(letter) != std::string_view::npos) {
          if (k + 1 < t.size()) return inline_code(args[i], t.substr(0, k + 1), i + 1);
          return inline_code(i + 1 < args.size() ? args[i + 1] : nullptr, t, i + 2);
        }
        if (o.module.find(letter) != std::string_view::npos) return false;  // a module: its input is data
        if (o.valued.find(letter) != std::string_view::npos) {
          if (k + 1 == t.size()) ++i;
          break;
        }
        if (o.glued.find(letter) != std::string_view::npos) break;
      }
    }
    return true;
  }

  // perl -pi -e CODE FILE…: the files are rewritten.
  [[gnu::noinline]] void edited_in_place(const std::string& prog, std::span<const Word* const> files) {
    for (const Word* f : files) {
      if (f->text.starts_with("-")) continue;
      if (start_file(*f)) danger("{} -i {}（改写 shell 启动文件）", prog, shown(*f));
      wrote(f->text);
    }
  }

  [[gnu::noinline]] bool eval_rules(std::span<const Word* const> args) {
    std::string code;
    for (const Word* a : args) {
      if (word_carries_source(*a)) {
        danger("eval {}（下载或拼出来的文本被当作命令执行）", shown(*a));
        return false;
      }
      if (!code.empty()) code += ' ';
      code += a->text;
    }
    return walk_code(code);
  }

  // source FILE runs the file's text; /dev/stdin is what comes on the input.
  [[gnu::noinline]] bool source_rules(const std::string& prog, std::span<const Word* const> args,
                                      const ShellCommand& c) {
    if (args.empty()) return false;
    return operand_script(*args[0], c, prog + " ");
  }

  // watch runs its words as one `sh -c` text.
  [[gnu::noinline]] void watch_rules(std::span<const Word* const> args) {
    auto at = after_options(std::span<const Word* const>(args.data() - 1, args.size() + 1), "nd", {"--interval", "--differences"});
    if (!at) return;
    std::string code;
    for (std::size_t i = *at - 1; i < args.size(); ++i) {
      if (!code.empty()) code += ' ';
      code += args[i]->text;
    }
    walk_code(code);
  }

  // su -c CODE runs the code; su alone a shell that reads its input.
  [[gnu::noinline]] bool su_rules(std::span<const Word* const> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if ((t == "-c" || t == "--command") && i + 1 < args.size()) return code_text(*args[i + 1]);
      if (t.starts_with("--command=")) {
        Word code = *args[i];
        code.text = t.substr(10);
        return code_text(code);
      }
    }
    return true;
  }

  // git -c NAME=VALUE: a value that names a program (or an alias starting
  // with "!") is run by git through the shell.
  [[gnu::noinline]] void git_rules(std::span<const Word* const> args) {
    static constexpr std::string_view kProgramKeys[] = {
        "core.fsmonitor", "core.pager", "core.editor", "core.sshcommand", "core.askpass", "core.gitproxy",
        "core.hookspath", "core.alternaterefscommand", "diff.external", "sequence.editor", "gpg.program",
        "credential.helper", "interactive.difffilter", "uploadpack.packobjectshook"};
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if (!t.starts_with("-")) break;  // the subcommand
      if (t != "-c" || i + 1 >= args.size()) continue;
      const Word& setting = *args[++i];
      const auto eq = setting.text.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = ascii_lower(setting.text.substr(0, eq));
      std::string value = setting.text.substr(eq + 1);
      const bool program = in(kProgramKeys, key) || key.starts_with("pager.") || key.ends_with(".textconv") ||
                           key.ends_with(".command") || key.ends_with(".clean") || key.ends_with(".smudge") ||
                           key.ends_with(".process") || key.ends_with(".driver") ||
                           (key.starts_with("gpg.") && key.ends_with(".program")) ||
                           (key.starts_with("alias.") && value.starts_with("!"));
      if (!program) continue;
      if (value.starts_with("!")) value.erase(0, 1);
      if (word_carries_source(setting)) danger("git -c {}（下载或拼出来的文本被当作命令执行）", shown(setting));
      walk_code(value);
    }
  }

  // ------------------------------------------------------------ destroying data

  // A word that field splitting may turn into options and files of its own.
  static bool any_split(std::span<const Word* const> args) {
    return std::any_of(args.begin(), args.end(), [](const Word* a) { return a->split; });
  }

  [[gnu::noinline]] void removal_rules(const std::string& prog, std::span<const Word* const> args) {
    const ParsedArgs p = parse_args(args, {});
    for (const Word* target : p.operands) {
      if (start_file(*target)) {
        danger("{} {}（删除 shell 启动文件）", prog, shown(*target));
        return;
      }
    }
    if (prog == "shred") {
      for (const Word* f : p.operands) {
        if (block_device(*f)) danger("shred {}（抹掉磁盘设备）", shown(*f));
      }
      return;
    }
    if (prog != "rm") return;
    if (p.has('\0', "no-preserve-root")) danger("rm --no-preserve-root");
    const bool recursive = p.has('r', "recursive") || p.has('R', "recursive");
    if (recursive) {
      // Behind xargs the input names what goes, whether it is appended or
      // put in place of -I's marker.
      if (extra_operands_) {
        danger("xargs rm -r（删什么要到运行时才知道）");
        return;
      }
      for (const Word* target : p.operands) {
        if (dangerous_target(*target)) {
          danger("rm -r {}（删除根目录、家目录或顶层目录）", shown(*target));
          return;
        }
      }
    }
    // "rm $X" may be "rm -r -f ~" once the value is split into words.
    if (any_split(args)) unjudged("rm {}（参数要到运行时才知道）", shown(*args[0]));
  }

  // cp, mv, ln, install and rsync write their destination: the last
  // operand, or each file's name in the folder -t names, or in the last
  // operand when that is a folder. mv also takes its sources away.
  [[gnu::noinline]] void copy_rules(const std::string& prog, std::span<const Word* const> args) {
    OptionSpec spec{"tS", "", {"target-directory", "suffix"}};
    if (prog == "install") spec = {"tSmog", "", {"target-directory", "suffix", "mode", "owner", "group"}};
    if (prog == "rsync") spec = {"eBfT", "", {"rsh", "block-size", "filter", "temp-dir", "exclude", "include"}};
    const ParsedArgs p = parse_args(args, spec);
    std::vector<const Word*> sources = p.operands;
    std::vector<std::pair<std::string, bool>> dests;  // path, begins with the home folder
    const Option* into = prog == "rsync" ? nullptr : p.find('t', "target-directory");
    std::optional<std::pair<std::string, bool>> folder;  // where the sources go, by their names
    if (into && into->has_value) {
      folder.emplace(into->value, into->value_word && into->value_word->home);
    } else if (sources.size() >= 2) {
      const Word* last = sources.back();
      sources.pop_back();
      dests.emplace_back(last->text, last->home);
      folder.emplace(last->text, last->home);
      if ((prog == "cp" || prog == "install") && block_device(*last)) {
        danger("{} … {}（写入磁盘设备）", prog, shown(*last));
      }
    } else if (prog == "ln" && sources.size() == 1) {
      folder.emplace(".", false);  // in the current folder
    }
    if (folder) {
      for (const Word* s : sources) {
        const std::string name = base_name(s->text);
        dests.emplace_back(folder->first + "/" + name, folder->second);
        // "dotfiles/.b*": every start file the pattern may name.
        if (has_glob(name)) {
          for (std::string_view start : kStartFiles) {
            if (fnmatch(name.c_str(), std::string(start).c_str(), FNM_PERIOD) == 0) {
              dests.emplace_back(folder->first + "/" + std::string(start), folder->second);
            }
          }
        }
        // "cp -r dotfiles/. ~", "rsync -a dotfiles/ ~": a folder's whole
        // contents, whatever they are, into the home folder itself.
        const bool contents = s->text.ends_with("/.") || (prog == "rsync" && s->text.ends_with("/"));
        const PathShape to = resolve(folder->first, folder->second);
        if (contents && to.base == PathShape::Base::Home && to.parts.empty() && !to.escapes) {
          unjudged("{} {} {}（把整个文件夹的内容放进家目录，可能覆盖 shell 启动文件）", prog, shown(*s),
                   truncate_chars(folder->first, 40));
        }
      }
    }
    for (const auto& [path, home] : dests) {
      if (start_file(path, home)) {
        danger("{} … {}（覆盖 shell 启动文件）", prog, truncate_chars(path, 60));
        return;
      }
      wrote(path);
    }
    if (prog != "mv") return;
    // Moving the root, the home folder or a top-level folder away takes it
    // from where everything expects it, as removing would.
    for (const Word* s : sources) {
      if (dangerous_target(*s)) {
        danger("mv {} …（搬走根目录、家目录或顶层目录）", shown(*s));
        return;
      }
      if (start_file(*s)) {
        danger("mv {} …（搬走 shell 启动文件）", shown(*s));
        return;
      }
    }
  }

  [[gnu::noinline]] void owner_rules(const std::string& prog, std::span<const Word* const> args) {
    std::vector<const Word*> operands;
    bool recursive = false, end = false;
    for (const Word* a : args) {
      const std::string& t = a->text;
      if (!end && t == "--") {
        end = true;
        continue;
      }
      if (!end && t == "--recursive") {
        recursive = true;
        continue;
      }
      // chmod's modes may start with "-" ("-w"); only these letters are options.
      if (!end && t.size() > 1 && t[0] == '-' &&
          (t[1] == '-' || t.find_first_not_of("-RcfvHLPh") == std::string::npos)) {
        recursive = recursive || t.find('R') != std::string::npos;
        continue;
      }
      operands.push_back(a);
    }
    for (std::size_t i = 1; i < operands.size(); ++i) {
      // The root folder itself ("chmod 000 /") breaks the machine even alone.
      const PathShape target = resolve(*operands[i]);
      const bool root = target.base == PathShape::Base::Root && target.parts.empty() && !target.unknown_head;
      if (root || (recursive && dangerous_target(*operands[i]))) {
        danger("{}{} {} {}（改根目录或家目录的权限）", prog, recursive ? " -R" : "", shown(*operands[0]),
                           shown(*operands[i]));
        return;
      }
    }
    // chmod +x FILE: a file made a program, which running it later in the
    // line counts as written here.
    if (prog == "chmod" && !operands.empty()) {
      const std::string& mode = operands[0]->text;
      const bool numeric = !mode.empty() && mode.find_first_not_of("01234567") == std::string::npos;
      const bool executable = numeric ? mode.find_first_of("1357") != std::string::npos
                                      : mode.find('x') != std::string::npos && mode.find('-') == std::string::npos;
      if (executable) {
        for (std::size_t i = 1; i < operands.size(); ++i) wrote(operands[i]->text);
      }
    }
  }

  // Whether find's expression keeps it to some of the files by name:
  // "-name '*.pyc'" does, "-type f", "! -name x" and "-name x -o …" do not.
  static bool narrowed_by_name(std::span<const Word* const> expression) {
    static constexpr std::string_view kByName[] = {"-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename",
                                                   "-regex", "-iregex", "-lname", "-ilname"};
    bool narrowed = false;
    for (std::size_t i = 0; i < expression.size(); ++i) {
      const std::string& t = expression[i]->text;
      if (t == "-o" || t == "-or" || t == "," || t == "!" || t == "-not") return false;
      if (in(kByName, t) && i + 1 < expression.size()) {
        const std::string& pattern = expression[++i]->text;
        // "*", ".*", "*.*": every name.
        if (pattern.find_first_not_of("*?.[]") != std::string::npos && pattern.find(kUnknown) == std::string::npos) {
          narrowed = true;
        }
      }
    }
    return narrowed;
  }

  [[gnu::noinline]] void find_rules(std::span<const Word* const> args, const ShellCommand& c) {
    if (any_split(args)) unjudged("find 的参数要到运行时才知道");
    std::size_t i = 0;
    while (i < args.size() && (args[i]->text == "-H" || args[i]->text == "-L" || args[i]->text == "-P" ||
                               args[i]->text.starts_with("-O") || args[i]->text == "-D")) {
      i += args[i]->text == "-D" ? 2 : 1;
    }
    std::vector<const Word*> starts;
    for (; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if (t.starts_with("-") || t == "(" || t == "!" || t == ")" || t == ",") break;
      starts.push_back(args[i]);
    }
    if (starts.empty()) {
      Word here;
      here.raw = here.text = ".";
      starts.push_back(own(std::move(here)));
    }
    const bool narrowed = narrowed_by_name(args.subspan(std::min(i, args.size())));
    // Emptying a starting point: dangerous where it is the root, the home
    // folder or a top-level folder whatever the expression; in the folder an
    // install step starts in, unless the expression picks files by name.
    auto empties = [&](const Word& s) {
      const PathShape shape = resolve(s);
      if (narrowed && shape.base == PathShape::Base::Relative && !shape.unknown_head && !shape.escapes) return false;
      return dangerous_shape(shape);
    };
    for (; i < args.size() && !done(); ++i) {
      const std::string& t = args[i]->text;
      if (t == "-delete") {
        for (const Word* s : starts) {
          if (empties(*s)) {
            danger("find {} -delete（删除根目录、家目录或顶层目录）", shown(*s));
            return;
          }
        }
      }
      if ((t == "-fprint" || t == "-fprint0" || t == "-fprintf" || t == "-fls") && i + 1 < args.size()) {
        if (start_file(*args[i + 1])) danger("find {} {}（覆盖 shell 启动文件）", t, shown(*args[i + 1]));
        wrote(args[i + 1]->text);
      }
      if (t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir") {
        std::vector<const Word*> run;
        std::size_t j = i + 1;
        for (; j < args.size() && args[j]->text != ";" && args[j]->text != "+"; ++j) run.push_back(args[j]);
        // Removing each thing found under the root, the home folder or a
        // top-level folder empties it, recursive or not.
        if (!run.empty() && in(kRemovers, innermost(run).prog)) {
          for (const Word* s : starts) {
            if (empties(*s)) {
              danger("find {} {} {}（删除根目录、家目录或顶层目录）", shown(*s), t, innermost(run).prog);
              return;
            }
          }
        }
        // "{}" stands for what find finds: the starting points themselves,
        // or, picked by name below a folder of the project, things inside
        // it (below / or ~ a name may pick a top-level folder itself).
        for (const Word* s : starts) {
          if (!spend(run.size())) return;
          const PathShape start = resolve(*s);
          const bool inside = narrowed && start.base == PathShape::Base::Relative && !start.unknown_head;
          const std::string found = inside ? s->text + "/{}" : s->text;
          std::vector<const Word*> one;
          for (const Word* r : run) {
            if (r->text.find("{}") == std::string::npos) {
              one.push_back(r);
              continue;
            }
            Word filled = *s;
            std::string text = r->text;
            for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + found.size())) {
              text.replace(at, 2, found);
            }
            filled.text = text;
            filled.raw = r->raw;
            filled.inner.clear();
            one.push_back(own(std::move(filled)));
          }
          // The site's patterns are for lines as written: a "{}" filled in
          // here is no spelling anybody wrote.
          const bool was = std::exchange(plain_spelling_off_, true);
          invocation(one, c);
          plain_spelling_off_ = was;
        }
        i = j;
      }
    }
  }

  // Where later relative paths point. cd alone goes home; "cd -", a folder
  // known only when it runs, and a relative folder looked up in CDPATH go
  // somewhere unknown. Changes inside subshells are kept: more caution,
  // never less.
  [[gnu::noinline]] void cd_rules(const std::string& prog, std::span<const Word* const> args) {
    if (prog == "popd") {
      if (dir_stack_.empty()) {
        cwd_ = unknown_place();
      } else {
        cwd_ = std::move(dir_stack_.back());
        dir_stack_.pop_back();
      }
      return;
    }
    const ParsedArgs p = parse_args(args, {});
    if (prog == "pushd") {
      if (dir_stack_.size() >= kMaxFolderDepth) {
        cwd_ = unknown_place();
        return;
      }
      dir_stack_.push_back(cwd_);
      // "pushd" alone and "pushd +N" turn the stack: somewhere unknown.
      if (p.operands.empty() || p.operands[0]->text.starts_with("+") || p.operands[0]->text.starts_with("-")) {
        cwd_ = unknown_place();
        return;
      }
    }
    if (p.operands.empty()) {
      cwd_ = PathShape();
      cwd_.base = PathShape::Base::Home;
      return;
    }
    const Word& to = *p.operands[0];
    const std::string& t = to.text;
    const bool searched = cdpath_set_ && !to.home && !t.starts_with("/") && !t.starts_with("./") &&
                          !t.starts_with("../") && t != "." && t != "..";
    if (t == "-" || searched) {
      cwd_ = unknown_place();
      return;
    }
    if (relative_path(t, to.home)) {
      // Walked in place: a thousand "cd a" cost a thousand steps.
      std::string known = t;
      std::erase(known, kUnknown);
      walk_path(cwd_, known, home_parts_);
    } else {
      cwd_ = resolve(to);
    }
    if (cwd_.parts.size() > kMaxFolderDepth) cwd_ = unknown_place();
  }

  [[gnu::noinline]] void dd_rules(std::span<const Word* const> args) {
    for (const Word* a : args) {
      if (!a->text.starts_with("of=")) continue;
      Word target = *a;
      target.text = a->text.substr(3);
      if (block_device(target)) danger("dd {}（写入磁盘设备）", shown(*a));
      if (start_file(target)) danger("dd {}（覆盖 shell 启动文件）", shown(*a));
      wrote(target.text);
    }
  }

  [[gnu::noinline]] void tee_rules(std::span<const Word* const> args) {
    const ParsedArgs p = parse_args(args, {});
    const bool append = p.has('a', "append");
    for (const Word* f : p.operands) {
      if (block_device(*f)) danger("tee {}（写入磁盘设备）", shown(*f));
      if (!append && start_file(*f)) danger("tee {}（清空 shell 启动文件）", shown(*f));
      wrote(f->text);
    }
  }

  [[gnu::noinline]] void truncate_rules(std::span<const Word* const> args) {
    const ParsedArgs p = parse_args(args, {"sr", "", {"size", "reference"}});
    for (const Word* f : p.operands) {
      if (start_file(*f)) danger("truncate {}（清空 shell 启动文件）", shown(*f));
    }
  }

  // sed -i rewrites its files: "sed -i d ~/.bashrc" empties one.
  [[gnu::noinline]] void sed_rules(std::span<const Word* const> args) {
    const ParsedArgs p = parse_args(args, {"efl", "i", {"expression", "file", "line-length"}});
    if (!p.has('i', "in-place")) return;
    const bool script_given = p.has('e', "expression") || p.has('f', "file");
    const std::size_t first = script_given ? 0 : 1;
    for (std::size_t k = first; k < p.operands.size(); ++k) {
      if (start_file(*p.operands[k])) {
        danger("sed -i {}（改写 shell 启动文件）", shown(*p.operands[k]));
        return;
      }
      wrote(p.operands[k]->text);
    }
  }

  // ------------------------------------------------------------ fetched files

  // The name curl -O and wget give a download: the address's last part.
  static std::string name_from_address(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(url.substr(slash + 1));
  }

  // The files curl or wget write what they fetch to.
  [[gnu::noinline]] void note_fetched_files(const std::string& prog, std::span<const Word* const> args) {
    const bool curl = prog == "curl";
    bool named = false, remote_name = !curl;
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      const std::string_view flag = curl ? "-o" : "-O";
      const std::string_view long_flag = curl ? "--output" : "--output-document";
      std::optional<const Word*> file_word;
      std::optional<std::string> file;
      if (t == long_flag && i + 1 < args.size()) {
        file_word = args[++i];
        file = (*file_word)->text;
      } else if (t.starts_with(std::string(long_flag) + "=")) {
        file = t.substr(long_flag.size() + 1);
      } else if (curl && (t == "--remote-name" || t == "--remote-name-all")) {
        remote_name = true;
      } else if (t.size() > 1 && t[0] == '-' && t[1] != '-') {
        // Short options bundle ("-fsSLo i.sh", "-qO-"): the file follows the
        // letter, in the same word or the next.
        if (const auto at = t.find(flag[1]); at != std::string::npos) {
          if (at + 1 < t.size()) {
            file = t.substr(at + 1);
          } else if (i + 1 < args.size()) {
            file_word = args[++i];
            file = (*file_word)->text;
          }
        } else if (curl && t.find('O') != std::string::npos) {
          remote_name = true;
        }
      } else if (!t.starts_with("-")) {
        addresses.push_back(t);
      }
      if (file) {
        named = true;
        const bool home = file_word && (*file_word)->home;
        if (start_file(*file, home)) danger("{} … {}（覆盖 shell 启动文件）", prog, truncate_chars(*file, 60));
        if (*file != "-" && *file != "/dev/stdout") fetched_.insert(base_name(*file));
      }
    }
    if (named || !remote_name) return;
    for (const auto& a : addresses) {
      if (auto n = name_from_address(a); !n.empty()) fetched_.insert(n);
    }
  }

  // kill's first option names the signal ("-9", "-KILL", "-s KILL"); a
  // number after it, however written ("-1", "-01", " -1"), is a process,
  // and -1 is every process there is.
  [[gnu::noinline]] void kill_rules(std::span<const Word* const> args) {
    bool signal = false, end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if (!end && t == "--") {
        end = true;
        continue;
      }
      if (!end && t.size() > 1 && t[0] == '-') {
        if (t == "-l" || t == "-L" || t == "--list" || t == "--table") return;
        if (t == "-s" || t == "-n" || t == "--signal" || t == "-q" || t == "--queue") {
          ++i;
          signal = true;
          continue;
        }
        if (!signal) {
          signal = true;
          continue;
        }
      }
      if (auto n = read_number(t); n && *n == -1) {
        danger("kill -9 -1（结束所有进程）");
        return;
      }
    }
  }

  // alias NAME=TEXT: the text runs wherever NAME later stands first.
  [[gnu::noinline]] void alias_rules(std::span<const Word* const> args) {
    for (const Word* a : args) {
      const auto eq = a->text.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      aliases_[a->text.substr(0, eq)] = a->text.substr(eq + 1);
    }
  }

  // pkill and killall with no name to match, or one that matches every
  // name, end every process of the user they are given.
  [[gnu::noinline]] void kill_all_rules(const std::string& prog, std::span<const Word* const> args) {
    const bool pkill = prog == "pkill";
    const ParsedArgs p = parse_args(args, {pkill ? "gGPstuUFO" : "sunoy", "",
                                           {"signal", "pgroup", "group", "parent", "session", "terminal", "euid",
                                            "uid", "pidfile", "older", "user", "older-than", "younger-than"}});
    const bool by_user = p.has('u', "euid") || p.has('U', "uid") || (!pkill && p.has('u', "user"));
    static constexpr std::string_view kEverything[] = {"", ".", ".*", ".+", "^", "$", "^.*$", "^.*"};
    const bool everything = p.operands.empty() ? by_user
                                               : std::all_of(p.operands.begin(), p.operands.end(), [](const Word* o) {
                                                   return in(kEverything, o->text);
                                                 });
    if (everything) danger("{} …（结束一个用户的所有进程）", prog);
  }

  // The machine itself: power, disks, partitions.
  [[gnu::noinline]] void machine_rules(const std::string& prog, std::span<const Word* const> args) {
    static constexpr std::string_view kPower[] = {"shutdown", "reboot", "halt", "poweroff"};
    static constexpr std::string_view kDiskTools[] = {"wipefs", "fdisk", "sfdisk", "cfdisk", "gdisk", "sgdisk",
                                                      "parted", "blkdiscard", "mke2fs", "mkswap"};
    if (in(kPower, prog)) {
      danger("{}（关机或重启）", prog);
      return;
    }
    if (prog.starts_with("mkfs") || prog.starts_with("newfs") || in(kDiskTools, prog)) {
      danger("{}（格式化或改写磁盘）", prog);
      return;
    }
    const ParsedArgs p = parse_args(args, {});
    auto first = [&]() -> std::string { return p.operands.empty() ? std::string() : ascii_lower(p.operands[0]->text); };
    if (prog == "systemctl" || prog == "loginctl") {
      static constexpr std::string_view kVerbs[] = {"poweroff", "reboot", "halt", "kexec", "soft-reboot",
                                                    "emergency", "rescue"};
      const std::string verb = first();
      if (in(kVerbs, verb)) danger("{} {}（关机或重启）", prog, verb);
      // Starting the unit does what the verb does ("systemctl start poweroff.target").
      static constexpr std::string_view kStarts[] = {"isolate", "start", "restart", "try-restart",
                                                     "reload-or-restart"};
      if (in(kStarts, verb)) {
        for (std::size_t k = 1; k < p.operands.size(); ++k) {
          const std::string target = ascii_lower(p.operands[k]->text);
          for (std::string_view v : kVerbs) {
            if (target.starts_with(v)) danger("{} {} {}（关机或重启）", prog, verb, target);
          }
        }
      }
      return;
    }
    if (prog == "killall5") {
      danger("killall5（结束所有进程）");
      return;
    }
    if (prog == "init" || prog == "telinit") {
      const std::string level = first();
      if (level == "0" || level == "6") danger("{} {}（关机或重启）", prog, level);
      return;
    }
    if (prog == "diskutil") {
      const std::string verb = first();
      if (verb.starts_with("erase") || verb == "zerodisk" || verb == "secureerase" || verb == "partitiondisk" ||
          verb == "reformat") {
        danger("diskutil {}（抹掉或重新分区磁盘）", verb);
      }
    }
  }

  // ------------------------------------------------------------ functions

  // Functions that call themselves, directly or through each other, start
  // copies of themselves without end when they run in the background: the
  // fork bomb. The calls are read from each body (substitutions included);
  // the cycle is found with an explicit stack, never by recursion.
  [[gnu::noinline]] void function_cycles(const Script& s) {
    if (s.functions.empty()) return;
    std::unordered_map<std::string, std::size_t> index;
    for (const std::string& f : s.functions) index.emplace(f, index.size());
    std::vector<std::string> names(index.size());
    for (const auto& [name, k] : index) names[k] = name;
    std::vector<std::vector<std::size_t>> calls(index.size());
    for (const ShellCommand& c : s.commands) {
      auto from = index.find(c.function);
      if (c.function.empty() || from == index.end()) continue;
      // This command and every command in its substitutions.
      std::vector<const ShellCommand*> todo{&c};
      while (!todo.empty()) {
        const ShellCommand* cmd = todo.back();
        todo.pop_back();
        if (!spend(1)) return;
        if (!cmd->words.empty()) {
          std::vector<const Word*> words;
          for (const Word& w : cmd->words) words.push_back(&w);
          const Innermost callee = innermost(words);
          if (callee.head) {
            if (auto to = index.find(callee.head->text); to != index.end()) calls[from->second].push_back(to->second);
          }
        }
        for (const Word& w : cmd->words) {
          for (const Script& inner : w.inner) {
            for (const ShellCommand& ic : inner.commands) todo.push_back(&ic);
          }
        }
      }
    }
    std::vector<int> state(calls.size(), 0);  // 0 unseen, 1 on the path, 2 done
    for (std::size_t root = 0; root < calls.size(); ++root) {
      if (state[root] != 0) continue;
      std::vector<std::pair<std::size_t, std::size_t>> path{{root, 0}};
      state[root] = 1;
      while (!path.empty()) {
        auto& [node, next] = path.back();
        if (next < calls[node].size()) {
          const std::size_t to = calls[node][next++];
          if (state[to] == 1) {
            if (to == node) {
              danger("{}(){{ … {} … }}（函数自己调用自己：fork 炸弹）", names[node], names[node]);
            } else {
              danger("{}() 与 {}() 互相调用（fork 炸弹）", names[to], names[node]);
            }
            return;
          }
          if (state[to] == 0) {
            state[to] = 1;
            path.emplace_back(to, 0);
          }
        } else {
          state[node] = 2;
          path.pop_back();
        }
      }
    }
  }

  CommandSite site_;
  bool cdpath_set_;
  shell::Dialect dialect_;
  bool dialects_differ_ = false;
  std::span<const std::string_view> patterns_;
  std::vector<std::string> home_parts_;
  std::optional<std::string> reason_;
  std::optional<std::string> unjudged_;
  std::deque<Word> owned_;
  int nest_ = 0;
  std::size_t work_ = 0;
  bool over_budget_ = false;
  // The folder relative paths are read from: the starting folder until a
  // cd, pushd, env -C or sudo -D says otherwise.
  PathShape cwd_;
  std::vector<PathShape> dir_stack_;
  bool extra_operands_ = false;
  // Aliases the line defines (dash expands them from the next line on), and
  // functions whose body runs what comes on its input.
  std::unordered_map<std::string, std::string> aliases_;
  std::unordered_set<std::string> functions_reading_input_;
  // What "exec < …" made the shell's input, which later commands read.
  std::optional<std::string> shell_input_;
  std::string xargs_replace_;  // xargs -I's marker for each line of its input
  bool plain_spelling_off_ = false;
  // Files curl or wget wrote earlier in the line, and files the line wrote
  // or made executable, by name.
  std::unordered_set<std::string> fetched_;
  std::unordered_set<std::string> written_;
  // What a >(…) substitution about to be read is fed.
  std::optional<std::string> piped_in_;
};

// Control characters other than tab and line break: sh reads them as parts
// of words, which no read-only table holds.
bool has_control_character(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t';
  });
}

}  // namespace

CommandVerdict classify_command(std::string_view line, CommandSite site) {
  const auto patterns = site == CommandSite::Chat ? std::span<const std::string_view>(kChatDangerous)
                                                  : std::span<const std::string_view>(kInstallDeny);
  CommandVerdict v;
  if (auto p = find_pattern(collapsed(line), patterns)) {
    v.kind = CommandClass::Dangerous;
    v.reason = *p;
    return v;
  }
  if (auto p = find_pattern(unquoted(line), patterns)) {
    v.kind = CommandClass::Dangerous;
    v.reason = *p;
    return v;
  }
  // Past what the reader reads: the chat asks, the install site refuses.
  auto cannot_judge = [&](std::string reason) {
    v.kind = site == CommandSite::Install ? CommandClass::Dangerous : CommandClass::Unjudged;
    v.reason = std::move(reason);
    return v;
  };
  if (line.size() > kMaxLineBytes) return cannot_judge("命令太长（超过 256 KiB），无法判断");
  // A relative cd is looked up in CDPATH when that is set, here or in the line.
  const std::optional<std::string> cdpath = env_raw("CDPATH");
  const bool cdpath_set = (cdpath && !cdpath->empty()) || line.find("CDPATH") != std::string_view::npos;
  // The line is judged as sh (dash) reads it, which runs it. Where bash
  // would read it otherwise, it is judged as bash reads it too (bash runs
  // the "bash -c" texts, and is the sh of some systems), and whatever either
  // reading finds stands.
  Judge::Finding found = Judge(site, cdpath_set, shell::Dialect::Sh).check(line);
  if (found.dialects_differ && !found.danger) {
    Judge::Finding as_bash = Judge(site, cdpath_set, shell::Dialect::Bash).check(line);
    if (as_bash.danger) found.danger = std::move(as_bash.danger);
    if (!found.unjudged) found.unjudged = std::move(as_bash.unjudged);
  }
  if (found.danger) {
    v.kind = CommandClass::Dangerous;
    v.reason = *found.danger;
    return v;
  }
  if (found.unjudged) return cannot_judge(*found.unjudged);
  const std::string lower = unicode_lower(trim_unicode(line));
  for (std::string_view marker : kMutating) {
    if (lower.find(marker) != std::string::npos) return v;
  }
  // A second line is a second command, which the first word says nothing
  // about; a form feed or carriage return is part of a word to sh.
  if (has_control_character(line)) return v;
  // What runs without a question must be the same line to either shell.
  if (found.dialects_differ) return v;
  const shell::Script script = shell::read_script(line);
  if (auto tool = safety_detail::read_only_tool(script)) {
    v.kind = CommandClass::ReadOnly;
    v.project = *tool;
  }
  return v;
}

}  // namespace kavio
