#include "safety/command_safety.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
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

constexpr std::string_view kShells[] = {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "yash"};
constexpr std::string_view kInterpreters[] = {"perl", "node", "nodejs", "ruby", "php", "lua", "tclsh", "bun", "deno", "osascript", "pwsh"};
// Where text comes from that must not be run: the network, or a line that
// spells out (or decodes) the command itself.
constexpr std::string_view kTextSources[] = {"curl", "wget", "echo", "printf"};
// Programs that fetch files from the network.
constexpr std::string_view kFetchers[] = {"curl", "wget"};
// Programs that remove the files they are given.
constexpr std::string_view kRemovers[] = {"rm", "unlink", "shred", "srm"};

// Files read by shells when they start.
constexpr std::string_view kStartFiles[] = {
    ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zshenv", ".zprofile",
    ".zlogin", ".zlogout", ".kshrc", ".mkshrc", ".cshrc", ".tcshrc", ".login"};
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

bool is_shell(std::string_view prog) { return in(kShells, prog); }
bool is_interpreter(std::string_view prog) {
  return in(kInterpreters, prog) || prog.starts_with("python") || prog.starts_with("perl") ||
         prog.starts_with("ruby") || prog.starts_with("php") || prog.starts_with("node");
}

std::optional<std::string_view> find_pattern(std::string_view text, std::span<const std::string_view> patterns) {
  for (std::string_view p : patterns) {
    if (text.find(p) != std::string_view::npos) return p;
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
  return out;
}

bool has_unknown(const Word& w) { return w.text.find(kUnknown) != std::string::npos || !w.inner.empty(); }

// ---------------------------------------------------------------- paths

struct PathShape {
  enum class Base { Relative, Root, Home } base = Base::Relative;
  std::vector<std::string> parts;  // ".", "" and resolved ".." gone
  bool escapes = false;            // ".." above the home folder or the current folder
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

PathShape shape_of(std::string_view text, bool home, const std::vector<std::string>& home_parts) {
  PathShape p;
  if (!text.empty() && text.front() == kUnknown) p.unknown_head = true;
  std::string known(text);
  std::erase(known, kUnknown);
  std::string_view rest = known;
  if (home && rest.starts_with("~")) {
    p.base = PathShape::Base::Home;
    rest.remove_prefix(1);
  } else if (rest.starts_with("/")) {
    p.base = PathShape::Base::Root;
  }
  int above = 0;
  for (std::string& part : split_path(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!p.parts.empty()) {
        p.parts.pop_back();
      } else if (p.base != PathShape::Base::Root) {
        ++above;
      }
      continue;
    }
    p.parts.push_back(std::move(part));
  }
  // Above the home folder (its parent or higher), or above the current one.
  p.escapes = above > 0;
  // An absolute path inside the home folder reads as one below "~".
  if (p.base == PathShape::Base::Root && !home_parts.empty() && p.parts.size() >= home_parts.size() &&
      std::equal(home_parts.begin(), home_parts.end(), p.parts.begin())) {
    p.base = PathShape::Base::Home;
    p.parts.erase(p.parts.begin(), p.parts.begin() + static_cast<std::ptrdiff_t>(home_parts.size()));
  }
  return p;
}

// Each spelling a brace expansion gives (at most a few dozen); a sequence
// such as {1..9} stands for an unknown value.
std::vector<std::string> brace_variants(const std::string& text, int budget = 64) {
  std::size_t open = text.find('{');
  while (open != std::string::npos) {
    int depth = 0;
    std::size_t close = std::string::npos;
    std::vector<std::size_t> commas;
    for (std::size_t i = open; i < text.size(); ++i) {
      if (text[i] == '{') ++depth;
      else if (text[i] == '}' && --depth == 0) {
        close = i;
        break;
      } else if (text[i] == ',' && depth == 1) {
        commas.push_back(i);
      }
    }
    if (close == std::string::npos) break;
    const std::string head = text.substr(0, open), tail = text.substr(close + 1);
    const std::string body = text.substr(open + 1, close - open - 1);
    if (commas.empty()) {
      if (body.find("..") != std::string::npos) {
        std::vector<std::string> out;
        for (auto& v : brace_variants(head + kUnknown + tail, budget)) out.push_back(std::move(v));
        return out;
      }
      open = text.find('{', open + 1);
      continue;
    }
    std::vector<std::string> out;
    std::size_t from = open + 1;
    commas.push_back(close);
    for (std::size_t comma : commas) {
      if (static_cast<int>(out.size()) >= budget) break;
      for (auto& v : brace_variants(head + text.substr(from, comma - from) + tail, budget / 2 + 1)) {
        out.push_back(std::move(v));
      }
      from = comma + 1;
    }
    return out;
  }
  return {text};
}

std::vector<std::string> spellings(const Word& w) {
  if (!w.brace) return {w.text};
  return brace_variants(w.text);
}

bool is_start_file(const PathShape& p) {
  if (p.base == PathShape::Base::Home || p.base == PathShape::Base::Relative) {
    if (p.parts.size() == 1 && in(kStartFiles, p.parts[0])) return true;
    if (p.parts.size() == 3 && p.parts[0] == ".config" && p.parts[1] == "fish" && p.parts[2] == "config.fish") {
      return true;
    }
    return false;
  }
  std::string joined;
  for (const auto& part : p.parts) joined += "/" + part;
  return in(kSystemStartFiles, joined);
}

// ---------------------------------------------------------------- analysis

class Judge {
 public:
  explicit Judge(CommandSite site) {
    patterns_ = site == CommandSite::Chat ? std::span<const std::string_view>(kChatDangerous)
                                          : std::span<const std::string_view>(kInstallDeny);
    const std::string home = home_dir().lexically_normal().string();
    home_parts_ = split_path(home);
  }

  std::optional<std::string> check(std::string_view line) {
    walk_code(line);
    return reason_;
  }

 private:
  void danger(std::string reason) {
    if (!reason_) reason_ = truncate_chars(reason, 120);
  }

  // ------------------------------------------------------------ targets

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
      case Base::Relative:
        // "..", "../*": a folder the current one lies in, or all it holds.
        return p.escapes && (p.parts.empty() || (p.parts.size() == 1 && has_glob(p.parts[0])));
    }
    return false;
  }

  // Removing, emptying or giving away this target would take the root, the
  // home folder, a top-level folder or everything in one of them.
  bool dangerous_target(const Word& w) const {
    for (const std::string& text : spellings(w)) {
      PathShape p = shape_of(text, w.home, home_parts_);
      // After a cd out of the work folder, a relative path is read from there.
      if (p.base == PathShape::Base::Relative && !p.unknown_head && cwd_) {
        p = shape_of(cwd_->text + "/" + text, cwd_->home, home_parts_);
      }
      if (dangerous_shape(p)) return true;
    }
    return false;
  }

  bool start_file(const Word& w) const {
    for (const std::string& text : spellings(w)) {
      if (text.find(kUnknown) != std::string::npos) continue;
      if (is_start_file(shape_of(text, w.home, home_parts_))) return true;
    }
    return false;
  }

  static bool block_device(const Word& w) {
    for (const std::string& text : spellings(w)) {
      PathShape p = shape_of(text, false, {});
      if (p.base != PathShape::Base::Root || p.parts.empty() || p.parts[0] != "dev" || p.parts.size() < 2) continue;
      std::string name = p.parts[1];
      for (std::size_t k = 2; k < p.parts.size(); ++k) name += "/" + p.parts[k];
      if (text.find(kUnknown) != std::string::npos) return true;
      const std::string lower = ascii_lower(name);
      if (lower.starts_with("fd/") || lower.starts_with("disk/") ) return lower.starts_with("disk/");
      for (std::string_view dev : kBlockDevices) {
        if (lower.starts_with(dev)) return true;
      }
    }
    return false;
  }

  // ------------------------------------------------------------ words

  // An owned copy of a word (for "{}" of find -exec and split strings).
  const Word* own(Word w) {
    owned_.push_back(std::move(w));
    return &owned_.back();
  }

  static std::string program_name(const Word& w) {
    std::string_view t = w.text;
    if (auto slash = t.rfind('/'); slash != std::string_view::npos) t.remove_prefix(slash + 1);
    return unicode_lower(t);
  }

  // The site's patterns in the command in one plain spelling: flags of rm,
  // chmod and chown combined ("rm -r -f" and "rm --recursive --force" read
  // "rm -rf"), dd's operands with if= first.
  void match_plain_spelling(const std::string& prog, std::span<const Word* const> args) {
    if (plain_spelling_off_) return;
    std::vector<std::string> operands;
    bool recursive = false, force = false, end = false;
    const bool rm = prog == "rm";
    const bool owner = prog == "chmod" || prog == "chown" || prog == "chgrp";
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

  void walk_code(std::string_view code) {
    if (++depth_ > 8) {
      danger("层层嵌套的命令");
      --depth_;
      return;
    }
    const Script s = shell::read_script(code);
    walk(s);
    --depth_;
  }

  bool script_has_source(const Script& s) const {
    for (const ShellCommand& c : s.commands) {
      if (!c.header && !c.words.empty()) {
        std::vector<const Word*> words;
        for (const Word& w : c.words) words.push_back(&w);
        auto [prog, args] = innermost(words);
        if (is_source(prog, args)) return true;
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

  static bool is_source(const std::string& prog, std::span<const Word* const> args) {
    if (in(kTextSources, prog)) return true;
    if (prog == "base64" || prog == "openssl") {
      for (const Word* a : args) {
        if (a->text == "-d" || a->text == "--decode" || a->text == "-D" || a->text == "-decode") return true;
      }
    }
    if (prog == "xxd") {
      for (const Word* a : args) {
        if (a->text == "-r" || a->text == "-revert") return true;
      }
    }
    return false;
  }

  // Text handed over as code: the line that feeds it must not fetch or spell
  // it out, and what it says is read like any other line.
  void code_text(const Word& w) {
    if (word_carries_source(w)) {
      danger(fmt::format("{}（下载或拼出来的文本被当作命令执行）", shown(w)));
      return;
    }
    walk_code(w.text);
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
        } else if (t.size() == 2 && valued.find(t[1]) != std::string_view::npos) {
          i += 2;
        } else {
          i += 1;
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

  // The program a command finally runs behind its wrappers, with its
  // arguments (no analysis, no findings: used to tell sources apart).
  static std::pair<std::string, std::span<const Word* const>> innermost(std::span<const Word* const> w) {
    for (int guard = 0; guard < 16 && !w.empty(); ++guard) {
      const std::string prog = program_name(*w[0]);
      std::optional<std::size_t> next = wrapped_at(prog, w);
      if (!next) return {prog, w.subspan(1)};
      w = w.subspan(*next);
    }
    return {std::string(), {}};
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
      return after_options(w, "adEeIiLlnPs", {"--arg-file", "--delimiter", "--eof", "--replace", "--max-lines",
                                                "--max-args", "--max-procs", "--max-chars", "--process-slot-var"});
    }
    return std::nullopt;
  }

  // ------------------------------------------------------------ one command

  void walk(const Script& s) {
    if (s.too_deep) danger("层层嵌套的命令");
    // Fork bombs: a function that starts itself.
    for (const ShellCommand& c : s.commands) {
      if (!c.function.empty() && !c.words.empty() && c.words[0].text == c.function) {
        danger(fmt::format("{}(){{ … {} … }}（函数自己调用自己：fork 炸弹）", c.function, c.function));
      }
    }
    // Pipes: what one stage prints the next reads.
    // A >(…) substitution read what its command writes: its first pipeline
    // starts fed by that.
    std::optional<std::string> feeding_source = std::exchange(piped_in_, std::nullopt);
    std::size_t pipeline = s.commands.empty() ? 0 : s.commands.front().pipeline;
    for (const ShellCommand& c : s.commands) {
      if (c.pipeline != pipeline) {
        pipeline = c.pipeline;
        feeding_source.reset();
      }
      feed_ = feeding_source;
      const Stage stage = walk_command(c);
      if (stage.runs_input && feeding_source) {
        danger(fmt::format("{} | {}（下载或拼出来的文本被直接执行）", *feeding_source, stage.program));
      }
      if (stage.source && !feeding_source) feeding_source = stage.program;
    }
  }

  struct Stage {
    std::string program;
    bool source = false;      // prints fetched or spelt-out text
    bool runs_input = false;  // runs what comes on its standard input
  };

  Stage walk_command(const ShellCommand& c) {
    const std::optional<std::string> fed = feed_;  // inner lines read below set feed_ anew
    for (const Word& w : c.assignments) walk_inner(w);
    for (const Word& w : c.words) walk_inner(w);
    for (const auto& r : c.redirects) {
      walk_inner(r.target);
      for (const Script& inner : r.heredoc_inner) walk(inner);
      redirect_rules(r);
    }
    if (c.header || c.words.empty()) return {};
    std::vector<const Word*> words;
    for (const Word& w : c.words) words.push_back(&w);
    Stage stage = invocation(words, c);
    // What the command writes into a >(…) substitution: fetched text it
    // prints, or (tee) the fetched text it was fed.
    std::optional<std::string> writes;
    if (stage.source) writes = stage.program;
    else if (stage.program == "tee" && fed) writes = fed;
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
          fetched_.push_back(file_key(r.target.text));
        }
      }
    }
    return stage;
  }

  void walk_inner(const Word& w) {
    for (const Script& inner : w.inner) walk(inner);
  }

  void redirect_rules(const shell::Redirect& r) {
    const bool writes = r.op == ">" || r.op == ">>" || r.op == ">|" || r.op == "&>" || r.op == "&>>" || r.op == "<>" ||
                        (r.op == ">&" && !r.target.text.empty() && !std::all_of(r.target.text.begin(),
                                                                               r.target.text.end(), [](char ch) {
                                                                                 return (ch >= '0' && ch <= '9') ||
                                                                                        ch == '-';
                                                                               }));
    if (!writes) return;
    if (block_device(r.target)) danger(fmt::format("{} {}（写入磁盘设备）", r.op, shown(r.target)));
    const bool truncates = r.op == ">" || r.op == ">|" || r.op == "&>" || r.op == ">&";
    if (truncates && start_file(r.target)) danger(fmt::format("> {}（清空 shell 启动文件）", shown(r.target)));
  }

  // Runs the rules on one program with its arguments, and on whatever it
  // starts in turn.
  Stage invocation(std::span<const Word* const> w, const ShellCommand& c) {
    if (w.empty() || reason_) return {};
    const Word& head = *w[0];
    if (has_unknown(head) || head.glob || head.brace) {
      danger(fmt::format("{}（程序名要到运行时才知道）", shown(head)));
      return {};
    }
    const std::string prog = program_name(head);
    std::span<const Word* const> args = w.subspan(1);
    match_plain_spelling(prog, args);
    if (head.text.find('/') != std::string::npos) fetched_run(head, "");

    if (prog == "env") env_split_rules(w);
    if (auto next = wrapped_at(prog, w)) {
      extra_operands_ = extra_operands_ || prog == "xargs";
      Stage inner = invocation(w.subspan(*next), c);
      if (prog == "xargs") extra_operands_ = false;
      return inner;
    }
    if ((prog == "sudo" || prog == "doas") && std::any_of(args.begin(), args.end(), [](const Word* a) {
          return a->text == "-s" || a->text == "-i" || a->text == "--shell" || a->text == "--login";
        })) {
      return {prog, false, true};  // a shell reading its input
    }

    Stage stage{prog, is_source(prog, args), false};
    if (in(kFetchers, prog)) note_fetched_files(prog, args);
    if (is_shell(prog)) stage.runs_input = shell_rules(args, c);
    else if (is_interpreter(prog)) stage.runs_input = interpreter_rules(prog, args, c);
    else if (prog == "eval") eval_rules(args);
    else if (prog == "source" || prog == ".") stage.runs_input = source_rules(args, c);
    else if (prog == "watch") watch_rules(args);
    else if (prog == "su" || prog == "runuser") su_rules(args);
    else if (prog == "git") git_rules(args);
    else if (prog == "rm") rm_rules(args);
    else if (prog == "mv") mv_rules(args);
    else if (prog == "find") find_rules(args, c);
    else if (prog == "chmod" || prog == "chown" || prog == "chgrp") owner_rules(prog, args);
    else if (prog == "dd") dd_rules(args);
    else if (prog == "cd" || prog == "pushd") cd_rules(args);
    else if (prog == "kill") kill_rules(args);
    else if (prog == "tee") tee_rules(args);
    else if (prog == "cp" || prog == "truncate" || prog == "shred") file_write_rules(prog, args);
    else machine_rules(prog, args);
    return stage;
  }

  // env -S splits one text into the command it runs, followed by the words
  // after it.
  void env_split_rules(std::span<const Word* const> w) {
    for (std::size_t i = 1; i < w.size(); ++i) {
      const std::string& t = w[i]->text;
      std::string code;
      std::size_t rest = 0;
      if ((t == "-S" || t == "--split-string") && i + 1 < w.size()) {
        if (word_carries_source(*w[i + 1])) danger(fmt::format("env -S {}（下载或拼出来的文本被当作命令执行）", shown(*w[i + 1])));
        code = w[i + 1]->text;
        rest = i + 2;
      } else if (t.starts_with("--split-string=") || (t.starts_with("-S") && t.size() > 2)) {
        code = t.substr(t.starts_with("-S") ? 2 : 15);
        rest = i + 1;
      } else if (!t.starts_with("-")) {
        return;
      } else {
        continue;
      }
      for (std::size_t k = rest; k < w.size(); ++k) code += " " + w[k]->raw;
      walk_code(code);
      return;
    }
  }

  // A shell: its -c text is code; without one it runs a script file, or what
  // comes on its input.
  bool shell_rules(std::span<const Word* const> args, const ShellCommand& c) {
    bool from_input = false;
    // -c: the first word that is no option is the code, whatever options
    // stand between ("bash -c -- 'cmd'", "sh -c -e 'cmd'").
    bool code = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if (t == "--") {
        ++i;
        if (code) {
          if (i < args.size()) code_text(*args[i]);
          return false;
        }
        if (!from_input && i < args.size()) return operand_script(*args[i], c);
        break;  // after -s the words are the script's arguments
      }
      if (code && !(t.size() > 1 && (t[0] == '-' || t[0] == '+'))) {
        code_text(*args[i]);
        return false;
      }
      if (t.size() > 1 && (t[0] == '-' || t[0] == '+')) {
        if (t[0] == '-' && t[1] != '-' && t.find('c') != std::string::npos) {
          code = true;
          continue;
        }
        if (t[0] == '-' && t[1] != '-' && t.find('s') != std::string::npos) from_input = true;
        if ((t == "-o" || t == "+o" || t == "-O" || t == "+O") && i + 1 < args.size()) ++i;
        continue;
      }
      if (from_input) break;
      return operand_script(*args[i], c);
    }
    // xargs sh -c: the code is what comes on xargs' input.
    if (code) return extra_operands_;
    input_code(c);
    return true;
  }

  // The script a shell or interpreter runs from a file operand.
  bool operand_script(const Word& file, const ShellCommand& c) {
    if (file.text == "-" || file.text == "/dev/stdin") {
      input_code(c);
      return true;
    }
    // bash <(curl …): the script is what the substitution prints.
    if (word_carries_source(file)) danger(fmt::format("{}（下载或拼出来的文本被当作脚本执行）", shown(file)));
    fetched_run(file, "sh ");
    return false;
  }

  // What a shell reads on its input, when it comes from a redirection.
  void input_code(const ShellCommand& c) {
    for (const auto& r : c.redirects) {
      if (r.fd > 0) continue;
      if (r.op == "<<" || r.op == "<<-") {
        walk_code(r.heredoc);
      } else if (r.op == "<<<") {
        code_text(r.target);
      } else if (r.op == "<") {
        if (word_carries_source(r.target)) {
          danger(fmt::format("< {}（下载或拼出来的文本被当作命令执行）", shown(r.target)));
        }
      }
    }
  }

  bool interpreter_rules(const std::string& prog, std::span<const Word* const> args, const ShellCommand& c) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if (t == "-" || t == "/dev/stdin") break;
      if (t.size() > 1 && t[0] == '-') {
        const bool node = prog.starts_with("node") || prog == "bun" || prog == "deno";
        const bool bundle_with_e = (prog.starts_with("perl") || prog.starts_with("ruby")) && t[1] != '-' &&
                                   (t.back() == 'e' || t.back() == 'E');
        const bool code_flag = t == "-c" || t == "-e" || t == "-E" || t == "--eval" || t == "--command" ||
                               bundle_with_e || (node && (t == "-p" || t == "--print")) ||
                               (prog.starts_with("php") && t == "-r");
        if (code_flag) {
          if (i + 1 >= args.size()) return extra_operands_;  // xargs python3 -c: the code comes on the input
          if (word_carries_source(*args[i + 1])) {
            danger(fmt::format("{} {} {}（下载或拼出来的文本被当作代码执行）", prog, t, shown(*args[i + 1])));
          }
          return false;
        }
        if (t == "-m") return false;  // a module, its input is data
        continue;
      }
      if (word_carries_source(*args[i])) danger(fmt::format("{} {}（下载或拼出来的文本被当作脚本执行）", prog, shown(*args[i])));
      fetched_run(*args[i], prog + " ");
      return false;  // a script file
    }
    input_code(c);
    return true;
  }

  void eval_rules(std::span<const Word* const> args) {
    std::string code;
    for (const Word* a : args) {
      if (word_carries_source(*a)) {
        danger(fmt::format("eval {}（下载或拼出来的文本被当作命令执行）", shown(*a)));
        return;
      }
      if (!code.empty()) code += ' ';
      code += a->text;
    }
    walk_code(code);
  }

  // source FILE runs the file's text; /dev/stdin is what comes on the input.
  bool source_rules(std::span<const Word* const> args, const ShellCommand& c) {
    if (args.empty()) return false;
    if (word_carries_source(*args[0])) {
      danger(fmt::format("source {}（下载或拼出来的文本被当作命令执行）", shown(*args[0])));
      return false;
    }
    fetched_run(*args[0], "source ");
    if (args[0]->text != "/dev/stdin" && args[0]->text != "-") return false;
    input_code(c);
    return true;
  }

  // watch runs its words as one `sh -c` text.
  void watch_rules(std::span<const Word* const> args) {
    auto at = after_options(std::span<const Word* const>(args.data() - 1, args.size() + 1), "nd", {"--interval", "--differences"});
    if (!at) return;
    std::string code;
    for (std::size_t i = *at - 1; i < args.size(); ++i) {
      if (!code.empty()) code += ' ';
      code += args[i]->text;
    }
    walk_code(code);
  }

  void su_rules(std::span<const Word* const> args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i]->text == "-c" || args[i]->text == "--command") code_text(*args[i + 1]);
    }
  }

  // git -c NAME=VALUE: a value that names a program (or an alias starting
  // with "!") is run by git through the shell.
  void git_rules(std::span<const Word* const> args) {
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
      if (word_carries_source(setting)) danger(fmt::format("git -c {}（下载或拼出来的文本被当作命令执行）", shown(setting)));
      walk_code(value);
    }
  }

  // ------------------------------------------------------------ destroying data

  struct Parsed {
    std::vector<const Word*> operands;
    std::vector<std::string> options;  // as written
  };

  static Parsed split_options(std::span<const Word* const> args) {
    Parsed p;
    bool end = false;
    for (const Word* a : args) {
      if (!end && a->text == "--") {
        end = true;
        continue;
      }
      if (!end && a->text.size() > 1 && a->text[0] == '-') {
        p.options.push_back(a->text);
        continue;
      }
      p.operands.push_back(a);
    }
    return p;
  }

  static bool has_short(const Parsed& p, std::string_view letters, std::string_view longs) {
    for (const auto& o : p.options) {
      if (o.starts_with("--")) {
        if (o == longs) return true;
        continue;
      }
      if (o.find_first_of(letters) != std::string::npos) return true;
    }
    return false;
  }

  void rm_rules(std::span<const Word* const> args) {
    const Parsed p = split_options(args);
    for (const auto& o : p.options) {
      if (o == "--no-preserve-root") danger("rm --no-preserve-root");
    }
    if (!has_short(p, "rR", "--recursive")) return;
    // Behind xargs the input names what goes, whether it is appended or put
    // in place of -I's marker.
    if (extra_operands_) {
      danger("xargs rm -r（删什么要到运行时才知道）");
      return;
    }
    for (const Word* target : p.operands) {
      if (dangerous_target(*target)) {
        danger(fmt::format("rm -r {}（删除根目录、家目录或顶层目录）", shown(*target)));
        return;
      }
    }
  }

  // Moving the root, the home folder or a top-level folder away takes it
  // from where everything expects it, as removing would.
  void mv_rules(std::span<const Word* const> args) {
    const Parsed p = split_options(args);
    for (std::size_t i = 0; i + 1 < p.operands.size(); ++i) {
      if (dangerous_target(*p.operands[i])) {
        danger(fmt::format("mv {} …（搬走根目录、家目录或顶层目录）", shown(*p.operands[i])));
        return;
      }
    }
  }

  void owner_rules(const std::string& prog, std::span<const Word* const> args) {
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
      const PathShape target = shape_of(operands[i]->text, operands[i]->home, home_parts_);
      const bool root = target.base == PathShape::Base::Root && target.parts.empty() && !target.unknown_head;
      if (root || (recursive && dangerous_target(*operands[i]))) {
        danger(fmt::format("{}{} {} {}（改根目录或家目录的权限）", prog, recursive ? " -R" : "", shown(*operands[0]),
                           shown(*operands[i])));
        return;
      }
    }
  }

  void find_rules(std::span<const Word* const> args, const ShellCommand& c) {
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
    for (; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      if (t == "-delete") {
        for (const Word* s : starts) {
          if (dangerous_target(*s)) {
            danger(fmt::format("find {} -delete（删除根目录、家目录或顶层目录）", shown(*s)));
            return;
          }
        }
      }
      if (t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir") {
        std::vector<const Word*> run;
        std::size_t j = i + 1;
        for (; j < args.size() && args[j]->text != ";" && args[j]->text != "+"; ++j) run.push_back(args[j]);
        // Removing each thing found under the root, the home folder or a
        // top-level folder empties it, recursive or not.
        if (!run.empty() && in(kRemovers, innermost(run).first)) {
          for (const Word* s : starts) {
            if (dangerous_target(*s)) {
              danger(fmt::format("find {} {} {}（删除根目录、家目录或顶层目录）", shown(*s), t, innermost(run).first));
              return;
            }
          }
        }
        // "{}" stands for what find finds, the starting points first.
        for (const Word* s : starts) {
          std::vector<const Word*> one;
          for (const Word* r : run) {
            if (r->text.find("{}") == std::string::npos) {
              one.push_back(r);
              continue;
            }
            Word filled = *s;
            std::string text = r->text;
            for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + s->text.size())) {
              text.replace(at, 2, s->text);
            }
            filled.text = text;
            filled.raw = r->raw;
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

  // Where later relative paths point: cd alone goes home, "cd -" and a
  // folder known only when it runs go somewhere unknown.
  void cd_rules(std::span<const Word* const> args) {
    const Parsed p = split_options(args);
    Word to;
    if (p.operands.empty()) {
      to.text = "~";
      to.home = true;
    } else if (p.operands[0]->text == "-") {
      to.text = std::string(1, kUnknown);
    } else {
      to = *p.operands[0];
    }
    const PathShape target = shape_of(to.text, to.home, home_parts_);
    const bool relative = target.base == PathShape::Base::Relative && !target.unknown_head;
    if (relative && cwd_) {
      cwd_->text += "/" + to.text;
    } else if (!relative || target.escapes) {
      cwd_ = Cwd{to.text, to.home};
    }
    // Otherwise a folder below the work folder: nothing changes.
  }

  void dd_rules(std::span<const Word* const> args) {
    for (const Word* a : args) {
      if (!a->text.starts_with("of=")) continue;
      Word target = *a;
      target.text = a->text.substr(3);
      if (block_device(target)) danger(fmt::format("dd {}（写入磁盘设备）", shown(*a)));
      if (start_file(target)) danger(fmt::format("dd {}（覆盖 shell 启动文件）", shown(*a)));
    }
  }

  void tee_rules(std::span<const Word* const> args) {
    const Parsed p = split_options(args);
    const bool append = has_short(p, "a", "--append");
    for (const Word* f : p.operands) {
      if (block_device(*f)) danger(fmt::format("tee {}（写入磁盘设备）", shown(*f)));
      if (!append && start_file(*f)) danger(fmt::format("tee {}（清空 shell 启动文件）", shown(*f)));
    }
  }

  void file_write_rules(const std::string& prog, std::span<const Word* const> args) {
    const Parsed p = split_options(args);
    if (prog == "shred") {
      for (const Word* f : p.operands) {
        if (block_device(*f)) danger(fmt::format("shred {}（抹掉磁盘设备）", shown(*f)));
      }
      return;
    }
    if (prog == "truncate") {
      for (const Word* f : p.operands) {
        if (start_file(*f)) danger(fmt::format("truncate {}（清空 shell 启动文件）", shown(*f)));
      }
      return;
    }
    // cp: the last operand is written.
    if (p.operands.size() >= 2) {
      const Word& to = *p.operands.back();
      if (block_device(to)) danger(fmt::format("cp … {}（写入磁盘设备）", shown(to)));
      if (p.operands.front()->text == "/dev/null" && start_file(to)) {
        danger(fmt::format("cp /dev/null {}（清空 shell 启动文件）", shown(to)));
      }
    }
  }

  // ------------------------------------------------------------ fetched files

  // One spelling of a file name for comparing: "./i.sh" is "i.sh".
  static std::string file_key(std::string_view t) {
    while (t.starts_with("./")) t.remove_prefix(2);
    return std::string(t);
  }

  // The name curl -O and wget give a download: the address's last part.
  static std::string name_from_address(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(url.substr(slash + 1));
  }

  // The files curl or wget write what they fetch to.
  void note_fetched_files(const std::string& prog, std::span<const Word* const> args) {
    const bool curl = prog == "curl";
    bool named = false, remote_name = !curl;
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i]->text;
      const std::string_view flag = curl ? "-o" : "-O";
      const std::string_view long_flag = curl ? "--output" : "--output-document";
      std::optional<std::string> file;
      if (t == long_flag && i + 1 < args.size()) {
        file = args[++i]->text;
      } else if (t.starts_with(std::string(long_flag) + "=")) {
        file = t.substr(long_flag.size() + 1);
      } else if (curl && (t == "--remote-name" || t == "--remote-name-all")) {
        remote_name = true;
      } else if (t.size() > 1 && t[0] == '-' && t[1] != '-') {
        // Short options bundle ("-fsSLo i.sh", "-qO-"): the file follows the
        // letter, in the same word or the next.
        if (const auto at = t.find(flag[1]); at != std::string::npos) {
          if (at + 1 < t.size()) file = t.substr(at + 1);
          else if (i + 1 < args.size()) file = args[++i]->text;
        } else if (curl && t.find('O') != std::string::npos) {
          remote_name = true;
        }
      } else if (!t.starts_with("-")) {
        addresses.push_back(t);
      }
      if (file) {
        named = true;
        if (*file != "-" && *file != "/dev/stdout") fetched_.push_back(file_key(*file));
      }
    }
    if (named || !remote_name) return;
    for (const auto& a : addresses) {
      if (auto n = name_from_address(a); !n.empty()) fetched_.push_back(n);
    }
  }

  // A file fetched earlier in the line, run as a program or a script.
  void fetched_run(const Word& file, std::string_view how) {
    if (fetched_.empty()) return;
    const std::string key = file_key(file.text);
    if (std::find(fetched_.begin(), fetched_.end(), key) != fetched_.end()) {
      danger(fmt::format("{}{}（刚下载的文件被直接执行）", how, shown(file)));
    }
  }

  void kill_rules(std::span<const Word* const> args) {
    // The first option names the signal ("-9", "-KILL", "-s KILL"); after it
    // "-1" is no signal but every process there is.
    std::size_t i = 0;
    if (i < args.size() && args[i]->text.starts_with("-") && args[i]->text != "--") {
      const std::string& t = args[i]->text;
      i += (t == "-s" || t == "-n") ? 2 : 1;
      if (t == "-l" || t == "-L") return;
    }
    for (; i < args.size(); ++i) {
      if (args[i]->text == "--") continue;
      if (args[i]->text == "-1") {
        danger("kill -9 -1（结束所有进程）");
        return;
      }
    }
  }

  // The machine itself: power, disks, partitions.
  void machine_rules(const std::string& prog, std::span<const Word* const> args) {
    static constexpr std::string_view kPower[] = {"shutdown", "reboot", "halt", "poweroff"};
    static constexpr std::string_view kDiskTools[] = {"wipefs", "fdisk", "sfdisk", "cfdisk", "gdisk", "sgdisk",
                                                      "parted", "blkdiscard", "mke2fs", "mkswap"};
    if (in(kPower, prog)) {
      danger(fmt::format("{}（关机或重启）", prog));
      return;
    }
    if (prog.starts_with("mkfs") || prog.starts_with("newfs") || in(kDiskTools, prog)) {
      danger(fmt::format("{}（格式化或改写磁盘）", prog));
      return;
    }
    const Parsed p = split_options(args);
    auto first = [&]() -> std::string { return p.operands.empty() ? std::string() : ascii_lower(p.operands[0]->text); };
    if (prog == "systemctl" || prog == "loginctl") {
      static constexpr std::string_view kVerbs[] = {"poweroff", "reboot", "halt", "kexec", "soft-reboot",
                                                    "emergency", "rescue"};
      const std::string verb = first();
      if (in(kVerbs, verb)) danger(fmt::format("{} {}（关机或重启）", prog, verb));
      // Starting the unit does what the verb does ("systemctl start poweroff.target").
      static constexpr std::string_view kStarts[] = {"isolate", "start", "restart", "try-restart",
                                                     "reload-or-restart"};
      if (in(kStarts, verb)) {
        for (std::size_t k = 1; k < p.operands.size(); ++k) {
          const std::string target = ascii_lower(p.operands[k]->text);
          for (std::string_view v : kVerbs) {
            if (target.starts_with(v)) danger(fmt::format("{} {} {}（关机或重启）", prog, verb, target));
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
      if (level == "0" || level == "6") danger(fmt::format("{} {}（关机或重启）", prog, level));
      return;
    }
    if (prog == "diskutil") {
      const std::string verb = first();
      if (verb.starts_with("erase") || verb == "zerodisk" || verb == "secureerase" || verb == "partitiondisk" ||
          verb == "reformat") {
        danger(fmt::format("diskutil {}（抹掉或重新分区磁盘）", verb));
      }
    }
  }

  std::span<const std::string_view> patterns_;
  std::vector<std::string> home_parts_;
  std::optional<std::string> reason_;
  std::deque<Word> owned_;
  int depth_ = 0;
  // The folder a cd moved to, when it left the work folder.
  struct Cwd {
    std::string text;
    bool home = false;
  };
  std::optional<Cwd> cwd_;
  bool extra_operands_ = false;
  bool plain_spelling_off_ = false;
  // Files curl or wget wrote earlier in the line.
  std::vector<std::string> fetched_;
  // The fetched text the pipe feeds the command being read, and what a >(…)
  // substitution about to be read is fed.
  std::optional<std::string> feed_;
  std::optional<std::string> piped_in_;
};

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
  if (auto reason = Judge(site).check(line)) {
    v.kind = CommandClass::Dangerous;
    v.reason = *reason;
    return v;
  }
  const std::string lower = unicode_lower(trim_unicode(line));
  for (std::string_view marker : kMutating) {
    if (lower.find(marker) != std::string::npos) return v;
  }
  // A second line is a second command, which the first word says nothing about.
  if (lower.find_first_of("\n\r") != std::string::npos) return v;
  const shell::Script script = shell::read_script(line);
  if (auto tool = safety_detail::read_only_tool(script)) {
    v.kind = CommandClass::ReadOnly;
    v.project = *tool;
  }
  return v;
}

}  // namespace kavio
