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
#include "backup/blob_store.hpp"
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
// to `file` (its name, state, permission bits), each folder the walk descends
// into to `folder` (its name), each entry it cannot take to `odd` (its name,
// size, why), all with the folder's relative path so far; links, excluded
// names, excluded paths and entries gone since the listing left out. The kind
// comes from the listing where it says (a folder or a link needs no look of
// its own). The error is the system's number when the folder cannot be listed
// (wholly: entries found before a failure half-way are not handed over).
using FileStep = std::function<void(std::string_view rel, std::string_view name, const FileStamp& state,
                                    std::uint32_t mode)>;
using FolderStep = std::function<void(std::string_view rel, std::string_view name)>;
using OddStep = std::function<void(std::string_view rel, std::string_view name, std::uint64_t size, std::string why)>;

std::expected<void, int> list_folder(const BackupSource& source, const fs::path& dir, std::string_view rel_prefix,
                                     const FileStep& file, const FolderStep& folder, const OddStep& odd) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  int dfd = ::dirfd(d);
  std::string rel(rel_prefix);
  if (!rel.empty()) rel += '/';
  const std::size_t base = rel.size();
  // Handed over only once the whole folder is listed.
  struct Found {
    std::string name;
    enum { File, Folder, Odd } kind;
    FileStamp state;
    std::uint32_t mode = 0;
    std::string why;
  };
  std::vector<Found> found;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_LNK) continue;
    rel.resize(base);
    rel += name;
    if (e->d_type == DT_DIR) {
      if (contains(source.excluded_names, name) || contains(source.excluded_rel_paths, rel)) continue;
      found.push_back(Found{std::string(name), Found::Folder, {}, 0, {}});
      continue;
    }
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      if (contains(source.excluded_rel_paths, rel)) continue;
      found.push_back(Found{std::string(name), Found::Odd, {}, 0, unreadable_why(errno)});
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (contains(source.excluded_names, name) || contains(source.excluded_rel_paths, rel)) continue;
      found.push_back(Found{std::string(name), Found::Folder, {}, 0, {}});
    } else if (contains(source.excluded_rel_paths, rel)) {
      continue;
    } else if (S_ISREG(st.st_mode)) {
      found.push_back(Found{std::string(name), Found::File, file_stamp_of(st), static_cast<std::uint32_t>(st.st_mode & 0777), {}});
    } else {
      found.push_back(Found{std::string(name), Found::Odd, {}, 0, not_a_file_why(st.st_mode)});
    }
  }
  for (auto& f : found) {
    rel.resize(base);
    rel += f.name;
    switch (f.kind) {
      case Found::File: file(rel, f.name, f.state, f.mode); break;
      case Found::Folder: folder(rel, f.name); break;
      case Found::Odd: odd(rel, f.name, 0, std::move(f.why)); break;
    }
  }
  return {};
}

// A folder below the root that was listed and is gone by the time it is read
// (or is no folder any more) is no part of the source now.
bool gone(int err) { return err == ENOENT || err == ENOTDIR; }

std::string root_unlisted(const fs::path& dir, int err) {
  return fmt::format("读取目录失败 {}: {}", dir.string(), std::strerror(err));
}

// Depth first on this thread: a folder is walked the moment it is listed; one
// below the root that cannot be listed is handed over as an entry the walk
// cannot take. The error is the root's.
std::expected<void, int> walk_dir(const BackupSource& source, const fs::path& dir, std::string_view rel_prefix,
                                  const WalkVisitor& visit) {
  auto file = [&](std::string_view rel, std::string_view, const FileStamp& state, std::uint32_t mode) {
    visit.file(rel, state, mode);
  };
  auto odd = [&](std::string_view rel, std::string_view, std::uint64_t size, std::string why) {
    visit.unreadable(rel, size, std::move(why));
  };
  auto folder = [&](std::string_view rel, std::string_view name) {
    if (auto below = walk_dir(source, dir / name, rel, visit); !below && !gone(below.error())) {
      visit.unreadable(rel, 0, folder_unreadable_why(below.error()));
    }
  };
  return list_folder(source, dir, rel_prefix, file, folder, odd);
}

