// The advice rules of the metrics report: problems of the machine that make AI
// tools fail or run badly, read from the fingerprint, and two read from the
// report's own usage and error figures.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "metrics/report.hpp"

namespace kavio {
namespace {

// Both disk limits count units of 1024 × 1024 bytes, and the evidence text divides by 1024 again,
// so 12,000 shows up as 11.7 GB.
constexpr std::uint64_t kDiskLowMb = 12'000;
constexpr std::uint64_t kDiskVeryLowMb = 5'000;
constexpr std::uint64_t kCacheLowMinCalls = 200;
constexpr double kCacheLowShare = 0.7;
constexpr std::uint64_t kErrorRepeatCount = 3;
constexpr std::uint64_t kNodeMinMajor = 18;

// Fingerprint members as the rules read them: a member that is missing or of
// another type counts as not stated.
std::string env_text(const json& env, const char* name) {
  // Missing and empty both come back as "", so a caller cannot tell an absent member from one the
  // probe left blank.
  auto it = env.find(name);
  return it != env.end() && it->is_string() ? it->get<std::string>() : "";
}
std::optional<std::uint64_t> env_u64(const json& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end() || !it->is_number_integer()) return std::nullopt;
  // A json value built from a signed C++ integer is not flagged unsigned even when it is positive,
  // so the sign is tested too: 5 passes in either form, -1 counts as not stated, and so does 5.0,
  // which is no integer.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}
std::optional<bool> env_bool(const json& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The action comes third here but last in MetricsAdvice. Title, detail and evidence are all plain
// strings, so the compiler will not notice two of them swapped in a call.
MetricsAdvice item(std::string id, std::string severity, std::optional<std::string> action, std::string title,
                   std::string detail, std::string evidence) {
  return MetricsAdvice{std::move(id),     std::move(severity), std::move(title),
                       std::move(detail), std::move(evidence), std::move(action)};
}

// Each rule stands alone and adds at most one item. A member that is not stated keeps its rule
// quiet, except for git_ver and node_ver, where the absence is itself the finding.
void environment_advice(const json& env, std::vector<MetricsAdvice>& out) {
  const std::string os = env_text(env, "os");
  const auto free_mb = env_u64(env, "sys_disk_free_mb");
  const auto total_mb = env_u64(env, "sys_disk_total_mb");
  // A total of 0 is taken as no reading. With a real total, 4,000 free gives "high", 8,000 gives
  // "medium" and exactly 12,000 gives nothing.
  if (free_mb && total_mb && *total_mb != 0 && *free_mb < kDiskLowMb) {
    out.push_back(item("disk_low", *free_mb < kDiskVeryLowMb ? "high" : "medium", std::nullopt,
                       "系统盘快满了，装 AI 工具大概率会失败",
                       "openclaw / hermes 一次要装几个 G。建议先清出 15 GB 以上再装；「安全卸载」页能逐项清理已知足迹。",
                       fmt::format("系统盘可用 {:.1f} GB / 共 {:.0f} GB", static_cast<double>(*free_mb) / 1024.0,
                                   static_cast<double>(*total_mb) / 1024.0)));
  }
  if (env_text(env, "git_ver").empty()) {
    out.push_back(item("git_missing", "high", "optimize", "没装 Git，Claude Code 的命令行工具用不了",
                       "「一键优化」会装便携 Git（含 bash.exe），免管理员、不污染系统。", "探测不到 git 版本"));
  }
  const std::string node = env_text(env, "node_ver");
  if (node.empty()) {
    out.push_back(item("node_missing", "high", "optimize", "没装 Node，AI 命令行工具装不上",
                       "「一键优化」会装便携 Node 到 ~/.kavio/runtime，免管理员。", "探测不到 node 版本"));
  } else {
    // "16.20.2" is cut to "16" and reported as old. Without a dot, find returns npos and the whole
    // text is parsed; text that is no number raises nothing.
    const auto major = parse_u64(std::string_view(node).substr(0, node.find('.')));
    if (major && *major < kNodeMinMajor) {
      out.push_back(item("node_old", "medium", "optimize", "Node 版本太老，新版 AI 工具会装不上",
                         "Claude Code / Codex CLI 要求 Node 18+。「一键优化」可以装一份便携新版，不动你系统里那个。",
                         fmt::format("当前 Node {}，低于要求的 18", node)));
    }
  }
  if (env_bool(env, "home_onedrive") == true) {
    out.push_back(item("home_onedrive", "high", std::nullopt, "家目录在 OneDrive 里，AI 工具会被同步搞坏",
                       "OneDrive 会在后台锁文件、按需下载占位符，node_modules 这种几万小文件的目录首当其冲。"
                       "建议把 AI 工具装到非同步盘。",
                       "检测到家目录/桌面被 OneDrive 重定向"));
  }
  // Comparing the optional with false keeps an unstated setting apart from one that is switched
  // off; a plain negation would report both.
  if (os == "windows" && env_bool(env, "long_paths") == false) {
    out.push_back(item("long_paths_off", "medium", "fix", "Windows 长路径没开，深层依赖会装失败",
                       "npm 的嵌套依赖很容易超过 260 字符。「一键优化」里的修复项会开这个开关（需要一次 UAC），可回滚。",
                       "LongPathsEnabled = 0"));
  }
  if (env_bool(env, "path_nonascii") == true) {
    out.push_back(item("path_nonascii", "medium", std::nullopt, "用户名含中文，部分 AI 工具会报路径错",
                       "这是已知坑：个别工具链对非 ASCII 路径处理不干净。装到英文路径的盘上可以绕开；遇到装不上先怀疑这条。",
                       "家目录路径含非 ASCII 字符"));
  }
  if (env_bool(env, "defender_rt") == true) {
    out.push_back(item("defender_rt", "low", "defender", "Defender 实时防护开着，装包会明显变慢",
                       "npm 装几万个小文件时每个都要过一次扫描。「一键优化」可以给 AI 工具目录加排除项（只加目录白名单，不关防护）。",
                       "实时防护已启用"));
  }
  // The probe stores 0 when it cannot parse a major version, and a missing member becomes 0 here
  // as well, so the lower bound of 1 keeps unknown versions from being reported as old.
  const std::uint64_t pwsh = env_u64(env, "pwsh_major").value_or(0);
  if (os == "windows" && pwsh >= 1 && pwsh <= 6) {
    out.push_back(item("pwsh_old", "medium", "optimize", "只有 PowerShell 5.1，AI 跑命令容易在引号和编码上反复翻车",
                       "5.1 默认 GBK 输出，AI 读到乱码判断不了命令成没成，就会重试；转义规则也和 7 不同，容易越套越深。"
                       "「一键优化」装的是**便携** PowerShell 7，免管理员、不动你系统里那个。",
                       fmt::format("当前 PowerShell 主版本 {}（建议 7+）", pwsh)));
  }
}

}  // namespace

// Lower ranks sort first. Any word other than "high" and "medium" ranks with "low".
int severity_rank(std::string_view severity) {
  if (severity == "high") return 0;
  if (severity == "medium") return 1;
  return 2;
}

std::vector<MetricsAdvice> derive_metrics_advice(const json& env, const std::vector<ModelRow>& models,
                                                 const std::vector<ErrorRow>& errors) {
  std::vector<MetricsAdvice> out;
  // Without this test a report that has no fingerprint would look like a machine where every
  // member is missing, and would claim that Git and Node are not installed.
  if (env.is_object()) environment_advice(env, out);
  for (const auto& row : models) {
    if (row.calls < kCacheLowMinCalls) continue;
    const double denominator =
        static_cast<double>(row.cache_read) + static_cast<double>(row.cache_write) + static_cast<double>(row.input);
    // A model with enough calls but no counted tokens would give 0/0, which is NaN. NaN is not >=
    // 0.7, so the row would slip past the next test and be reported.
    if (denominator == 0) continue;
    // Cache writes count as input that was not served from the cache: 600 read, 100 written and
    // 300 uncached give 600/1000 = 60%, which is reported.
    const double share = static_cast<double>(row.cache_read) / denominator;
    if (share >= kCacheLowShare) continue;
    out.push_back(item("cache_low", "medium", std::nullopt,
                       fmt::format("{} 的上下文缓存命中偏低，在重复付全价", row.model),
                       "常见原因：会话开得太碎、频繁清空上下文、或每次都换项目目录。同一个任务尽量在一个会话里连续做完，缓存才吃得上。",
                       fmt::format("缓存命中 {:.0f}%（{} 次调用中，缓存读 {} / 非缓存输入 {} token）", share * 100,
                                   row.calls, row.cache_read, row.input)));
    // Only the first model that qualifies is reported, so the order of the rows passed in decides
    // which one the user sees.
    break;
  }
  for (const auto& row : errors) {
    if (row.count < kErrorRepeatCount) continue;
    out.push_back(item("error_repeat", "high", std::nullopt, "同一个错误在反复出现，不是偶然",
                       "反复回来的 bug 通常说明修的地方不对。把这条的原文发给客服/AI 助手，比自己再试一次有用。",
                       fmt::format("「{}」近期出现 {} 次", row.last_msg, row.count)));
    // As with the models, the first row seen at least three times wins and later ones are not
    // listed.
    break;
  }
  // The sort has to be stable: within one severity, machine findings stay ahead of the cache item,
  // and that ahead of the repeated error. A medium disk_low, a medium cache_low and a high
  // error_repeat come out as error_repeat, disk_low, cache_low.
  std::stable_sort(out.begin(), out.end(), [](const MetricsAdvice& a, const MetricsAdvice& b) {
    return severity_rank(a.severity) < severity_rank(b.severity);
  });
  return out;
}

ordered_json metrics_advice_json(const MetricsAdvice& a) {
  // The action member is present in every item, as null when there is none, so a reader need not
  // test for a missing key.
  return ordered_json{{"id", a.id},         {"severity", a.severity}, {"title", a.title},
                      {"detail", a.detail}, {"evidence", a.evidence},
                      {"action", a.action ? ordered_json(*a.action) : ordered_json(nullptr)}};
}

}  // namespace kavio
