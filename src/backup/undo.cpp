// What restores whose process was killed left behind, and the next run that
// undoes it: staged copies beside the tool folders, old data moved aside, and
// a restore that had swapped some of its items in.
//
// Such an undo may come days later, after the user went on working in the
// restored folders or a tool made its folder anew. It takes back only what the
// restore wrote (files whose change time is not later than the moment the
// restore had staged them, in the folder the restore made), puts the old data
// back in place, and leaves every file made or changed since where it is.
// Where both had a file of one name, the version that gives way is kept in
// <target>.kavio-undo-<ts>, and the user is told where.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "backup/restore_record.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace restore_detail {

fs::path sibling_path(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / fmt::format("{}.{}", target.filename().string(), suffix);
}

bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_all_quiet(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::expected<FileLock, std::string> lock_restores(bool wait) {
  std::error_code ec;
  fs::create_directories(kavio_home_dir(), ec);
  fs::path path = kavio_home_dir() / "restore.lock";
  if (wait) return lock_file(path, kLongLockWait);  // held for a whole restore
  auto got = try_lock_file(path);
  KAVIO_TRY_CHECK(got);
  if (!*got) return std::unexpected(std::string("a restore is under way"));
  return std::move(**got);
}

std::optional<EntryId> entry_id(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return EntryId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

ChangeTime change_time(const struct stat& st) { return ChangeTime{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}; }

namespace {

// Sets a folder's times to now: its change time is then the file system's now.
std::optional<ChangeTime> touch_now(int fd) {
  struct stat st;
  if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return change_time(st);
}

}  // namespace

std::vector<std::optional<ChangeTime>> seal_staged(const std::vector<fs::path>& staged) {
  std::vector<UniqueFd> fds;
  std::vector<std::optional<ChangeTime>> until;
  for (const auto& dir : staged) {
    fds.emplace_back(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    until.push_back(fds.back() ? touch_now(fds.back().get()) : std::nullopt);
  }
  // One tick of the file systems' clock, as a rule a few milliseconds; a file
  // system whose times are coarse (whole seconds) takes longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (std::size_t i = 0; i < staged.size(); ++i) {
    while (until[i]) {
      auto now = touch_now(fds[i].get());
      if (!now || std::chrono::steady_clock::now() > deadline) {
        until[i] = std::nullopt;
      } else if (*now > *until[i]) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  return until;
}

void collect_kept(const BackupSource& rules, const fs::path& dir, const std::string& rel_prefix,
                  std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string rel = rel_prefix.empty() ? std::string(name) : rel_prefix + "/" + std::string(name);
    auto listed = [&](const std::vector<std::string>& list, std::string_view s) {
      return std::find(list.begin(), list.end(), s) != list.end();
    };
    if (S_ISLNK(st.st_mode)) {
      out.push_back(rel);
    } else if (S_ISDIR(st.st_mode)) {
      if (listed(rules.excluded_names, name) || listed(rules.excluded_rel_paths, rel)) {
        out.push_back(rel);
      } else {
        collect_kept(rules, dir / name, rel, out);
      }
    } else if (S_ISREG(st.st_mode) && listed(rules.excluded_rel_paths, rel)) {
      out.push_back(rel);
    }
  }
}

fs::path swap_record_path() { return kavio_home_dir() / "restore-swaps.json"; }

namespace {

ordered_json id_json(const std::optional<EntryId>& id) {
  if (!id) return nullptr;
  return ordered_json::array({id->dev, id->ino});
}

ordered_json time_json(const std::optional<ChangeTime>& t) {
  if (!t) return nullptr;
  return ordered_json::array({t->sec, t->nsec});
}

}  // namespace

std::string swap_record_text(const SwapRecord& record) {
  ordered_json items = ordered_json::array();
  for (const auto& item : record.items) {
    items.push_back(ordered_json{{"name", item.name},
                                 {"label", item.label},
                                 {"target", item.target.string()},
                                 {"moved_aside", item.moved_aside},
                                 {"staged", id_json(item.staged)},
                                 {"old", id_json(item.old)},
                                 {"written_until", time_json(item.written_until)}});
  }
  return json_pretty(ordered_json{{"snapshot", record.snapshot}, {"ts", record.ts}, {"items", std::move(items)}});
}

namespace {

// ---- reading the record ----

struct ParsedRecord {
  SwapRecord record;
  // Items that name no entry by its identity (a record of an older version,
  // or one written by hand): nothing of theirs can be told from the user's.
  bool unidentified = false;
};

std::optional<std::pair<std::uint64_t, std::uint64_t>> unsigned_pair(const json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned()) return std::nullopt;
  return std::pair{v[0].get<std::uint64_t>(), v[1].get<std::uint64_t>()};
}

std::optional<ParsedRecord> parse_swap_record(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto snapshot = doc->find("snapshot");
  auto ts = doc->find("ts");
  auto items = doc->find("items");
  if (snapshot == doc->end() || !snapshot->is_string() || ts == doc->end() || !ts->is_number_integer() ||
      ts->get<std::int64_t>() <= 0 || items == doc->end() || !items->is_array()) {
    return std::nullopt;
  }
  ParsedRecord out{SwapRecord{snapshot->get<std::string>(), ts->get<std::int64_t>(), {}}, false};
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    auto name = item.find("name");
    auto label = item.find("label");
    auto target = item.find("target");
    auto moved = item.find("moved_aside");
    if (name == item.end() || !name->is_string() || label == item.end() || !label->is_string() ||
        target == item.end() || !target->is_string() || moved == item.end() || !moved->is_boolean()) {
      return std::nullopt;
    }
    SwapRecord::Item parsed{name->get<std::string>(), label->get<std::string>(), target->get<std::string>(),
                            moved->get<bool>(), std::nullopt, std::nullopt, std::nullopt};
    // The identities: absent or null is "not known"; anything else malformed
    // makes the record unreadable.
    auto optional_pair = [&](const char* key, auto&& assign) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) return true;
      auto pair = unsigned_pair(*it);
      if (!pair) return false;
      assign(*pair);
      return true;
    };
    if (!optional_pair("staged", [&](auto p) { parsed.staged = EntryId{p.first, p.second}; }) ||
        !optional_pair("old", [&](auto p) { parsed.old = EntryId{p.first, p.second}; })) {
      return std::nullopt;
    }
    if (auto until = item.find("written_until"); until != item.end() && !until->is_null()) {
      if (!until->is_array() || until->size() != 2 || !(*until)[0].is_number_integer() ||
          !(*until)[1].is_number_integer()) {
        return std::nullopt;
      }
      parsed.written_until = ChangeTime{(*until)[0].get<std::int64_t>(), (*until)[1].get<std::int64_t>()};
    }
    if (!parsed.staged || (parsed.moved_aside && !parsed.old)) out.unidentified = true;
    out.record.items.push_back(std::move(parsed));
  }
  return out;
}

