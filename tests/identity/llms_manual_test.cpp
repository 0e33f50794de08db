// The AI-facing manual: rendered from the live catalog, its identity and
// credential sections, the skills' front matter, its errors, regenerations
// racing each other, and the start-up job's log line.
#include "identity/llms_manual.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "actions/registry_doc.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

constexpr std::string_view kClosingLine = "更全的版本（每个动作的完整入参/出参 schema）在同目录的 `llms-full.txt`。\n";

// The text from `from` (included) up to `to` (excluded); "" when either is missing.
std::string between(const std::string& text, std::string_view from, std::string_view to) {
  auto a = text.find(from);
  if (a == std::string::npos) return {};
  auto b = text.find(to, a + from.size());
  if (b == std::string::npos) return {};
  return text.substr(a, b - a);
}

Identity identity_named(std::string name) {
  Identity i;
  i.name = std::move(name);
  i.traits = json::object();
  return i;
}

class ManualTest : public testkit::HomeTest {
 protected:
  fs::path kavio() const { return home.root() / ".kavio"; }
  std::pair<std::string, std::string> render(const Identity& identity, const json& registry,
                                             std::span<const SkillSummary> skills = {}) {
    auto written = render_llms_manual(kavio(), identity, registry, skills);
    EXPECT_TRUE(written) << written.error();
    if (written) {
      EXPECT_EQ(*written, (std::vector<fs::path>{kavio() / "llms.txt", kavio() / "llms-full.txt"}));
    }
    return {slurp(kavio() / "llms.txt"), slurp(kavio() / "llms-full.txt")};
  }
};

