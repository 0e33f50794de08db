#pragma once
// How every writer changes another program's configuration file: a first
// backup kept for ever, timestamped backups (newest six kept), a temporary
// sibling renamed over the target, and a read-back check.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/companions.hpp"
#include "providers/presets.hpp"

namespace kavio {

std::string effective_model(std::string_view default_model, const std::optional<std::string>& requested);
std::string codex_effective_model(const ProviderPreset& preset, const std::optional<std::string>& requested);

// Whether the way back ("official", the route's stop) gave `file` to the user
// since this system last switched it: its mark (given_back_marker_path)
// stands beside it (a mark left before the file was given back counts once
// the file no longer holds what it names), or this system's record of the
// file is closed (an older version's way back left no mark). It outlives ~/.kavio, and tells the two lives of a file
// with this system's copies beside it apart once the record is gone: with
// it, the file has been the user's since, and what they set up there by hand
// stays theirs. A switch takes the mark away before it writes.
bool given_back_since_switch(const std::filesystem::path& file);
// Leaves the mark beside `file` (never fails: without it, a later switch that
// finds no record only knows this system's entries by its keys and ids), and
// then takes the proof of what the switch wrote there away (write_proof.hpp):
// the file is the user's now.
void mark_given_back(const std::filesystem::path& file);
// The same, before the way back gives the file back: the mark names what the
// file holds now (`switched`, nothing for no file), and counts only once the
// file holds something else; mark_given_back then leaves it for good. A kill
// in between never leaves a proof beside a file given back, nor a file given
// back without a mark, nor a mark beside a file still switched.
void mark_giving_back(const std::filesystem::path& file, const std::optional<std::string>& switched);
// What a mark left by mark_giving_back says.
std::string giving_back_note(const std::optional<std::string>& switched);
// Takes the mark away, remembered in the thread's ConfigUndo.
void clear_given_back(const std::filesystem::path& file);

// Before a rewrite. The first backup is the user's own file: it is taken once,
// before this system's first change (when there was no file then, that is
// recorded instead, so that a later backup of this system's own file is never
// taken for the user's), only of a file that holds none of this system's
// entries (holds_kavio_entries), and only when `first` is Take: a caller that
// knows the file holds this system's entries already (switched, or being
// given back) passes Skip. A first backup that is the file itself (the same
// device and inode: a hard link) is no copy: it goes, and is taken again
// where the file is the user's. Every copy is written like any other file
// (temporary sibling, flush, rename, mode 0600), so a kill leaves a complete
// copy or none. Timestamped copies are named by the wall clock (lib/clock.hpp)
// in seconds; one of a state that holds this system's entries (Skip, or found
// in it) carries kOwnStateMark after the seconds, so that it is never taken
// for the user's file, with or without this system's record. Within a second
// the older copy of this system's states stays; a state of the user's that
// differs from the copy of theirs named by that second follows it under the
// next second, so that their newest is never lost. The newest six of each
// kind are kept.
// `GivenBack`: a caller that knows the file was given back to the user since
// this system last switched it (a mark it is about to take away says so):
// a key of the user's own providers in it is theirs, as it would be with the
// mark in place.
enum class FirstBackup { Take, Skip, GivenBack };
void backup_config_file(const std::filesystem::path& file, FirstBackup first = FirstBackup::Take);
// Whether copies of this system's sit beside `file` (its first backup, its
// note that there was no file, a timestamped copy of either kind, the mark
// that it gave the file back): it has written the file before. Not the proof
// of a write, which is written just before the file (and its copies) are.
bool kavio_copies_beside(const std::filesystem::path& file);
// Whether the last thing this system did to `file` that its copies still
// tell was a switch: its copies stand beside it and no mark says it was
// given back since (given_back_since_switch).
bool switched_by_kavio_last(const std::filesystem::path& file);
// Whether a copy's text is a file of the tool's: it reads with the tool's own
// rules and has the shape of its file (a mapping where the tool reads one,
// KEY=value lines for a .env).
using ToolFileCheck = std::function<bool(const std::string& text)>;
// The bytes of a copy beside a tool's file when it is a true copy: a regular
// file (a link is none: it shows whatever it points at now), not empty (a
// copy cut short; an empty file of the user's needs no giving back), whose
// text `is_tool_file` accepts.
std::optional<std::string> true_copy(const std::filesystem::path& copy, const ToolFileCheck& is_tool_file);
// The bytes of `copy` when it is a copy of the user's `file`: a true copy that
// is not `file` itself (a hard link shows the live file's bytes, this
// system's entries included) and holds none of this system's entries
// (holds_kavio_entries, or `also_ours` for marks of the tool's own).
std::optional<std::string> users_copy(const std::filesystem::path& file, const std::filesystem::path& copy,
                                      const ToolFileCheck& is_tool_file, const ToolFileCheck& also_ours = {});
// The user's file from before this system's writes, as the copies beside
// `file` hold it: their newest copy (the file as the last switch took it),
// never an older one. The timestamped backups, newest first, the first that
// is a copy of the user's (users_copy, where a key of the user's own
// providers is theirs: a copy is taken unmarked only of a file holding none
// of this system's own), passing over those marked as this system's state;
// else the first backup. Nothing when none serves, and when there was no
// file before this system's first write (the no-original marker) and none
// was taken since. The one way every restore takes a backup for the user's
// file.
std::optional<std::string> users_backup(const std::filesystem::path& file, const ToolFileCheck& is_tool_file,
                                        const ToolFileCheck& also_ours = {});

// The refusal of a file that its own program could not read either: it is
// left as it is, no backup taken. `format` names what the file should hold
// ("JSON", "TOML"); `detail` says where and what is wrong, never quoting the
// file (it may hold a key). The text is classified as damaged_config.
std::string damaged_config_error(const std::filesystem::path& file, std::string_view format,
                                 std::string_view detail = {});
// A configuration file's text as its program reads it, through a link.
// Nothing when there is no file (or a folder in its place, which the write
// then reports); an error when the file cannot be read or the
// name is a link that leads nowhere (the program would find nothing, but a
// write would create a file wherever the link points): then nothing may be
// written there.
std::expected<std::optional<std::string>, std::string> read_config_file(const std::filesystem::path& file,
                                                                         std::string_view format);

// What stands where a writer means to put `file`: nothing, or a file it may
// replace (through a link, as the writers read it). A folder, a pipe or a
// device in the file's place is none of this system's to touch: a writer
// asks this before it changes anything there, the mode included, and stops
// with the error, which says the thing was left as it was and what to do
// before the switch (or the way back, `WayBack`) is tried again. A way back
// that meets one leaves no note and keeps its record open.
enum class InPlaceFor { Switch, WayBack };
std::expected<void, std::string> refuse_no_file_in_place(const std::filesystem::path& file,
                                                         InPlaceFor then = InPlaceFor::Switch);

// The mode of a new file that holds keys.
inline constexpr unsigned kPrivateFileMode = 0600;
// Keeps the target's permission bits; `new_file_mode` applies to a file that
// does not exist yet (0600 for files holding keys).
std::expected<void, std::string> write_config_verified(const std::filesystem::path& file,
                                                       std::string_view text,
                                                       unsigned new_file_mode = 0644);
// Puts users_backup back in place (verified write); false when there is
// none, and then the caller takes only its own entries out.
bool restore_first_backup(const std::filesystem::path& file, const ToolFileCheck& is_tool_file);

// Several tools' files changed as one: while a ConfigUndo lives on a thread,
// every file that write_config_verified changes on that thread, and every file
// a writer announces with remember_config_original before it removes or
// replaces it another way, is remembered as it was before its first change,
// under the label current then (the tool being written). put_back() brings
// each back that was changed since, the newest change first: the old text and
// mode, or no file where there was none; one still as it was (a write that
// failed before it replaced anything) is left alone and counts as unchanged.
// Nothing is put back unless asked; release() stops recording (for writes
// that are not part of the change). Not re-entrant across threads: each
// thread records its own.
class ConfigUndo {
 public:
  ConfigUndo();
  ~ConfigUndo();
  ConfigUndo(const ConfigUndo&) = delete;
  ConfigUndo& operator=(const ConfigUndo&) = delete;

