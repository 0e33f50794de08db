/*
 * Builds the Markdown manual through which other AI tools learn to call this program, and writes
 * it as llms.txt (brief) and llms-full.txt (with action schemas). regenerate_manual gathers the
 * identity, the action registry and the skill summaries; render_llms_manual then takes the lock,
 * reads the credential summaries, renders both texts and replaces both files. The renderers are
 * plain concatenation: fixed text comes from the block functions, the rest from the data, so the
 * blank lines at the edges of each block are what separates the sections. Registry JSON is read
 * leniently, with a fallback where a member is missing or has the wrong type.
 */
#include "identity/llms_manual.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "actions/registry_doc.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

// Blocks of whole lines: each line of the list ends with a line break.
std::string lines(std::initializer_list<std::string_view> block) {
  // An empty string in the list becomes an empty line: {"a", "", "b"} gives "a\n\nb\n". A block
  // that ends with "" therefore leaves the blank line Markdown wants before the next heading.
  std::string out;
  for (auto line : block) {
    out += line;
    out += '\n';
  }
  return out;
}

// Like the other blocks below, built on the first call and then shared by reference;
// initialisation of a static local is thread-safe. The text is appended as it stands and does not
// pass through fmt, so braces in it need no doubling.
const std::string& call_block() {
  static const std::string text = lines({
      "两条路，任选其一。**两条走的是同一份动作核心**，行为逐字节一致：",
      "",
      "### 1. 命令行（最省事，不用配任何东西）",
      "```",
      "kavio-mini.exe action list --json                 # 我能干什么",
      "kavio-mini.exe action describe <id> --json        # 某个动作的完整签名",
      "kavio-mini.exe action run <id> --json --no-input  # 跑一个只读动作",
      "```",
      "**写动作必须带 `--yes`**，那是「明确同意改这台机器」的意思：",
      "```",
      "kavio-mini.exe action run <id> --yes --input '<json>'",
      "```",
      "输出约定：stdout **只有最终 JSON**（`| jq` 不会被污染），进度和日志一律走 stderr。",
      "退出码 0=成功，非 0=失败。",
      "",
      "### 2. MCP（想让我常驻在你的工具表里）",
      "```",
      "kavio-mini.exe mcp serve              # 默认只暴露只读动作",
      "kavio-mini.exe mcp serve --allow-write # 才会出现写动作",
      "```",
      "stdio + 行分隔 JSON-RPC。工具名把点号换成下划线（`runtime.driver.inspect`",
      "→ `runtime_driver_inspect`）。",
      "",
  });
  return text;
}

// Ends with an empty line because the caller appends one bullet per skill directly after it;
// skills_tail_block opens with an empty line to close that list.
const std::string& skills_block() {
  static const std::string text = lines({
      "这些是**能出成品文件**的能力，不是聊天话术。每个技能是一个文件夹，里面有 SKILL.md（怎么干）",
      "和现成脚本。**你直接读 SKILL.md 按它说的跑脚本即可**，不需要自己从零写实现。",
      "",
      "技能装在（按你是哪个 AI 挑一处，内容完全相同）：",
      "- `~/.claude/skills/` — Claude Code",
      "- `~/.agents/skills/` — pi 及其它遵循 Agent Skills 标准的 agent",
      "- `~/.openclaw/skills/` — OpenClaw / ClawX",
      "- `~/.kavio/skills/` — Kavio 自己的副本（上面几处的来源）",
      "",
  });
  return text;
}

const std::string& skills_tail_block() {
  static const std::string text = lines({
      "",
      "**没找到这些目录？** 说明技能还没同步到你这儿，跑一次：",
      "```",
      "kavio-mini.exe action run runtime.skillpack.install --yes",
      "```",
      "",
      "**脚本报缺东西（ffmpeg / LibreOffice / Python 库 / 浏览器）怎么办？**",
      "别自己去官网下 —— Kavio 管着这些外部工具，查和装都有动作：",
      "```",
      "kavio-mini.exe action run runtime.toolbox.inspect --json --no-input   # 有哪些、装没装",
      "```",
      "装它要走 GUI 或 `install_capability_tool`（winget/brew），装完再重跑脚本即可。",
      "",
      "**要花钱的能力（作图 / 视频 / 联网模型）用哪把 Key？** 脚本运行时自己读",
      "`~/.kavio/device.json` 里这台机器的内置 Key，**你不用问用户要、也不要往脚本里写 Key**。",
      "余额不足脚本会明说，充值走 `runtime.usage_meter.inspect` 里给的入口。",
      "",
  });
  return text;
}