TEST_F(ManualTest, ListsEveryActionOfTheLiveCatalogWithItsSignature) {
  const json registry = export_action_registry();
  ASSERT_TRUE(registry["actions"].is_array());
  ASSERT_GE(registry["actions"].size(), kBuiltinActionCount);
  Identity identity = identity_named("小K");
  identity.owner = "  王总 ";
  identity.role = "船务";
  identity.traits = {{"port", "上海"}, {"ships", 3}, {"flags", {{"a", 1}}}};
  identity.notes = " 周一别打扰\n";
  auto [brief, full] = render(identity, registry);

  std::size_t reads = 0;
  for (const auto& action : registry["actions"]) {
    const std::string id = action["id"];
    const std::string title_line = "- **`" + id + "`** — " + action["title"].get<std::string>() + "\n";
    EXPECT_NE(brief.find(title_line), std::string::npos) << id;
    auto at = full.find(title_line);
    ASSERT_NE(at, std::string::npos) << id;
    const std::string entry = full.substr(at, full.find("\n\n", at) + 2 - at);
    EXPECT_NE(entry.find("  - 入参: `" + json_compact(action["input_schema"]) + "`\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("  - 出参: `" + json_compact(action["output_schema"]) + "`\n"), std::string::npos) << entry;
    if (action["effects"]["class"] == "read") {
      ++reads;
      EXPECT_LT(at, full.find("### 写（")) << id;
    } else {
      EXPECT_GT(at, full.find("### 写（")) << id;
    }
    if (action["effects"]["class"] == "destructive") {
      EXPECT_NE(entry.find("  ⚠️ **破坏性**：不可逆，调之前务必让人确认清楚。\n"),
                std::string::npos)
          << id;
    }
  }
  const std::size_t all = registry["actions"].size();
  const std::string counts =
      fmt::format("## 我能干什么（共 {} 个动作：{} 个只读 + {} 个写）\n\n", all, reads, all - reads);
  EXPECT_NE(brief.find(counts), std::string::npos);
  EXPECT_NE(full.find(counts), std::string::npos);
  // The short form lists no schemas.
  EXPECT_EQ(brief.find("  - 入参: `"), std::string::npos);
  EXPECT_EQ(brief.find("  - 出参: `"), std::string::npos);
  EXPECT_TRUE(full.starts_with(
      "# 小K — 全量动作签名\n\n说明书格式版本: 1.0.0。本文件由 Kavio 从动作表自动生成，**请勿手改**。\n"
      "动作契约版本: " +
      registry["spec_version"].get<std::string>() + "\n\n## 我能干什么（"));

  // The identity, as the owner wrote it.
  EXPECT_TRUE(brief.starts_with("# 小K\n\n> 小K 是装在这台 Windows 电脑上的**本机 AI 能力层**。\n"))
      << brief.substr(0, 200);
  EXPECT_NE(brief.find("说明书格式版本: 1.0.0（本文件由 Kavio 自动生成，**请勿手改**）\n\n## 我是谁\n\n"),
            std::string::npos);
  EXPECT_EQ(
      between(brief, "- 名字:", "## 怎么调用我"),
      "- 名字: 小K\n- 主人: 王总（请这样称呼他/她）\n- 职责: 船务\n- flags: {\"a\":1}\n- port: 上海\n- ships: 3\n\n");
  EXPECT_NE(brief.find("## 主人的补充说明\n\n周一别打扰\n\n---\n\n"), std::string::npos);
  EXPECT_TRUE(brief.ends_with(kClosingLine));

  // The recipes of the registry, each with its steps.
  const json& recipes = registry["recipes"];
  ASSERT_FALSE(recipes.empty());
  EXPECT_NE(brief.find(fmt::format("## 常见任务怎么走（{} 条配方）\n\n下面每一条都是**验过的组合**", recipes.size())),
            std::string::npos);
  const json& first = recipes[0];
  std::string expected =
      "### " + first["title"].get<std::string>() + "\n\n- **什么时候用**: " + first["when"].get<std::string>() + "\n";
  for (const auto& p : first["preconditions"]) expected += "- **前提**: " + p.get<std::string>() + "\n";
  expected += "- **步骤**:\n";
  int n = 0;
  for (const auto& step : first["steps"]) {
    expected +=
        fmt::format("  {}. `{}`\n     {}\n", ++n, step["action"].get<std::string>(), step["note"].get<std::string>());
  }
  expected += "- **怎么算做成了**: " + first["verify"].get<std::string>() + "\n\n";
  EXPECT_NE(brief.find(expected), std::string::npos) << expected;
}

TEST_F(ManualTest, ActionEntriesInBothForms) {
  const json registry = {
      {"actions",
       {{{"id", "a.read"},
         {"title", "Read it"},
         {"description", "Reads."},
         {"effects", {{"class", "read"}}},
         {"execution", {{"progress_events", false}}},
         {"input_schema", {{"type", "object"}}},
         {"output_schema", {{"type", "object"}, {"required", {"x"}}}}},
        {{"id", "b.wipe"}, {"title", "Wipe"}, {"description", ""}, {"effects", {{"class", "destructive"}}}},
        {{"id", "c.launch"},
         {"title", "Launch"},
         {"description", "Starts."},
         {"effects", {{"class", "external"}}},
         {"execution", {{"progress_events", true}}},
         {"input_schema", json::object()}},
        {{"effects", {{"risk", "low"}}}}}}};
  auto [brief, full] = render(identity_named(""), registry);
  const std::string write_heading =
      "### 写（3 个，**每一个都会改这台机器**）\n\n调用前必须让**人**同意：CLI 加 `--yes`，MCP 传 `confirm:true`。\n"
      "没有确认就调，核心会直接返回 `confirmation_required` 挡回来 —— 门禁在入参校验之前，\n机器一个字节都不会被改。\n\n";
  EXPECT_EQ(full,
            "# Kavio — 全量动作签名\n\n"
            "说明书格式版本: 1.0.0。本文件由 Kavio 从动作表自动生成，**请勿手改**。\n动作契约版本: 未知\n\n"
            "## 我能干什么（共 4 个动作：1 个只读 + 3 个写）\n\n"
            "### 只读（1 个，随便调，不会改这台机器）\n\n"
            "- **`a.read`** — Read it\n  Reads.\n  - 入参: `{\"type\":\"object\"}`\n"
            "  - 出参: `{\"required\":[\"x\"],\"type\":\"object\"}`\n\n" +
                write_heading +
                "- **`b.wipe`** — Wipe\n  ⚠️ **破坏性**：不可逆，调之前务必让人确认清楚。\n\n"
                "- **`c.launch`** — Launch\n  Starts.\n  ↗️ 会启动/安装本机之外的程序。\n"
                "  ⏳ 长任务，会持续吐进度事件（CLI 下走 stderr）。\n  - 入参: `{}`\n\n"
                "- **`?`** — \n\n");
  EXPECT_EQ(between(brief, "## 我能干什么（", "## 出问题了去哪儿看"),
            "## 我能干什么（共 4 个动作：1 个只读 + 3 个写）\n\n"
            "### 只读（1 个，随便调，不会改这台机器）\n\n"
            "- **`a.read`** — Read it\n  Reads.\n\n" +
                write_heading +
                "- **`b.wipe`** — Wipe\n  ⚠️ **破坏性**：不可逆，调之前务必让人确认清楚。\n\n"
                "- **`c.launch`** — Launch\n  Starts.\n  ↗️ 会启动/安装本机之外的程序。\n"
                "  ⏳ 长任务，会持续吐进度事件（CLI 下走 stderr）。\n\n"
                "- **`?`** — \n\n");

  const std::string unreadable = "## 我能干什么\n\n（读不到动作表 —— 跑 `kavio-mini.exe action list --json` 现查）\n\n";
  for (const json& doc : {json::object(), json{{"actions", "x"}}, json::array()}) {
    EXPECT_EQ(render_action_table(doc, true), unreadable) << doc;
  }
  EXPECT_EQ(entry_effect_class(json{{"effects", {{"class", 5}}}}), "write");
  EXPECT_EQ(entry_effect_class(json{{"effects", {{"class", "read"}}}}), "read");
}

TEST_F(ManualTest, IdentitySectionEdges) {
  struct Case {
    const char* what;
    Identity identity;
    std::string title;
    std::string section;  // from "- 名字:" to "## 怎么调用我"
    bool notes;
  };
  const Case cases[] = {
      {"blank name", {" \t", "", "", json::object(), " "}, "# Kavio\n\n", "- 名字: Kavio\n\n", false},
      {"padded owner, blank role",
       {"K", "  老王  ", "   ", json::object(), ""},
       "# K\n\n",
       "- 名字: K\n- 主人: 老王（请这样称呼他/她）\n\n",
       false},
      {"traits of every kind",
       {"K", "", "r", json{{"b", "文本"}, {"a", 1.5}, {"c", {1, "x"}}, {"d", nullptr}}, "n"},
       "# K\n\n",
       "- 名字: K\n- 职责: r\n- a: 1.5\n- b: 文本\n- c: [1,\"x\"]\n- d: null\n\n",
       true},
  };
  for (const auto& c : cases) {
    auto [brief, full] = render(c.identity, json::object());
    EXPECT_TRUE(brief.starts_with(c.title)) << c.what;
    EXPECT_TRUE(full.starts_with(c.title.substr(0, c.title.size() - 2) + " — 全量动作签名")) << c.what;
    EXPECT_EQ(between(brief, "- 名字:", "## 怎么调用我"), c.section) << c.what;
    EXPECT_EQ(brief.find("## 主人的补充说明") != std::string::npos, c.notes) << c.what;
    EXPECT_EQ(brief.find("## 常见任务怎么走"), std::string::npos) << c.what;  // no recipes in the document
    EXPECT_EQ(brief.find("## 我会哪些活"), std::string::npos) << c.what;      // no skills given
  }
}

TEST_F(ManualTest, CredentialsAreListedByNameOnly) {
  const std::string reminder =
      "\n需要用某个 Key 时读 `~/.kavio/secrets.json`，**不要把值回显到对话或日志里**。\n\n---\n\n";
  auto [none, unused] = render(identity_named("K"), json::object());
  EXPECT_EQ(between(none, "## 凭据", "更全的版本"), "## 凭据\n\n这台机器还没配任何自定义 Key。\n" + reminder);

  home.write_file(".kavio/secrets.json", R"({"zeplon":"sk-zzz","empty":"  ","odd":[1]})");
  auto [some, unused2] = render(identity_named("K"), json::object());
  EXPECT_EQ(between(some, "## 凭据", "更全的版本"),
            "## 凭据\n\n本机配了以下 Key。**值不在本文件里**，存在 `~/.kavio/secrets.json`：\n\n"
            "- `empty` — 空\n- `odd` — 空\n- `zeplon` — 已配\n" +
                reminder);
  EXPECT_EQ(some.find("sk-zzz"), std::string::npos);

  home.write_file(".kavio/secrets.json", "{broken");
  auto [damaged, unused3] = render(identity_named("K"), json::object());
  EXPECT_NE(damaged.find("这台机器还没配任何自定义 Key。"), std::string::npos);
}

TEST(SkillSummaries, FrontMatterOfEachSkill) {
  static constexpr SkillFileText ppt[] = {
      {"scripts/make.py", "name: not this one"},
      {"SKILL.md", "---\nname: kavio-ppt\ndescription: 做 PPT\n---\nname: body text\n"}};
  static constexpr SkillFileText nameless[] = {{"SKILL.md", "---\ndescription:   读 PDF  \n---\n"}};
  static constexpr SkillFileText no_description[] = {
      {"SKILL.md", "---\nname: x\n---\ndescription: after the end\n"}};
  static constexpr SkillFileText no_manifest[] = {{"skill.md", "---\nname: y\ndescription: d\n---\n"}};
  static constexpr SkillFileText repeated[] = {
      {"SKILL.md",
       "---\n  name: indented\nname: first\nname: second\ndescription: one\n description: indented\n"
       "description: two\n---\n"},
      {"SKILL.md", "---\nname: later file\ndescription: d\n---\n"}};
  static constexpr SkillFileText crlf[] = {{"SKILL.md", "---\r\nname: crlf\r\ndescription: 行\r\n---\r\n"}};
  static constexpr SkillFileText first_line[] = {{"SKILL.md", "name: skipped\ndescription: d"}};
  static constexpr SkillEntry table[] = {
      {"kavio-ppt", ppt},        {"kavio-pdf", nameless}, {"kavio-x", no_description}, {"kavio-y", no_manifest},
      {"kavio-twice", repeated}, {"kavio-crlf", crlf},    {"kavio-first", first_line},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : builtin_skill_summaries(table)) got.emplace_back(s.name, s.description);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"kavio-ppt", "做 PPT"},
                     {"kavio-pdf", "读 PDF"},
                     {"second", "two"},
                     {"crlf", "行"},
                     {"kavio-first", "d"},
                 }));
  EXPECT_TRUE(builtin_skill_summaries({}).empty());
}

