#pragma once
// Whether a file the chat is about to write belongs to git's control of a
// repository: its folder of settings, hooks and objects. What is written
// there runs later, outside any of Kavio's checks: a core.fsmonitor or a hook
// starts with the next git status the user's own shell prompt runs. The AI
// tools' own workspace sandboxes keep these folders read-only for the same
// reason.
//
// Read from the files alone, no git started: nothing here may run what it is
// asked about.
#include <filesystem>

namespace kavio {

// `target` is an absolute path (the links of its existing part resolved) that
// a write into the work folder `folder` would create or replace. True when:
// - any part of it is named ".git" (in any case): a repository's folder, a
//   ".git" file that points elsewhere, or a new repository made in place;
// - it lies in the folder of settings of a repository around `folder`, wherever
//   a ".git" file's "gitdir:" line (and a linked work tree's commondir)
//   points, or in `folder` itself or a folder above it when that is a bare
//   repository;
// - it lies in a folder a core.hooksPath setting names, read from those
//   repositories' settings and the user's own as plain text (any line setting
//   hooksPath, in whichever section: a reading that finds too many is safe);
// - it is one of the files or folders of a bare repository at the root of
//   `folder`, which git (run there) takes for one once HEAD, objects/ and
//   refs/ stand there: HEAD, config, config.worktree, packed-refs, commondir,
//   shallow, anything under objects/ or refs/, a hook by its name under
//   hooks/, info/attributes, info/alternates. Writing these is how such a
//   repository is made, so they count before it is one. Once the root holds
//   a HEAD, or objects/ and refs/ both, everything of a repository there
//   counts: hooks/, info/, index, logs/, modules/, worktrees/, branches/,
//   remotes/. A project's own "hooks" or "info" folder of other files is
//   left alone until then.
bool in_git_control_folder(const std::filesystem::path& folder, const std::filesystem::path& target);

}  // namespace kavio