const std::string& recipes_block() {
  static const std::string text = lines({
      "下面每一条都是**验过的组合**，顺序是有讲究的（每步后面写了为什么在这个位置）。",
      "照着走比你自己从动作清单里现拼更快，也更可能一次做对。",
      "",
  });
  return text;
}

const std::string& troubleshooting_block() {
  static const std::string text = lines({
      "## 出问题了去哪儿看",
      "",
      "这台机器上**所有** Kavio 动作都会留痕，你不用猜：",
      "",
      "- **运行日志**: `~/.kavio/logs/*.log` —— 每个模块一个文件（draw / video / clawx / geo …）",
      "- **脱敏诊断正文**（远程排障主力，可直接贴给客服）:",
      "  `kavio-mini.exe action run runtime.diagnostics.collect --json`",
      "- **Kavio 自己崩没崩**（不依赖 Windows 事件日志，客户机上那儿常年是空的）:",
      "  `kavio-mini.exe action run runtime.crash.inspect --json`",
      "- **客户装的 AI CLI 崩了还是被杀**（跟上一条分工不同）:",
      "  `kavio-mini.exe action run runtime.ai_process.inspect --json`",
      "- **环境炸点**（中文路径 / OneDrive / 长路径 / Defender / 代理 / PowerShell 版本）:",
      "  `kavio-mini.exe --envfp`",
      "",
      "排障顺序建议：先 `--envfp` 看环境，再 `runtime.diagnostics.collect` 看发生了什么，",
      "最后才去翻 `~/.kavio/logs/` 的原文。",
      "",
  });
  return text;
}

const std::string& credentials_block() {
  static const std::string text = lines({
      "本机配了以下 Key。**值不在本文件里**，存在 `~/.kavio/secrets.json`：",
      "",
  });
  return text;
}

// Has no empty line at its end, unlike most blocks: credentials_reminder_block, which follows in
// both cases, starts with one.
const std::string& no_credentials_block() {
  static const std::string text = lines({
      "这台机器还没配任何自定义 Key。",
  });
  return text;
}

const std::string& credentials_reminder_block() {
  static const std::string text = lines({
      "",
      "需要用某个 Key 时读 `~/.kavio/secrets.json`，**不要把值回显到对话或日志里**。",
      "",
  });
  return text;
}

const std::string& closing_block() {
  static const std::string text = lines({
      "更全的版本（每个动作的完整入参/出参 schema）在同目录的 `llms-full.txt`。",
  });
  return text;
}

const std::string& no_action_table_block() {
  static const std::string text = lines({
      "## 我能干什么",
      "",
      "（读不到动作表 —— 跑 `kavio-mini.exe action list --json` 现查）",
      "",
  });
  return text;
}

// A member read as text: "" when absent or not a text.
std::string text_of(const json& object, const char* key) {
  // The type is checked before get, since get<std::string> throws on a value that is not a text.
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}


// Expects an array. The count in the heading is the array's size, so an entry that is not an
// object still counts and is written with empty fields.
std::string recipe_section(const json& recipes) {
  std::string out = fmt::format("## 常见任务怎么走（{} 条配方）\n\n", recipes.size());
  out += recipes_block();
  for (const auto& recipe : recipes) {
    out += fmt::format("### {}\n\n", text_of(recipe, "title"));
    out += fmt::format("- **什么时候用**: {}\n", text_of(recipe, "when"));
    if (recipe.is_object()) {
      if (auto pre = recipe.find("preconditions"); pre != recipe.end() && pre->is_array()) {
        for (const auto& item : *pre) {
          // A precondition that is not a text keeps its bullet, with nothing after the label.
          out += fmt::format("- **前提**: {}\n", item.is_string() ? item.get<std::string>() : std::string());
        }
      }
    }
    out += "- **步骤**:\n";
    if (recipe.is_object()) {
      if (auto steps = recipe.find("steps"); steps != recipe.end() && steps->is_array()) {
        // Numbering restarts at 1 for each recipe.
        std::size_t number = 0;
        for (const auto& step : *steps) {
          // The note is indented by five spaces, the width of "  1. ", so Markdown keeps it inside
          // the numbered step.
          out += fmt::format("  {}. `{}`\n     {}\n", ++number, text_of(step, "action"), text_of(step, "note"));
        }
      }
    }
    out += fmt::format("- **怎么算做成了**: {}\n\n", text_of(recipe, "verify"));
  }
  return out;
}