// ---- what a record may name ----

// The path with the folders above it resolved (no link along the way), the
// last name itself not followed; none for a path that names no folder.
std::optional<fs::path> resolved_folder(const fs::path& p) {
  std::error_code ec;
  fs::path full = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  full = normal_folder_path(full.string());
  if (!full.has_filename() || full.filename() == "..") return std::nullopt;
  fs::path parent = fs::weakly_canonical(full.parent_path(), ec);
  if (ec) return std::nullopt;
  return parent / full.filename();
}

// The folder a restore of an item of this name can put back on this machine,
// the one `target` names: a fixed source's folder, or a vault's (the one
// Obsidian knows now, or the one a vault from elsewhere is put into). None
// for anything else.
std::optional<BackupSource> restorable_folder(std::string_view name, const fs::path& target) {
  auto wanted = resolved_folder(target);
  if (!wanted) return std::nullopt;
  std::vector<BackupSource> candidates = known_restore_targets();
  if (name.starts_with("vault:")) {
    if (auto elsewhere = restore_source_list(name, "")) {
      BackupSource rules = source_rules_for_item(name);
      rules.root = *elsewhere;
      candidates.push_back(std::move(rules));
    }
  }
  for (auto& candidate : candidates) {
    if (candidate.id != name) continue;
    if (resolved_folder(candidate.root) == wanted) return std::move(candidate);
  }
  return std::nullopt;
}