TEST_F(ManualTest, SkillsSectionWhenThereAreSkills) {
  const std::vector<SkillSummary> skills = {{"kavio-ppt", "做 PPT"}, {"kavio-pdf", "读 PDF"}};
  auto [brief, full] = render(identity_named("K"), json::object(), skills);
  EXPECT_NE(brief.find("## 我会哪些活（2 个技能包，装完就在，不用联网下载）\n\n这些是**能出成品文件**的能力"),
            std::string::npos);
  EXPECT_NE(brief.find("- `~/.kavio/skills/` — Kavio 自己的副本（上面几处的来源）\n\n"
                       "- **`kavio-ppt`** — 做 PPT\n- **`kavio-pdf`** — 读 PDF\n\n**没找到这些目录？**"),
            std::string::npos);
  EXPECT_LT(brief.find("## 我会哪些活"), brief.find("## 我能干什么"));
}

TEST_F(ManualTest, WriteFailures) {
  // The home folder's place taken by a file: nothing written.
  home.write_file("not-a-folder", "x");
  auto no_home = render_llms_manual(home.root() / "not-a-folder" / ".kavio", identity_named(""), json::object(), {});
  ASSERT_FALSE(no_home);
  EXPECT_TRUE(no_home.error().starts_with("create " + (home.root() / "not-a-folder" / ".kavio").string() + ": "))
      << no_home.error();

  // llms.txt cannot be replaced: llms-full.txt is not written either.
  fs::create_directories(kavio() / "llms.txt" / "x");
  auto blocked = render_llms_manual(kavio(), identity_named(""), json::object(), {});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("rename -> " + (kavio() / "llms.txt").string() + ": ")) << blocked.error();
  EXPECT_FALSE(fs::exists(kavio() / "llms-full.txt"));

  // llms-full.txt cannot be replaced: the new llms.txt stays.
  fs::remove_all(kavio() / "llms.txt");
  fs::create_directories(kavio() / "llms-full.txt" / "x");
  auto half = render_llms_manual(kavio(), identity_named("新"), json::object(), {});
  ASSERT_FALSE(half);
  EXPECT_TRUE(half.error().starts_with("rename -> " + (kavio() / "llms-full.txt").string() + ": ")) << half.error();
  EXPECT_TRUE(slurp(kavio() / "llms.txt").starts_with("# 新\n\n"));
}

