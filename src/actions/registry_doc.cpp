/*
 * Turns the action catalog into one JSON registry document, and a fixed set of playbooks into JSON
 * that stands alone or sits inside that document. export_action_registry takes the specs once,
 * passes each through action_record, which joins bindings_of and published_input_schema, and then
 * marks the recipe steps against the ids of those same specs. The playbooks and the state queries
 * are compiled in, while the actions, the optional surfaces and the "known" flags follow the
 * catalog. Helpers that change a spec's JSON work on a copy, so the specs themselves stay as they
 * were.
 */
#include "actions/registry_doc.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "actions/actions.hpp"
#include "lib/version.hpp"

namespace kavio {
namespace {

// The scheme word under which the desktop layer publishes its commands.
constexpr const char* kDesktopCommandTarget = "kavio:command/action_run";

// Built on the first call as a function-local static, so later calls and the span from
// action_recipes refer to the same storage. The step actions are plain text that nothing here
// checks against the catalog: an id the catalog lacks is still published, with "known" false.
const std::vector<Recipe>& recipe_table() {
  static const std::vector<Recipe> table = {
      {
          "recipe.chat.diagnose_stall",
          "客户说「AI 一直转圈 / 卡住不动」，查它到底卡在哪",
          "客户报「AI 没反应」「转圈半天」「点了没动静」——你还不知道是它在跑一条慢命令、在等模型、还是整个进程已经死了",
          {"Kavio 0.9.88 以下的版本不写对话日志，第一步会返回 ready:false —— 那时候只能先让客户升级，别在旧版本上查"},
          {
              {"runtime.chat.inspect",
               "★ 必须第一步。只有它能区分「工具在跑」和「在等模型」—— phase 字段直接给答案，而这正是最贵的那个分叉：前者查客户的环境，后者查线路和上游，方向完全相反"},
              {"runtime.ai_process.inspect",
               "上一步说没有在跑的轮次、但客户坚持说卡着 → 多半是进程被外部结束了（杀软/清理工具）。这条查的是「崩了还是被杀」，跟上一条不是一回事"},
              {"runtime.network.inspect",
               "phase 停在「等模型回话/首字节」才需要这步。停在「工具执行」时它给不出任何有用信息，跳过"},
              {"runtime.diagnostics.collect",
               "最后再拿整机现状。上来就调它会拿到一大堆日志却答不了「卡在哪一步」那一句 —— 顺序反了就是白烧一遍"},
          },
          "runtime.chat.inspect 的 stalled_now 非空 = 现在真卡着，取其 phase 定位；为空但 recent 里有 status=timeout = 卡过且已被看门狗收尾",
      },
      {
          "recipe.driver.switch_all",
          "把这台机器上所有 AI 工具统一切到zeplon云",
          "客户说「模型连不上」「报 401」「想统一走一个 Key」「换了机器要重新配」",
          {},
          {
              {"runtime.stack.inspect", "先看这台机器上到底装了哪几个工具 —— 一个都没装的话切驱动是空转"},
              {"runtime.driver.inspect", "记下改之前是什么，出问题好回滚；也顺便读到 state_version"},
              {"runtime.driver.apply_everywhere",
               "写动作，要 --yes。后端自己探已装工具，不吃调用方传的列表 —— 传错列表会漏配"},
              {"runtime.driver.inspect",
               "★ 改完必须回读。「调用成功」不等于「盘上那份真是我们写的」（杀软回滚、别的程序覆盖都发生过）"},
          },
          "最后一次 runtime.driver.inspect 里，各工具的 provider 都是 zeplon",
      },
      {
          "recipe.token.turn_on_squeezer",
          "客户嫌费钱：先看花在哪，再决定要不要开 Token 压缩机",
          "客户说「太烧钱了」「token 用得好快」「能不能省点」",
          {},
          {
              {"runtime.usage_local.inspect",
               "先拿事实。没看花在哪就开压缩机，是拿一个不知道有没有用的开关去回答一个没量过的问题"},
              {"runtime.rtk.inspect",
               "看现在装没装、开没开。注意 ready 才算数 —— 装了且开了但 rtk 不在 PATH 上，一分钱都省不到"},
              {"runtime.rtk.demo",
               "当场跑真 rtk 出压缩前后对比，让客户自己看砍了什么、留了什么。这一步是卖信任，不是卖功能"},
              {"runtime.rtk.set_enabled", "写动作，要 --yes。客户看过 demo 再开，别替他决定"},
          },
          "runtime.rtk.inspect 的 ready:true（不是 installed:true —— 装了 ≠ 在省）",
      },
      {
          "recipe.doc.edit_existing",
          "在客户已有的 Word / PPT / Excel 上改字，不动格式",
          "客户发来一份文件说「把甲方改成 XX」「年份换一下」「表里所有的 A 换成 B」",
          {"第一步 doc.inspect 的 ready 必须是 true —— 技能脚本没同步下来、或者没有便携 Node，后面每一步都会失败"},
          {
              {"doc.inspect",
               "先确认这台机器上这条路是通的。跳过它的话，失败会以「改文档起不来」的形式出现在客户面前，而真因是技能包没同步"},
              {"doc.read",
               "★ 改之前先读。要替换的原文必须**一字不差**（含全角冒号、空格），凭印象写替换对，最常见的结果是 missed 非空、文件原样没动"},
              {"doc.edit", "写动作，要 --yes。给 --out 写到新文件，别就地改 —— 客户的原件是他唯一的底稿"},
              {"doc.read", "★ 改完必须读回来。edit 返回 ok:true 只说明脚本跑完了，不说明改对了；这一步才是判据"},
          },
          "doc.edit 的 replaced 里每条 count>0 且 missed 为空；再 doc.read 一次，正文里出现新文本、不出现旧文本",
      },
      {
          "recipe.ai.selfdiscover",
          "让这台机器上的 AI 知道 Kavio 的存在和用法",
          "你（AI）是被人叫来干活的，想知道这台机器上还有什么能力可用；或者客户问「怎么让我的 AI 会用你们」",
          {},
          {
              {"runtime.identity.inspect",
               "看说明书发布了没、各家 AI 的记忆文件里有没有指过来。ready:false 通常不是没生成，是没人指过去"},
              {"runtime.identity.link",
               "写动作，要 --yes。把一行指针挂进各家 AI 的全局记忆文件 —— 只生成说明书不挂指针，等于把它锁在抽屉里"},
          },
          "runtime.identity.inspect 的 ready:true 且 linked_count > 0",
      },
  };
  return table;
}

// Read-only probes an assistant can call to learn the machine's state. Fixed on
// purpose: it is a published list, not a view of the catalog.
constexpr const char* kStateQueries[] = {
    "runtime.command_guard.inspect", "runtime.network.inspect",     "runtime.ai_process.inspect",
    "runtime.crash.inspect",         "runtime.stack.inspect",       "runtime.hardware.inspect",
    "runtime.ollama.inspect",        "runtime.codex.inspect",       "runtime.driver.inspect",
    "runtime.footprint.inspect",     "runtime.toolbox.inspect",     "runtime.rtk.inspect",
    "runtime.rtk.demo",              "runtime.hermes_browser.inspect", "runtime.clawx.inspect",
    "runtime.geo.inspect",           "runtime.uu_remote.inspect",   "runtime.dockapp.inspect",
    "runtime.automation.inspect",    "runtime.optimizer.inspect",   "runtime.usage_local.inspect",
    "runtime.usage_meter.inspect",   "runtime.diagnostics.collect", "runtime.identity.inspect",
    "runtime.chat.inspect",          "doc.inspect",                 "doc.read",
    "runtime.journal.inspect",
};

// Renders the recipes and their steps in table order, looking each step's id up in known_ids. An
// action may occur twice in one recipe, as runtime.driver.inspect does before and after the write
// in recipe.driver.switch_all, so the steps have to stay a list and can't be keyed by action.
json recipes_json_for(const std::set<std::string>& known_ids) {
  json out = json::array();
  for (const auto& recipe : recipe_table()) {
    json steps = json::array();
    for (const auto& step : recipe.steps) {
      steps.push_back({{"action", step.action},
                       {"note", step.note},
                       {"known", known_ids.contains(step.action)}});
    }
    // Starts as an empty array because a default json is null; a recipe without preconditions then
    // publishes [] and readers can loop over it.
    json preconditions = json::array();
    for (const char* p : recipe.preconditions) preconditions.push_back(p);
    out.push_back({{"id", recipe.id},
                   {"title", recipe.title},
                   {"when", recipe.when},
                   {"preconditions", std::move(preconditions)},
                   {"steps", std::move(steps)},
                   {"verify", recipe.verify}});
  }
  return out;
}

std::set<std::string> ids_of(const std::vector<ActionSpec>& specs) {
  std::set<std::string> ids;
  for (const auto& s : specs) ids.insert(s.id);
  return ids;
}

// Gives the places an action can be called from. A spec with its own bindings array keeps it,
// gaining a desktop entry if it has none, so even an empty array comes back with one binding. A
// spec without such an array gets the standard desktop and cli pair.
json bindings_of(const ActionSpec& spec) {
  if (spec.bindings && spec.bindings->is_array()) {
    json bindings = *spec.bindings;
    bool has_desktop = false;
    for (const auto& b : bindings) {
      // The contains test has to come before the lookup: b is const, and operator[] on a const
      // json must not be given a key that is absent.
      if (b.is_object() && b.contains("surface") && b["surface"] == "desktop") has_desktop = true;
    }
    if (!has_desktop) {
      // The action id follows the '#', so a spec with id app.notes.open gets the target
      // kavio:miniapp/open#app.notes.open.
      bindings.push_back({{"surface", "desktop"}, {"target", "kavio:miniapp/open#" + spec.id}});
    }
    return bindings;
  }
  // The desktop target is the same for all actions and leaves the id out, while the cli target
  // spells out the full command with the id in it.
  return json::array({
      {{"surface", "desktop"}, {"target", kDesktopCommandTarget}},
      {{"surface", "cli"}, {"target", "cli:action run " + spec.id + " --json --no-input"}},
  });
}

// The input schema as published to other AIs: `confirm` is supplied by the
// caller's surface (the --yes switch, the page's wrapper), not by the model.
json published_input_schema(const ActionSpec& spec) {
  // A spec without a schema is published as a closed, empty object, which tells readers to send no
  // fields.
  json schema = spec.input_schema ? *spec.input_schema
                                   : json{{"type", "object"}, {"additionalProperties", false}};
  // Only actions that demand confirmation lose the field. Where confirm is an ordinary input of
  // some other action, it stays visible in the published schema.
  if (spec.confirmation == "required" && schema.is_object()) {
    if (auto p = schema.find("properties"); p != schema.end() && p->is_object()) p->erase("confirm");
    // The name must leave "required" as well as "properties", or the schema would demand a field
    // it no longer declares. ["confirm", "provider"] becomes ["provider"], and ["confirm"] becomes
    // [].
    if (auto r = schema.find("required"); r != schema.end() && r->is_array()) {
      json kept = json::array();
      for (auto& item : *r) {
        if (!(item.is_string() && item.get_ref<const std::string&>() == "confirm")) kept.push_back(item);
      }
      *r = std::move(kept);
    }
  }
  return schema;
}

// Builds the published entry of one action. Risk, reversibility and the audit flag are all derived
// from the effect word, and headless and cancellable are the same constants for each action.
json action_record(const ActionSpec& spec) {
  json bindings = bindings_of(spec);
  const std::string& effect = spec.effect;
  // Any effect other than read or destructive counts as medium. A "write" action therefore comes
  // out as medium risk, reversible and with an audit required; a "destructive" one as high risk
  // and not reversible.
  const char* risk = effect == "read" ? "low" : effect == "destructive" ? "high" : "medium";
  return {
      {"id", spec.id},
      {"title", spec.title},
      {"description", spec.description},
      {"input_schema", published_input_schema(spec)},
      {"output_schema", spec.output_schema ? *spec.output_schema : json{{"type", "object"}}},
      {"effects",
       {{"class", effect},
        {"risk", risk},
        {"reversible", effect != "destructive"},
        {"confirmation", spec.confirmation == "required" ? std::string("always") : spec.confirmation},
        {"audit_required", effect != "read"}}},
      {"execution",
       {{"headless", true},
        {"idempotent", spec.idempotent},
        {"cancellable", false},
        {"timeout_ms", spec.timeout_ms},
        {"progress_events", spec.progress_events}}},
      {"bindings", std::move(bindings)},
  };
}

}  // namespace

// The span owns nothing; it views the static table, which is not changed after it is built, so
// callers may keep it.
std::span<const Recipe> action_recipes() { return recipe_table(); }

json recipes_json() { return recipes_json_for(ids_of(list_action_specs())); }

// Assembles the whole document from a single reading of the specs, so a recipe step marked known
// also has its record under "actions".
json export_action_registry() {
  auto specs = list_action_specs();
  bool has_miniapp = false;
  json actions = json::array();
  for (const auto& spec : specs) {
    // One id with this prefix is enough to announce both the miniapp and the mcp surface. The dot
    // matters: app.notes.open counts, apple.open does not.
    if (spec.id.starts_with("app.")) has_miniapp = true;
    actions.push_back(action_record(spec));
  }

  json surfaces = json::array({
      {{"id", "desktop"}, {"kind", "gui"}, {"required_for_parity", true}},
      {{"id", "cli"}, {"kind", "cli"}, {"required_for_parity", true}},
  });
  // Without an installed MiniApp the document lists desktop and cli alone, since neither of the
  // other two would have an action to offer.
  if (has_miniapp) {
    surfaces.push_back({{"id", "miniapp"},
                        {"kind", "gui"},
                        {"required_for_parity", false},
                        {"test_driver", "kavio-miniapp-webview"},
                        {"description", "Installed Kavio MiniApps, served over the kavio:// protocol."}});
    surfaces.push_back(
        {{"id", "mcp"},
         {"kind", "mcp"},
         {"required_for_parity", false},
         {"exclusion_reason",
          "Only installed MiniApp Actions are exposed through MCP; host runtime Actions are not yet in MCP parity."},
         {"description", "Exposed through `Kavio.exe mcp serve`."}});
  }

  // Copied as they stand, without a look at the catalog, so an id can be listed here while
  // "actions" has no record of it.
  json queries = json::array();
  for (const char* q : kStateQueries) queries.push_back(q);

  // The large arrays are moved in and must not be used after this point. The application version
  // serves as the revision too, so it is no sign of a changed catalog: installing a MiniApp alters
  // "actions" and leaves it the same.
  return {
      {"spec_version", "0.6.0"},
      {"application", {{"id", "org.kavio.desktop"}, {"name", "Kavio"}, {"version", kAppVersion}}},
      {"generated_from", {{"generator", "Kavio Action Registry"}, {"revision", kAppVersion}}},
      {"conformance_targets", json::array({"AP-1", "AP-2"})},
      {"surfaces", std::move(surfaces)},
      {"actions", std::move(actions)},
      {"recipes", recipes_json_for(ids_of(specs))},
      {"state", {{"queries", std::move(queries)}, {"events", json::array()}}},
  };
}

}  // namespace kavio