// ---- putting folders back ----

bool is_real_dir(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two regular files with the same bytes, read side by side a piece at a time.
bool same_content(const fs::path& a, const fs::path& b) {
  UniqueFd x(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  UniqueFd y(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat sx, sy;
  if (!x || !y || ::fstat(x.get(), &sx) != 0 || ::fstat(y.get(), &sy) != 0 || sx.st_size != sy.st_size) return false;
  std::vector<char> bx(1 << 16), by(1 << 16);
  for (;;) {
    ssize_t n = ::read(x.get(), bx.data(), bx.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    ssize_t got = 0;
    while (got < n) {
      ssize_t k = ::read(y.get(), by.data() + got, static_cast<std::size_t>(n - got));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      got += k;
    }
    if (std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(n)) != 0) return false;
  }
}

// Moving the entries of one folder into another: what a dead restore made
// stays behind, the rest moves; where the other folder has an entry of the
// same name, `winner` says which stays there and the other goes into
// `gave_way`, under the same relative path.
enum class Winner { Moving, Staying };

// How an entry (and all below it) is judged: by its change time; as what the
// snapshot leaves out (links, excluded folders: never the restore's, always
// moved, not counted as new work, since as a rule they are the user's from
// before, carried over); or as new (all of it made since).
enum class Judged { ByTime, LeftOut, New };

struct Merge {
  const BackupSource& rules;
  // Files changed at or before this are the restore's; none: every file is new.
  std::optional<ChangeTime> since;
  Winner winner = Winner::Moving;
  fs::path gave_way;
  std::uint64_t moved = 0;  // files moved that count as new work
  std::uint64_t gave = 0;   // entries that went into gave_way
  std::optional<std::string> error;

  bool newer(const struct stat& st) const { return !since || change_time(st) > *since; }

  void fail(const std::string& what) {
    if (!error) error = what;
  }

  bool move(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    fail(fmt::format("{} → {}: {}", from.string(), to.string(), std::strerror(errno)));
    return false;
  }

  // `path` (at `rel`) into gave_way, beside anything already there.
  bool give_way(const fs::path& path, const std::string& rel) {
    fs::path dest = gave_way / rel;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) {
      fail(fmt::format("{}: {}", dest.parent_path().string(), ec.message()));
      return false;
    }
    for (int n = 2; lexists(dest); ++n) dest = gave_way / fmt::format("{}~{}", rel, n);
    if (!move(path, dest)) return false;
    ++gave;
    return true;
  }

  bool left_out(const struct stat& st, std::string_view name, const std::string& rel) const {
    auto listed = [](const std::vector<std::string>& list, std::string_view s) {
      return std::find(list.begin(), list.end(), s) != list.end();
    };
    if (S_ISLNK(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) return listed(rules.excluded_names, name) || listed(rules.excluded_rel_paths, rel);
    return S_ISREG(st.st_mode) && listed(rules.excluded_rel_paths, rel);
  }
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t files_below(const fs::path& dir) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) ++n;
  }
  return n;
}

// Whether anything below `dir` would move: a file made or changed since, an
// entry the snapshot leaves out, a folder made or changed since.
bool holds_new(const Merge& m, const fs::path& dir, const std::string& rel) {
  for (const auto& name : names_in(dir)) {
    struct stat st;
    const fs::path path = dir / name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    if (m.left_out(st, name, r) || m.newer(st) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return true;
    if (S_ISDIR(st.st_mode) && holds_new(m, path, r)) return true;
  }
  return false;
}

void merge_dir(Merge& m, const fs::path& from, const fs::path& into, const std::string& rel, Judged judged) {
  for (const auto& name : names_in(from)) {
    if (m.error) return;
    const fs::path src = from / name;
    const fs::path dest = into / name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) continue;
    Judged here = judged;
    if (here == Judged::ByTime && m.left_out(st, name, r)) here = Judged::LeftOut;
    struct stat dt;
    const bool dest_there = ::lstat(dest.c_str(), &dt) == 0;

    if (S_ISDIR(st.st_mode)) {
      if (dest_there && S_ISDIR(dt.st_mode)) {
        merge_dir(m, src, dest, r, here);
        continue;
      }
      // A folder of the restore's with nothing new in it stays behind.
      if (here == Judged::ByTime && !m.newer(st) && !holds_new(m, src, r)) continue;
      if (dest_there) {
        // A file or link has this name on the other side.
        if (m.winner == Winner::Staying) {
          m.give_way(src, r);
          continue;
        }
        if (!m.give_way(dest, r)) return;
      }
      if (here != Judged::ByTime) {
        if (m.move(src, dest) && here == Judged::New) m.moved += files_below(dest);
        continue;
      }
      if (::mkdir(dest.c_str(), st.st_mode & 07777) != 0) {
        m.fail(fmt::format("{}: {}", dest.string(), std::strerror(errno)));
        return;
      }
      merge_dir(m, src, dest, r, here);
      continue;
    }

    // A file, a link, anything else: the restore wrote only regular files.
    if (here == Judged::ByTime && S_ISREG(st.st_mode) && !m.newer(st)) continue;
    if (dest_there) {
      if (S_ISREG(st.st_mode) && S_ISREG(dt.st_mode) && same_content(src, dest)) continue;
      if (m.winner == Winner::Staying) {
        m.give_way(src, r);
        continue;
      }
      if (!m.give_way(dest, r)) return;
    }
    if (m.move(src, dest) && here != Judged::LeftOut) ++m.moved;
  }
}

// In place, for a folder the restore made where there was none: its files the
// restore wrote and nothing has changed since go, and so do its folders left
// empty that nothing was made in; the number of files that stay.
std::uint64_t drop_restored(const Merge& m, const fs::path& dir, const std::string& rel) {
  std::uint64_t left = 0;
  for (const auto& name : names_in(dir)) {
    const fs::path path = dir / name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (m.left_out(st, name, r)) {
      left += S_ISDIR(st.st_mode) ? std::max<std::uint64_t>(files_below(path), 1) : 1;
    } else if (S_ISDIR(st.st_mode)) {
      const std::uint64_t inside = drop_restored(m, path, r);
      left += inside;
      if (inside == 0 && !m.newer(st)) ::rmdir(path.c_str());
    } else if (S_ISREG(st.st_mode) && !m.newer(st)) {
      if (::unlink(path.c_str()) != 0) ++left;
    } else {
      ++left;
    }
  }
  return left;
}

// ---- one folder ----

struct Names {
  fs::path target;
  fs::path staged;
  fs::path aside;
  fs::path gave_way;
};

Names names_of(const fs::path& target, const std::string& ts) {
  return Names{target, sibling_path(target, "kavio-new-" + ts), sibling_path(target, "kavio-bak-" + ts),
               sibling_path(target, "kavio-undo-" + ts)};
}

UndoneItem outcome_of(const std::string& label, const Names& n, const Merge& m) {
  UndoneItem out{label, n.target.string(), m.moved, "", m.gave, "", ""};
  if (m.gave > 0) out.gave_way = n.gave_way.string();
  if (m.error) {
    out.left_aside = n.aside.string();
    out.problem = *m.error;
  }
  return out;
}

UndoneItem left_aside(const std::string& label, const Names& n, std::string problem) {
  return UndoneItem{label, n.target.string(), 0, "", 0, n.aside.string(), std::move(problem)};
}

// The old data lies aside and the target holds a folder made since (by the
// user or a tool that found none): everything in it is new; it joins the old
// data, which keeps its files where both have one (the other version goes to
// gave_way), and the whole goes back in place.
UndoneItem join_made_since(const BackupSource& rules, const std::string& label, const Names& n) {
  Merge m{rules, std::nullopt, Winner::Staying, n.gave_way};
  merge_dir(m, n.target, n.aside, "", Judged::New);
  if (!m.error) {
    remove_all_quiet(n.target);
    if (std::rename(n.aside.c_str(), n.target.c_str()) != 0) m.fail(std::strerror(errno));
  }
  return outcome_of(label, n, m);
}

// What a restore carried from the live folder into its staged copy before
// the swap (the parts snapshots leave out) goes back to `home`, which keeps
// its own where both have one. Whether there was any; the error when some of
// it could not go (it then stays in the copy).
struct Carried {
  bool any = false;
  std::uint64_t gave = 0;
  std::optional<std::string> error;
};

Carried carry_back(const BackupSource& rules, const Names& n, const fs::path& home) {
  std::vector<std::string> kept;
  collect_kept(rules, n.staged, "", kept);
  if (kept.empty()) return {};
  Merge m{rules, ChangeTime{INT64_MAX, 0}, Winner::Staying, n.gave_way};
  merge_dir(m, n.staged, home, "", Judged::ByTime);
  return Carried{true, m.gave, m.error};
}

// How the moved-aside old data is known: by the identity a record gives (none
// when the target did not exist), or, without a record, by its name alone.
struct OldData {
  bool recorded = false;
  std::optional<EntryId> id;
};

// A restore that had staged this item and not swapped it in. The old data,
// if it was moved aside already, goes back in place: joined with a folder
// made there since, which gives way to it where both have a file, since such
// a folder was made by someone who found the old data gone. What the staged
// copy carries goes back first, and the copy goes. Something to tell only
// when the old data had been moved or carried.

std::optional<UndoneItem> put_back_staged(const BackupSource& rules, const std::string& label, const Names& n,
                                          const OldData& old) {
  const bool aside = old.recorded ? old.id && entry_id(n.aside) == old.id : is_real_dir(n.aside);
  // The carried parts go where the old data is: aside still, or in place.
  const fs::path home = aside && is_real_dir(n.aside) ? n.aside : n.target;
  Carried carried;
  if (is_real_dir(home)) carried = carry_back(rules, n, home);
  std::optional<UndoneItem> out;
  if (carried.error) {
    out = left_aside(label, n, *carried.error);
    if (!aside) out->left_aside = n.staged.string();  // what could not go back is in the copy
  } else if (aside && !lexists(n.target)) {
    out = std::rename(n.aside.c_str(), n.target.c_str()) == 0 ? UndoneItem{label, n.target.string()}
                                                                : left_aside(label, n, std::strerror(errno));
  } else if (aside && is_real_dir(n.target) && is_real_dir(n.aside)) {
    out = join_made_since(rules, label, n);
  } else if (aside) {
    out = left_aside(label, n, fmt::format("{} 现在不是文件夹", (is_real_dir(n.target) ? n.aside : n.target).string()));
  } else if (carried.any) {
    out = UndoneItem{label, n.target.string()};
  }
  if (out && carried.gave > 0) {
    out->gave_way = n.gave_way.string();
    out->gave_way_files += carried.gave;
  }
  if (!carried.error) remove_all_quiet(n.staged);
  return out;
}

// A restore that had swapped this item in: the folder it made goes, except
// for what was made or changed there since, which joins the old data put back
// in its place; where there was no folder before, only the restore's files go.
std::optional<UndoneItem> undo_swapped(const SwapRecord::Item& item, const BackupSource& rules, const Names& n) {
  const bool made_by_restore = is_real_dir(n.target) && entry_id(n.target) == item.staged;
  const bool old_there = item.old && entry_id(n.aside) == item.old;
  if (old_there) {
    if (!lexists(n.target)) {
      if (std::rename(n.aside.c_str(), n.target.c_str()) == 0) return UndoneItem{item.label, n.target.string()};
      return left_aside(item.label, n, std::strerror(errno));
    }
    if (!made_by_restore) {
      if (is_real_dir(n.target) && is_real_dir(n.aside)) return join_made_since(rules, item.label, n);
      return left_aside(item.label, n, fmt::format("{} 现在不是那次还原放进去的文件夹", n.target.string()));
    }
    Merge m{rules, item.written_until, Winner::Moving, n.gave_way};
    if (!is_real_dir(n.aside)) {
      // The old one was no folder (a link): it can take nothing in; it goes
      // back only when nothing is new here.
      if (holds_new(m, n.target, "")) {
        return left_aside(item.label, n, fmt::format("{} 里有那次还原之后的新文件", n.target.string()));
      }
    } else {
      merge_dir(m, n.target, n.aside, "", Judged::ByTime);
      if (m.error) return outcome_of(item.label, n, m);
    }
    remove_all_quiet(n.target);
    if (std::rename(n.aside.c_str(), n.target.c_str()) != 0) m.fail(std::strerror(errno));
    return outcome_of(item.label, n, m);
  }
  if (made_by_restore && !item.moved_aside) {
    Merge m{rules, item.written_until, Winner::Moving, n.gave_way};
    const std::uint64_t left = drop_restored(m, n.target, "");
    if (names_in(n.target).empty()) ::rmdir(n.target.c_str());
    UndoneItem out{item.label, n.target.string()};
    out.kept_since = lexists(n.target) ? std::max<std::uint64_t>(left, 1) : 0;
    return out;
  }
  // The restore's folder is not there (or not as it made it), and neither is
  // any old data to put back: nothing of that restore is left to undo.
  topic_log("backup", fmt::format("上次中断的还原：{} 没有可撤销的（那次还原放进去的文件夹和移开的旧数据都已不在）",
                                  n.target.string()));
  return std::nullopt;
}

// Sets the record aside for the user, with why.
std::string set_record_aside(const fs::path& path, std::string_view why) {
  auto kept = move_aside(path, ".refused");
  if (!kept) {
    std::error_code ec;
    fs::remove(path, ec);
    topic_log("backup", fmt::format("⚠️ {} 无法另存（{}），已删除；{}", path.string(), kept.error(), why));
    return path.string();
  }
  topic_log("backup", fmt::format("⚠️ {} 没有照做，已另存为 {}：{}", path.string(), kept->string(), why));
  return kept->string();
}

std::optional<InterruptedRestore> undo_recorded_restore() {
  const fs::path path = swap_record_path();
  if (!lexists(path)) return std::nullopt;
  auto text = read_file(path);
  auto parsed = text ? parse_swap_record(*text) : std::nullopt;
  if (!parsed) {
    // Written whole by a rename, so only a hand could have spoilt it: kept for
    // the user, and what staged copies there are still go back by their names.
    InterruptedRestore refused;
    refused.refused_record = set_record_aside(path, "无法读取");
    if (auto kept = fs::path(refused.refused_record); kept != path) {
      report_set_aside("backup", path, kept, "上次未完成的还原只能按留下的临时目录回滚");
    }
    return refused;
  }
  // Every folder it names must be one a restore of ours puts back, named as
  // the restore names it; otherwise none of it is obeyed.
  std::vector<std::string> foreign;
  std::vector<BackupSource> folders;
  for (const auto& item : parsed->record.items) {
    auto folder = restorable_folder(item.name, item.target);
    if (!folder) {
      foreign.push_back(item.target.string());
      continue;
    }
    folder->root = normal_folder_path(folder->root.string());
    folders.push_back(std::move(*folder));
  }
  if (!foreign.empty() || parsed->unidentified) {
    // A record without the identities (written by hand, or by a version
    // before them) is told of as one that cannot be read.
    InterruptedRestore refused;
    refused.snapshot = parsed->record.snapshot;
    refused.refused_targets = foreign;
    refused.refused_record = set_record_aside(
        path, foreign.empty() ? std::string("记录里没有那次还原动过的文件夹的标识")
                              : fmt::format("记下的 {} 不是还原会动的文件夹", fmt::join(foreign, "、")));
    return refused;
  }
  InterruptedRestore undone{parsed->record.snapshot, {}, "", {}};
  const std::string ts = std::to_string(parsed->record.ts);
  const auto& items = parsed->record.items;
  for (std::size_t i = items.size(); i-- > 0;) {
    const Names n = names_of(folders[i].root, ts);
    auto item = lexists(n.staged) ? put_back_staged(folders[i], items[i].label, n, OldData{true, items[i].old})
                                  : undo_swapped(items[i], folders[i], n);
    if (item) undone.items.insert(undone.items.begin(), std::move(*item));
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (undone.items.empty()) {
    topic_log("backup", fmt::format("上次从 {} 的还原中断时还没有改动任何文件夹", undone.snapshot));
    return std::nullopt;
  }
  return undone;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Under the restores' lock: every <target>.kavio-new-<ts> folder of the given
// targets is a dead restore's.
std::vector<UndoneItem> sweep_staging(const std::vector<BackupSource>& targets) {
  std::vector<UndoneItem> out;
  std::set<fs::path> seen;
  for (BackupSource t : targets) {
    t.root = normal_folder_path(t.root.string());
    if (!seen.insert(t.root).second) continue;
    const fs::path parent = t.root.parent_path();
    const std::string prefix = t.root.filename().string() + ".kavio-new-";
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code kind_ec;
      if (name.starts_with(prefix) && all_digits(std::string_view(name).substr(prefix.size())) &&
          it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) {
        stale.push_back(it->path());
      }
    }
    for (const auto& staging : stale) {
      const Names n = names_of(t.root, staging.filename().string().substr(prefix.size()));
      if (auto item = put_back_staged(t, t.label.empty() ? t.id : t.label, n, OldData{})) {
        out.push_back(std::move(*item));
      }
    }
  }
  return out;
}

}  // namespace

std::optional<InterruptedRestore> undo_dead_restores(const std::vector<BackupSource>& targets) {
  auto undone = undo_recorded_restore();
  auto swept = sweep_staging(targets);
  if (swept.empty()) return undone;
  if (!undone) undone.emplace();
  for (auto& item : swept) undone->items.push_back(std::move(item));
  return undone;
}

}  // namespace restore_detail