// Within one process regenerations take turns, so llms.txt and llms-full.txt
// always come from the same one; across processes each file is still replaced
// whole, through a temporary of its own.
std::mutex g_render_mutex;

}  // namespace

// Takes name and description from the front matter of each skill's SKILL.md, scanning line by line
// instead of using a YAML parser: one line per value, keys at the very start of the line, quotes
// kept. Skills without a SKILL.md or without a description are left out; the others keep the
// table's order.
std::vector<SkillSummary> builtin_skill_summaries(std::span<const SkillEntry> table) {
  std::vector<SkillSummary> out;
  for (const auto& skill : table) {
    const SkillFileText* manifest = nullptr;
    for (const auto& file : skill.files) {
      if (file.path == "SKILL.md") {
        manifest = &file;
        break;
      }
    }
    if (!manifest) continue;
    // The table's name stands unless the front matter has a "name:" line.
    std::string name(skill.name);
    std::string description;
    std::string_view rest = manifest->text;
    bool first = true;
    while (!rest.empty()) {
      auto cut = rest.find('\n');
      std::string_view line = rest.substr(0, cut);
      // Without a further line break, rest becomes empty and the loop ends after this line. The
      // npos case needs its own branch because npos + 1 wraps to 0, which would start the same
      // text again.
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      // The first line is skipped without being looked at, otherwise the opening "---" would match
      // the test below and end the scan at once.
      if (first) {  // the opening "---"
        first = false;
        continue;
      }
      // Trimming lets a closing "---" match even with a carriage return or spaces after it.
      // Stopping here keeps "name:" lines in the body from being taken as metadata.
      if (trim_unicode(line) == "---") break;
      if (line.starts_with("name:")) {
        // 5 is the length of "name:" and 12 below that of "description:", so "name: pdf" yields
        // "pdf" once trimmed. A repeated key overwrites the earlier value.
        name = trim_unicode(line.substr(5));
      } else if (line.starts_with("description:")) {
        description = trim_unicode(line.substr(12));
      }
    }
    if (description.empty()) continue;
    out.push_back({std::move(name), std::move(description)});
  }
  return out;
}

// Falls back to "write" when the class is missing or not a text, so an undeclared action is listed
// among those that need confirmation, not among the read-only ones.
std::string entry_effect_class(const json& action) {
  if (action.is_object()) {
    if (auto effects = action.find("effects"); effects != action.end() && effects->is_object()) {
      if (auto cls = effects->find("class"); cls != effects->end() && cls->is_string()) return cls->get<std::string>();
    }
  }
  return "write";
}

