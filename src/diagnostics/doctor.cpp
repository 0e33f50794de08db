/*
 * Scores how well this machine is set up for AI coding tools. run_doctor builds a list of checks,
 * each created with its possible points and then settled by pass or miss, and adds the points up
 * once the list is complete. The evidence comes from short program runs through run_ok, from tool
 * lookups and from configuration files, where a missing file reads as empty text.
 * doctor_report_text turns the result into JSON, and doctor_score reads the score back out of that
 * text.
 */
#include <fmt/format.h>

#include <algorithm>

#include "diagnostics/diagnostics.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/shell_start.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace kavio {

namespace fs = std::filesystem;

fs::path optimiser_home_dir() { return home_dir(); }

// Failure to start, a non-zero exit status and running past 20 seconds all give nullopt. A
// successful run that prints nothing gives an empty string instead, so callers must tell the two
// apart where it matters.
std::optional<std::string> run_ok(const std::string& program, const std::vector<std::string>& args) {
  Command cmd(program, args);
  cmd.stderr_mode(Stdio::Null);
  auto r = run_captured(std::move(cmd), std::chrono::seconds(20));
  if (!r || r->exit_code != 0 || r->timed_out) return std::nullopt;
  return std::string(trim_unicode(utf8_lossy(r->out)));
}

std::optional<std::string> find_tool(const std::string& name) {
  if (auto found = find_tool_program(name)) return found->string();
  return std::nullopt;
}

// Callers search the result for settings, so a file that cannot be used simply looks like one in
// which nothing is set.
std::string read_text_or_empty(const fs::path& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return "";
  return *text;
}

// Adding half the total before dividing rounds to the nearest whole percent: 42 of 62 gives (4200
// + 31) / 62 = 68. A total of 0 is answered early to avoid dividing by zero.
std::uint32_t doctor_score_of(std::uint32_t earned, std::uint32_t total) {
  if (total == 0) return 0;
  return (earned * 100 + total / 2) / total;
}

std::string doctor_json_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  return out;
}

std::size_t claude_allow_count(std::string_view settings_text) {
  // Drops a UTF-8 byte order mark, which is not part of the JSON grammar.
  if (settings_text.starts_with("\xEF\xBB\xBF")) settings_text.remove_prefix(3);
  auto parsed = parse_json(settings_text);
  if (!parsed || !parsed->is_object()) return 0;
  auto perms = parsed->find("permissions");
  if (perms == parsed->end() || !perms->is_object()) return 0;
  auto allow = perms->find("allow");
  if (allow == perms->end() || !allow->is_array()) return 0;
  return allow->size();
}

namespace {

// Leaves the status empty and earned at 0, so each check needs pass or miss before it is pushed;
// push_back copies it, and later changes would not reach the report.
DoctorCheck check(std::string id, std::string category, std::string name, std::uint32_t points) {
  DoctorCheck c;
  c.id = std::move(id);
  c.category = std::move(category);
  c.name = std::move(name);
  c.points = points;
  return c;
}

void pass(DoctorCheck& c, std::string detail) {
  c.status = "pass";
  c.earned = c.points;
  c.detail = std::move(detail);
}

void miss(DoctorCheck& c, std::string status, std::string detail, std::string hint) {
  c.status = std::move(status);
  c.earned = 0;
  c.detail = std::move(detail);
  c.fix_hint = std::move(hint);
}

// Any byte from 0x80 up or a space makes the path unsuitable; an empty path passes.
bool plain_ascii_path(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' '; });
}

// "~/.bashrc" for the start file in the home folder, else its full path.
std::string shell_file_label(const fs::path& file, const fs::path& home) {
  // Only files directly in the home folder are shortened: with home /home/u, /home/u/.bashrc
  // becomes ~/.bashrc, while /home/u/.config/fish/config.fish stays whole.
  if (file.parent_path() == home) return "~/" + file.filename().string();
  return file.string();
}

