// What a snapshot covers: the AI tools' data folders and the Obsidian vaults,
// what each leaves out, how its files are found and where an item goes back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "backup/work_pool.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Codex's folder is its own: CODEX_HOME, else .codex in the home folder.
enum class Base { Home, AppData, CodexHome };

struct FixedSource {
  const char* id;
  const char* label;
  Base base;
  const char* folder;
  std::vector<std::string> excluded_names;
};

const std::vector<FixedSource>& fixed_sources() {
  static const std::vector<FixedSource> kSources = {
      {"claude-cli", "Claude Code CLI", Base::Home, ".claude",
       {"plugins", "file-history", "cache", "statsig", "tmp", ".cache"}},
      {"claude-desktop", "Claude 桌面版", Base::AppData, "Claude",
       {"Cache", "Code Cache", "GPUCache", "DawnGraphiteCache", "DawnWebGPUCache", "blob_storage", "logs", "Crashpad",
        "Dictionaries", "Shared Dictionary", "component_crx_cache", "GrShaderCache", "ShaderCache"}},
      {"codex", "Codex CLI", Base::CodexHome, "",
       {"plugins", "cache", ".cache", "vendor_imports", "generated_images", "tmp"}},
      {"clawx", "ClawX 对话与设置", Base::AppData, "ClawX",
       {"logs", "Cache", "Code Cache", "GPUCache", "blob_storage", "DawnGraphiteCache", "DawnWebGPUCache",
        "Dictionaries", "Shared Dictionary", "Crashpad"}},
      {"openclaw", "OpenClaw 龙虾工作区", Base::Home, ".openclaw",
       {"logs", "media", "browser", "node_modules", ".git", "target", ".cache"}},
      {"obsidian-config", "Obsidian 全局配置", Base::AppData, "obsidian",
       {"Cache", "Code Cache", "GPUCache", "blob_storage", "logs"}},
  };
  return kSources;
}

const std::vector<std::string> kVaultExcludedNames = {".trash", ".git"};
const std::vector<std::string> kVaultExcludedRelPaths = {".obsidian/workspace.json", ".obsidian/workspace-mobile.json",
                                                         ".obsidian/workspace"};

std::optional<fs::path> base_dir(Base base) {
  if (base == Base::AppData) return appdata_dir();
  auto home = backup_home_dir();
  if (!home || base == Base::Home) return home;
  return codex_home_dir_in(*home);
}

// The folder a fixed source backs up and restores into.
std::optional<fs::path> source_root(const FixedSource& s) {
  auto base = base_dir(s.base);
  if (!base || *s.folder == '\0') return base;
  return *base / s.folder;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string folder_name_of(const fs::path& p) {
  fs::path clean = p;
  while (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  std::string name = clean.filename().string();
  return name.empty() ? "vault" : name;
}

// The vaults obsidian.json under `appdata` lists, in the order of their keys,
// whether their folders are there or not.
std::vector<fs::path> listed_vaults(const fs::path& appdata) {
  std::vector<fs::path> out;
  auto text = read_file(appdata / "obsidian" / "obsidian.json");
  if (!text) return out;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return out;
  auto vaults = doc->find("vaults");
  if (vaults == doc->end() || !vaults->is_object()) return out;
  // nlohmann's objects iterate in ascending key order.
  for (const auto& [key, vault] : vaults->items()) {
    if (!vault.is_object()) continue;
    auto path = vault.find("path");
    if (path == vault.end() || !path->is_string()) continue;
    out.emplace_back(path->get<std::string>());
  }
  return out;
}

BackupSource vault_source(const fs::path& root) {
  std::string name = folder_name_of(root);
  return BackupSource{fmt::format("vault:{}", name), fmt::format("Obsidian 笔记库「{}」", name), root,
                      kVaultExcludedNames, kVaultExcludedRelPaths};
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// One folder of a source, in the order the system lists it: each regular file
// to `file` (its name, size, mtime, permission bits), each folder the walk
// descends into to `folder` (its name), both with the folder's relative path
// so far; links, excluded names and excluded paths left out. The kind comes
// from the listing where it says (a folder or a link needs no look of its own).
using FileStep = std::function<void(std::string_view rel, std::string_view name, std::uint64_t size,
                                    std::int64_t mtime, std::uint32_t mode)>;
using FolderStep = std::function<void(std::string_view rel, std::string_view name)>;

std::expected<void, std::string> list_folder(const BackupSource& source, const fs::path& dir,
                                             std::string_view rel_prefix, const FileStep& file,
                                             const FolderStep& folder) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(fmt::format("读取目录失败 {}: {}", dir.string(), std::strerror(errno)));
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  int dfd = ::dirfd(d);
  std::string rel(rel_prefix);
  if (!rel.empty()) rel += '/';
  const std::size_t base = rel.size();
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return std::unexpected(fmt::format("读取目录失败 {}: {}", dir.string(), std::strerror(errno)));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_LNK) continue;
    rel.resize(base);
    rel += name;
    if (e->d_type == DT_DIR) {
      if (contains(source.excluded_names, name) || contains(source.excluded_rel_paths, rel)) continue;
      folder(rel, name);
      continue;
    }
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (contains(source.excluded_names, name) || contains(source.excluded_rel_paths, rel)) continue;
      folder(rel, name);
    } else if (S_ISREG(st.st_mode)) {
      if (contains(source.excluded_rel_paths, rel)) continue;
      std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
      file(rel, name, static_cast<std::uint64_t>(st.st_size), ms < 0 ? 0 : ms, static_cast<std::uint32_t>(st.st_mode & 0777));
    }
  }
  return {};
}

