#include "installer/codex_fallback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "runtimes/runtime_archive.hpp"
#include "lib/child_env.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/crypto_lib.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// The maker's copy of the release, beside the portable runtimes.
constexpr std::string_view kMirrorBase = "https://dl.zeplon.cn/kavio/runtimes/";
constexpr std::string_view kStartLine = "codex 走 npm 仍未成功，启用官方二进制兜底（阿里云国内镜像，断点续传）…";
constexpr std::string_view kReleaseBase = "https://github.com/openai/codex/releases/download/";
constexpr std::string_view kSourcesUnreachable = "下载源都连不上，请检查网络连接后重试";

// One archive per machine: the mirror's file name, the release's file name,
// the program inside, the archive's SHA-256 for the release above, and the
// size below which a download is certainly cut off (the checksum is the real
// check; the size only tells a cut-off download early, so that curl resumes).
struct AssetRow {
  HostOs os;
  HostArch arch;
  std::string_view mirror_file;
  std::string_view release_file;
  std::string_view executable;
  std::string_view sha256;
  std::uint64_t min_bytes;
};
constexpr AssetRow kAssets[] = {
    {HostOs::Linux, HostArch::X64, "codex-linux-x64.tar.gz", "codex-x86_64-unknown-linux-musl.tar.gz",
     "codex-x86_64-unknown-linux-musl", "d9dc731dc66e227b175b13c071be9ea126cc7672fcac8a87823da50b0d2b2ffe",
     20'000'000},
    {HostOs::Linux, HostArch::Arm64, "codex-linux-arm64.tar.gz", "codex-aarch64-unknown-linux-musl.tar.gz",
     "codex-aarch64-unknown-linux-musl", "daec4cb18f3ad3e541e8986763e73019b3ddb726d1f8692e50ea5fa988c09d78",
     20'000'000},
    // Macs of both kinds take the x86-64 program.
    {HostOs::Mac, HostArch::X64, "codex-mac-x64.tar.gz", "codex-x86_64-apple-darwin.tar.gz",
     "codex-x86_64-apple-darwin", "f776ef1d5e5f03151dd6e6af94cc7b13e9b08c3c52bd60327692009b01dbfb4a", 50'000'000},
    {HostOs::Mac, HostArch::Arm64, "codex-mac-x64.tar.gz", "codex-x86_64-apple-darwin.tar.gz",
     "codex-x86_64-apple-darwin", "f776ef1d5e5f03151dd6e6af94cc7b13e9b08c3c52bd60327692009b01dbfb4a", 50'000'000},
};

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Downloads into `file` from the plan's sources; the error of the last try.
std::expected<void, std::string> download(const CodexFallbackPlan& plan, const fs::path& file,
                                          const InstallSink& sink, const InstallEngineServices& services) {
  std::function<void(std::chrono::milliseconds)> sleep = services.sleep;
  if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  std::string last_error = "没有可用的下载源";
  for (const auto& source : plan.sources) {
    std::error_code ec;
    fs::remove(file, ec);  // each source starts from zero
    for (unsigned attempt = 1; attempt <= plan.tries_per_source; ++attempt) {
      auto ran = run_curl_output({"-fL", "-sS", "-C", "-", "--retry", "3", "--retry-delay", "3", "-m", "1800",
                                  "--proxy", "", "-o", file.string(), source.url});
      const std::uint64_t size = size_or_zero(file);
      if (ran && ran->exit_code == 0 && size >= plan.min_bytes) {
        // Checked before anything is unpacked: a wrong archive never runs.
        if (auto verified = verify_download(file, plan.sha256, plan.min_bytes); !verified) {
          last_error = fmt::format("{} 下载的文件校验不符（{}），已删除", source.label, verified.error());
          sink("out", last_error);
          fs::remove(file, ec);
          break;  // the same source would serve the same file again
        }
        return {};
      }
      last_error = !ran ? ran.error()
                        : fmt::format("curl 退出码 {}（已下 {} 字节）：{}", ran->exit_code, size,
                                      tail_with_ellipsis(ran->text, 120));
      sink("out", fmt::format("{} 下载重试 {}/{}（已续 {} MB）…", source.label, attempt, plan.tries_per_source,
                              size / 1'000'000));
      sleep(plan.pause);
    }
  }
  return std::unexpected(fmt::format("codex 二进制下载失败（OSS + GitHub 均未成功）：{}", last_error));
}