// The start-up job and an identity save may regenerate at the same moment:
// neither may see or leave a half-written file, and the two files end up from
// the same regeneration.
TEST_F(ManualTest, RegenerationsAtTheSameTimeLeaveBothFilesWhole) {
  const json registry = export_action_registry();
  const Identity a = identity_named("甲"), b = identity_named("乙");
  const std::set<std::string> briefs = {render_llms_txt(a, registry, {}, {}), render_llms_txt(b, registry, {}, {})};
  const std::set<std::string> fulls = {render_llms_full_txt(a, registry), render_llms_full_txt(b, registry)};

  std::atomic<bool> done = false;
  std::atomic<int> reads = 0, torn = 0;
  std::thread reader([&] {
    while (!done) {
      for (const auto& [name, whole] : {std::pair{"llms.txt", &briefs}, std::pair{"llms-full.txt", &fulls}}) {
        auto text = read_file(kavio() / name);
        if (!text) continue;  // not written yet
        ++reads;
        if (!whole->contains(*text)) ++torn;
      }
    }
  });
  auto writer = [&](const Identity& identity) {
    for (int i = 0; i < 40; ++i) {
      auto r = render_llms_manual(kavio(), identity, registry, {});
      EXPECT_TRUE(r) << r.error();
    }
  };
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  first.join();
  second.join();
  done = true;
  reader.join();

  EXPECT_EQ(torn, 0) << "of " << reads.load() << " reads";
  const std::string brief = slurp(kavio() / "llms.txt"), full = slurp(kavio() / "llms-full.txt");
  ASSERT_TRUE(briefs.contains(brief));
  ASSERT_TRUE(fulls.contains(full));
  EXPECT_EQ(brief.substr(0, brief.find('\n')) + " — 全量动作签名", full.substr(0, full.find('\n')));
  for (const auto& e : fs::directory_iterator(kavio())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(ManualTest, StartUpJobLogsWhatItWrote) {
  home.write_file(".kavio/identity.json", R"({"name":"a","name":"b"})");  // unreadable: the default identity
  regenerate_manual_on_start();
  const std::string log = slurp(topic_log_file_path("identity"));
  EXPECT_NE(log.find(fmt::format("] 说明书已生成: {} | {}\n", (kavio() / "llms.txt").string(),
                                 (kavio() / "llms-full.txt").string())),
            std::string::npos)
      << log;
  EXPECT_TRUE(slurp(kavio() / "llms.txt").starts_with("# Kavio\n\n"));
  EXPECT_NE(slurp(kavio() / "llms-full.txt").find("动作契约版本: 0.6.0\n"), std::string::npos);
  // The skills this program carries are listed, each by its name.
  const std::string brief = slurp(kavio() / "llms.txt");
  EXPECT_NE(brief.find(fmt::format("## 我会哪些活（{} 个技能包", builtin_skill_names().size())), std::string::npos);
  for (const auto& name : builtin_skill_names()) {
    EXPECT_NE(brief.find(fmt::format("- **`{}`** — ", name)), std::string::npos) << name;
  }

  fs::remove(kavio() / "llms.txt");
  fs::create_directories(kavio() / "llms.txt" / "x");
  regenerate_manual_on_start();
  EXPECT_NE(slurp(topic_log_file_path("identity"))
                .find("] 说明书生成失败: rename -> " + (kavio() / "llms.txt").string() + ": "),
            std::string::npos);
}

}  // namespace
}  // namespace kavio
