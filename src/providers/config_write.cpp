#include "providers/config_write.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "providers/official_check.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeptTimestamped = 6;

HookCell<std::function<void(const fs::path&)>> g_after_replace;


// "" for ".env" and "config": a dot in first position starts no extension.
bool has_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0;
}

std::string backup_stem(const fs::path& file) {
  std::string name = file.filename().string();
  return has_extension(name) ? name + ".kavio-bak" : name + ".cfg.kavio-bak";
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The timestamped backups of `file`, oldest first, with their seconds.
std::vector<std::pair<std::uint64_t, fs::path>> timestamped_backups(const fs::path& file) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string prefix = backup_stem(file) + ".";
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    if (auto n = parse_u64(std::string_view(name).substr(prefix.size()))) found.emplace_back(*n, it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void prune_timestamped(const fs::path& file) {
  const auto found = timestamped_backups(file);
  if (found.size() < kKeptTimestamped) return;
  std::error_code ec;
  for (std::size_t i = 0; i + kKeptTimestamped < found.size(); ++i) fs::remove(found[i].second, ec);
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

fs::path first_backup_path(const fs::path& file) { return file.parent_path() / backup_stem(file); }

void set_after_replace_hook(std::function<void(const fs::path&)> hook) { g_after_replace.set(std::move(hook)); }

fs::path no_original_marker_path(const fs::path& file) {
  std::string stem = backup_stem(file);
  return file.parent_path() / (stem.substr(0, stem.size() - std::string_view("bak").size()) + "absent");
}

namespace {
// A backup copy: complete or absent, never a partly written file.
void write_backup_copy(const fs::path& copy, std::string_view text) {
  (void)write_file_atomic_with_mode(copy, text, 0600);
}

}  // namespace

void backup_config_file(const fs::path& file, FirstBackup first) {
  std::error_code ec;
  const fs::path first_path = first_backup_path(file);
  const bool settled = entry_exists(first_path) || entry_exists(no_original_marker_path(file));
  if (!fs::exists(file, ec)) {
    if (first == FirstBackup::Take && !settled && file.has_parent_path() && fs::is_directory(file.parent_path(), ec)) {
      write_backup_copy(no_original_marker_path(file), "no file here before Kavio's first write\n");
    }
    return;
  }
  auto text = read_file(file);
  if (!text) return;
  if (first == FirstBackup::Take && !settled) write_backup_copy(first_path, *text);
  fs::path stamped = first_path;
  stamped += fmt::format(".{}", wall_clock_secs());
  // Within one second the older copy stays.
  if (!entry_exists(stamped)) write_backup_copy(stamped, *text);
  prune_timestamped(file);
}

std::optional<std::string> true_copy(const fs::path& copy, const ToolFileCheck& is_tool_file) {
  std::error_code ec;
  if (fs::symlink_status(copy, ec).type() != fs::file_type::regular) return std::nullopt;
  auto text = read_file(copy);
  if (!text || text->empty() || !is_tool_file(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> users_backup(const fs::path& file, const ToolFileCheck& is_tool_file,
                                        const ToolFileCheck& also_ours) {
  if (entry_exists(no_original_marker_path(file))) return std::nullopt;
  const fs::path first = first_backup_path(file);
  if (auto text = true_copy(first, is_tool_file)) return text;
  // The timestamped copies: the ones made while switched hold this system's
  // entries; the newest without any is the user's file as it last stood
  // before a switch.
  const auto stamped = timestamped_backups(file);
  if (stamped.empty()) return std::nullopt;
  const std::vector<std::string> keys = keys_written_by_kavio();
  for (auto it = stamped.rbegin(); it != stamped.rend(); ++it) {
    auto text = true_copy(it->second, is_tool_file);
    if (!text || holds_kavio_entries(*text, keys) || (also_ours && also_ours(*text))) continue;
    return text;
  }
  return std::nullopt;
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

namespace {
thread_local ConfigUndo* t_undo = nullptr;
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
  std::error_code ec;
  struct stat st {};
  // Through a link, as the writers read and write it.
  if (::stat(file.c_str(), &st) == 0) {
    o.existed = true;
    o.mode = st.st_mode & 07777;
    auto text = read_file(file);
    o.readable = text.has_value();
    if (text) o.text = std::move(*text);
  } else if (fs::is_symlink(fs::symlink_status(file, ec))) {
    o.readable = false;  // a dangling link: nothing to read, nothing to put back
    o.existed = true;
  }
  originals_.push_back(std::move(o));
}

std::optional<ConfigUndo::Failed> ConfigUndo::put_back() {
  release();  // putting back is no change to remember
  std::optional<Failed> failed;
  auto fail = [&](const Original& o, std::string reason) {
    if (!failed) failed = Failed{{}, std::move(reason)};
    if (std::find(failed->labels.begin(), failed->labels.end(), o.label) == failed->labels.end()) {
      failed->labels.push_back(o.label);
    }
  };
  for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
    const Original& o = *it;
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
  if (failed) {
    std::vector<std::string> ordered;
    for (const auto& o : originals_) {
      if (std::find(failed->labels.begin(), failed->labels.end(), o.label) != failed->labels.end() &&
          std::find(ordered.begin(), ordered.end(), o.label) == ordered.end()) {
        ordered.push_back(o.label);
      }
    }
    failed->labels = std::move(ordered);
  }
  originals_.clear();
  return failed;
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

namespace {
// `name` is `stem` or `stem.<digits>`.
bool is_backup_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return false;
  std::string_view rest = name.substr(stem.size());
  return rest.empty() || (rest.starts_with('.') && parse_u64(rest.substr(1)).has_value());
}
}  // namespace

RemovedBackups remove_config_backups(const fs::path& file) {
  RemovedBackups out;
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string file_name = file.filename().string();
  const std::string stem = first_backup_path(file).filename().string();
  const std::string marker = no_original_marker_path(file).filename().string();
  auto is_copy = [&](std::string_view name) { return name == marker || is_backup_name(name, stem); };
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