// Unpacks and installs the program; the installed path.
std::expected<fs::path, std::string> place_program(const CodexFallbackPlan& plan, const fs::path& archive,
                                                   const fs::path& unpack_dir) {
  std::error_code ec;
  fs::remove_all(unpack_dir, ec);
  if (!fs::create_directories(unpack_dir, ec) && ec) {
    return std::unexpected(fmt::format("建临时目录失败: {}", ec.message()));
  }
  KAVIO_TRY(untar_into(archive, unpack_dir));
  auto found = find_file_named(unpack_dir, plan.executable);
  if (!found) return std::unexpected(fmt::format("压缩包里没找到 {}", plan.executable));

  auto home = find_home_dir();
  if (!home) return std::unexpected(std::string("找不到用户目录"));
  const fs::path bin_dir = *home / ".local" / "bin";
  fs::create_directories(bin_dir, ec);
  if (ec) return std::unexpected(fmt::format("建目标目录失败: {}", ec.message()));
  const fs::path dest = bin_dir / "codex";
  fs::remove(dest, ec);
  if (!fs::copy_file(*found, dest, fs::copy_options::overwrite_existing, ec)) {
    return std::unexpected(fmt::format("拷贝 codex 到 {} 失败: {}", dest.string(), ec.message()));
  }
  fs::permissions(dest, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);

  // The npm launchers that would be found before the new program.
  std::vector<fs::path> shadows;
  if (auto node_bin = portable_node_bin()) shadows.push_back(*node_bin);
  if (auto h = env_var("HOME")) shadows.push_back(fs::path(*h) / ".npm-global" / "bin");
  for (const auto& folder : shadows) {
    if (fs::weakly_canonical(folder, ec) == fs::weakly_canonical(bin_dir, ec)) continue;
    fs::remove(folder / "codex", ec);
  }
  (void)add_dir_to_shell_path(bin_dir);
  prepend_process_path(bin_dir);
  return dest;
}

}  // namespace

std::optional<CodexFallbackPlan> codex_fallback_plan(HostPlatform platform) {
  for (const auto& row : kAssets) {
    if (row.os != platform.os || row.arch != platform.arch) continue;
    CodexFallbackPlan plan;
    plan.sources = {
        {"国内镜像", std::string(kMirrorBase) + std::string(row.mirror_file)},
        {"GitHub", fmt::format("{}{}/{}", kReleaseBase, CODEX_FALLBACK_RELEASE, row.release_file)},
    };
    plan.archive_name = row.mirror_file;
    plan.executable = row.executable;
    plan.sha256 = row.sha256;
    plan.min_bytes = row.min_bytes;
    return plan;
  }
  return std::nullopt;
}

InstallToolResult codex_binary_fallback(const Skill& manifest, const std::string& tool_id,
                                        InstallToolResult previous, const InstallSink& sink,
                                        const InstallEngineServices& services) {
  auto plan = codex_fallback_plan(running_platform());
  if (!plan) {
    sink("repair", kStartLine);
    sink("error", "官方二进制兜底也失败：本机的系统或处理器没有官方 codex 二进制");
    return previous;
  }
  return codex_binary_fallback(manifest, tool_id, std::move(previous), sink, *plan, services);
}

InstallToolResult codex_binary_fallback(const Skill& manifest, const std::string& tool_id,
                                        InstallToolResult previous, const InstallSink& sink,
                                        const CodexFallbackPlan& plan, const InstallEngineServices& services) {
  sink("repair", kStartLine);
  auto fail = [&](const std::string& error) {
    sink("error", fmt::format("官方二进制兜底也失败：{}", error));
    return previous;
  };
  // Without libcrypto no download can be checked: say so before anything is
  // fetched, instead of calling a good download a checksum mismatch,
  // deleting it and fetching the other copy.
  if (auto lib = crypto_lib(); !lib) return fail(lib.error());
  // Nothing to wait for when no source answers at all: each try would hang
  // for its whole time limit.
  if (!plan.sources.empty()) {
    std::vector<SourceAsk> asks;
    for (const auto& source : plan.sources) asks.push_back({source.url, std::nullopt});
    const auto answers = probe_sources(asks, services.steps.probe_source);
    if (std::none_of(answers.begin(), answers.end(), [](const SourceAnswer& a) { return a.answered; })) {
      if (services.steps.log_detail) {
        for (std::size_t i = 0; i < asks.size(); ++i) {
          services.steps.log_detail(fmt::format("codex 二进制源检查 {}：{}", asks[i].url, answers[i].detail));
        }
      }
      return fail(std::string(kSourcesUnreachable));
    }
  }
  auto slot = DownloadSlot::create(plan.archive_name);
  if (!slot) return fail(fmt::format("建临时目录失败: {}", slot.error()));
  if (auto got = download(plan, slot->path(), sink, services); !got) return fail(got.error());
  sink("out", "下载完成，解压官方 codex 二进制…");
  auto placed = place_program(plan, slot->path(), slot->folder() / "kavio-codex-bin");
  if (!placed) return fail(placed.error());

  ToolSpec spec;
  if (auto it = manifest.tools.find(tool_id); it != manifest.tools.end()) spec = it->second;
  else spec.verify_cmd = "codex --version";
  auto version = verify_tool_install(spec, sink, services);
  if (!version) {
    sink("error", "二进制已落地但 codex --version 仍未通过");
    return previous;
  }
  sink("done", fmt::format("Codex CLI 二进制兜底安装成功 · {}（{}）", *version, placed->string()));
  if (services.configure_tool) services.configure_tool(tool_id, sink);
  else configure_installed_tool_with_sink(tool_id, sink);
  return InstallToolResult{.ok = true, .tool = "codex", .version = *version, .attempts = 3, .error = std::nullopt};
}

}  // namespace kavio
