/*
 * Checks, installs and repairs the private Node.js and Python copies under the runtime folder.
 * Each ensure function takes its runtime's lock, probes what is there and returns early when that
 * is usable; otherwise it calls its installer with the lock still held. Both installers describe
 * their differences in an InstallPlan and pass it, with a self-test, to install_passes, which
 * downloads, clears, unpacks, moves if asked and tests until one pass succeeds. Python gets its
 * pip.conf only after those passes, because the file lives in the folder they clear. Errors come
 * back through std::expected, while progress goes to the sink.
 */
#include "runtimes/runtimes.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/host_platform.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr int kPasses = 3;
constexpr std::size_t kTailBytes = 200;

// One mutex per runtime, so a Node.js install and a Python install can run side by side.
std::mutex g_node_mutex;
std::mutex g_python_mutex;

// Progress is optional: an empty sink is skipped rather than called.
void say(const RuntimeSink& sink, std::string_view phase, std::string_view line) {
  if (sink) sink(phase, line);
}

std::string trim_ws(std::string_view s) { return std::string(trim_unicode(s)); }

std::string strip_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return std::string(s);
}

// Leading digits of one dot-separated part; 0 when it has none.
unsigned long long part_number(std::string_view part) {
  unsigned long long n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Empty parts are kept: "20." gives "20" and "", and an empty string gives one empty part, which
// part_number reads as 0.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether version a is higher than b, part by part at the dots, a missing part
// counting as 0.
bool version_higher(std::string_view a, std::string_view b) {
  // The first differing part decides: "18.20.4" against "20" compares 18 with 20 and stops.
  // "20.0.0" against "20" is equal throughout, so neither is higher and callers that ask "is it
  // too old" get false.
  auto pa = split_dots(a);
  auto pb = split_dots(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < pa.size() ? part_number(pa[i]) : 0;
    const auto y = i < pb.size() ? part_number(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool pure_ascii(std::string_view s) {
  // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
  // and pass the test. Empty text counts as ASCII, which keeps the blank separator line in
  // pip.conf.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// On failure file_size returns the largest possible value, so the error code is checked and 0
// returned instead.
std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A folder that already exists is no error here, so this can be called before each lock and each
// install.
std::expected<void, std::string> make_runtime_root() {
  std::error_code ec;
  fs::create_directories(runtime_root_dir(), ec);
  if (ec) return std::unexpected(fmt::format("创建 runtime 目录失败: {}", ec.message()));
  return {};
}

// The lock of one runtime: this process's mutex, then the lock file.
std::expected<StoreChange, std::string> lock_runtime(std::mutex& mutex, std::string_view runtime) {
  // The lock file sits in this folder, so the folder has to exist before the lock is taken.
  KAVIO_TRY(make_runtime_root());
  // An install downloads and unpacks under it: a second one waits it out.
  auto held = begin_store_change(mutex, runtime_root_dir() / std::string(runtime), kLongLockWait);
  if (!held) return std::unexpected(fmt::format("锁定便携运行时 {} 失败: {}", runtime, held.error()));
  return held;
}

// What one install differs in between the two runtimes.
struct InstallPlan {
  RuntimeArchive archive;
  std::string download_file;       // "kavio-node.tar.gz"
  fs::path cleared_before_unpack;  // the folder the archive will produce
  std::optional<fs::path> move_to; // Node.js: where the unpacked folder goes
  std::string first_pass_line;     // empty: none
  // The views must point at text that outlives the plan, such as literals. These texts are
  // formatted through fmt::runtime, so the compiler does not check them and a placeholder too many
  // throws when it is used. pass_line gets the pass and the total, final_text the total and the
  // last error, the other two just the error.
  std::string_view pass_line;
  std::string_view download_error;
  std::string_view self_test_failed;
  std::string_view final_text;
};

constexpr std::string_view kNodePassLine = "便携 Node 未就绪，第 {}/{} 轮重新下载解压（绕开代理缓存）…";
constexpr std::string_view kPythonPassLine = "便携 Python 未就绪，第 {}/{} 轮重新下载解压（绕开代理缓存）…";
constexpr std::string_view kNodeFinal =
    "便携 Node 装好后自检始终未过（已重试 {} 轮）：{}。多为下载被代理缓存损坏或本机 Windows 组件异常，请换网络/关代理后重试";
constexpr std::string_view kPythonFinal =
    "便携 Python 装好后自检始终未过（已重试 {} 轮）：{}。安装包过了 SHA-256 校验，说明下载没问题 —— "
    "请优先排查本机：① 把 %TEMP% 和 ~/.kavio 加入 360 / 火绒 / Defender 的信任区；② 关掉正在跑的 python / hermes "
    "进程（旧目录被占用会导致解压覆盖失败）";

// Moves the unpacked Node.js folder into place: up to ten tries.
std::expected<void, std::string> move_into_place(const fs::path& from, const fs::path& to) {
  // `from` and `to` must be different folders, since `to` is deleted before the rename. Ten tries
  // with 300 ms between them give a briefly held folder about 2.7 seconds to come free.
  std::string last;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link is found too, and remove_all
    // then deletes the link and not what it points to. A failed removal is ignored because the
    // rename that follows reports the problem.
    if (fs::exists(fs::symlink_status(to, ec))) {
      std::error_code ignored;
      fs::remove_all(to, ignored);
    }
    std::error_code moved;
    fs::rename(from, to, moved);
    if (!moved) return {};
    last = moved.message();
    if (attempt < 10) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return std::unexpected(fmt::format("整理 Node 目录失败: {}", last));
}

// Passes of download, unpack and self-test; success once a self-test passes.
std::expected<void, std::string> install_passes(const Skill& manifest, const InstallPlan& plan,
                                                const std::function<std::expected<void, std::string>()>& self_test,
                                                const RuntimeSink& sink) {
  // The slot stays alive for the whole function, and all passes download to its one path.
  auto slot = DownloadSlot::create(plan.download_file);
  KAVIO_TRY_CHECK(slot);
  const fs::path download = slot->path();
  std::string last_error;
  for (int pass = 1; pass <= kPasses; ++pass) {
    if (pass == 1) {
      if (!plan.first_pass_line.empty()) say(sink, "out", plan.first_pass_line);
    } else {
      say(sink, "out", fmt::format(fmt::runtime(plan.pass_line), pass, kPasses));
    }

    // The attempt number is zero-based: pass 1 sends 0 and pass 3 sends 2. Nothing installed has
    // been touched at this point, so if no download succeeds, an existing runtime stays as it was.
    auto downloaded = download_verified(plan.archive.url, download, manifest.mirror_fallback,
                                        plan.archive.sha256, static_cast<unsigned>(pass - 1), sink);
    if (!downloaded) {
      last_error = fmt::format(fmt::runtime(plan.download_error), downloaded.error());
      say(sink, "out", last_error);
      continue;
    }

    say(sink, "out", "下载完成，解压中…");
    // Measured before unpacking, so a failure hint gets the size the archive had when the unpacker
    // was given it; 0 means it could not be read.
    const std::uint64_t size = file_size_or_zero(download);
    // Clearing first keeps files of an earlier or half-finished unpack from mixing with the new
    // ones. For Python this is the live folder, so the old copy is gone from here on.
    clear_leftover_runtime_dir(plan.cleared_before_unpack, sink);
    if (auto unpacked = untar_into(download, runtime_root_dir()); !unpacked) {
      const std::string& raw = unpacked.error();
      auto hint = unpack_failure_hint(download, size);
      last_error = hint ? fmt::format("{}（解压器原始报错：{}）", *hint, raw) : raw;
      say(sink, "out", fmt::format("解压未成功，将重试：{}", last_error));
      continue;
    }

    if (plan.move_to) {
      if (auto moved = move_into_place(plan.cleared_before_unpack, *plan.move_to); !moved) {
        last_error = moved.error();
        say(sink, "out", last_error);
        continue;
      }
    }
    // The archive has done its job once the files are in place, since a failed self-test leads to
    // a fresh download. After an unpack or move failure it stays, and the removal behind the loop
    // takes care of the last one.
    remove_quietly(download);

    auto tested = self_test();
    if (tested) return {};
    last_error = tested.error();
    say(sink, "out", fmt::format(fmt::runtime(plan.self_test_failed), last_error));
    // Node.js is tested in a different folder from the one cleared before unpacking, so a broken
    // copy has to be cleared here, also after the last pass. Python is tested where it was
    // unpacked, and the next pass clears that folder.
    if (plan.move_to) clear_leftover_runtime_dir(*plan.move_to, sink);
  }
  remove_quietly(download);
  // Carries the error of the last pass; those of earlier passes went only to the sink.
  return std::unexpected(fmt::format(fmt::runtime(plan.final_text), kPasses, last_error));
}

std::expected<void, std::string> install_node(const Skill& manifest, const RuntimeSink& sink) {
  KAVIO_TRY(make_runtime_root());
  auto archive = node_archive_for(manifest.node, running_platform());
  // An empty dir_name would turn cleared_before_unpack into the runtime root itself, so the
  // clearing step would be aimed at both runtimes.
  if (!archive || archive->url.empty() || archive->dir_name.empty()) {
    return std::unexpected(std::string("skill 清单缺少 macOS Node 下载地址"));
  }
  InstallPlan plan{
      .archive = *archive,
      .download_file = "kavio-node.tar.gz",
      .cleared_before_unpack = runtime_root_dir() / archive->dir_name,
      .move_to = portable_node_dir(),
      .first_pass_line = "",
      .pass_line = kNodePassLine,
      .download_error = "下载 Node 失败: {}",
      .self_test_failed = "便携 Node 自检未过，将清理重装：{}",
      .final_text = kNodeFinal,
  };
  auto installed = install_passes(manifest, plan, [] { return node_self_test(); }, sink);
  if (!installed) return installed;

  auto bin = portable_node_bin();
  if (!bin) {
    return std::unexpected(fmt::format(fmt::runtime(kNodeFinal), kPasses, "未找到便携 node"));
  }
  KAVIO_TRY(add_dir_to_shell_path(*bin));
  // A shell start file only reaches shells opened later, so the running process needs its own PATH
  // changed for the commands it starts.
  prepend_process_path(*bin);
  say(sink, "out", fmt::format("便携 Node 已装好并通过自检：{}（已加入用户 PATH）", bin->string()));
  return {};
}

std::expected<void, std::string> install_python(const Skill& manifest, const RuntimeSink& sink) {
  if (!manifest.python) return std::unexpected(std::string("skill 清单缺少 python 配置"));
  auto archive = python_archive_for(*manifest.python, running_platform());
  if (!archive || archive->url.empty()) return std::unexpected(std::string("skill 缺少 macOS Python 下载地址"));
  KAVIO_TRY(make_runtime_root());
  // With no move_to, the archive itself must unpack into a folder with the name
  // portable_python_dir uses; otherwise the self-test will not find the interpreter.
  InstallPlan plan{
      .archive = *archive,
      .download_file = "kavio-python.tar.gz",
      .cleared_before_unpack = portable_python_dir(),
      .move_to = std::nullopt,
      .first_pass_line = "下载便携 Python（含 pip，npmmirror 国内源）…",
      .pass_line = kPythonPassLine,
      .download_error = "下载 Python 失败: {}",
      .self_test_failed = "便携 Python 自检未过，将清理重装：{}",
      .final_text = kPythonFinal,
  };
  // Reduces the three results to success or error. PipConfigUnreadable counts as an error here,
  // because the pip.conf written below does not exist yet and removing it could not help.
  auto test = []() -> std::expected<void, std::string> {
    auto r = python_self_test();
    if (r.result == PythonSelfTest::Result::Passed) return {};
    return std::unexpected(r.message);
  };
  auto installed = install_passes(manifest, plan, test, sink);
  if (!installed) return installed;

  // Must follow the passes, each of which may clear the folder that holds pip.conf. The test is
  // then repeated to learn whether pip can parse the new file; if not, the file is dropped and the
  // install still succeeds.
  write_pip_mirror_config(manifest.pip_index, sink);
  auto check = python_self_test();
  if (check.result == PythonSelfTest::Result::PipConfigUnreadable) {
    say(sink, "out", fmt::format("pip 读不了刚写的配置，已移除该配置（pip 仍可用，只是不走镜像）：{}", check.message));
    remove_quietly(pip_config_path());
  }
  say(sink, "out", fmt::format("便携 Python 已装好并通过自检：{}", portable_python_dir().string()));
  return {};
}

}  // namespace

fs::path runtime_root_dir() { return kavio_home_dir() / "runtime"; }
fs::path portable_node_dir() { return runtime_root_dir() / "node"; }
fs::path portable_python_dir() { return runtime_root_dir() / "python"; }
fs::path pip_config_path() { return portable_python_dir() / "pip.conf"; }

// Built from the same base path that lock_runtime hands to begin_store_change; change the two
// together.
fs::path runtime_lock_path(std::string_view runtime) {
  return lock_path_for(runtime_root_dir() / std::string(runtime));
}

std::expected<void, std::string> ensure_portable_node(const Skill& manifest,
                                                      const std::optional<std::string>& min,
                                                      const RuntimeSink& sink) {
  auto held = lock_runtime(g_node_mutex, "node");
  KAVIO_TRY_CHECK(held);

  // Nothing has been compared yet: a node that cannot be started or exits with an error is treated
  // as missing, and a portable one is installed.
  auto probe = run_shell_with_env("node --version", portable_node_bin());
  if (!probe || probe->exit_code != 0) {
    say(sink, "out", "未检测到 Node.js，开始下载便携版（npmmirror 国内源）…");
    return install_node(manifest, sink);
  }
  const std::string raw = trim_ws(probe->text);
  const std::string current = strip_v(raw);
  const std::string wanted = strip_v(manifest.node.version);
  const std::string too_old =
      fmt::format("便携 Node.js 版本过旧（{} < 需要 {}），重新下载新版…", raw, manifest.node.version);

  // The tool's minimum is applied first and to whichever node answered, the user's own included.
  // With a minimum of "v20" and "v18.19.0" found, 20 is higher than 18 and the portable version is
  // installed.
  if (min) {
    const std::string minimum = strip_v(*min);
    if (version_higher(minimum, current)) {
      say(sink, "out",
          fmt::format("当前 Node.js {} 低于本工具要求的 v{}，改用 Kavio 自带的便携版（不改动你自己的 Node）…", raw,
                      minimum));
      say(sink, "out", too_old);
      return install_node(manifest, sink);
    }
  }
  // Without a portable copy, the node that answered is the user's own. It is accepted as it is:
  // neither the recipe's version nor the self-test applies to it.
  if (!portable_node_bin()) {
    say(sink, "out", fmt::format("Node.js 已就绪：{}", raw));
    return {};
  }
  // Only a strictly older portable copy is replaced. "v20.11.0" and "20.11.0" are equal once the
  // "v" is stripped, and a copy newer than the recipe's is kept; both go on to the self-test.
  if (version_higher(wanted, current)) {
    say(sink, "out", too_old);
    return install_node(manifest, sink);
  }
  auto tested = node_self_test();
  if (tested) {
    say(sink, "out", fmt::format("Node.js 已就绪（自检通过）：{}", raw));
    return {};
  }
  say(sink, "out", fmt::format("便携 Node 已存在但自检未过（疑似上次解压损坏），清理后重装：{}", tested.error()));
  return install_node(manifest, sink);
}

std::expected<void, std::string> ensure_python(const Skill& manifest, const RuntimeSink& sink) {
  auto held = lock_runtime(g_python_mutex, "python");
  KAVIO_TRY_CHECK(held);

  if (portable_python3_bin()) {
    // Rewritten on every run, before the test, so a changed index in the manifest reaches an
    // existing Python and the test covers the new file.
    write_pip_mirror_config(manifest.pip_index, sink);
    auto r = python_self_test();
    if (r.result == PythonSelfTest::Result::PipConfigUnreadable) {
      say(sink, "out",
          fmt::format("pip 读不了这份配置，已移除后重试（不动 Python、不影响已装的包）：{}", r.message));
      // A bad configuration is cheaper to cure than a bad install: the file is removed and the
      // test run once more. If that does not pass either, whatever the reason, Python is
      // reinstalled.
      remove_quietly(pip_config_path());
      r = python_self_test();
    }
    // There is no version comparison as for Node.js: a Python that passes is kept.
    if (r.result == PythonSelfTest::Result::Passed) {
      say(sink, "out", "便携 Python 已就绪（自检通过）");
      return {};
    }
    say(sink, "out", fmt::format("便携 Python 已存在但自检未过（疑似上次解压损坏），清理后重装：{}", r.message));
  }
  return install_python(manifest, sink);
}

std::expected<void, std::string> node_self_test() {
  auto bin = portable_node_bin();
  if (!bin) return std::unexpected(std::string("未找到便携 node"));
  struct Probe {
    const char* line;
    const char* not_started;
    const char* failed;
  };
  // node comes first because npm runs on it; in the other order a broken node would be reported as
  // an npm failure.
  static constexpr Probe probes[] = {
      {"node --version", "无法运行 node 自检：{}", "node 自检未过（解压不完整）：{}"},
      {"npm --version", "无法运行 npm 自检：{}", "npm 自检未过（解压不完整）：{}"},
  };
  for (const auto& p : probes) {
    auto out = run_shell_with_env(p.line, bin);
    if (!out) return std::unexpected(fmt::format(fmt::runtime(p.not_started), out.error()));
    if (out->exit_code != 0) {
      return std::unexpected(fmt::format(fmt::runtime(p.failed), tail_with_ellipsis(out->text, kTailBytes)));
    }
  }
  return {};
}

PythonSelfTest python_self_test() {
  using R = PythonSelfTest::Result;
  auto python = portable_python3_bin();
  if (!python) return {R::Failed, "未找到 python.exe"};
  // These modules reach beyond the interpreter binary: encodings is needed for start-up, while ssl
  // and ctypes load compiled extension modules. Both a zero exit code and the printed marker are
  // required.
  auto std_lib = run_with_child_env(python->string(),
                                    {"-c", "import encodings, ssl, ctypes; print('KAVIO_PY_OK')"});
  if (!std_lib) return {R::Failed, fmt::format("无法运行 python 自检：{}", std_lib.error())};
  if (std_lib->exit_code != 0 || std_lib->text.find("KAVIO_PY_OK") == std::string::npos) {
    return {R::Failed, fmt::format("标准库自检未过（解压不完整）：{}", tail_with_ellipsis(std_lib->text, kTailBytes))};
  }
  auto pip = run_with_child_env(python->string(), {"-m", "pip", "--version"});
  if (!pip) return {R::Failed, fmt::format("无法运行 pip 自检：{}", pip.error())};
  if (pip->exit_code != 0) {
    // Told apart by pip's own wording, since the cure is removing pip.conf and not reinstalling
    // Python. If that wording changes, the case falls through to Failed and ensure_python
    // reinstalls.
    if (pip->text.find("Configuration file contains invalid") != std::string::npos) {
      return {R::PipConfigUnreadable, tail_with_ellipsis(pip->text, kTailBytes)};
    }
    return {R::Failed, fmt::format("pip 自检未过（解压不完整）：{}", tail_with_ellipsis(pip->text, kTailBytes))};
  }
  return {R::Passed, ""};
}

std::optional<std::string> host_of_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  // Without a slash find returns npos and substr takes everything that is left. A port stays in
  // the result, so "host:8443/simple" after the scheme gives "host:8443".
  const auto slash = url.find('/');
  std::string_view host = url.substr(0, slash);
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

PipConfigText pip_mirror_config_text(std::string_view pip_index, const fs::path& cache_dir) {
  // An empty index, or one that does not start with the https scheme, is replaced by the default
  // one.
  const std::string index(pip_index.starts_with("https://") ? pip_index : DEFAULT_PIP_INDEX);
  std::string index_host =
      host_of_https_url(index).value_or(host_of_https_url(DEFAULT_PIP_INDEX).value_or(""));

  // Both lists go on one line each, separated by blanks. With the three fallback mirrors, `extra`
  // holds three addresses and `hosts` four names, the main index's first; duplicates are not
  // removed.
  std::string extra;
  std::string hosts = index_host;
  for (auto mirror : pip_fallback_mirrors) {
    if (!extra.empty()) extra += ' ';
    extra += mirror;
    if (auto h = host_of_https_url(mirror)) {
      if (!hosts.empty()) hosts += ' ';
      hosts += *h;
    }
  }

  std::vector<std::string> lines = {
      "[global]",
      "index-url = " + index,
      "extra-index-url = " + extra,
      "trusted-host = " + hosts,
      "disable-pip-version-check = true",
  };
  const std::string cache = cache_dir.string();
  // Checked before it is added, so a home folder with an "é" in its path just loses the cache line
  // and is not counted in `dropped`.
  if (pure_ascii(cache)) lines.push_back("cache-dir = " + cache);
  // Keys belong to the section header above them, so the cache line has to be in the list before
  // [install] begins.
  lines.push_back("");
  lines.push_back("[install]");
  lines.push_back("prefer-binary = true");

  PipConfigText out;
  for (const auto& line : lines) {
    // An index with an "é" in its host name spoils both the index-url and the trusted-host line,
    // giving `dropped` 2; with the "é" only in its path, the count is 1.
    if (!pure_ascii(line)) {
      ++out.dropped;
      continue;
    }
    out.text += line;
    out.text += '\n';
  }
  return out;
}

void write_pip_mirror_config(std::string_view pip_index, const RuntimeSink& sink) {
  const fs::path cache = pip_cache_dir();
  {
    // A cache folder that cannot be created does not stop the configuration from being written.
    std::error_code ignored;
    fs::create_directories(cache, ignored);
  }
  const PipConfigText config = pip_mirror_config_text(pip_index, cache);
  const fs::path target = pip_config_path();
  // Replaced in one step, never written through a link in its place.
  if (auto written = write_file_atomic(target, config.text); !written) {
    say(sink, "err", fmt::format("写 pip 配置失败（不致命）：{}", written.error()));
    return;
  }
  // Repeats the choice made in pip_mirror_config_text so the message names the index that was
  // used; keep the two conditions alike.
  const std::string index(pip_index.starts_with("https://") ? pip_index : DEFAULT_PIP_INDEX);
  say(sink, "out", fmt::format("已为便携 Python 配置 pip 国内源（{} + 兜底镜像）+ 本地 wheel 缓存", index));
  if (config.dropped > 0) {
    say(sink, "out",
        fmt::format("（pip 配置里 {} 行含非 ASCII 字符已跳过，改用环境变量下发，避免 pip 读配置报错）", config.dropped));
  }
}

}  // namespace kavio
