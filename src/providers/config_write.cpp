#include "providers/config_write.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "providers/config_record.hpp"
#include "providers/official_check.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeptTimestamped = 6;

HookCell<std::function<void(const fs::path&)>> g_after_replace;

// The newest six of each kind stay: the user's states are not pushed out by
// the many copies a run of switches leaves of this system's.
void prune_timestamped(const fs::path& file) {
  const auto found = timestamped_copies(file);
  for (const bool ours : {false, true}) {
    std::vector<fs::path> kind;
    for (const auto& s : found) {
      if (s.ours == ours) kind.push_back(s.path);
    }
    for (std::size_t i = 0; i + kKeptTimestamped < kind.size(); ++i) remove_remembered(kind[i]);
  }
}

// Whether `copy` is `file` itself (the same device and inode), through links.
bool is_the_file_itself(const fs::path& file, const fs::path& copy) {
  std::error_code ec;
  return fs::equivalent(file, copy, ec) && !ec;
}

}  // namespace

std::string effective_model(std::string_view default_model, const std::optional<std::string>& requested) {
  if (requested && !is_blank(*requested)) return *requested;
  return std::string(default_model);
}

std::string codex_effective_model(const ProviderPreset& preset, const std::optional<std::string>& requested) {
  if (requested && !is_blank(*requested)) return *requested;
  if (!preset.codex_model.empty()) return preset.codex_model;
  return preset.model;
}

void set_after_replace_hook(std::function<void(const fs::path&)> hook) { g_after_replace.set(std::move(hook)); }

namespace {
constexpr std::string_view kSwitchedStateLine = "switched state: ";

// The file's bytes as the mark names them: their SHA-256, "none" for no file.
std::string state_of(const std::optional<std::string>& bytes) {
  if (!bytes) return "none";
  return sha256_hex(*bytes).value_or("unknown");
}
}  // namespace

bool given_back_since_switch(const fs::path& file) {
  const fs::path mark = given_back_marker_path(file);
  if (entry_exists(mark)) {
    // A mark left before the file was given back names what the file held
    // then: while it still holds that, the way back stopped before it gave
    // the file back, and the file is still switched.
    auto text = read_file(mark);
    const auto at = text ? text->find(kSwitchedStateLine) : std::string::npos;
    if (at == std::string::npos) return true;
    std::string_view rest = std::string_view(*text).substr(at + kSwitchedStateLine.size());
    rest = rest.substr(0, rest.find('\n'));
    std::optional<std::string> now;
    if (exists_quietly(file)) now = read_file(file).value_or(std::string());
    if (rest != state_of(now)) return true;
  }
  // A closed record says so as well: an older version's way back left no mark.
  return config_record_closed(file);
}

std::string giving_back_note(const std::optional<std::string>& switched) {
  return std::string(kGivenBackNote) + std::string(kSwitchedStateLine) + state_of(switched) + "\n";
}

void backup_config_file(const fs::path& file, FirstBackup first) {
  std::error_code ec;
  const fs::path first_path = first_backup_path(file);
  // A first backup that is the file itself holds whatever the file holds: it
  // is no copy, and the file's bytes are kept below all the same.
  if (is_the_file_itself(file, first_path)) remove_remembered(first_path);
  const bool settled = entry_exists(first_path) || entry_exists(no_original_marker_path(file));
  if (!fs::exists(file, ec)) {
    if (first != FirstBackup::Skip && !settled && file.has_parent_path() && fs::is_directory(file.parent_path(), ec)) {
      (void)write_companion(no_original_marker_path(file), "no file here before Kavio's first write\n");
    }
    return;
  }
  auto text = read_file(file);
  if (!text) return;
  // This system's state, as the caller knows it or as its entries show (a
  // key the user also saved here only in a file this system wrote before).
  const KavioKeys keys = kavio_keys();
  const bool ours = first == FirstBackup::Skip ||
                    holds_kavio_entries(*text, first == FirstBackup::GivenBack ? keys.own : keys_telling_ours(file, keys));
  if (!ours && !settled) (void)write_companion(first_path, *text);
  auto secs = static_cast<std::uint64_t>(wall_clock_secs());
  if (!ours) {
    // The user's newest state is never lost to an older one: a copy of
    // another state of theirs named by this second (or a later one) is
    // followed by this one under the next second.
    const auto copies = timestamped_copies(file);
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
      if (it->ours || it->secs < secs) continue;
      if (read_file(it->path).value_or(std::string()) != *text) secs = it->secs + 1;
      break;
    }
  }
  const fs::path stamped = timestamped_copy_path(file, secs, ours);
  // Within one second the older copy of this system's states stays.
  if (!entry_exists(stamped)) (void)write_companion(stamped, *text);
  prune_timestamped(file);
}

