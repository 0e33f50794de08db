#pragma once
// Shared set-up of the snapshot tests: a temporary home whose ~/.config holds
// the desktop apps' folders, a fixed machine name, a second folder standing in
// for the USB drive, and small tree helpers (writing, comparing, b3sum).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "lib/clock.hpp"
#include "platform/process.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::backup_test {
namespace fs = std::filesystem;

// Variables set for one test, each put back as it was, the latest first.
class EnvChanges {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    scopes_.push_back(std::make_unique<testkit::ScopedEnv>(name, value));
  }
  ~EnvChanges() {
    while (!scopes_.empty()) scopes_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<testkit::ScopedEnv>> scopes_;
};

class BackupTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    env.set("COMPUTERNAME", std::nullopt);
    env.set("HOSTNAME", "test-box");
    env.set("NAME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("KAVIO_KEEP_SNAPSHOTS", std::nullopt);
    set_restore_settle_delay_ms(0);
    // Every reading of the clock moves on, so snapshots taken back to back
    // get distinct names and a restore's staging names are predictable.
    set_wall_clock([this] { return next_ms_++; });
    fs::create_directories(usb());
  }
  void TearDown() override {
    set_wall_clock({});
    set_restore_settle_delay_ms(800);
    set_snapshot_restore_wait_ms(2 * 60 * 1000);
  }

  fs::path usb() const { return home.root() / "usb"; }
  fs::path machine_dir() const { return usb() / "Kavio-Sync" / "test-box"; }
  fs::path claude() const { return home.root() / ".claude"; }
  fs::path codex() const { return home.root() / ".codex"; }

  fs::path write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  BackupResult snapshot() {
    auto r = create_snapshot(usb().string(), [this](const std::string& l) { lines.push_back(l); }, Retention::Run);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : BackupResult{};
  }

  std::atomic<std::int64_t> next_ms_{1'700'000'000'000};
  EnvChanges env;
  std::vector<std::string> lines;
};

// A folder of its own outside the home (in the temporary folder), taken away
// with all in it at the end.
class OutsideFolder {
 public:
  OutsideFolder() {
    std::string name = (fs::temp_directory_path() / "kavio-outside-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~OutsideFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  OutsideFolder(const OutsideFolder&) = delete;
  OutsideFolder& operator=(const OutsideFolder&) = delete;
  // Empty when it could not be made.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every regular file and symbolic link below `root` with its content (a link:
// "-> target"), folders as "/"; the whole tree as one comparable map.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = testkit::slurp(it->path());
    }
  }
  return out;
}

// The entries beside `target` whose names begin with its name and `infix`
// (".kavio-new-", ".kavio-bak-", ".kavio-undo-").
inline std::vector<fs::path> beside(const fs::path& target, std::string_view infix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(target.filename().string() + std::string(infix))) {
      out.push_back(it->path());
    }
  }
  return out;
}

// The hash Debian's b3sum gives the file.
inline std::string b3sum(const fs::path& file) {
  auto run = run_captured(Command("b3sum", {"--no-names", file.string()}), std::chrono::seconds(60));
  if (!run || run->exit_code != 0) return "b3sum failed";
  return run->out.substr(0, 64);
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// A file of `size` bytes holding only `head` at its start, the rest a hole.
inline void write_sparse(const fs::path& path, const std::string& head, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << head;
  fs::resize_file(path, size);
}

inline nlohmann::json read_json(const fs::path& path) { return nlohmann::json::parse(testkit::slurp(path)); }

}  // namespace kavio::backup_test