std::string proxy_detail() {
  std::vector<std::string> lines;
  std::optional<std::string> env_proxy = env_raw("HTTPS_PROXY");
  if (!env_proxy) env_proxy = env_raw("HTTP_PROXY");
  // git exits non-zero when the key is not set, so a value here means that the setting exists.
  auto git_proxy = run_ok("git", {"config", "--global", "http.proxy"});
  std::string ps = ascii_lower(run_ok("ps", {"-A", "-o", "comm="}).value_or(""));
  static const std::pair<std::string_view, std::string_view> programs[] = {
      {"clash", "Clash / ClashX"}, {"mihomo", "Mihomo(Clash)"}, {"sing-box", "sing-box"},
      {"v2ray", "V2Ray"},          {"xray", "Xray"},            {"surge", "Surge"},
      {"shadowrocket", "小火箭"},  {"quantumult", "Quantumult"}};
  std::vector<std::string> running;
  for (auto [needle, label] : programs) {
    // The process list was lowered to match these needles, and a substring is enough, so
    // clash-meta counts as clash.
    if (ps.find(needle) != std::string::npos) running.emplace_back(label);
  }
  const bool env_counts = env_proxy && !env_proxy->empty();
  if (!env_counts && !git_proxy && running.empty()) {
    return "未检测到代理。zeplon云走国内直连（zeplon.cn），本就无需梯子——这是正常、推荐的状态。";
  }
  if (!running.empty()) lines.push_back("正在运行：" + fmt::format("{}", fmt::join(running, "、")));
  if (env_counts) lines.push_back("HTTP(S)_PROXY=" + *env_proxy);
  if (git_proxy) lines.push_back("git http.proxy=" + *git_proxy);
  return fmt::format(
      "{}。⚠ zeplon云本身走国内直连、不需要代理。若遇连不上模型 / 作图时好时坏，多半是代理在拦——先临时退出代理、或关掉全局 / TUN "
      "模式再试。",
      fmt::join(lines, "；"));
}

}  // namespace

