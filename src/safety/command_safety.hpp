#pragma once
// The one judge of command lines that an AI, a page or a recipe proposes to
// run: the chat's run_command tool (and the automations that drive it), the
// install recipe's steps and verify lines, and the setup wizard's fix commands.
// There is no other list of commands anywhere.
//
// A line is read as `sh` would read it (shell_reader.hpp): every command in it,
// in its pipes, substitutions, here-documents and `sh -c` / `eval` texts, and
// behind sudo, env, nice, timeout, command, exec, xargs, find -exec and the
// like; quotes and backslashes undone, `~` and $HOME known as the home
// folder, absolute program paths reduced to the program, flags read in every
// spelling (bundles letter by letter, numbers as numbers), and the folder
// each command runs in followed through cd, pushd, env -C and sudo -D.
//
// The grammar is dash's, the `sh` these lines run in. Where bash would read
// the line otherwise ($'…', $"…", brace expansion, &>, ~+, a descriptor of
// two digits, [[ … ]], <(…), …, also inside substitutions and shell texts),
// the line is judged once more as bash reads it (brace expansions made),
// whatever either reading finds stands, and it is never ReadOnly: what runs
// without a question is the same line to both shells.
//
// Bounded: the time taken is linear in the line, no recursion goes deeper
// than a fixed nesting, and a line past the reader's budget (256 KiB, 20,000
// words, nesting, brace expansion, wrappers) is Unjudged.
//
// Four verdicts:
// - Dangerous: never run. The site's own pattern list (looked for in the line
//   as written, with its quoting undone, and in each command rewritten in one
//   plain spelling, so "rm -r -f" is "rm -rf"), plus what destroys data or
//   the machine whatever the list says: removing the root, the home folder or
//   a top-level folder; text from curl, wget, base64 -d, echo or printf run by
//   a shell or interpreter (any text a command makes and pipes into a shell
//   that reads its input, "sh -c sh" and "sh /dev/stdin" included, unless it
//   is a file's content as "cat FILE" gives it); writing a disk device,
//   formatting or partitioning; power-off and reboot; fork bombs (functions
//   that call themselves or each other); killing every process; recursive
//   chmod or chown of / or ~; overwriting, emptying or removing a shell start
//   file; a program whose name is made when the line runs; at the install
//   site also emptying the folder the step starts in ("rm -rf *",
//   "find . -delete").
// - ReadOnly: a single command whose program and every option stand on a
//   read-only table, compared exactly (no control characters in the line,
//   nothing the two shells read differently);
//   the program is named as PATH finds it, never by a path ("./ls", "env
//   ../bin/cat": a file the line points at is the user's to allow).
//   It may still depend on the project it runs in (`project`): a repository
//   or project configuration can name a program for the tool to start, and
//   then the command needs the user's yes after all (project_runs_programs).
// - NeedsYes: everything else, whatever is not understood included; also
//   code handed to an interpreter inline (python -c, node -e, perl -e, …):
//   the reader does not judge it, the user does.
// - Unjudged: the line is past the reader's budget (size, nesting,
//   expansion or word count), or holds something the reader cannot judge: a
//   file the line writes (or makes executable) and then runs, a value known
//   only when it runs where it could be options ("rm $X"), code xargs fills
//   with its input. The chat asks for it in every mode but "full", where it
//   is stopped; the install site refuses it: at CommandSite::Install the
//   answer is never Unjudged but Dangerous, with the reason naming what could
//   not be judged (so the refusal can say it); callers may still treat both
//   as refused.
#include <filesystem>
#include <string>
#include <string_view>

namespace kavio {

enum class CommandClass { ReadOnly, NeedsYes, Dangerous, Unjudged };

// Whose pattern list applies besides the rules: the chat's dangerous
// commands, or the install recipe's deny list (recipe steps, fix commands).
enum class CommandSite { Chat, Install };

// A read-only command's tool that takes configuration from the folder it runs in.
enum class ProjectTool { None, Git, Cargo, Yarn, Npm, Pnpm };

struct CommandVerdict {
  CommandClass kind = CommandClass::NeedsYes;
  // Dangerous: the pattern of the list, or the command in its plain spelling,
  // that was matched (shown in refusals).
  std::string reason;
  ProjectTool project = ProjectTool::None;
};

CommandVerdict classify_command(std::string_view line, CommandSite site);

// Whether the project around `folder` names a program for `tool` to start:
// for git, the repository's own configuration (and the files it includes)
// sets a program (core.fsmonitor, core.pager, diff.external, a diff or filter
// driver's command, gpg.program, …), an alias, a way to reach another
// repository (a promisor remote or partial clone, an upload-pack command, a
// remote helper such as ext::, protocol permissions) or an include; the
// user's, XDG or system configuration sets one that runs for a reading
// command (fsmonitor, hooks path, an external diff, gpg), or a diff or
// filter driver the repository's attributes name;
// core.hooksPath is set or the repository holds an executable hook; the
// repository has submodules (also one recorded in the index with its own
// .git folder), whose configurations are their own; or its attributes name a
// filter, diff or merge driver other than git's own. A ".git" file pointing
// elsewhere is followed as git follows it. The gits this starts run in the
// kernel sandbox with every transport refused; where the kernel cannot
// sandbox none is started and the answer is yes. For cargo, a
// .cargo/config(.toml) or a rust-toolchain file in the folder or above; for
// yarn, a .yarnrc(.yml); for npm and pnpm, a setting of an .npmrc (and for
// pnpm of a pnpm-workspace.yaml, read as YAML) in the folder or above that
// names a program (git, script-shell, node-options, *-command, …), or a
// pnpmfile. "The folder or above" is the folder's real path and the real
// folders above it, as the tools read them. Anything that cannot be read
// counts as yes. Which setting it was:
// project_programs (safety/project_config.hpp).
bool project_runs_programs(ProjectTool tool, const std::filesystem::path& folder);

}  // namespace kavio