// Depth first on this thread: a folder is walked the moment it is listed.
std::expected<void, std::string> walk_dir(const BackupSource& source, const fs::path& dir, std::string_view rel_prefix,
                                          const WalkVisitor& visit) {
  std::optional<std::string> failed;
  auto file = [&](std::string_view rel, std::string_view, std::uint64_t size, std::int64_t mtime, std::uint32_t mode) {
    visit(rel, size, mtime, mode);
  };
  auto listed = list_folder(source, dir, rel_prefix, file, [&](std::string_view rel, std::string_view name) {
    if (failed) return;
    if (auto r = walk_dir(source, dir / name, rel, visit); !r) failed = r.error();
  });
  if (!listed) return listed;
  if (failed) return std::unexpected(*failed);
  return {};
}

// The parallel walk lists a whole level of folders at once, then puts the
// files together in the order the depth-first walk would have found them.
struct WalkNode {
  fs::path dir;
  std::string rel;
  struct Entry {
    std::uint32_t name_offset = 0;  // into names
    std::uint32_t name_size = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::uint32_t mode = 0;
    bool folder = false;
    std::size_t child = 0;  // a folder's node, once it has one
  };
  std::string names;
  std::vector<Entry> entries;
  std::optional<std::string> error;
};

}  // namespace

std::optional<fs::path> backup_home_dir() {
  auto home = find_home_dir();
  if (!home || home->empty()) return std::nullopt;
  return home;
}

