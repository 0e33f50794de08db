// The read-only tables: the commands the chat's mode "auto" runs without
// asking. A command is read-only only when it is one plain command (no pipe,
// list, substitution, assignment, output redirection, here-string, unknown
// value or spelling that sh and bash read differently) whose program and
// every option stand in the tables below. An option that is not listed,
// whatever it does, makes the command ask. Programs and subcommands are
// compared exactly, as the system compares them ("Git" is no program here,
// and "git STATUS" looks for an alias), and options are read the way each
// program reads them: a word is skipped as a value only where the program
// surely takes it as one. Where the reader cannot be sure which word an
// option takes, it reads the line the way that asks: a value taken from the
// next word must not start with "-" unless the program surely takes such a
// word as the value (getopt does), since otherwise the program may read it
// as an option of its own ("git shortlog -n --output=FILE": -n is a flag
// there, and --output writes).
#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "safety/read_only.hpp"

namespace kavio {
namespace {

using shell::Word;

enum class Operands { Any, None, AtMostOne, DateFormat };

// How a bundle of short letters takes values. Getopt: the first letter that
// takes a value takes the rest of the word, or the next word when nothing is
// left. Tree: every letter is an option, and each one that takes a value
// takes the next word in turn ("tree -Lo 1 f": -L 1, -o f).
enum class Bundles { Getopt, Tree };

// What a value in the next word that starts with "-" is. Taken: the
// program surely takes it as the value, whatever it looks like (getopt's
// programs do: "head -n -5", "grep -e -x"). Asks: the program may read it
// as an option (a letter that is a flag in one git subcommand and takes a
// value in another, a parser that leaves dashed words to be options), so
// the line is not vouched for.
enum class DashValues { Asks, Taken };

struct Options {
  std::string_view flags;       // short letters, alone or combined
  std::string_view valued;      // short letters whose value is glued or the next word
  std::string_view glued;       // short letters whose value, if any, is glued
  std::vector<std::string_view> longs;  // "--name" (also "--name=value"); "--name=" needs a value
  bool numbers = false;         // "-5"
  Operands operands = Operands::Any;
  // No option of the program writes or runs anything, so a glob that expands
  // to a file named like an option does no harm.
  bool globs = false;
  // A "--name=" option takes its value from the next word as well (getopt);
  // false: only attached with "=" (git's --unified, --format,
  // --max-parents…, which otherwise leave the next word to be read as an
  // option of its own), so the detached form is not vouched for.
  bool long_detached = true;
  Bundles bundles = Bundles::Getopt;
  DashValues dash_values = DashValues::Asks;
};

// Wrapper words skipped at the start.
constexpr std::string_view kWrappers[] = {"timeout", "env", "nice", "stdbuf"};

const std::unordered_map<std::string_view, Options>& plain_tools() {
  static const std::unordered_map<std::string_view, Options> tools = [] {
    std::unordered_map<std::string_view, Options> t;
    const Options ls{"aAbBcCdDfFgGhHiklLmnNopqQrRsStuUvxXZ1", "ITw", "",
                     {"--all", "--almost-all", "--author", "--escape", "--block-size=", "--ignore-backups", "--color",
                      "--directory", "--dired", "--classify", "--file-type", "--format=", "--full-time",
                      "--group-directories-first", "--no-group", "--human-readable", "--si",
                      "--dereference-command-line", "--dereference-command-line-symlink-to-dir", "--hide=",
                      "--hyperlink", "--indicator-style=", "--inode", "--ignore=", "--kibibytes", "--dereference",
                      "--literal", "--numeric-uid-gid", "--hide-control-chars", "--show-control-chars",
                      "--quote-name", "--quoting-style=", "--reverse", "--recursive", "--size", "--sort=", "--time=",
                      "--time-style=", "--tabsize=", "--width=", "--context", "--zero", "--help", "--version"},
                     false, Operands::Any, true};
    t["ls"] = ls;
    t["dir"] = ls;
    t["type"] = {"afptP", "", "", {}, false, Operands::Any, true};
    t["cat"] = {"AbeEnstTuv", "", "",
                {"--show-all", "--number-nonblank", "--show-ends", "--number", "--squeeze-blank", "--show-tabs",
                 "--show-nonprinting", "--help", "--version"},
                false, Operands::Any, true};
    t["head"] = {"qvz", "cn", "",
                 {"--bytes=", "--lines=", "--quiet", "--silent", "--verbose", "--zero-terminated", "--help",
                  "--version"},
                 true, Operands::Any, true};
    t["tail"] = {"fFqvz", "cns", "",
                 {"--bytes=", "--lines=", "--follow", "--retry", "--quiet", "--silent", "--verbose",
                  "--zero-terminated", "--sleep-interval=", "--pid=", "--max-unchanged-stats=", "--help", "--version"},
                 true, Operands::Any, true};
    t["echo"] = {"neE", "", "", {}, false, Operands::Any, true};
    t["pwd"] = {"LP", "", "", {"--help", "--version"}, false, Operands::None, false};
    t["cd"] = {"LPe", "", "", {}, false, Operands::AtMostOne, false};
    t["whoami"] = {"", "", "", {"--help", "--version"}, false, Operands::None, false};
    t["date"] = {"Ru", "dfr", "I",
                 {"--date=", "--file=", "--iso-8601", "--rfc-email", "--rfc-3339=", "--reference=", "--utc",
                  "--universal", "--debug", "--resolution", "--help", "--version"},
                 false, Operands::DateFormat, false};
    t["where"] = {"", "", "", {}, false, Operands::Any, false};
    t["which"] = {"as", "", "", {"--all", "--help", "--version"}, false, Operands::Any, false};
    t["tree"] = {"adlfxiqNQpugshDFvtcUrCAJSn", "LPIT", "",
                 {"--noreport", "--inodes", "--device", "--dirsfirst", "--filesfirst", "--du", "--si", "--prune",
                  "--matchdirs", "--ignore-case", "--timefmt=", "--charset=", "--filelimit=", "--sort=", "--gitignore",
                  "--gitfile=", "--info", "--nolinks", "--metafirst", "--help", "--version"},
                 false, Operands::Any, false, true, Bundles::Tree};
    t["wc"] = {"cmlLw", "", "",
               {"--bytes", "--chars", "--lines", "--max-line-length", "--words", "--files0-from=", "--total=",
                "--help", "--version"},
               false, Operands::Any, true};
    t["sort"] = {"bdfgiMhnRrVcCmsuz", "ktS", "",
                 {"--ignore-leading-blanks", "--dictionary-order", "--ignore-case", "--general-numeric-sort",
                  "--ignore-nonprinting", "--month-sort", "--human-numeric-sort", "--numeric-sort", "--random-sort",
                  "--random-source=", "--reverse", "--sort=", "--version-sort", "--batch-size=", "--check", "--debug",
                  "--files0-from=", "--key=", "--merge", "--stable", "--buffer-size=", "--field-separator=",
                  "--parallel=", "--unique", "--zero-terminated", "--help", "--version"},
                 false, Operands::Any, false};
    // A second file operand is uniq's output file.
    t["uniq"] = {"cdDiuz", "fsw", "",
                 {"--count", "--repeated", "--all-repeated", "--group", "--skip-fields=", "--ignore-case",
                  "--skip-chars=", "--unique", "--zero-terminated", "--check-chars=", "--help", "--version"},
                 false, Operands::AtMostOne, false};
    t["grep"] = {"EFGPiyvwxcLloqsbHhnTZzaIrRU", "efmABCdD", "",
                 {"--extended-regexp", "--fixed-strings", "--basic-regexp", "--perl-regexp", "--regexp=", "--file=",
                  "--ignore-case", "--no-ignore-case", "--invert-match", "--word-regexp", "--line-regexp",
                  "--null-data", "--no-messages", "--count", "--color", "--colour", "--files-without-match",
                  "--files-with-matches", "--max-count=", "--only-matching", "--quiet", "--silent", "--byte-offset",
                  "--with-filename", "--no-filename", "--label=", "--line-number", "--initial-tab", "--null",
                  "--after-context=", "--before-context=", "--context=", "--text", "--binary-files=", "--devices=",
                  "--directories=", "--exclude=", "--exclude-from=", "--exclude-dir=", "--include=", "--recursive",
                  "--dereference-recursive", "--line-buffered", "--binary", "--help", "--version"},
                 true, Operands::Any, true};
    // Not here: --pre (runs a program on every file), -z/--search-zip (runs
    // decompressors), --hostname-bin.
    t["rg"] = {"abcFHhiIlLnNopPqsSuUvVwx0", "ABCeEfgjmMrtT", "",
               {"--after-context=", "--before-context=", "--context=", "--text", "--byte-offset", "--count",
                "--count-matches", "--regexp=", "--encoding=", "--file=", "--fixed-strings", "--glob=", "--iglob=",
                "--with-filename", "--no-filename", "--ignore-case", "--no-ignore", "--no-ignore-vcs",
                "--no-ignore-dot", "--no-ignore-parent", "--no-ignore-global", "--no-ignore-exclude",
                "--no-ignore-files", "--ignore-file=", "--threads=", "--files-with-matches", "--files-without-match",
                "--follow", "--max-count=", "--max-columns=", "--max-columns-preview", "--max-depth=",
                "--max-filesize=", "--line-number", "--no-line-number", "--only-matching", "--pretty", "--pcre2",
                "--engine=", "--quiet", "--replace=", "--case-sensitive", "--smart-case", "--type=", "--type-not=",
                "--type-list", "--type-add=", "--unrestricted", "--multiline", "--multiline-dotall",
                "--invert-match", "--version", "--word-regexp", "--line-regexp", "--null", "--null-data", "--hidden",
                "--no-hidden", "--files", "--json", "--vimgrep", "--heading", "--no-heading", "--color=", "--colors=",
                "--column", "--no-column", "--sort=", "--sortr=", "--stats", "--trim", "--passthru", "--debug",
                "--crlf", "--no-config", "--no-messages", "--no-require-git", "--one-file-system", "--binary",
                "--no-binary", "--help", "--context-separator=", "--field-match-separator=",
                "--field-context-separator=", "--path-separator=", "--line-buffered", "--block-buffered", "--mmap",
                "--no-mmap", "--include-zero", "--glob-case-insensitive", "--ignore-file-case-insensitive"},
               false, Operands::Any, false};
    t["ver"] = {"", "", "", {}, false, Operands::None, false};
    // With an operand hostname sets the name; -b, -F and -y set things too.
    t["hostname"] = {"aAdfiIs", "", "",
                     {"--alias", "--all-fqdns", "--domain", "--fqdn", "--long", "--ip-address", "--all-ip-addresses",
                      "--short", "--help", "--version"},
                     false, Operands::None, false};
    t["printenv"] = {"0", "", "", {"--null", "--help", "--version"}, false, Operands::Any, false};
    // Read with getopt, which takes the next word as the value whatever it
    // looks like.
    for (std::string_view getopt_tool : {"ls", "dir", "head", "tail", "date", "wc", "sort", "uniq", "grep"}) {
      t[getopt_tool].dash_values = DashValues::Taken;
    }
    return t;
  }();
  return tools;
}

// git log, show, diff and shortlog read alike, nearly: shortlog's -n is a
// flag (--numbered) and diff knows no -L, so a letter listed here as taking
// the next word may leave that word to be an option, and a dashed value
// asks. Not here: --output (writes a file), --ext-diff and --textconv (run
// drivers), --show-signature (runs gpg).
const Options& git_history() {
  static const Options o{
      "pusRwbWzmtiEFPN", "nSGLO", "UMC",
      {"--oneline", "--graph", "--decorate", "--no-decorate", "--decorate-refs=", "--decorate-refs-exclude=", "--all",
       "--branches", "--tags", "--remotes", "--stat", "--numstat", "--shortstat", "--dirstat", "--summary",
       "--name-only", "--name-status", "--patch", "--no-patch", "--raw", "--format=", "--pretty", "--abbrev-commit",
       "--no-abbrev-commit", "--abbrev", "--max-count=", "--skip=", "--since=", "--after=", "--until=", "--before=",
       "--author=", "--committer=", "--grep=", "--all-match", "--invert-grep", "--regexp-ignore-case",
       "--extended-regexp", "--fixed-strings", "--perl-regexp", "--reverse", "--first-parent", "--merges",
       "--no-merges", "--min-parents=", "--max-parents=", "--follow", "--date=", "--relative-date", "--topo-order",
       "--date-order", "--author-date-order", "--ancestry-path", "--simplify-by-decoration", "--left-right",
       "--cherry-pick", "--cherry-mark", "--cherry", "--boundary", "--no-walk", "--do-walk", "--color", "--no-color",
       "--word-diff", "--word-diff-regex=", "--color-words", "--color-moved", "--unified=", "--function-context",
       "--full-index", "--no-prefix", "--src-prefix=", "--dst-prefix=", "--relative", "--no-relative",
       "--ignore-space-change", "--ignore-all-space", "--ignore-blank-lines", "--ignore-space-at-eol",
       "--ignore-cr-at-eol", "--diff-filter=", "--find-renames", "--find-copies", "--no-renames", "--minimal",
       "--patience", "--histogram", "--diff-algorithm=", "--cached", "--staged", "--exit-code", "--quiet", "--check",
       "--compact-summary", "--no-textconv", "--no-ext-diff", "--mailmap", "--use-mailmap", "--no-mailmap",
       "--log-size", "--parents", "--children", "--expand-tabs", "--no-expand-tabs", "--notes", "--no-notes",
       "--pickaxe-all", "--pickaxe-regex", "--merge", "--diff-merges=", "--cc", "--combined-all-paths", "--no-index",
       "--full-history", "--dense", "--sparse", "--encoding=", "--source", "--exclude=", "--glob=",
       "--in-commit-order", "--numbered", "--email", "--group=", "--stdin", "--binary", "--text", "--ita-visible-in-index"},
      true, Operands::Any, false, false};
  return o;
}

const std::unordered_map<std::string_view, Options>& git_tables() {
  static const std::unordered_map<std::string_view, Options> tables = [] {
    std::unordered_map<std::string_view, Options> t;
    t["log"] = git_history();
    t["show"] = git_history();
    t["diff"] = git_history();
    t["shortlog"] = git_history();
    t["status"] = {"sbvz", "", "u",
                   {"--short", "--branch", "--show-stash", "--porcelain", "--long", "--verbose", "--untracked-files",
                    "--ignore-submodules", "--ignored", "--column", "--no-column", "--ahead-behind",
                    "--no-ahead-behind", "--renames", "--no-renames", "--find-renames", "--null"},
                   false, Operands::Any, false, false};
    t["blame"] = {"bltfnsepwc", "LS", "MC",
                  {"--root", "--show-stats", "--show-name", "--show-number", "--porcelain", "--line-porcelain",
                   "--incremental", "--encoding=", "--contents=", "--date=", "--progress", "--no-progress",
                   "--ignore-rev=", "--ignore-revs-file=", "--color-lines", "--color-by-age", "--minimal", "--abbrev",
                   "--show-email", "--reverse=", "--first-parent"},
                  false, Operands::Any, false, false};
    t["ls-files"] = {"cdmoiskuztvf", "xX", "",
                     {"--cached", "--deleted", "--modified", "--others", "--ignored", "--stage", "--unmerged",
                      "--killed", "--directory", "--no-empty-directory", "--eol", "--deduplicate", "--exclude=",
                      "--exclude-from=", "--exclude-per-directory=", "--exclude-standard", "--error-unmatch",
                      "--full-name", "--abbrev", "--debug", "--format=", "--sparse", "--with-tree="},
                     false, Operands::Any, false, false};
    t["rev-parse"] = {"q", "", "",
                      {"--show-toplevel", "--git-dir", "--git-common-dir", "--absolute-git-dir", "--abbrev-ref",
                       "--short", "--verify", "--quiet", "--is-inside-work-tree", "--is-inside-git-dir",
                       "--is-bare-repository", "--is-shallow-repository", "--show-prefix", "--show-cdup",
                       "--show-superproject-working-tree", "--symbolic", "--symbolic-full-name", "--all",
                       "--branches", "--tags", "--remotes", "--since=", "--until=", "--default=", "--revs-only",
                       "--no-revs", "--flags", "--no-flags", "--sq", "--show-object-format", "--local-env-vars",
                       "--path-format=", "--git-path=", "--shared-index-path", "--prefix="},
                      false, Operands::Any, false, false};
    t["describe"] = {"", "", "",
                     {"--tags", "--all", "--long", "--abbrev=", "--always", "--dirty", "--broken", "--contains",
                      "--exact-match", "--match=", "--exclude=", "--first-parent", "--candidates=", "--debug"},
                     false, Operands::Any, false, false};
    return t;
  }();
  return tables;
}

const Options& package_manager_options() {
  static const Options o{"lapgw", "", "",
                         {"--json", "--long", "--all", "--depth=", "--parseable", "--global", "--omit=", "--include=",
                          "--link", "--unicode", "--production", "--prod", "--dev", "--workspaces", "--workspace="},
                         false, Operands::Any, false};
  return o;
}

const Options& cargo_tree_options() {
  static const Options o{"idqv", "epfF", "",
                         {"--edges=", "--invert=", "--package=", "--depth=", "--prefix=", "--no-dedupe", "--duplicates",
                          "--charset=", "--format=", "--all-features", "--features=", "--no-default-features",
                          "--target=", "--workspace", "--exclude=", "--manifest-path=", "--locked", "--offline",
                          "--frozen", "--quiet", "--verbose", "--color="},
                         false, Operands::None, false};
  return o;
}

bool has_glob(const Word& w) { return w.glob || w.brace; }

// Whether every word after the program keeps to the table.
bool options_read_only(const Options& o, std::span<const Word> words) {
  std::size_t operands = 0;
  bool end = false;
  // Whether the word at `at`, taken as an option's value, surely is one.
  auto value_sure = [&](std::size_t at) {
    return o.dash_values == DashValues::Taken || at >= words.size() || !words[at].text.starts_with("-");
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& w = words[i];
    const std::string& t = w.text;
    if (has_glob(w) && !(o.globs || (end && o.operands == Operands::Any))) return false;
    if (!end && t == "--") {
      end = true;
      continue;
    }
    if (end || t.size() < 2 || t[0] != '-') {
      ++operands;
      if (o.operands == Operands::None) return false;
      if (o.operands == Operands::AtMostOne && operands > 1) return false;
      if (o.operands == Operands::DateFormat && !t.starts_with("+")) return false;
      continue;
    }
    if (t[1] == '-') {
      const auto eq = t.find('=');
      const std::string_view name = std::string_view(t).substr(0, eq);
      const bool flag = std::find(o.longs.begin(), o.longs.end(), name) != o.longs.end();
      const std::string valued_name = std::string(name) + "=";
      const bool valued = std::find(o.longs.begin(), o.longs.end(), valued_name) != o.longs.end();
      if (!flag && !valued) return false;
      if (valued && !flag && eq == std::string::npos) {
        if (!o.long_detached) return false;
        ++i;  // the value is the next word
        if (!value_sure(i)) return false;
      }
      continue;
    }
    if (o.numbers && t.find_first_not_of("0123456789", 1) == std::string::npos) continue;
    if (o.bundles == Bundles::Tree) {
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (o.valued.find(t[k]) != std::string_view::npos) {
          ++i;  // the next word, in turn
          if (!value_sure(i)) return false;
        } else if (o.flags.find(t[k]) == std::string_view::npos) return false;
      }
      if (i >= words.size()) return false;  // a value missing: not what it seems
      continue;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char c = t[k];
      if (o.valued.find(c) != std::string_view::npos) {
        if (k + 1 == t.size()) {
          ++i;  // the value is the next word
          if (!value_sure(i)) return false;
        }
        break;
      }
      if (o.glued.find(c) != std::string_view::npos) break;
      if (o.flags.find(c) == std::string_view::npos) return false;
    }
  }
  return true;
}

// find reads unless its expression deletes, runs or writes files. Every
// predicate must be one of these; the listed ones take one argument.
bool find_read_only(std::span<const Word> words) {
  static constexpr std::string_view kPlain[] = {
      "-print", "-print0", "-ls", "-prune", "-depth", "-empty", "-readable", "-writable", "-executable", "-follow",
      "-xdev", "-mount", "-true", "-false", "-not", "-a", "-and", "-o", "-or", "-nouser", "-nogroup", "-noleaf",
      "-daystart", "-quit", "-H", "-L", "-P"};
  static constexpr std::string_view kOneArgument[] = {
      "-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-regex", "-iregex", "-type", "-xtype",
      "-size", "-mtime", "-mmin", "-atime", "-amin", "-ctime", "-cmin", "-newer", "-anewer", "-cnewer", "-user",
      "-group", "-uid", "-gid", "-perm", "-maxdepth", "-mindepth", "-links", "-inum", "-samefile", "-lname",
      "-ilname", "-used", "-fstype", "-regextype", "-printf", "-newermt", "-newerct", "-newerat", "-newermm"};
  // A dashed name find would read as a predicate of its own were the word
  // before it not taking it ("-delete", "-exec", "-fprint"…).
  auto looks_like_other_predicate = [](const std::string& t) {
    if (t.size() < 2 || t[0] != '-' || !std::isalpha(static_cast<unsigned char>(t[1]))) return false;
    return std::find(std::begin(kPlain), std::end(kPlain), t) == std::end(kPlain) &&
           std::find(std::begin(kOneArgument), std::end(kOneArgument), t) == std::end(kOneArgument);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& w = words[i];
    if (has_glob(w)) return false;  // a file named "-delete" would become an action
    const std::string& t = w.text;
    if (!t.starts_with("-") || t == "-") continue;  // a starting point, "(", "!", ")"
    if (std::find(std::begin(kPlain), std::end(kPlain), t) != std::end(kPlain)) continue;
    if (std::find(std::begin(kOneArgument), std::end(kOneArgument), t) != std::end(kOneArgument)) {
      // find takes the next word whatever it is ("-perm -644", "-mtime -7");
      // one that would write or run as an action is still not vouched for.
      ++i;
      if (i < words.size() && looks_like_other_predicate(words[i].text)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// git branch, tag, remote and config read only with these words after them.
bool git_listing_read_only(std::string_view sub, std::span<const Word> rest) {
  auto all_in = [&](std::initializer_list<std::string_view> allowed) {
    return std::all_of(rest.begin(), rest.end(), [&](const Word& w) {
      return std::find(allowed.begin(), allowed.end(), w.text) != allowed.end();
    });
  };
  if (sub == "branch") {
    return all_in({"-a", "-r", "-l", "-v", "-vv", "--list", "--all", "--remotes", "--show-current", "--merged",
                   "--no-merged", "--verbose"});
  }
  if (sub == "tag") return all_in({"-l", "--list", "-n"});
  if (sub == "remote") {
    // "remote show" asks the remote over the network; only the local lists here.
    return all_in({"-v", "--verbose"}) || (!rest.empty() && rest[0].text == "get-url" && rest.size() <= 2);
  }
  if (sub == "config") {
    static constexpr std::string_view kReading[] = {"--get", "--list", "-l", "--get-all", "--get-regexp"};
    static constexpr std::string_view kQualifiers[] = {"--show-origin", "--show-scope", "--null", "-z", "--name-only",
                                                       "--global", "--system", "--local", "--worktree",
                                                       "--includes", "--no-includes"};
    if (rest.empty() || std::find(std::begin(kReading), std::end(kReading), rest[0].text) == std::end(kReading)) {
      return false;
    }
    for (const Word& w : rest.subspan(1)) {
      if (w.text.starts_with("-") &&
          std::find(std::begin(kQualifiers), std::end(kQualifiers), w.text) == std::end(kQualifiers)) {
        return false;
      }
    }
    return true;
  }
  return false;
}

}  // namespace

namespace safety_detail {

std::optional<ProjectTool> read_only_tool(const shell::Script& script) {
  if (!script.complete || script.compound || script.too_deep || script.dialects_differ || script.separators != 0 ||
      script.commands.size() != 1) {
    return std::nullopt;
  }
  const shell::Command& c = script.commands[0];
  if (c.header || !c.assignments.empty() || c.words.empty()) return std::nullopt;
  for (const auto& r : c.redirects) {
    if (r.op != "<" || !r.target.inner.empty()) return std::nullopt;
  }
  for (const Word& w : c.words) {
    if (!w.inner.empty() || w.text.find(shell::kUnknown) != std::string::npos) return std::nullopt;
  }
  std::size_t at = 0;
  while (at < c.words.size() &&
         std::find(std::begin(kWrappers), std::end(kWrappers), c.words[at].text) != std::end(kWrappers)) {
    ++at;
  }
  if (at >= c.words.size()) return std::nullopt;
  // The tables hold programs found on PATH. A name with a "/" is a file the
  // line points at, first or behind wrappers ("./ls", "env ../x/cat",
  // "/usr/local/bin/grep"): whatever its last part says, the user decides.
  const std::string& tool = c.words[at].text;
  if (tool.find('/') != std::string::npos) return std::nullopt;
  // The subcommand is the second word of the whole command, wrappers
  // included: "env git status" has the subcommand "git", which no list holds.
  const std::string sub = c.words.size() > 1 ? c.words[1].text : std::string();
  const std::span<const Word> words(c.words);
  const std::span<const Word> after_sub = words.size() > 2 ? words.subspan(2) : std::span<const Word>();

  if (tool == "git") {
    // --output writes a file wherever it stands, whatever the words before
    // it took as values.
    for (const Word& w : after_sub) {
      if (w.text.starts_with("--output")) return std::nullopt;
    }
    const auto& tables = git_tables();
    if (auto it = tables.find(sub); it != tables.end()) {
      if (!options_read_only(it->second, after_sub)) return std::nullopt;
      return ProjectTool::Git;
    }
    if (git_listing_read_only(sub, after_sub)) return ProjectTool::Git;
    return std::nullopt;
  }
  if (tool == "npm" || tool == "pnpm" || tool == "yarn") {
    static constexpr std::string_view kReading[] = {"ls", "list", "view", "outdated", "why", "root", "--version", "-v"};
    if (std::find(std::begin(kReading), std::end(kReading), sub) == std::end(kReading)) return std::nullopt;
    if (!options_read_only(package_manager_options(), after_sub)) return std::nullopt;
    return tool == "yarn" ? ProjectTool::Yarn : tool == "pnpm" ? ProjectTool::Pnpm : ProjectTool::Npm;
  }
  if (tool == "cargo") {
    if (sub == "--version" || sub == "-v" || sub == "-vv") {
      if (words.size() > 2) return std::nullopt;
      return ProjectTool::Cargo;
    }
    if (sub != "tree" || !options_read_only(cargo_tree_options(), after_sub)) return std::nullopt;
    return ProjectTool::Cargo;
  }
  if (tool == "find") {
    if (!find_read_only(words.subspan(at + 1))) return std::nullopt;
    return ProjectTool::None;
  }
  const auto& tools = plain_tools();
  auto it = tools.find(tool);
  if (it == tools.end()) return std::nullopt;
  if (!options_read_only(it->second, words.subspan(at + 1))) return std::nullopt;
  return ProjectTool::None;
}

}  // namespace safety_detail

}  // namespace kavio