bool kavio_copies_beside(const fs::path& file) {
  return entry_exists(first_backup_path(file)) || entry_exists(no_original_marker_path(file)) ||
         entry_exists(given_back_marker_path(file)) || !timestamped_copies(file).empty();
}

bool switched_by_kavio_last(const fs::path& file) {
  return !given_back_since_switch(file) && kavio_copies_beside(file);
}

namespace {
void leave_mark(const fs::path& file, std::string_view note) {
  std::error_code ec;
  if (!file.has_parent_path() || !fs::is_directory(file.parent_path(), ec)) return;
  // The mark first: a proof beside a marked file proves nothing, so no kill
  // between the two leaves one that does.
  const fs::path mark = given_back_marker_path(file);
  if (read_file(mark).value_or(std::string()) != note) (void)write_companion(mark, note);
  // What this system wrote there is the user's now: no proof of it is kept.
  remove_remembered(write_proof_path(file));
}
}  // namespace

void mark_given_back(const fs::path& file) { leave_mark(file, kGivenBackNote); }

void mark_giving_back(const fs::path& file, const std::optional<std::string>& switched) {
  leave_mark(file, giving_back_note(switched));
}

void clear_given_back(const fs::path& file) { remove_remembered(given_back_marker_path(file)); }

std::optional<std::string> true_copy(const fs::path& copy, const ToolFileCheck& is_tool_file) {
  std::error_code ec;
  if (fs::symlink_status(copy, ec).type() != fs::file_type::regular) return std::nullopt;
  auto text = read_file(copy);
  if (!text || text->empty() || !is_tool_file(*text)) return std::nullopt;
  return std::move(*text);
}

namespace {
std::optional<std::string> users_copy_of(const fs::path& file, const fs::path& copy, const ToolFileCheck& is_tool_file,
                                         const std::vector<std::string>& keys, const ToolFileCheck& also_ours) {
  if (is_the_file_itself(file, copy)) return std::nullopt;
  auto text = true_copy(copy, is_tool_file);
  if (!text || holds_kavio_entries(*text, keys) || (also_ours && also_ours(*text))) return std::nullopt;
  return text;
}
}  // namespace

std::optional<std::string> users_copy(const fs::path& file, const fs::path& copy, const ToolFileCheck& is_tool_file,
                                      const ToolFileCheck& also_ours) {
  return users_copy_of(file, copy, is_tool_file, keys_written_by_kavio(), also_ours);
}

std::optional<std::string> users_backup(const fs::path& file, const ToolFileCheck& is_tool_file,
                                        const ToolFileCheck& also_ours) {
  // A copy of the user's is taken only of a file holding none of this
  // system's own entries (a copy of its state is marked so); a key of the
  // user's in it is the user's own (a file of theirs may hold one they also
  // saved here, set up by hand since a way back gave it to them).
  const std::vector<std::string> keys = kavio_keys().own;
  // The timestamped copies, newest first: the newest of the user's is the
  // file as the last switch took it, which the way back returns to, never
  // an older one. Those marked as this system's state are none of the
  // user's; so are older versions' copies taken while switched, as far as
  // their entries show.
  const auto stamped = timestamped_copies(file);
  for (auto it = stamped.rbegin(); it != stamped.rend(); ++it) {
    if (it->ours) continue;
    if (auto text = users_copy_of(file, it->path, is_tool_file, keys, also_ours)) return text;
  }
  // The first backup: the file before this system's first write, when none
  // later serves; nothing when there was no file then.
  if (entry_exists(no_original_marker_path(file))) return std::nullopt;
  return users_copy_of(file, first_backup_path(file), is_tool_file, keys, also_ours);
}

std::string damaged_config_error(const fs::path& file, std::string_view format, std::string_view detail) {
  std::string text = fmt::format("{} 不是有效的 {}，未改动它：请先修好 {} 再切换", file.filename().string(), format,
                                 file.string());
  if (!detail.empty()) text += fmt::format("（{}）", detail);
  return text;
}

