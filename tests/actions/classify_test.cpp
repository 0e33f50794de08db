/*
 * Checks how an error text is sorted into a code, a party to blame, a retry flag and a hint. Each
 * table row goes through expect_case, which calls classify_action_error and compares the whole
 * result, taking the expected hint from kHints by code. The first table gives each rule a message
 * of its own; the second feeds texts that fit several rules or nearly fit one, so it pins the
 * order of the rules and the limits of their patterns. The last test fixes the JSON form built
 * from a classified error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "actions/actions.hpp"

namespace kavio {
namespace {

// Expected hint for each code, compared in full, so a changed wording has to be changed here as
// well. Three codes expect an empty hint, and some codes share one text: network with timeout, and
// upstream_transient with rate_limited.
const std::map<std::string, std::string> kHints = {
    {"insufficient_balance", "让客户充值后重试，别当 bug 上报"},
    {"unauthorized", "Key 无效或没配 —— 去「AI 设置」重新应用一次驱动"},
    {"model_not_allowed", "这个 token 没开这个模型的白名单，服务端加一下"},
    {"not_installed", "先装上对应工具再调这个动作"},
    {"refused", "核心按规矩挡下了，不是故障 —— 换个做法，重试没用"},
    {"network", "本机到网络这一段的问题，换网络或稍后重试"},
    {"timeout", "本机到网络这一段的问题，换网络或稍后重试"},
    {"upstream_transient", "上游抖动，重试多半就好"},
    {"rate_limited", "上游抖动，重试多半就好"},
    {"conflict", "状态被别的终端改过了 —— 重新读一次再决定，别覆盖"},
    {"bad_input", "输入不对（缺值、驱动或目标名不认识）—— 按提示改了再试，重试没用"},
    {"port_busy", "端口被别的程序占着 —— 关掉它（或重启电脑）后再试"},
    {"unsupported", "这个服务商接不了该工具 —— 换一个服务商，或去掉这个工具再切"},
    {"damaged_config", "工具自己的配置文件坏了 —— 按提示修好它再试，Kavio 不会覆盖它"},
    {"no_permission", "文件或目录没有写权限 —— 改好权限（或换个位置）再试"},
    {"not_a_folder", "该是文件夹的地方是个文件（或不存在）—— 按提示改好路径再试"},
    {"not_a_file", "该是配置文件的地方是个文件夹（或别的东西）—— 按提示把它移开再试"},
    {"no_room", "磁盘或 U 盘满了 —— 腾出空间（或换个位置）再试"},
    {"unknown_action", ""},
    {"confirmation_required", ""},
    {"invalid_input", ""},
    {"unknown", "没归上类 —— 要么真是 bug，要么该往 actions::ERR_RULES 补一条"},
};

// One row of the tables. The hint is left out because it follows from the code alone, through
// kHints.
struct Case {
  std::string message, code, blame;
  bool retriable;
};

// Uses EXPECT and not ASSERT throughout, so one wrong row reports all its differing fields and the
// rows after it still run.
void expect_case(const Case& c) {
  // Adds the message to each failure below; without it every failing row would point at the same
  // few lines.
  SCOPED_TRACE(c.message);
  auto e = classify_action_error(c.message);
  EXPECT_EQ(e.code, c.code);
  EXPECT_EQ(e.blame, c.blame);
  EXPECT_EQ(e.retriable, c.retriable);
  // The message has to come back unchanged, even when matching works on a lower-cased form: "HTTP
  // 429" stays in capitals.
  EXPECT_EQ(e.message, c.message);
  // at() throws when a code has no entry, so a new code used in a row needs its hint in kHints
  // first.
  EXPECT_EQ(e.hint, kHints.at(c.code));
}

// One message per rule, each free of every earlier rule's pattern.
TEST(Classify, EveryRule) {
  // Blame and retriable are separate answers: conflict counts as a bug and may still be retried,
  // and port_busy is the user's to solve but retriable too. Some rows also show the order of the
  // rules: "Gateway Timeout" gives timeout while "Bad Gateway" gives upstream_transient, and
  // "model overloaded" is not taken for a model that is not allowed.
  const Case cases[] = {
      {"unknown_action: runtime.nope", "unknown_action", "bug", false},
      {"confirmation_required: `x` 会改这台机器", "confirmation_required", "bug", false},
      {"conflict: 状态在你读到之后被改过（…）", "conflict", "bug", true},
      {"invalid_input: 字段 `days` 应为 integer", "invalid_input", "bug", false},
      {"账户余额不足", "insufficient_balance", "user", false},
      {"Insufficient funds", "insufficient_balance", "user", false},
      {"Quota exceeded", "insufficient_balance", "user", false},
      {"账号已欠费", "insufficient_balance", "user", false},
      {"Error 401: Unauthorized", "unauthorized", "user", false},
      {"Invalid API key provided", "unauthorized", "user", false},
      {"鉴权失败", "unauthorized", "user", false},
      {"未授权的访问", "unauthorized", "user", false},
      {"group default has no access to model gpt-x", "model_not_allowed", "user", false},
      {"当前分组无可用渠道", "model_not_allowed", "user", false},
      {"还没安装 claude", "not_installed", "user", false},
      {"codex 未安装", "not_installed", "user", false},
      {"内置预设不能移除", "refused", "user", false},
      {"不能删除正在使用的服务商", "refused", "user", false},
      {"不能修改内置预设", "refused", "user", false},
      {"official 不是内置驱动", "refused", "user", false},
      {"Connection refused", "network", "network", true},
      {"连接被关闭", "network", "network", true},
      {"好像断网了", "network", "network", true},
      {"DNS lookup failed", "network", "network", true},
      {"getaddrinfo ENOTFOUND api.example.com", "network", "network", true},
      {"请求超时", "timeout", "network", true},
      {"Gateway Timeout", "timeout", "network", true},
      {"curl 退出码 28：Operation timed out", "timeout", "network", true},
      {"生成失败，额度已自动退回", "upstream_transient", "upstream", true},
      {"视频任务创建失败", "upstream_transient", "upstream", true},
      {"请求太频繁，请稍后", "rate_limited", "upstream", true},
      {"Rate limit reached", "rate_limited", "upstream", true},
      {"Too Many Requests", "rate_limited", "upstream", true},
      {"HTTP 429", "rate_limited", "upstream", true},
      {"上游返回错误", "upstream_transient", "upstream", true},
      {"Upstream error", "upstream_transient", "upstream", true},
      {"Bad Gateway", "upstream_transient", "upstream", true},
      {"Service Unavailable", "upstream_transient", "upstream", true},
      {"model overloaded", "upstream_transient", "upstream", true},
      {"Server busy, try later", "upstream_transient", "upstream", true},
      {"系统繁忙", "upstream_transient", "upstream", true},
      {"HTTP 502", "upstream_transient", "upstream", true},
      {"status 503", "upstream_transient", "upstream", true},
      {"HTTP 504", "upstream_transient", "upstream", true},
      {"Task failed: render", "upstream_transient", "upstream", true},
      {"API Key 不能为空", "bad_input", "user", false},
      {"未知驱动 nope", "bad_input", "user", false},
      {"未知目标 nope", "bad_input", "user", false},
      // What a switch over several tools runs into that the user can put right.
      {"代理端口 15722 已被其他进程占用（可能是之前留下的代理），新代理没有启动", "port_busy", "user", true},
      {"Ollama 不支持 Codex（缺 OpenAI 兼容端点）；已撤回本次对 Claude Code 的改动，没有工具被切换", "unsupported",
       "user", false},
      {"没找到 Node（便携 Node 未装？先装一个工具会自动装）", "not_installed", "user", false},
      {"settings.json 不是有效的 JSON，未改动它：请先修好 /h/.claude/settings.json 再切换", "damaged_config", "user",
       false},
      {"写 settings.json 失败: 写临时文件失败: cannot create x.tmp-1-0: Permission denied", "no_permission", "user",
       false},
      {"写 config.toml 失败: Read-only file system", "no_permission", "user", false},
      {"CODEX_HOME 指向的 /h/codex 不是文件夹，Codex 用不了它：请让 CODEX_HOME 指向一个文件夹（或去掉这个变量）再试",
       "not_a_folder", "user", false},
      {"写 settings.json 失败: /h/.claude/settings.json 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再切换；"
       "Codex 的配置保持原样，没有工具被切换",
       "not_a_file", "user", false},
      {"写 models.json 失败: /h/.pi/agent/models.json 不是普通文件：Kavio 没有动它，请把它移开后再切换", "not_a_file",
       "user", false},
      {"备份位置空间不足：/media/usb 连这次快照的清单都放不下，没有写入任何文件块。请腾出空间或换个位置再试", "no_room",
       "user", false},
      {"创建 blobs 目录失败: No space left on device", "no_room", "user", false},
  };
  for (const auto& c : cases) expect_case(c);
}

TEST(Classify, FirstMatchWinsAndFallbacks) {
  // Here the order decides. "quota exceeded (429)" fits both the quota and the 429 pattern, and
  // the quota row wins, so it is not retriable. For numbers, "order 15034 failed" holds the digits
  // 503 inside 15034 and stays unknown, whereas in "1503 then 503" the search must go on past the
  // first hit to find the free-standing one. In the path with "ab503c" the neighbours are letters,
  // which rules the number out as well, while the hyphen in "504-gateway" does not.
  const Case cases[] = {
      {"quota exceeded (429)", "insufficient_balance", "user", false},
      {"connection timed out", "network", "network", true},
      {"upstream timeout", "timeout", "network", true},
      {"conflict: 状态被改过，上次 timeout", "conflict", "bug", true},
      {"invalid_input: 未知字段 `quota`", "invalid_input", "bug", false},
      // A status code is a number standing alone, not digits inside a longer one.
      {"order 15034 failed", "unknown", "bug", false},
      {"config.toml 不是有效的 TOML，未改动它：请先修好 /tmp/x11503/config.toml 再切换", "damaged_config", "user", false},
      {"curl 退出码 7：port 14290 refused", "unknown", "bug", false},
      {"pid 5021 ended; 5042 left", "unknown", "bug", false},
      {"upload 504-gateway", "upstream_transient", "upstream", true},
      {"HTTP/1.1 503 Service", "upstream_transient", "upstream", true},
      {"exit 429", "rate_limited", "upstream", true},
      {"1503 then 503", "upstream_transient", "upstream", true},
      {"/tmp/kavio-test-ab503c/settings.json 坏了", "unknown", "bug", false},
      {"网关错误503", "upstream_transient", "upstream", true},
      {"", "unknown", "bug", false},
      {"磁盘满了", "unknown", "bug", false},
      // Letters of other scripts are folded too: the KELVIN SIGN lower-cases to "k".
      {"Invalid API \u212Aey", "unauthorized", "user", false},
      // Bytes that are not UTF-8 do not stop the search.
      {"\xFF\xFE request TIMEOUT", "timeout", "network", true},
      // The refusal rows come last: a text an earlier row matches keeps its code.
      {"invalid_input: targets 不能为空", "invalid_input", "bug", false},
      {"未知驱动 deepseek-503", "upstream_transient", "upstream", true},
  };
  // Rows are independent of each other, since each call gets only its own message; they can be
  // added or moved freely within the table.
  for (const auto& c : cases) expect_case(c);
}

TEST(Classify, JsonForm) {
  // The comparison is on the dumped text, so it fixes the member names, their alphabetical order,
  // the unescaped Chinese characters and the absence of spaces. The two raw literals are joined by
  // the compiler into one string.
  json j = action_error_json(classify_action_error("Error 401: Unauthorized"));
  EXPECT_EQ(j.dump(),
            R"({"blame":"user","code":"unauthorized","hint":"Key 无效或没配 —— 去「AI 设置」重新应用一次驱动",)"
            R"("message":"Error 401: Unauthorized","retriable":false})");
  // "x" fits no rule and takes the fallback.
  json unknown = action_error_json(classify_action_error("x"));
  EXPECT_EQ(unknown["blame"], "bug");
  EXPECT_EQ(unknown["retriable"], false);
  // Five members are present for the fallback too: blame, code, hint, message and retriable.
  // Nothing is dropped when the answer is unknown.
  EXPECT_EQ(unknown.size(), 5u);
}

}  // namespace
}  // namespace kavio
