// Error classification: a fixed, ordered table of substring rules searched
// case-insensitively, first match wins; the rows that are status codes match
// only a number standing alone. Order matters ("connection timed out"
// is a network fault, not a timeout), so rows are only ever appended with care.
#include <nlohmann/json.hpp>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "actions/actions.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {

struct ErrRule {
  const char* pattern;
  const char* code;
  const char* blame;
  bool retriable;
};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_word(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A status code is a number standing alone: "HTTP 503", "(429)", "-502",
// "错误503". Digits inside a longer run of digits or a word (a process id, a
// port, a folder named x11503, a name drawn at random) are not a server's
// answer.
bool status_row(std::string_view pattern) {
  return !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), ascii_digit);
}

bool contains_pattern(std::string_view text, std::string_view pattern) {
  if (!status_row(pattern)) return text.find(pattern) != std::string_view::npos;
  for (auto at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
    const bool before = at > 0 && ascii_word(text[at - 1]);
    const bool after = at + pattern.size() < text.size() && ascii_word(text[at + pattern.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// clang-format off
constexpr std::array<ErrRule, 60> ERR_RULES{{
    {"unknown_action:",        "unknown_action",        "bug",      false},
    {"confirmation_required:", "confirmation_required", "bug",      false},
    {"conflict:",              "conflict",              "bug",      true},
    {"invalid_input:",         "invalid_input",         "bug",      false},
    {"余额不足",               "insufficient_balance",  "user",     false},
    {"insufficient",           "insufficient_balance",  "user",     false},
    {"quota",                  "insufficient_balance",  "user",     false},
    {"欠费",                   "insufficient_balance",  "user",     false},
    {"unauthorized",           "unauthorized",          "user",     false},
    {"invalid api key",        "unauthorized",          "user",     false},
    {"鉴权",                   "unauthorized",          "user",     false},
    {"未授权",                 "unauthorized",          "user",     false},
    {"has no access to model", "model_not_allowed",     "user",     false},
    {"无可用渠道",             "model_not_allowed",     "user",     false},
    {"还没安装",               "not_installed",         "user",     false},
    {"未安装",                 "not_installed",         "user",     false},
    {"不能移除",               "refused",               "user",     false},
    {"不能删除",               "refused",               "user",     false},
    {"不能修改",               "refused",               "user",     false},
    {"不是内置驱动",           "refused",               "user",     false},
    {"connection",             "network",               "network",  true},
    {"连接被关闭",             "network",               "network",  true},
    {"断网",                   "network",               "network",  true},
    {"dns",                    "network",               "network",  true},
    {"enotfound",              "network",               "network",  true},
    {"超时",                   "timeout",               "network",  true},
    {"timeout",                "timeout",               "network",  true},
    {"timed out",              "timeout",               "network",  true},
    {"已自动退回",             "upstream_transient",    "upstream", true},
    {"任务创建失败",           "upstream_transient",    "upstream", true},
    {"请求太频繁",             "rate_limited",          "upstream", true},
    {"rate limit",             "rate_limited",          "upstream", true},
    {"too many requests",      "rate_limited",          "upstream", true},
    {"429",                    "rate_limited",          "upstream", true},
    {"上游",                   "upstream_transient",    "upstream", true},
    {"upstream",               "upstream_transient",    "upstream", true},
    {"bad gateway",            "upstream_transient",    "upstream", true},
    {"service unavailable",    "upstream_transient",    "upstream", true},
    {"overload",               "upstream_transient",    "upstream", true},
    {"server busy",            "upstream_transient",    "upstream", true},
    {"系统繁忙",               "upstream_transient",    "upstream", true},
    {"502",                    "upstream_transient",    "upstream", true},
    {"503",                    "upstream_transient",    "upstream", true},
    {"504",                    "upstream_transient",    "upstream", true},
    {"task failed",            "upstream_transient",    "upstream", true},
    // Plain refusals of what the caller passed in. Last, so that every text an
    // earlier row matches keeps its code.
    {"不能为空",               "bad_input",             "user",     false},
    {"未知驱动",               "bad_input",             "user",     false},
    {"未知目标",               "bad_input",             "user",     false},
    // What the user can put right on this machine: a program holding a port
    // we need, a provider that does not serve the tool, a missing runtime, a
    // configuration file that no longer parses, a file we may not write.
    {"已被其他进程占用",       "port_busy",             "user",     true},
    {"不支持",                 "unsupported",           "user",     false},
    {"没找到 node",            "not_installed",         "user",     false},
    {"不是有效的 json",        "damaged_config",        "user",     false},
    {"不是有效的 toml",        "damaged_config",        "user",     false},
    {"permission denied",      "no_permission",         "user",     false},
    {"read-only file system",  "no_permission",         "user",     false},
    // A folder the user named (CODEX_HOME, a backup drive) that is a file.
    {"不是文件夹",             "not_a_folder",          "user",     false},
    // A folder (or a pipe, a device) where a tool's settings file belongs: the
    // switch leaves it alone, and only the user can move it away.
    {"不是配置文件",           "not_a_file",            "user",     false},
    {"不是普通文件",           "not_a_file",            "user",     false},
    // A drive that is full (the backup drive, the system disk): the user's to
    // make room on, never a fault of ours.
    {"空间不足",               "no_room",               "user",     false},
    {"no space left on device", "no_room",              "user",     false},
}};
// clang-format on

std::string hint_for(std::string_view code) {
  if (code == "insufficient_balance") return "让客户充值后重试，别当 bug 上报";
  if (code == "unauthorized") return "Key 无效或没配 —— 去「AI 设置」重新应用一次驱动";
  if (code == "model_not_allowed") return "这个 token 没开这个模型的白名单，服务端加一下";
  if (code == "not_installed") return "先装上对应工具再调这个动作";
  if (code == "refused") return "核心按规矩挡下了，不是故障 —— 换个做法，重试没用";
  if (code == "network" || code == "timeout") return "本机到网络这一段的问题，换网络或稍后重试";
  if (code == "upstream_transient" || code == "rate_limited") return "上游抖动，重试多半就好";
  if (code == "bad_input") return "输入不对（缺值、驱动或目标名不认识）—— 按提示改了再试，重试没用";
  if (code == "port_busy") return "端口被别的程序占着 —— 关掉它（或重启电脑）后再试";
  if (code == "unsupported") return "这个服务商接不了该工具 —— 换一个服务商，或去掉这个工具再切";
  if (code == "damaged_config") return "工具自己的配置文件坏了 —— 按提示修好它再试，Kavio 不会覆盖它";
  if (code == "no_permission") return "文件或目录没有写权限 —— 改好权限（或换个位置）再试";
  if (code == "not_a_folder") return "该是文件夹的地方是个文件（或不存在）—— 按提示改好路径再试";
  if (code == "not_a_file") return "该是配置文件的地方是个文件夹（或别的东西）—— 按提示把它移开再试";
  if (code == "no_room") return "磁盘或 U 盘满了 —— 腾出空间（或换个位置）再试";
  if (code == "conflict") return "状态被别的终端改过了 —— 重新读一次再决定，别覆盖";
  if (code == "unknown") return "没归上类 —— 要么真是 bug，要么该往 actions::ERR_RULES 补一条";
  return "";
}

}  // namespace

ActionError classify_action_error(const std::string& text) {
  const std::string lowered = unicode_lower(text);
  for (const auto& rule : ERR_RULES) {
    if (contains_pattern(lowered, unicode_lower(rule.pattern))) {
      return ActionError{rule.code, rule.blame, rule.retriable, text, hint_for(rule.code)};
    }
  }
  return ActionError{"unknown", "bug", false, text, hint_for("unknown")};
}

json action_error_json(const ActionError& error) {
  return json{{"blame", error.blame},
              {"code", error.code},
              {"hint", error.hint},
              {"message", error.message},
              {"retriable", error.retriable}};
}

}  // namespace kavio