std::expected<std::optional<std::string>, std::string> read_config_file(const fs::path& file,
                                                                         std::string_view format) {
  std::error_code ec;
  const auto link = fs::symlink_status(file, ec);
  if (ec || !fs::exists(link)) return std::optional<std::string>();
  if (fs::is_symlink(link) && !fs::exists(file, ec)) {
    return std::unexpected(damaged_config_error(file, format, "它是一个链接，指向的文件不存在"));
  }
  // A folder in the file's place holds no settings: the write reports it.
  if (fs::is_directory(file, ec)) return std::optional<std::string>();
  auto text = read_file(file);
  if (!text) return std::unexpected(fmt::format("{} 读不出来，未改动它：{}", file.filename().string(), text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, std::string> refuse_no_file_in_place(const fs::path& file, InPlaceFor then) {
  std::error_code ec;
  const auto entry = fs::status(file, ec);
  // Nothing there (a link that leads nowhere is read_config_file's to refuse),
  // or a file: the writer may go on.
  if (ec || !fs::exists(entry) || fs::is_regular_file(entry)) return {};
  const std::string_view again = then == InPlaceFor::WayBack ? "还原" : "切换";
  if (fs::is_directory(entry)) {
    return std::unexpected(
        fmt::format("{} 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再{}", file.string(), again));
  }
  return std::unexpected(fmt::format("{} 不是普通文件：Kavio 没有动它，请把它移开后再{}", file.string(), again));
}

namespace {
thread_local ConfigUndo* t_undo = nullptr;

// An entry as it stands (not followed through a link): what it is, its mode,
// size and times. Empty when there is none.
std::string entry_identity(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}:{:o}:{}:{}.{}:{}.{}", st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// Whether `o`'s file is still as it was remembered: then nothing of it is to
// put back, and it was never changed.
bool still_as_remembered(const fs::path& path, bool existed, bool readable, const std::string& text, unsigned mode,
                         const std::string& identity) {
  if (!existed) return !entry_exists(path);
  if (!readable) return entry_identity(path) == identity;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != mode) return false;
  auto now = read_file(path);
  return now && *now == text;
}
}  // namespace

ConfigUndo::ConfigUndo() : outer_(t_undo) { t_undo = this; }

ConfigUndo::~ConfigUndo() { release(); }

void ConfigUndo::release() {
  if (!recording_) return;
  recording_ = false;
  if (t_undo == this) t_undo = outer_;
}

void ConfigUndo::remember(const fs::path& file) {
  for (const auto& o : originals_) {
    if (o.path == file) return;
  }
  Original o{file, label_};
  o.identity = entry_identity(file);
  std::error_code ec;
  struct stat st {};
  // Through a link, as the writers read and write it.
  if (::stat(file.c_str(), &st) == 0) {
    o.existed = true;
    o.mode = st.st_mode & 07777;
    auto text = S_ISREG(st.st_mode) ? read_file(file) : std::expected<std::string, std::string>(std::unexpected(""));
    o.readable = text.has_value();
    if (text) o.text = std::move(*text);
  } else if (fs::is_symlink(fs::symlink_status(file, ec))) {
    o.readable = false;  // a dangling link: nothing to read, nothing to put back
    o.existed = true;
  }
  originals_.push_back(std::move(o));
}

ConfigUndo::PutBack ConfigUndo::put_back() {
  release();  // putting back is no change to remember
  std::vector<std::string> changed, failed;
  std::string reason;
  auto add = [](std::vector<std::string>& to, const std::string& label) {
    if (std::find(to.begin(), to.end(), label) == to.end()) to.push_back(label);
  };
  auto fail = [&](const Original& o, std::string why) {
    if (failed.empty()) reason = std::move(why);
    add(failed, o.label);
  };
  for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
    const Original& o = *it;
    // A write that stopped before it replaced anything left the file as it was.
    if (still_as_remembered(o.path, o.existed, o.readable, o.text, o.mode, o.identity)) continue;
    add(changed, o.label);
    if (!o.readable) {
      fail(o, fmt::format("{} 原来的内容读不出来", o.path.string()));
      continue;
    }
    if (!o.existed) {
      std::error_code ec;
      if (fs::remove(o.path, ec); ec) fail(o, ec.message());
      continue;
    }
    if (auto w = write_config_verified(o.path, o.text, o.mode); !w) {
      fail(o, w.error());
      continue;
    }
    ::chmod(o.path.c_str(), static_cast<mode_t>(o.mode));
  }
  // Listed in the order the tools were changed.
  PutBack out;
  out.reason = std::move(reason);
  for (const auto& label : touched_labels()) {
    auto in = [&](const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), label) != v.end(); };
    if (in(failed)) out.failed.push_back(label);
    else if (in(changed)) out.undone.push_back(label);
    else out.unchanged.push_back(label);
  }
  originals_.clear();
  return out;
}

