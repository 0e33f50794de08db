#include "update/self_update.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "crashlog/crashlog.hpp"
#include "host/app_handle.hpp"
#include "runtimes/runtime_archive.hpp"
#include "lib/curl.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "update/version.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// The applications a self-update of this process is working on (or has
// staged and is about to hand to its swap script).
std::mutex g_running_mutex;
std::set<std::string> g_running;

constexpr std::string_view kDownloadFailed = "下载 Mac 更新包失败";
constexpr std::string_view kUnpackFailed = "解压 Mac 更新包失败";
constexpr std::string_view kNoApp = "更新包里没有可用的 Kavio.app";

std::string trim_copy(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The last non-zero Content-Length of the header lines (after redirects the
// last response's length wins).
std::optional<std::uint64_t> content_length(std::string_view headers) {
  std::optional<std::uint64_t> length;
  std::size_t start = 0;
  while (start <= headers.size()) {
    std::size_t end = headers.find('\n', start);
    std::string line(headers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    for (char& c : line) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    line = trim_copy(line);
    constexpr std::string_view key = "content-length:";
    if (line.starts_with(key)) {
      std::string value = trim_copy(std::string_view(line).substr(key.size()));
      std::uint64_t n = 0;
      bool ok = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
          ok = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (ok && n != 0) length = n;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return length;
}

std::uint64_t file_size_or_zero(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

int download_percent(std::uint64_t have, std::uint64_t expected) {
  const std::uint64_t scaled =
      have > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : have * 100;
  return static_cast<int>(std::min<std::uint64_t>(scaled / std::max<std::uint64_t>(expected, 1), 95));
}

struct DownloadOutcome {
  bool ok = false;
  std::string failure;  // when not ok: the outcome text
};

// Downloads through run_curl on a worker thread while this one watches the
// package grow and reports progress every 300 ms.
DownloadOutcome download_package(const SelfUpdateRun& run, const std::string& url, const fs::path& package,
                                 std::uint64_t expected) {
  struct Shared {
    std::atomic<bool> done{false};
    std::optional<std::expected<std::string, std::string>> result;
  };
  auto shared = std::make_shared<Shared>();
  JoinableThread worker("update-download", [shared, url, package] {
    shared->result = run_curl({"-fL", "-sS", "-A", "Mozilla/5.0 Kavio", "-m", "300", "-o", package.string(), url});
    shared->done.store(true);
  });
  while (!shared->done.load()) {
    if (run.progress) run.progress("download", download_percent(file_size_or_zero(package), expected));
    for (int i = 0; i < 30 && !shared->done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  const auto& result = *shared->result;
  if (result) return {true, {}};
  std::error_code ec;
  fs::remove(package, ec);
  // curl ran and failed, or it never started.
  if (result.error().starts_with("curl ")) return {false, std::string(kDownloadFailed)};
  return {false, fmt::format("启动下载失败: {}", result.error())};
}

std::optional<std::string> elf_header(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(20, '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return std::nullopt;
  if (head.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
  return head;
}

// The new executable in the unpacked package: "kavio-mini" at its top, else in
// the first folder (in listing order) that holds one.
std::optional<fs::path> find_new_app(const fs::path& unpack) {
  if (fs::path top = unpack / kExecutableName; is_system_executable(top)) return top;
  std::error_code ec;
  fs::directory_iterator it(unpack, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (fs::path inner = it->path() / kExecutableName; is_system_executable(inner)) return inner;
  }
  return std::nullopt;
}

struct Staged {
  fs::path app;
};

// One package source: the staged program, or the outcome text when it gave
// nothing usable (`fatal` when that ends the whole attempt).
struct SourceResult {
  std::optional<Staged> staged;
  std::string outcome;
  bool fatal = false;
};

SourceResult try_source(const SelfUpdateRun& run, const std::string& url, const fs::path& package,
                        const fs::path& unpack) {
  std::uint64_t expected = kFallbackPackageBytes;
  if (auto headers = run_curl({"-sIL", "-A", "Mozilla/5.0 Kavio", "-m", "12", url})) {
    if (auto length = content_length(*headers)) expected = *length;
  }
  auto downloaded = download_package(run, url, package, expected);
  if (!downloaded.ok) return {std::nullopt, downloaded.failure, false};

  std::error_code ec;
  fs::remove_all(unpack, ec);
  fs::create_directories(unpack, ec);
  if (ec) return {std::nullopt, fmt::format("创建解压目录失败: {}", ec.message()), true};
  if (auto unpacked = untar_into(package, unpack); !unpacked) return {std::nullopt, std::string(kUnpackFailed), false};

  auto app = find_new_app(unpack);
  if (!app) return {std::nullopt, std::string(kNoApp), false};
  const std::string version = read_version_marker(*app).value_or("");
  if (compare_versions(version, run.current_version)) {
    if (run.progress) run.progress("download", 100);
    return {Staged{*app}, {}, false};
  }
  return {std::nullopt,
          fmt::format("服务器上的 Mac 更新包还是 v{}（当前已是 v{}）—— 新版 Mac 包尚未上线，请稍后再试",
                      version.empty() ? "未知" : version, run.current_version),
          false};
}

std::expected<void, std::string> apply_locked(const SelfUpdateRun& run) {
  const std::string target = run.check ? run.check().latest : run.current_version;
  auto fail = [&](std::string reason) -> std::expected<void, std::string> {
    if (run.record_failure) run.record_failure(target, reason);
    return std::unexpected(std::move(reason));
  };

  auto located = run.locate();
  if (!located) return fail(located.error());
  located = run.locate();
  if (!located) return fail(located.error());
  const UpdateTarget place = *located;
  const std::string pid = std::to_string(::getpid());

  // Write probe.
  {
    const fs::path probe = place.parent / (".kavio-write-test-" + pid);
    errno = 0;
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (out) out << "ok";
    out.close();
    if (!out) {
      const int why = errno ? errno : EACCES;
      return fail(fmt::format(
          "应用所在目录不可写，无法静默替换 .app（{}）。请手动下载新版安装，或把 Kavio.app 放到当前用户可写目录。",
          std::error_code(why, std::generic_category()).message()));
    }
    std::error_code ec;
    fs::remove(probe, ec);
  }

  // Staging.
  const fs::path staging = place.parent / (".Kavio.update." + pid);
  const fs::path package = staging / kPackageFileName;
  const fs::path unpack = staging / "unpack";
  {
    std::error_code ec;
    fs::remove_all(staging, ec);
    ec.clear();
    fs::create_directories(unpack, ec);
    if (ec) return fail(fmt::format("创建升级暂存目录失败: {}", ec.message()));
  }
  if (run.progress) run.progress("download", 0);

  std::optional<Staged> staged;
  std::string last_failure;
  for (const std::string& url : run.package_sources) {
    SourceResult result = try_source(run, url, package, unpack);
    if (result.fatal) return fail(result.outcome);
    if (result.staged) {
      staged = result.staged;
      break;
    }
    last_failure = std::move(result.outcome);
  }
  if (!staged) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return fail(last_failure.empty() ? std::string(kDownloadFailed) : last_failure);
  }

  // Swap.
  if (run.progress) run.progress("swap", 0);
  if (place.parent.empty()) return fail("无法定位 .app 所在目录");
  const fs::path script = place.parent / kSwapScriptName;
  SwapScriptPaths paths{place.pid, place.app, staged->app, place.parent / kPreviousAppName, staging,
                        place.parent / kSwapLogName};
  {
    std::error_code ec;
    fs::remove(script, ec);
    errno = 0;
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    if (out) out << swap_script_text(paths);
    out.close();
    if (!out) {
      const int why = errno ? errno : EIO;
      return fail(fmt::format("写 Mac 升级脚本失败: {}", std::error_code(why, std::generic_category()).message()));
    }
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  Command sh("sh", {script.string()});
  sh.stdin_mode(Stdio::Null).stdout_mode(Stdio::Inherit).stderr_mode(Stdio::Inherit).group(ProcessGroup::Own);
  if (auto started = spawn_detached(sh); !started) return fail(fmt::format("启动 Mac 升级脚本失败: {}", started.error()));
  return {};
}

}  // namespace

std::expected<UpdateTarget, std::string> current_app_bundle() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("定位当前程序失败: " + ec.message());
  // A program whose file was deleted or replaced under it has nothing to swap.
  if (!fs::is_regular_file(exe, ec)) return std::unexpected(std::string("当前程序不在 .app 包内，无法原地升级"));
  if (!exe.has_parent_path() || exe.parent_path().empty()) {
    return std::unexpected(std::string("无法定位 .app 所在目录"));
  }
  return UpdateTarget{exe, exe.parent_path(), ::getpid()};
}

SelfUpdateRun running_self_update() {
  SelfUpdateRun run;
  run.current_version = running_version();
  run.package_sources.assign(std::begin(kPackageSourceUrls), std::end(kPackageSourceUrls));
  run.check = [] { return fetch_update_info(); };
  run.locate = [] { return current_app_bundle(); };
  run.record_failure = [](std::string_view target, std::string_view reason) { record_update_failure(target, reason); };
  run.progress = [](std::string_view phase, int percent) {
    emit_event(std::string(kUpdateProgressEvent), json{{"percent", percent}, {"phase", std::string(phase)}});
  };
  return run;
}

std::expected<void, std::string> apply_update(const SelfUpdateRun& run) {
  auto where = run.locate();
  const std::string key = where ? where->app.string() : std::string();
  {
    std::lock_guard lock(g_running_mutex);
    if (!g_running.insert(key).second) return std::unexpected(std::string(kSelfUpdateBusyText));
  }
  auto result = apply_locked(run);
  // After a success the process is on its way out and its staged package must
  // stay where the swap script looks for it: no second run may start.
  if (!result) {
    std::lock_guard lock(g_running_mutex);
    g_running.erase(key);
  }
  return result;
}

std::string shell_single_quote(const fs::path& path) {
  std::string text = utf8_lossy(path.string());
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

std::string swap_script_text(const SwapScriptPaths& p) {
  std::string s;
  s += "#!/bin/bash\n";
  s += "set -u\n";
  s += fmt::format("PID={}\n", p.pid);
  s += "APP=" + shell_single_quote(p.app) + "\n";
  s += "NEW=" + shell_single_quote(p.fresh) + "\n";
  s += "BAK=" + shell_single_quote(p.backup) + "\n";
  s += "ROOT=" + shell_single_quote(p.root) + "\n";
  s += "LOG=" + shell_single_quote(p.log) + "\n";
  s += R"SH(log() { echo "[$(date)] $*" >> "$LOG"; }
start_app() { setsid "$APP" </dev/null >/dev/null 2>&1 & }
echo "[$(date)] mac update start pid=$PID" > "$LOG"
n=0
while kill -0 "$PID" >/dev/null 2>&1; do
  n=$((n + 1))
  if [ "$n" -ge 80 ]; then break; fi
  sleep 0.5
done
if [ ! -f "$NEW" ]; then
  log "missing staged app"
  start_app
  exit 1
fi
rm -rf "$BAK"
# A freshly unpacked program can be held for a moment by another process
# (a scanner, an indexer); giving up after one failed move would leave the
# user on the old version for good.
try_mv() {
  i=0
  while [ "$i" -lt 10 ]; do
    if mv -f "$1" "$2" 2>/dev/null; then return 0; fi
    i=$((i + 1))
    sleep 0.3
  done
  return 1
}
if ! try_mv "$APP" "$BAK"; then
  log "backup old app failed"
  start_app
  exit 1
fi
if ! try_mv "$NEW" "$APP"; then
  log "move new app failed, rollback"
  rm -rf "$APP"
  mv "$BAK" "$APP" >/dev/null 2>&1
  start_app
  exit 1
fi
chmod u+x "$APP" >/dev/null 2>&1
touch "${APP%/*}/.kavio-updated" >/dev/null 2>&1
start_app
rm -rf "$BAK" "$ROOT"
rm -f "$0"
)SH";
  return s;
}

bool is_system_executable(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec || status.type() != fs::file_type::regular) return false;
  if ((status.permissions() & fs::perms::owner_exec) == fs::perms::none) return false;
  auto head = elf_header(file);
  if (!head) return false;
  static const std::optional<std::string> own = elf_header("/proc/self/exe");
  if (!own) return true;
  // Class (32/64 bit), byte order and machine must be this program's.
  return (*head)[4] == (*own)[4] && (*head)[5] == (*own)[5] && head->compare(18, 2, *own, 18, 2) == 0;
}

void exit_after_delay(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  mark_clean_exit();
  exit_process_now(0);
}

}  // namespace kavio
