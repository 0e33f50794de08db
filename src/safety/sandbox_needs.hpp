#pragma once
// What a read-only command is known to need before it runs that the kernel
// sandbox refuses (platform/sandbox.hpp: no network, no writes outside a
// private temporary folder). A command that would only fail there (npm view
// asks the registry; cargo tree writes the lock file of a project that has
// none) is not run there at all: the chat asks whether to run it outside.
//
// The table is small on purpose and only covers commands the classifier calls
// read-only; whatever it misses shows when the command ends (the chat reads
// what the sandbox recorded it refused).
//
// Here too: what such a command brings in once it runs outside the sandbox,
// judged each time it is about to (judge_outside_run).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sandbox_watch.hpp"
#include "safety/project_config.hpp"

namespace kavio {

// Unknown: it failed in the sandbox, and Kavio cannot tell what the sandbox
// refused it.
enum class SandboxNeedKind { Network, Write, Unknown };

struct SandboxNeed {
  SandboxNeedKind kind = SandboxNeedKind::Network;
  // Write: the refused changes, each by the file it lands on, in the order
  // first asked for (a file a write is known to go to before the run, or
  // what the sandbox's record named at run time); empty when none is known.
  std::vector<SandboxRefused> changes;
  // Refused changes the sandbox's record did not name (it names a bounded
  // number), and whether it saw one whose file it could not make out.
  std::size_t not_named = 0;
  bool unnamed = false;
  // Changes of mode, owner, times or attributes of files in the command's
  // own private temporary folder, which the sandbox refuses too.
  bool private_changes = false;
  bool operator==(const SandboxNeed&) const = default;

  // A write known to go to `file`.
  static SandboxNeed write_to(std::filesystem::path file) {
    return {SandboxNeedKind::Write, {{SandboxChange::Write, std::move(file), {}}}};
  }
};

// For a line the classifier judged read-only, run in `folder`: what it is
// known to need, or nothing.
std::optional<SandboxNeed> sandbox_need_before_run(std::string_view line, const std::filesystem::path& folder);

// A line run outside the sandbox as it stands: whether the classifier still
// reads it as read-only, and what else it would run, each in one fixed
// sentence naming the tool and the file or setting: the programs the
// project's settings name for every tool the line starts (its own, and git
// for a package manager that fetches a git repository, since that git reads
// the folder's repository), and a package given as a git repository
// (git+file:, git+ssh:, github:, user/repo, …), whose settings no check can
// see. Judged when the question is put and again right before the run: a yes
// holds for the judgement it was shown, no other.
struct OutsideRun {
  bool read_only = false;
  std::vector<std::string> warnings;
  // Each warning as a kind and its values (project_config.hpp), in the same
  // order, for a page that words them in its own language. Made from the
  // same values as the sentences, so two judgements are equal by those.
  std::vector<WarningParts> warning_parts;
  bool operator==(const OutsideRun& other) const {
    return read_only == other.read_only && warnings == other.warnings;
  }
};
OutsideRun judge_outside_run(std::string_view line, const std::filesystem::path& folder);

// Whether a package manager's argument names a git repository (npm, pnpm and
// yarn then run git to fetch it).
bool package_spec_is_git(std::string_view word);

}  // namespace kavio