  void set_label(std::string label) { label_ = std::move(label); }
  // What put_back() found, label by label (each once, in the order of their
  // first change): those it put back, those with a file it could not put back
  // (with the first reason), and those whose files were all still as they
  // were.
  struct PutBack {
    std::vector<std::string> undone;
    std::vector<std::string> failed;
    std::string reason;
    std::vector<std::string> unchanged;
  };
  PutBack put_back();
  void release();
  // The labels of the files remembered so far, each once, in order.
  std::vector<std::string> touched_labels() const;

  // Used by remember_config_original.
  void remember(const std::filesystem::path& file);

 private:
  struct Original {
    std::filesystem::path path;
    std::string label;
    bool existed = false;
    bool readable = true;
    std::string text;
    unsigned mode = 0600;
    // What stood there, for telling an entry that cannot be read (a folder,
    // a dangling link) from one put in its place since.
    std::string identity;
  };
  std::vector<Original> originals_;
  std::string label_;
  ConfigUndo* outer_ = nullptr;
  bool recording_ = true;
};
// Remembers `file` in the thread's ConfigUndo, if one is recording.
void remember_config_original(const std::filesystem::path& file);

// Deletes this system's copies beside `file`, once the file is the user's own
// again: every companion (companions.hpp), and the temporaries of these and of the file itself
// whose writing process has ended. Only those exact names go; every other file (the user's own backups,
// the Codex route's kept copies) stays, and so do folders.
struct RemovedBackups {
  std::vector<std::filesystem::path> removed;
  std::vector<std::filesystem::path> failed;  // still there after the attempt
};
RemovedBackups remove_config_backups(const std::filesystem::path& file);

std::filesystem::path active_drivers_path();
void record_tool_result(const std::string& target, const std::string& provider_id);
nlohmann::json load_active_drivers();

// Runs between the rename and the read-back of write_config_verified; tests use
// it to play the other program that touches the file in that moment.
void set_after_replace_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace kavio