std::vector<std::string> InterruptedRestore::labels() const {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.label);
  return out;
}

bool InterruptedRestore::whole() const {
  return refused_record.empty() &&
         std::all_of(items.begin(), items.end(), [](const UndoneItem& item) { return item.as_before(); });
}

std::vector<std::string> interrupted_restore_lines(const InterruptedRestore& undone) {
  std::vector<std::string> lines;
  if (!undone.items.empty()) {
    std::string head = undone.snapshot.empty()
                           ? std::string("⚠️ 上次有一次还原在替换途中中断")
                           : fmt::format("⚠️ 上次从 {} 的还原在替换途中中断", undone.snapshot);
    if (std::all_of(undone.items.begin(), undone.items.end(), [](const UndoneItem& i) { return i.as_before(); })) {
      lines.push_back(fmt::format("{}，已整份撤销：「{}」都已恢复到那次还原之前的状态", head,
                                  fmt::join(undone.labels(), "」「")));
    } else {
      std::vector<std::string> parts;
      for (const auto& item : undone.items) {
        if (!item.left_aside.empty()) {
          parts.push_back(fmt::format("「{}」那次还原之前的数据还在 {}，没能放回 {}（{}）", item.label, item.left_aside,
                                      item.target, item.problem));
          continue;
        }
        std::string part = fmt::format("「{}」已恢复到那次还原之前的状态", item.label);
        if (item.kept_since > 0) part += fmt::format("，之后新建或改动的 {} 个文件留在原处", item.kept_since);
        if (!item.gave_way.empty()) {
          part += fmt::format("，{} 个同名文件的另一个版本放在 {}", item.gave_way_files, item.gave_way);
        }
        parts.push_back(std::move(part));
      }
      lines.push_back(fmt::format("{}，已撤销：{}", head, fmt::join(parts, "；")));
    }
  }
  if (!undone.refused_record.empty()) {
    lines.push_back(undone.refused_targets.empty()
                        ? fmt::format("⚠️ 还原记录无法读取，没有照它改动任何文件夹，已另存为 {}", undone.refused_record)
                        : fmt::format("⚠️ 还原记录指向的 {} 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录已另存为 {}",
                                      fmt::join(undone.refused_targets, "、"), undone.refused_record));
  }
  return lines;
}

}  // namespace kavio
