#pragma once
// What this system keeps beside a tool's file ("settings.json"): its copies
// and notes, each named after the file, each outliving ~/.kavio (the
// self-uninstall removes the records, never what stands beside the tools'
// files). The one place that names them: the switch writes them through
// write_companion, the rollback of a switch sees every one it added (each is
// remembered in the thread's ConfigUndo before it is written or removed), the
// ways back read them, and the clean-up removes exactly these names.
//
//   settings.json.kavio-bak                      the user's file before the first switch
//   settings.json.kavio-bak.<secs>               a state of the user's, before a later write
//   settings.json.kavio-bak.<secs>.with-kavio    a state that held this system's entries
//   settings.json.kavio-absent                   there was no file before the first switch
//   settings.json.kavio-given-back               the way back gave the file to the user since
//   settings.json.kavio-wrote                    what the switch wrote there (digests only)
//
// A name without an extension (".env", "config") has ".cfg" before the
// suffix: ".env.cfg.kavio-bak".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// "settings.json" -> "settings.json.kavio-bak"; ".env" -> ".env.cfg.kavio-bak".
std::filesystem::path first_backup_path(const std::filesystem::path& file);
// Records that `file` did not exist before this system first wrote it.
std::filesystem::path no_original_marker_path(const std::filesystem::path& file);
// Records that the way back gave `file` to the user since this system last
// switched it (config_write.hpp: given_back_since_switch).
std::filesystem::path given_back_marker_path(const std::filesystem::path& file);
// What the switch wrote into `file` (write_proof.hpp).
std::filesystem::path write_proof_path(const std::filesystem::path& file);

// What the note that a file was given back (given_back_marker_path) says.
inline constexpr std::string_view kGivenBackNote =
    "given back to the user by Kavio's official restore; a switch takes this note away\n";

// "settings.json.kavio-bak.1767225600.with-kavio": a copy of this system's state.
inline constexpr std::string_view kOwnStateMark = ".with-kavio";

struct StampedCopy {
  std::uint64_t secs = 0;
  bool ours = false;  // a copy of this system's state (kOwnStateMark)
  std::filesystem::path path;
};
// The timestamped copies beside `file`, oldest first.
std::vector<StampedCopy> timestamped_copies(const std::filesystem::path& file);
// The timestamped copy `file` gets now: "<first backup>.<secs>[.with-kavio]".
std::filesystem::path timestamped_copy_path(const std::filesystem::path& file, std::uint64_t secs, bool ours);

// Whether `name` (an entry's name in the file's folder) is one of the
// companions of `file` listed above.
bool is_companion_name(const std::filesystem::path& file, std::string_view name);

// Writes a companion whole (temporary sibling, flush, rename, mode 0600: a
// copy may hold keys), remembered in the thread's ConfigUndo first, so that
// a switch rolled back takes it away again (or gives back what stood there).
// Also for the copies a writer keeps beside a file under names of its own
// (Hermes's "auth.json.kavio-unreadable.<seconds>").
std::expected<void, std::string> write_companion(const std::filesystem::path& companion, std::string_view text);
// Removes `file` (a companion, or another copy of this system's beside a
// tool's file), remembered in the thread's ConfigUndo first; nothing when it
// is not there.
void remove_remembered(const std::filesystem::path& file);

}  // namespace kavio
