#pragma once
// Shared by the restore and the clean-up of restores that were killed: the
// names beside a target, the restores' lock, the record of a restore's swaps
// and how a later run undoes a restore that died during them.
#include <sys/stat.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup.hpp"
#include "platform/file_lock.hpp"

namespace kavio::restore_detail {

// <target>.<suffix>: the staged copy ("kavio-new-<ts>"), the moved-aside old
// data ("kavio-bak-<ts>"), the versions an undo had to put aside
// ("kavio-undo-<ts>") and the old data it could not put back
// ("kavio-undo-<ts>-before").
std::filesystem::path sibling_path(const std::filesystem::path& target, std::string_view suffix);
bool lexists(const std::filesystem::path& p);
void remove_all_quiet(const std::filesystem::path& p);

// What a restore carries over from the live folder into the one it puts in
// its place, and so what an undo carries back rather than takes for the
// restore's or for work done since: symbolic links, and the folders (whole)
// and other entries that the item's exclusions leave out of snapshots (the
// entries a snapshot lacks are among its excluded paths for a restore of it).
// The one rule of both; `mode` is the entry's own (no link followed).
bool carried_over(const BackupSource& rules, mode_t mode, std::string_view name, std::string_view rel);
// The paths below `dir` that rule picks, in listing order.
std::vector<std::string> carried_paths(const BackupSource& rules, const std::filesystem::path& dir);
// Moves them from the live folder `from` to the same place in `to`, but for
// any at whose place `to` has an entry already (the snapshot's): those moved,
// and those that could not be, with why.
struct CarryOver {
  std::vector<std::string> moved;
  std::vector<std::pair<std::string, std::string>> failed;
};
CarryOver carry_over(const BackupSource& rules, const std::filesystem::path& from, const std::filesystem::path& to);

// The restores' lock, held. Restores take it for their whole run, so one that
// finds it free knows every staged copy it sees belongs to a restore that is
// gone; snapshots take it for theirs, so that no restore swaps a folder while
// they read it. While it lives the thread that took it is known to hold it: a
// snapshot the restore takes inside it does not wait for it.
class RestoresLock {
 public:
  explicit RestoresLock(FileLock lock);
  RestoresLock(RestoresLock&& other) noexcept;
  RestoresLock& operator=(RestoresLock&&) = delete;
  RestoresLock(const RestoresLock&) = delete;
  RestoresLock& operator=(const RestoresLock&) = delete;
  ~RestoresLock();

 private:
  std::optional<FileLock> lock_;
};
std::expected<RestoresLock, std::string> lock_restores(bool wait);
// The same, waited for at most `wait` (0: one try).
std::expected<RestoresLock, std::string> lock_restores_within(std::chrono::milliseconds wait);
bool restores_locked_by_this_thread();

// A restore (and the clean-up of dead ones) holds this lock too, taken before
// the restores' lock and held as long, so that whoever waits for that can
// tell a restore from a snapshot holding it and say whom it waits for.
std::expected<FileLock, std::string> lock_restore_running(std::chrono::milliseconds wait);
// Whether a restore holds it now (a look that takes it for a moment when free;
// a restore that tries it then waits a little before it says it waits).
bool restore_running();

// Which file-system entry a path names (no link followed).
struct EntryId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const EntryId&) const = default;
};
std::optional<EntryId> entry_id(const std::filesystem::path& p);

// A change time (st_ctim) as the file system keeps it. Nobody can set it: a
// file whose change time is later than a moment has been written, renamed,
// linked or had its mode or times set since. The converse needs a clock that
// never goes back, so it is never taken as proof on its own.
struct ChangeTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  auto operator<=>(const ChangeTime&) const = default;
};
ChangeTime change_time(const struct stat& st);

// For each staged folder: a change time that nothing written into it so far is
// later than, once its file system's clock has moved past it, so that all
// that changes there from now on is later. None where the clock was not seen
// to move (an undo then checks the bytes of every file there). The time only
// narrows what an undo reads: a clock set back makes later changes look as old.
std::vector<std::optional<ChangeTime>> seal_staged(const std::vector<std::filesystem::path>& staged);

// The record of a restore's swaps, ~/.kavio/restore-swaps.json.
//
// Written with no items before anything is staged (so that the staged copies
// of a restore killed then are known by their snapshot), again with the items
// before the first is swapped in, and removed once the restore is over (all
// done, or all undone). A restore killed in between leaves it, and
// the next run undoes that restore as a whole from it: the staged copies alone
// would tell only of the items not yet swapped, and putting just those back
// would leave the earlier ones restored, a mix of two times nobody chose.
// Each item's staged and moved-aside names follow from its target and ts; the
// entries themselves are named by their identity, so that nothing the record
// names is touched unless it is what the restore made or moved.
struct SwapRecord {
  struct Item {
    std::string name;
    std::string label;
    std::filesystem::path target;
    bool moved_aside = false;               // the target existed, so the restore moves it aside
    std::optional<EntryId> staged;          // the staged folder, which the swap makes the target
    std::optional<EntryId> old;             // the target as it was, which the swap moves aside
    std::optional<ChangeTime> written_until;  // see seal_staged
  };
  std::string snapshot;
  std::int64_t ts = 0;
  std::vector<Item> items;
};
std::filesystem::path swap_record_path();
std::string swap_record_text(const SwapRecord& record);
// The record, as it is now, when there is one that reads.
std::optional<SwapRecord> read_swap_record();
// Removes the record, and then what undoes of its restore noted beside it.
void forget_swap_record();

// Under the restores' lock: the restore that died during its swaps, undone in
// reverse order (none when no record was left), then the staged copies beside
// `targets` that such restores left. A file that the time takes for the
// restore's goes only when its bytes are what the snapshot says the restore
// wrote there; any other is kept (in place, or in <target>.kavio-undo-<ts>).
std::optional<InterruptedRestore> undo_dead_restores(const std::vector<BackupSource>& targets);

// A live restore's undo of its first `swapped` items after a later one
// failed, by the same rule; the folders, in the order they were swapped.
std::vector<UndoneItem> undo_own_swaps(const SwapRecord& record, std::size_t swapped);

// How one undone folder is told.
std::string undone_item_text(const UndoneItem& item);

}  // namespace kavio::restore_detail