std::optional<fs::path> appdata_dir() {
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  auto home = backup_home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::vector<BackupSource> backup_sources() {
  std::vector<BackupSource> out;
  for (const auto& s : fixed_sources()) {
    auto root = source_root(s);
    if (!root || !is_dir(*root)) continue;
    out.push_back(BackupSource{s.id, s.label, *root, s.excluded_names, {}});
  }
  auto appdata = appdata_dir();
  if (!appdata) return out;
  for (auto& root : listed_vaults(*appdata)) {
    if (is_dir(root)) out.push_back(vault_source(root));
  }
  return out;
}

std::vector<BackupSource> other_restore_targets() {
  std::vector<BackupSource> out;
  auto home = backup_home_dir();
  if (!home) return out;
  const fs::path config = *home / ".config";
  for (const auto& s : fixed_sources()) {
    const fs::path base = s.base == Base::Home ? *home : s.base == Base::AppData ? config : default_codex_home_in(*home);
    out.push_back(BackupSource{s.id, s.label, *s.folder ? base / s.folder : base, s.excluded_names, {}});
  }
  std::vector<fs::path> configs{config};
  if (auto appdata = appdata_dir(); appdata && *appdata != config) configs.push_back(*appdata);
  for (const auto& appdata : configs) {
    for (auto& root : listed_vaults(appdata)) out.push_back(vault_source(root));
  }
  return out;
}

std::expected<void, std::string> walk_source(const BackupSource& source, const WalkVisitor& visit) {
  return walk_dir(source, source.root, "", visit);
}

std::expected<void, std::string> walk_source_parallel(const BackupSource& source, WorkPool& pool,
                                                      const WalkVisitor& visit) {
  std::deque<WalkNode> nodes;
  nodes.push_back(WalkNode{source.root, "", {}, {}, std::nullopt});
  std::vector<std::size_t> level{0};
  while (!level.empty()) {
    pool.for_each(level.size(), [&](std::size_t i, unsigned) {
      WalkNode& node = nodes[level[i]];
      auto add = [&node](std::string_view name, WalkNode::Entry e) {
        e.name_offset = static_cast<std::uint32_t>(node.names.size());
        e.name_size = static_cast<std::uint32_t>(name.size());
        node.names += name;
        node.entries.push_back(e);
      };
      auto listed = list_folder(
          source, node.dir, node.rel,
          [&](std::string_view, std::string_view name, std::uint64_t size, std::int64_t mtime, std::uint32_t mode) {
            add(name, WalkNode::Entry{0, 0, size, mtime, mode, false, 0});
          },
          [&](std::string_view, std::string_view name) { add(name, WalkNode::Entry{0, 0, 0, 0, 0, true, 0}); });
      if (!listed) node.error = listed.error();
    });
    // The next level, in order; a folder whose listing failed ends the source,
    // so nothing below it is needed.
    std::vector<std::size_t> next;
    for (std::size_t index : level) {
      if (nodes[index].error) continue;
      for (auto& e : nodes[index].entries) {
        if (!e.folder) continue;
        std::string_view name = std::string_view(nodes[index].names).substr(e.name_offset, e.name_size);
        e.child = nodes.size();
        std::string rel = nodes[index].rel.empty() ? std::string(name) : nodes[index].rel + "/" + std::string(name);
        nodes.push_back(WalkNode{nodes[index].dir / name, std::move(rel), {}, {}, std::nullopt});
        next.push_back(e.child);
      }
    }
    level = std::move(next);
  }
  // Depth first, as the one-thread walk goes: the first failure on that way
  // is the one reported.
  std::string rel;
  std::function<std::optional<std::string>(const WalkNode&)> emit = [&](const WalkNode& node) -> std::optional<std::string> {
    if (node.error) return node.error;
    const std::size_t base = rel.size();
    for (const auto& e : node.entries) {
      rel.resize(base);
      if (base > 0) rel += '/';
      rel += std::string_view(node.names).substr(e.name_offset, e.name_size);
      if (e.folder) {
        if (auto failed = emit(nodes[e.child])) return failed;
      } else {
        visit(rel, e.size, e.mtime, e.mode);
      }
    }
    rel.resize(base);
    return std::nullopt;
  };
  if (auto failed = emit(nodes[0])) return std::unexpected(*failed);
  return {};
}

std::expected<std::vector<FoundFile>, std::string> walk_source_files(const BackupSource& source) {
  std::vector<FoundFile> out;
  auto walked = walk_source(source, [&](std::string_view rel, std::uint64_t size, std::int64_t mtime, std::uint32_t mode) {
    out.push_back(FoundFile{std::string(rel), source.root / rel, size, mtime, mode});
  });
  KAVIO_TRY_CHECK(walked);
  return out;
}

std::optional<fs::path> restore_source_list(std::string_view item_name, std::string_view recorded_root) {
  for (const auto& s : fixed_sources()) {
    if (item_name != s.id) continue;
    return source_root(s);
  }
  // One spelling of it, so that its staged copy and moved-aside name lie
  // beside it even when it was recorded with a separator at the end.
  fs::path recorded = recorded_root.empty() ? fs::path() : normal_folder_path(recorded_root);
  if (!recorded_root.empty() && recorded.has_parent_path() && is_dir(recorded.parent_path())) return recorded;
  auto home = backup_home_dir();
  if (!home) return std::nullopt;
  std::string name = recorded.filename().string();
  if (name.empty()) {
    std::string_view rest = item_name;
    if (rest.starts_with("vault:")) rest.remove_prefix(6);
    name = std::string(rest);
  }
  // A name from a manifest never climbs out of the Desktop folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) name = "vault";
  return *home / "Desktop" / name;
}

std::vector<BackupSource> known_restore_targets() {
  std::vector<BackupSource> out;
  for (const auto& s : fixed_sources()) {
    if (auto root = source_root(s)) out.push_back(BackupSource{s.id, s.label, *root, s.excluded_names, {}});
  }
  for (auto& source : backup_sources()) {
    if (source.id.starts_with("vault:")) out.push_back(std::move(source));
  }
  return out;
}

namespace {

// The path with the folders above it resolved (links there followed), its
// last name kept as it is; a name that ends in "." or ".." is resolved whole.
fs::path with_parent_resolved(const fs::path& p) {
  std::error_code ec;
  const fs::path full = normal_folder_path(fs::absolute(p, ec).string());
  const std::string last = full.filename().string();
  if (last.empty() || last == "." || last == "..") return fs::weakly_canonical(full, ec);
  const fs::path parent = fs::weakly_canonical(full.parent_path(), ec);
  return ec ? full : parent / last;
}

// Where a symbolic link at `p` leads once every link at its last name is
// followed (there or not), the folders above resolved; `p` so resolved when it
// is no link. The error when a link cannot be read or leads on too far.
std::expected<fs::path, std::string> link_end(const fs::path& p) {
  fs::path at = with_parent_resolved(p);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) return std::unexpected(fmt::format("读不出它指向哪里（{}）", ec.message()));
    at = with_parent_resolved(to.is_absolute() ? to : at.parent_path() / to);
  }
  return std::unexpected(std::string("它一层层指向的链接太多，找不到尽头"));
}

