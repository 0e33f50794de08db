#pragma once
// Folders a process makes for itself and names after its process id
// ("<prefix><pid>" or "<prefix><pid>-<anything>"): a process that is killed
// never removes its own, so the next one that uses the same place does.
#include <filesystem>
#include <string_view>

namespace kavio {

// Removes, with everything in them, the folders in `base` named for a process
// that no longer exists: only real folders (not links) of this user, never one
// of a living process or of this one (a reused process id keeps a leftover
// until that process has ended too). Best effort; how many went.
int remove_folders_of_ended_processes(const std::filesystem::path& base, std::string_view prefix);

}  // namespace kavio
