/*
 * Builds and recognises the names of the copies and notes kept beside a tool's file. Every name
 * grows from backup_stem: the first backup is the stem itself, a timestamped copy appends to it,
 * and a note swaps its last three letters for another word. parse_stamp reads back what
 * timestamped_copy_path writes, so the two must change together. Writing and removing go through
 * the undo memory first.
 */
#include "providers/companions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "providers/config_write.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

// "" for ".env" and "config": a dot in first position starts no extension.
bool has_extension(const std::string& name) {
  // ".env.local" has its last dot at 4, so it counts as having an extension and gets no ".cfg".
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0;
}

std::string backup_stem(const fs::path& file) {
  std::string name = file.filename().string();
  return has_extension(name) ? name + ".kavio-bak" : name + ".cfg.kavio-bak";
}

// "settings.json.kavio-<what>" (".env.cfg.kavio-<what>"): a note of this
// system's beside the file, named so that no timestamped copy matches it.
fs::path marker_path(const fs::path& file, std::string_view what) {
  // Cuts "bak" off the stem: "settings.json.kavio-bak" (23 characters) becomes
  // "settings.json.kavio-" (20), then takes "absent".
  std::string stem = backup_stem(file);
  return file.parent_path() / (stem.substr(0, stem.size() - std::string_view("bak").size()) + std::string(what));
}

// The seconds of a timestamped copy's name after "<stem>.", and its kind.
std::optional<StampedCopy> parse_stamp(std::string_view rest) {
  // The mark comes off first, so that only digits may remain: "1767225600.with-kavio" gives ours
  // and 1767225600.
  StampedCopy s;
  if (rest.ends_with(kOwnStateMark)) {
    s.ours = true;
    rest.remove_suffix(kOwnStateMark.size());
  }
  // Digits only: no sign, no blank.
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto n = parse_u64(rest);
  if (!n) return std::nullopt;
  s.secs = *n;
  return s;
}

// The path functions below pick these by index, so the order is fixed; add new notes at the end.
constexpr std::string_view kNotes[] = {"absent", "given-back", "wrote"};

}  // namespace

fs::path first_backup_path(const fs::path& file) { return file.parent_path() / backup_stem(file); }
fs::path no_original_marker_path(const fs::path& file) { return marker_path(file, kNotes[0]); }
fs::path given_back_marker_path(const fs::path& file) { return marker_path(file, kNotes[1]); }
fs::path write_proof_path(const fs::path& file) { return marker_path(file, kNotes[2]); }

fs::path timestamped_copy_path(const fs::path& file, std::uint64_t secs, bool ours) {
  fs::path stamped = first_backup_path(file);
  // += extends the file name itself; / would make a path inside it.
  stamped += fmt::format(".{}{}", secs, ours ? kOwnStateMark : std::string_view());
  return stamped;
}

std::vector<StampedCopy> timestamped_copies(const fs::path& file) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  // The closing dot keeps the first backup out of the list.
  const std::string prefix = backup_stem(file) + ".";
  std::vector<StampedCopy> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An unreadable folder gives an empty list, and an error part-way a short one, neither told to
  // the caller.
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    if (auto s = parse_stamp(std::string_view(name).substr(prefix.size()))) {
      s->path = it->path();
      found.push_back(std::move(*s));
    }
  }
  // Compares seconds as numbers, so 999 precedes 1000. Within one second the user's copy comes
  // before this system's.
  std::sort(found.begin(), found.end(), [](const StampedCopy& a, const StampedCopy& b) {
    return std::tie(a.secs, a.ours, a.path) < std::tie(b.secs, b.ours, b.path);
  });
  return found;
}

bool is_companion_name(const fs::path& file, std::string_view name) {
  for (std::string_view note : kNotes) {
    if (name == marker_path(file, note).filename().string()) return true;
  }
  const std::string stem = backup_stem(file);
  if (!name.starts_with(stem)) return false;
  std::string_view rest = name.substr(stem.size());
  // Nothing after the stem is the first backup. "settings.json.kavio-bak2" and
  // "settings.json.kavio-bak.old" are refused.
  return rest.empty() || (rest.starts_with('.') && parse_stamp(rest.substr(1)).has_value());
}

std::expected<void, std::string> write_companion(const fs::path& companion, std::string_view text) {
  remember_config_original(companion);
  return write_file_atomic_with_mode(companion, text, 0600);
}

void remove_remembered(const fs::path& file) {
  if (!entry_exists(file)) return;
  remember_config_original(file);
  std::error_code ec;
  // A failed removal is not reported; a caller that depends on it must look at the path again.
  fs::remove(file, ec);
}

}  // namespace kavio