// Whether `inner` is `outer` or lies below it (both resolved alike).
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> restore_folder_of(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return folder;
  const fs::path end = KAVIO_TRY(link_end(folder));
  if (::lstat(end.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("它指向的 {} 不是文件夹", end.string()));
  }
  // The link is followed only where the user's own folders are: a restore
  // moves whole folders there, and an undo of one acts where its record says.
  std::error_code ec;
  auto home = backup_home_dir();
  const fs::path home_at = home ? fs::weakly_canonical(fs::absolute(*home, ec), ec) : fs::path();
  if (!home_at.empty() && end == home_at) return std::unexpected(fmt::format("它指向主目录本身 {}", end.string()));
  if (home_at.empty() || !within(end, home_at)) {
    return std::unexpected(fmt::format("它指向主目录之外的 {}", end.string()));
  }
  const fs::path own = fs::weakly_canonical(fs::absolute(kavio_home_dir(), ec), ec);
  if (!own.empty() && (within(end, own) || within(own, end))) {
    return std::unexpected(fmt::format("它指向 Kavio 自己的文件夹 {}", end.string()));
  }
  // Nor into (or around) another folder restores put back: a restore of this
  // item would replace that one's data too.
  const fs::path named = with_parent_resolved(folder);
  for (const auto& other : known_restore_targets()) {
    const fs::path other_named = with_parent_resolved(other.root);
    if (other_named == named) continue;
    for (const fs::path& at : {other_named, link_end(other.root).value_or(other_named)}) {
      if (within(end, at) || within(at, end)) {
        return std::unexpected(fmt::format("它指向另一个工具的文件夹 {}", at.string()));
      }
    }
  }
  return end;
}

BackupSource source_rules_for_item(std::string_view item_name) {
  for (const auto& s : fixed_sources()) {
    if (item_name == s.id) return BackupSource{s.id, s.label, {}, s.excluded_names, {}};
  }
  return BackupSource{std::string(item_name), "", {}, kVaultExcludedNames, kVaultExcludedRelPaths};
}

}  // namespace kavio