// With a plain ASCII home path the possible points add up to 62. The order of the blocks is the
// order of the checks in the report.
DoctorReport run_doctor() {
  const fs::path home = optimiser_home_dir();
  DoctorReport report;
  auto& out = report.checks;

  auto node = check("node", "环境基础", "Node.js", 8);
  auto node_version = run_ok("node", {"--version"});
  if (!node_version) {
    // The second attempt reaches a Node.js that lies in one of the tool folders but not on the
    // search path. The check passes only if the program found there also runs.
    if (auto path = find_tool("node")) node_version = run_ok(*path, {"--version"});
  }
  if (node_version) pass(node, *node_version);
  else miss(node, "fail", "未安装", "点「一键优化」自动装便携 Node");
  out.push_back(node);

  auto git = check("git", "环境基础", "Git", 8);
  auto git_version = run_ok("git", {"--version"});
  // Unlike Node.js, git also passes when it is merely found; its path then stands in for the
  // version.
  if (git_version) pass(git, *git_version);
  else if (auto path = find_tool("git")) pass(git, "已装（" + *path + "）");
  else miss(git, "fail", "未安装", "用系统的包管理器安装 git（如 apt install git）");
  out.push_back(git);

  auto locale = check("locale", "编码与路径", "终端 UTF-8 locale", 6);
  const auto start_file = shell_start_file();
  const std::string start_text = start_file ? read_text_or_empty(*start_file) : "";
  const std::string start_label = start_file ? shell_file_label(*start_file, home) : "~/.profile";
  auto lang = env_var("LANG");
  // Either source is enough. In the start file the two strings may stand anywhere, even on
  // different lines, and the match is case-sensitive.
  if ((start_text.find("LANG=") != std::string::npos && start_text.find("UTF-8") != std::string::npos) ||
      (lang && lang->find("UTF-8") != std::string::npos)) {
    pass(locale, "已配 UTF-8");
  } else {
    miss(locale, "warn", start_label + " 未设 UTF-8 locale，部分工具可能乱码",
         "一键优化写 export LANG=en_US.UTF-8（追加块，可回滚）");
  }
  out.push_back(locale);

  auto quotepath = check("git-quotepath", "编码与路径", "Git 中文路径显示", 3);
  // An unset key gives nullopt, which compares unequal to the text, so only an explicit "false"
  // passes.
  if (run_ok("git", {"config", "--global", "core.quotepath"}) == "false") pass(quotepath, "core.quotepath=false");
  else miss(quotepath, "warn", "中文文件名会显示成转义码，AI 读不懂", "git config --global core.quotepath false");
  out.push_back(quotepath);

  const std::string home_text = home.string();
  auto home_check = check("home", "编码与路径", "用户目录路径", 6);
  if (plain_ascii_path(home_text)) {
    pass(home_check, home_text);
  } else {
    // The user has no repair for this, so its points leave the total too: 56 remain possible
    // instead of 62, and the score is not lowered.
    home_check.points = 0;
    miss(home_check, "info",
         home_text + "（含非 ASCII/空格）· 无法自动修：个别工具可能翻车，建议 AI 项目放纯英文路径（如 ~/ai-work）", "");
  }
  out.push_back(home_check);

  auto claude = check("claude", "AI 工具链", "Claude Code", 10);
  if (auto path = find_tool("claude")) pass(claude, *path);
  else miss(claude, "fail", "未安装", "用装机向导一键安装");
  out.push_back(claude);

  auto codex = check("codex", "AI 工具链", "Codex CLI", 6);
  if (auto path = find_tool("codex")) pass(codex, *path);
  else miss(codex, "warn", "未安装", "用装机向导一键安装");
  out.push_back(codex);

  auto memory = check("claude-md", "AI 工具链", "全局 CLAUDE.md", 4);
  std::error_code ec;
  const auto md_size = fs::file_size(home / ".claude" / "CLAUDE.md", ec);
  // ec must be tested first, because on failure file_size returns the largest possible value,
  // which would pass as a long file. A file of 100 bytes still counts as too short.
  if (!ec && md_size >= 101) pass(memory, "已配");
  else miss(memory, "warn", "缺失或过短，AI 每次都要重新摸索你的环境",
            "点「一键优化」自动写入本机环境速览（系统/代理/已装 CLI，可改可删 · 可复原）");
  out.push_back(memory);

  auto perms = check("claude-perms", "省 Token 配置", "Claude 权限允许清单", 6);
  const auto allow = claude_allow_count(read_text_or_empty(home / ".claude" / "settings.json"));
  if (allow >= 5) pass(perms, fmt::format("{} 条（少弹确认 = 少烧来回）", allow));
  else miss(perms, "warn", fmt::format("仅 {} 条，常用命令每次都要人工确认", allow), "一键优化写入安全允许清单（可回滚）");
  out.push_back(perms);

  auto npm = check("npmrc", "省 Token 配置", "npm 输出降噪", 5);
  const std::string npmrc = read_text_or_empty(home / ".npmrc");
  if (npmrc.find("fund=false") != std::string::npos && npmrc.find("audit=false") != std::string::npos) {
    pass(npm, "fund/audit 已关");
  } else {
    miss(npm, "warn", "npm install 的噪音全进 AI 上下文烧 token", "一键优化写 ~/.npmrc（fund/audit/progress 关）");
  }
  out.push_back(npm);

  auto proxy = check("proxy", "环境基础", "代理 / 梯子", 0);
  // Worth 0 points and marked "info", so the finding is reported without touching the score,
  // whether or not a proxy was found.
  miss(proxy, "info", proxy_detail(), "");
  out.push_back(proxy);

  // Summed only now, since the home check may have changed its own points.
  for (const auto& c : out) {
    report.total += c.points;
    report.earned += c.earned;
  }
  report.score = doctor_score_of(report.earned, report.total);
  return report;
}

// id, category, name and status go in unescaped because run_doctor fills them from literals;
// detail and fix_hint can carry paths and program output, so they are escaped. bonus is an
// unsigned difference and relies on earned never exceeding points, which pass and miss keep.
std::string doctor_report_text(const DoctorReport& report) {
  std::vector<std::string> checks;
  for (const auto& c : report.checks) {
    checks.push_back(fmt::format(
        R"({{"id":"{}","category":"{}","name":"{}","status":"{}","points":{},"earned":{},"bonus":{},"detail":"{}","fix_hint":"{}"}})",
        c.id, c.category, c.name, c.status, c.points, c.earned, c.points - c.earned, doctor_json_escape(c.detail),
        doctor_json_escape(c.fix_hint)));
  }
  return fmt::format(R"({{"tool":"macopt","version":"1.0","score":{},"earned":{},"total":{},"checks":[{}]}})",
                     report.score, report.earned, report.total, fmt::join(checks, ","));
}

// Runs the whole doctor again, child programs included, so it is slow. Nothing is returned when
// the report text does not parse or has no unsigned score.
std::optional<std::uint32_t> doctor_score() {
  auto parsed = parse_json(doctor_report_text(run_doctor()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto s = parsed->find("score");
  if (s == parsed->end() || !s->is_number_unsigned()) return std::nullopt;
  return s->get<std::uint32_t>();
}

}  // namespace kavio