std::vector<std::string> ConfigUndo::touched_labels() const {
  std::vector<std::string> labels;
  for (const auto& o : originals_) {
    if (std::find(labels.begin(), labels.end(), o.label) == labels.end()) labels.push_back(o.label);
  }
  return labels;
}

void remember_config_original(const fs::path& file) {
  if (t_undo) t_undo->remember(file);
}

std::expected<void, std::string> write_config_verified(const fs::path& file, std::string_view text,
                                                       unsigned new_file_mode) {
  KAVIO_TRY(refuse_no_file_in_place(file));
  remember_config_original(file);
  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("创建目录失败: " + ec.message());
  }
  // A configuration kept as a link into a dotfiles folder stays a link: the new
  // text goes to the file it points at. In this system's own folder nothing is
  // written through a link: the new file takes the link's place.
  fs::path target = file;
  if (fs::is_symlink(fs::symlink_status(file, ec)) && !is_in_kavio_home(file)) {
    auto resolved = fs::weakly_canonical(file, ec);
    if (!ec) target = resolved;
  }
  auto written = write_file_atomic(target, text, static_cast<mode_t>(new_file_mode));
  if (!written) {
    const auto& why = written.error();
    if (why.starts_with("cannot replace")) return std::unexpected("替换目标文件失败: " + why);
    return std::unexpected("写临时文件失败: " + why);
  }
  if (auto hook = g_after_replace.get()) hook(file);
  auto back = read_file(file);
  if (!back) return std::unexpected(fmt::format("配置写完后读不回来：{}：{}", file.string(), back.error()));
  if (*back != text) {
    return std::unexpected(fmt::format(
        "配置写完后回读对不上（写入 {} 字节、读回 {} 字节）：{}。多为杀毒软件/同步盘在我们写完后又动了它，"
        "或另一个程序把自己的内存副本刷了回来 —— 请把该目录加入杀软信任区，并确认相关程序已退出后重试。",
        text.size(), back->size(), file.string()));
  }
  return {};
}

bool restore_first_backup(const fs::path& file, const ToolFileCheck& is_tool_file) {
  auto text = users_backup(file, is_tool_file);
  return text && write_config_verified(file, *text, 0600).has_value();
}

RemovedBackups remove_config_backups(const fs::path& file) {
  RemovedBackups out;
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string file_name = file.filename().string();
  auto is_copy = [&](std::string_view name) { return is_companion_name(file, name); };
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A temporary names what it was being written as.
    std::string_view written_as = name;
    if (auto tmp = name.rfind(".tmp-"); tmp != std::string::npos) {
      written_as = std::string_view(name).substr(0, tmp);
      if (!is_abandoned_temporary(name, written_as)) continue;
      if (written_as != file_name && !is_copy(written_as)) continue;
    } else if (!is_copy(name)) {
      continue;
    }
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) continue;
    doomed.push_back(it->path());
  }
  for (const auto& path : doomed) {
    std::error_code rm_ec;
    fs::remove(path, rm_ec);
    if (entry_exists(path)) out.failed.push_back(path);
    else out.removed.push_back(path);
  }
  return out;
}

fs::path active_drivers_path() { return effective_home_dir() / ".kavio" / "active-drivers.json"; }

nlohmann::json load_active_drivers() {
  auto doc = read_json_file_strict(active_drivers_path());
  if (!doc || !doc->is_object()) return nlohmann::json::object();
  return std::move(*doc);
}

void record_tool_result(const std::string& target, const std::string& provider_id) {
  auto path = active_drivers_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Another thread or process may be recording at the same moment: its entry stays.
  static std::mutex mutex;
  auto change = begin_store_change(mutex, path);
  // A file that holds no such record (a hand edit, "[]") is kept aside rather
  // than replaced by one holding only this tool.
  if (entry_exists(path)) {
    auto doc = read_json_file_strict(path);
    if (!doc || !doc->is_object()) {
      if (auto aside = move_aside(path, ".damaged")) report_set_aside("providers", path, *aside, "");
    }
  }
  auto map = load_active_drivers();
  map[target] = provider_id;
  (void)write_config_verified(path, json_pretty(map));
}

}  // namespace kavio