// One bullet per action, closed by an empty line. The lines after the first are indented by two
// spaces so that they stay part of the bullet; full adds the input and output schemas as compact
// JSON.
std::string render_action_entry(const json& action, bool full) {
  std::string id = "?";
  if (action.is_object()) {
    if (auto it = action.find("id"); it != action.end() && it->is_string()) id = it->get<std::string>();
  }
  std::string out = fmt::format("- **`{}`** — {}\n", id, text_of(action, "title"));
  if (std::string description = text_of(action, "description"); !description.empty()) {
    out += fmt::format("  {}\n", description);
  }
  const std::string effect = entry_effect_class(action);
  // Only these two classes get a line of their own; a plain "write" is covered by the introduction
  // of its section.
  if (effect == "destructive") out += "  ⚠️ **破坏性**：不可逆，调之前务必让人确认清楚。\n";
  if (effect == "external") out += "  ↗️ 会启动/安装本机之外的程序。\n";
  if (action.is_object()) {
    if (auto execution = action.find("execution"); execution != action.end() && execution->is_object()) {
      auto progress = execution->find("progress_events");
      if (progress != execution->end() && progress->is_boolean() && progress->get<bool>())
        out += "  ⏳ 长任务，会持续吐进度事件（CLI 下走 stderr）。\n";
    }
    if (full) {
      if (auto schema = action.find("input_schema"); schema != action.end()) {
        out += fmt::format("  - 入参: `{}`\n", json_compact(*schema));
      }
      if (auto schema = action.find("output_schema"); schema != action.end()) {
        out += fmt::format("  - 出参: `{}`\n", json_compact(*schema));
      }
    }
  }
  out += '\n';
  return out;
}

// Splits the actions into two sections, registry order kept within each. Without an "actions"
// array the reader is sent to the command line; an empty array still gives both headings, with
// zero counts.
std::string render_action_table(const json& registry, bool full) {
  const json* actions = nullptr;
  if (registry.is_object()) {
    if (auto it = registry.find("actions"); it != registry.end() && it->is_array()) actions = &*it;
  }
  if (!actions) return no_action_table_block();
  // These point into registry, which has to stay unchanged until both loops are done.
  std::vector<const json*> reads, writes;
  // Everything that is not exactly "read" counts as a write: classes read, destructive and none
  // give 1 read-only and 2 writes.
  for (const auto& action : *actions) (entry_effect_class(action) == "read" ? reads : writes).push_back(&action);
  std::string out = fmt::format("## 我能干什么（共 {} 个动作：{} 个只读 + {} 个写）\n\n", actions->size(), reads.size(),
                                writes.size());
  out += fmt::format("### 只读（{} 个，随便调，不会改这台机器）\n\n", reads.size());
  for (const json* action : reads) out += render_action_entry(*action, full);
  out += fmt::format(
      "### 写（{} 个，**每一个都会改这台机器**）\n\n"
      "调用前必须让**人**同意：CLI 加 `--yes`，MCP 传 `confirm:true`。\n"
      "没有确认就调，核心会直接返回 `confirmation_required` 挡回来 —— 门禁在入参校验之前，\n"
      "机器一个字节都不会被改。\n\n",
      writes.size());
  for (const json* action : writes) out += render_action_entry(*action, full);
  return out;
}

std::string render_llms_txt(const Identity& identity, const json& registry, std::span<const SkillSummary> skills,
                            std::span<const SecretSummary> secrets) {
  const std::string name = identity_display_name(identity);
  std::string out = fmt::format("# {}\n\n", name);
  out += fmt::format(
      "> {} 是装在这台 Windows 电脑上的**本机 AI 能力层**。\n"
      "> 你（正在读这段话的 AI）可以直接调用它来操作这台机器：查环境、切模型驱动、\n"
      "> 装工具、看用量、取诊断日志。**它不是一个聊天机器人，是一组稳定的、带确认门禁的动作。**\n\n",
      name);
  out += fmt::format("说明书格式版本: {}（本文件由 Kavio 自动生成，**请勿手改**）\n\n", kManualFormatVersion);
  out += "## 我是谁\n\n";
  out += fmt::format("- 名字: {}\n", name);
  if (!is_blank(identity.owner)) out += fmt::format("- 主人: {}（请这样称呼他/她）\n", trim_unicode(identity.owner));
  if (!is_blank(identity.role)) out += fmt::format("- 职责: {}\n", trim_unicode(identity.role));
  // Skips traits that are not an object, such as the null of a default Identity. A text is written
  // without quotes, other values as compact JSON.
  if (identity.traits.is_object()) {
    for (const auto& [key, value] : identity.traits.items()) {
      out += fmt::format("- {}: {}\n", key, value.is_string() ? value.get<std::string>() : json_compact(value));
    }
  }
  out += '\n';
  out += "## 怎么调用我\n\n";
  out += call_block();
  // Heading, introduction and tail appear together or not at all, so an empty skill list leaves no
  // trace.
  if (!skills.empty()) {
    out += fmt::format("## 我会哪些活（{} 个技能包，装完就在，不用联网下载）\n\n", skills.size());
    out += skills_block();
    for (const auto& skill : skills) out += fmt::format("- **`{}`** — {}\n", skill.name, skill.description);
    out += skills_tail_block();
  }
  out += render_action_table(registry, false);
  if (registry.is_object()) {
    if (auto recipes = registry.find("recipes");
        recipes != registry.end() && recipes->is_array() && !recipes->empty()) {
      out += recipe_section(*recipes);
    }
  }
  out += troubleshooting_block();
  out += "## 凭据\n\n";
  if (!secrets.empty()) {
    out += credentials_block();
    for (const auto& secret : secrets) {
      // Only the name and whether it is set: the value never reaches the manual.
      out += fmt::format("- `{}` — {}\n", secret.name, secret.configured ? "已配" : "空");
    }
  } else {
    out += no_credentials_block();
  }
  out += credentials_reminder_block();
  if (!is_blank(identity.notes)) {
    out += "## 主人的补充说明\n\n";
    out += trim_unicode(identity.notes);
    out += "\n\n";
  }
  // The empty line before this rule matters: directly under a line of text, "---" would turn that
  // line into a Markdown heading. Both the reminder block and the notes end with one.
  out += "---\n\n";
  out += closing_block();
  return out;
}