// The parallel walk lists a whole level of folders at once, then puts the
// files together in the order the depth-first walk would have found them.
struct WalkNode {
  fs::path dir;
  std::string rel;
  struct Entry {
    std::uint32_t name_offset = 0;  // into names
    std::uint32_t name_size = 0;
    FileStamp state;
    std::uint32_t mode = 0;
    enum Kind : std::uint8_t { File, Folder, Odd } kind = File;
    std::size_t child = 0;  // a folder's node, once it has one; an odd entry's why
  };
  std::string names;
  std::vector<Entry> entries;
  std::vector<std::string> whys;
  std::optional<int> error;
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
  if (auto walked = walk_dir(source, source.root, "", visit); !walked) {
    return std::unexpected(root_unlisted(source.root, walked.error()));
  }
  return {};
}

std::expected<void, std::string> walk_source_parallel(const BackupSource& source, WorkPool& pool,
                                                      const WalkVisitor& visit) {
  std::deque<WalkNode> nodes;
  nodes.push_back(WalkNode{source.root, "", {}, {}, {}, std::nullopt});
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
          [&](std::string_view, std::string_view name, const FileStamp& state, std::uint32_t mode) {
            add(name, WalkNode::Entry{0, 0, state, mode, WalkNode::Entry::File, 0});
          },
          [&](std::string_view, std::string_view name) {
            add(name, WalkNode::Entry{0, 0, {}, 0, WalkNode::Entry::Folder, 0});
          },
          [&](std::string_view, std::string_view name, std::uint64_t size, std::string why) {
            FileStamp state;
            state.size = size;
            add(name, WalkNode::Entry{0, 0, state, 0, WalkNode::Entry::Odd, node.whys.size()});
            node.whys.push_back(std::move(why));
          });
      if (!listed) node.error = listed.error();
    });
    // The next level, in order; below a folder that could not be listed
    // there is nothing to list.
    std::vector<std::size_t> next;
    for (std::size_t index : level) {
      if (nodes[index].error) continue;
      for (auto& e : nodes[index].entries) {
        if (e.kind != WalkNode::Entry::Folder) continue;
        std::string_view name = std::string_view(nodes[index].names).substr(e.name_offset, e.name_size);
        e.child = nodes.size();
        std::string rel = nodes[index].rel.empty() ? std::string(name) : nodes[index].rel + "/" + std::string(name);
        nodes.push_back(WalkNode{nodes[index].dir / name, std::move(rel), {}, {}, {}, std::nullopt});
        next.push_back(e.child);
      }
    }
    level = std::move(next);
  }
  if (nodes[0].error) return std::unexpected(root_unlisted(source.root, *nodes[0].error));
  // Depth first, as the one-thread walk goes.
  std::string rel;
  std::function<void(const WalkNode&)> emit = [&](const WalkNode& node) {
    const std::size_t base = rel.size();
    for (const auto& e : node.entries) {
      rel.resize(base);
      if (base > 0) rel += '/';
      rel += std::string_view(node.names).substr(e.name_offset, e.name_size);
      switch (e.kind) {
        case WalkNode::Entry::File: visit.file(rel, e.state, e.mode); break;
        case WalkNode::Entry::Odd: visit.unreadable(rel, e.state.size, node.whys[e.child]); break;
        case WalkNode::Entry::Folder: {
          const WalkNode& child = nodes[e.child];
          if (child.error) {
            if (!gone(*child.error)) visit.unreadable(rel, 0, folder_unreadable_why(*child.error));
          } else {
            emit(child);
          }
          break;
        }
      }
    }
    rel.resize(base);
  };
  emit(nodes[0]);
  return {};
}

std::expected<SourceWalk, std::string> walk_source_files(const BackupSource& source) {
  SourceWalk out;
  auto walked = walk_source(
      source, WalkVisitor{[&](std::string_view rel, const FileStamp& state, std::uint32_t mode) {
                            out.files.push_back(
                                FoundFile{std::string(rel), source.root / rel, state.size, state.mtime, mode, state});
                          },
                          [&](std::string_view rel, std::uint64_t size, std::string why) {
                            out.unreadable.push_back(UnreadableEntry{std::string(rel), size, std::move(why)});
                          }});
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
