#include "providers/config_write.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/hook_cell.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeptTimestamped = 6;

HookCell<std::function<void(const fs::path&)>> g_after_replace;

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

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

void prune_timestamped(const fs::path& file) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string prefix = backup_stem(file) + ".";
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    if (auto n = parse_u64(std::string_view(name).substr(prefix.size()))) found.emplace_back(*n, it->path());
  }
  if (found.size() < kKeptTimestamped) return;
  std::sort(found.begin(), found.end());
  for (std::size_t i = 0; i + kKeptTimestamped < found.size(); ++i) fs::remove(found[i].second, ec);
}

}  // namespace

std::string effective_model(std::string_view default_model, const std::optional<std::string>& requested) {
  if (requested && !blank(*requested)) return *requested;
  return std::string(default_model);
}

std::string codex_effective_model(const ProviderPreset& preset, const std::optional<std::string>& requested) {
  if (requested && !blank(*requested)) return *requested;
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

bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}
}  // namespace

void backup_config_file(const fs::path& file, FirstBackup first) {
  std::error_code ec;
  const fs::path first_path = first_backup_path(file);
  const bool settled = exists_quietly(first_path) || exists_quietly(no_original_marker_path(file));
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
  if (!exists_quietly(stamped)) write_backup_copy(stamped, *text);
  prune_timestamped(file);
}

std::optional<std::string> first_backup_text(const fs::path& file) {
  if (exists_quietly(no_original_marker_path(file))) return std::nullopt;
  auto text = read_file(first_backup_path(file));
  if (!text || text->empty()) return std::nullopt;
  if (file.extension() == ".json" && !parse_json(*text)) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> write_config_verified(const fs::path& file, std::string_view text,
                                                       unsigned new_file_mode) {
  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("创建目录失败: " + ec.message());
  }
  // A configuration kept as a link into a dotfiles folder stays a link: the new
  // text goes to the file it points at.
  fs::path target = file;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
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

bool restore_first_backup(const fs::path& file) {
  auto text = first_backup_text(file);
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
    if (exists_quietly(path)) out.failed.push_back(path);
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
  auto map = load_active_drivers();
  map[target] = provider_id;
  (void)write_config_verified(path, json_pretty(map));
}

}  // namespace kavio