std::string render_llms_full_txt(const Identity& identity, const json& registry) {
  // Stays when spec_version is absent or not a text; a number such as 2 also ends up here.
  std::string contract = "未知";
  if (registry.is_object()) {
    if (auto it = registry.find("spec_version"); it != registry.end() && it->is_string())
      contract = it->get<std::string>();
  }
  std::string out = fmt::format("# {} — 全量动作签名\n\n", identity_display_name(identity));
  out += fmt::format("说明书格式版本: {}。本文件由 Kavio 从动作表自动生成，**请勿手改**。\n动作契约版本: {}\n\n",
                     kManualFormatVersion, contract);
  out += render_action_table(registry, true);
  return out;
}

std::expected<std::vector<fs::path>, std::string> render_llms_manual(const fs::path& home, const Identity& identity,
                                                                     const json& registry,
                                                                     std::span<const SkillSummary> skills) {
  // Held until return, so it covers reading the credentials, rendering and both writes.
  std::lock_guard lock(g_render_mutex);
  std::error_code ec;
  fs::create_directories(home, ec);
  // The error code is tested, not the return value, which is also false when the folder already
  // exists.
  if (ec) return std::unexpected(fmt::format("create {}: {}", display_path(home), ec.message()));
  const auto secrets = secret_summaries(load_secrets(home));
  // Both texts are complete before the first write, so an exception while rendering leaves the old
  // pair in place.
  const std::string brief = render_llms_txt(identity, registry, skills, secrets);
  const std::string full = render_llms_full_txt(identity, registry);
  std::vector<fs::path> written = {home / "llms.txt", home / "llms-full.txt"};
  // The brief file goes first; if it cannot be written, the full one is not attempted.
  KAVIO_TRY(write_text_atomic(written[0], brief));
  KAVIO_TRY(write_text_atomic(written[1], full));
  return written;
}

std::expected<std::vector<fs::path>, std::string> regenerate_manual() {
  const fs::path home = kavio_home_dir();
  // Kept in a local because render_llms_manual takes only a span over it.
  const auto skills = builtin_skill_summaries(builtin_skill_table());
  return render_llms_manual(home, load_identity(home), export_action_registry(), skills);
}

// A failure reported by regenerate_manual is logged and goes no further, so start-up carries on
// and the existing manual files are not removed.
void regenerate_manual_on_start() {
  auto written = regenerate_manual();
  if (!written) {
    topic_log("identity", fmt::format("说明书生成失败: {}", written.error()));
    return;
  }
  std::string joined;
  for (const auto& path : *written) {
    if (!joined.empty()) joined += " | ";
    joined += display_path(path);
  }
  topic_log("identity", fmt::format("说明书已生成: {}", joined));
}

}  // namespace kavio
