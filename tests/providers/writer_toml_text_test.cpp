// Codex's config.toml edited value by value: every result is read by Python's
// own TOML reader (an independent one), compared with what was meant, and
// taken back again.
#include "providers/writers/toml_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/process.hpp"

namespace kavio {
// A namespace of its own: test files are compiled together in batches.
namespace toml_text_test {
namespace {

// The three UTF-8 bytes of the byte order mark U+FEFF. The mark has to stay at the very front of
// an edited file, so the expected text puts it before keys the switch adds, not between them and
// the user's lines.
constexpr std::string_view kBomBytes = "\xEF\xBB\xBF";

// Each text as Python's TOML reader sees it (as JSON), or its complaint; one
// interpreter for all of them. Python's reader takes no byte order mark (Codex
// does): it goes first.
std::vector<std::expected<json, std::string>> tomllib_read(const std::vector<std::string>& texts) {
  // The script catches errors per text, so one unreadable document costs only its own answer. Each
  // answer is one line of JSON, since json.dumps escapes line breaks inside strings, and
  // default=str turns dates, which JSON cannot hold, into text.
  Command c("python3", {"-c",
                        "import json,sys,tomllib\n"
                        "for t in json.load(sys.stdin):\n"
                        "  try:\n"
                        "    print(json.dumps({'ok': tomllib.loads(t.removeprefix('\\ufeff'))}, default=str))\n"
                        "  except Exception as e:\n"
                        "    print(json.dumps({'error': repr(e)}))\n"});
  // The texts travel as one JSON array over standard input, so quotes, line breaks and characters
  // beyond ASCII need no shell quoting. The 60 seconds cover the whole batch.
  auto r = run_captured(c, std::chrono::seconds(60), json(texts).dump());
  std::vector<std::expected<json, std::string>> out;
  std::size_t start = 0;
  // The result has one entry per text whatever happens, because callers index it by position
  // without checking its size. If Python is missing, exits with an error or prints too few lines,
  // each unanswered slot gets the error output or the reason the run failed.
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const auto nl = r && r->exit_code == 0 ? r->out.find('\n', start) : std::string::npos;
    if (nl == std::string::npos) {
      out.push_back(std::unexpected(r ? r->err : r.error()));
      continue;
    }
    auto line = parse_json_strict(r->out.substr(start, nl - start));
    // Moves on before the line is checked, so an answer that does not parse cannot shift the ones
    // after it.
    start = nl + 1;
    if (!line) out.push_back(std::unexpected(line.error()));
    else if (line->contains("error")) out.push_back(std::unexpected((*line)["error"].get<std::string>()));
    else out.push_back((*line)["ok"]);
  }
  return out;
}

// A failed read is recorded but does not stop the test: the caller gets an empty document and goes
// on. The message may call t.error() because gtest evaluates what is streamed only when the
// expectation fails.
TomlSettingsText read_toml_ok(const std::string& text) {
  auto t = TomlSettingsText::read(text);
  EXPECT_TRUE(t) << t.error() << "\n" << text;
  if (!t) return std::move(*TomlSettingsText::read(""));
  return std::move(*t);
}

// text() can fail even after a successful read, since a refused remove() is reported there. The
// failure is recorded and an empty string handed back, so the comparison that follows fails as
// well.
std::string text_ok(const TomlSettingsText& t) {
  auto text = t.text();
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// What the driver switch sets in config.toml for a provider.
const std::string kProvider =
    R"({ name = "Zeplon 云", base_url = "https://z.test/v1", wire_api = "responses", http_headers = { "x-actor" = "kavio" } })";
// The same four values as kProvider, written as the body of a [header] table. The members of the
// inline table become lines of their own, while the nested http_headers stays inline.
const std::string kProviderLines =
    "name = \"Zeplon 云\"\nbase_url = \"https://z.test/v1\"\nwire_api = \"responses\"\n"
    "http_headers = { \"x-actor\" = \"kavio\" }\n";
const std::string kSection = "[model_providers.zeplon]\n" + kProviderLines;
const std::string kHead = "model = \"z-model\"\nmodel_provider = \"zeplon\"\ndisable_response_storage = true\n";

// The value is TOML source, not plain text, so a string brings its own quotes: "\"z-model\"" sets
// a string and "true" a boolean.
struct Edit {
  SettingsPath path;
  std::string value;
};
// The order counts: new top-level keys land one after another in this order, which is the order
// kHead spells out. The test takes them back from last to first.
const std::vector<Edit>& switch_edits() {
  static const std::vector<Edit> edits = {
      {settings_path({"model"}), "\"z-model\""},
      {settings_path({"model_provider"}), "\"zeplon\""},
      {settings_path({"disable_response_storage"}), "true"},
      {settings_path({"model_providers", "zeplon"}), kProvider},
  };
  return edits;
}

// Builds the expected document from the one read before the switch. It works on a copy, makes
// model_providers if it is absent, keeps other providers, and replaces zeplon as a whole, so
// members of a zeplon the user had do not linger.
json switched_document(json doc) {
  doc["model"] = "z-model";
  doc["model_provider"] = "zeplon";
  doc["disable_response_storage"] = true;
  doc["model_providers"]["zeplon"] = {{"name", "Zeplon 云"},
                                      {"base_url", "https://z.test/v1"},
                                      {"wire_api", "responses"},
                                      {"http_headers", {{"x-actor", "kavio"}}}};
  return doc;
}

// Meant for text with bare line feeds: one that already has "\r\n" would come out as "\r\r\n".
std::string with_crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The switch on every kind of file a user may have: where each value goes,
// that the result reads (by Python's reader) as exactly what was meant, and
// that putting back what get() read before gives the user's document again.
TEST(TomlSettingsText, TheSwitchOnEveryKindOfFile) {
  struct Case {
    std::string what, before, after;
    bool exact_undo = true;  // taking the switch back gives the bytes back
    bool toml11 = false;     // a TOML 1.1 file (Codex reads it, Python's reader does not)
  };
  // A table of the user's that must stay below the new top-level keys. TOML has no way back to the
  // top level after a header, so a model line put after this one would become a member of
  // mcp_servers.fs.
  const std::string mcp = "[mcp_servers.fs]\ncommand = \"npx\"\n";
  // Where values go: an existing key is changed in its place, and new top-level keys follow the
  // last top-level statement, or open the file if there is none, always above the first header.
  // The provider gets its own section at the end, unless model_providers is an inline table or
  // top-level dotted keys, which it joins in that form, or zeplon already has a section, which is
  // replaced where it stands.
  const Case cases[] = {
      {"empty", "", kHead + "\n" + kSection},
      {"comments only", "# my settings\n# more\n", kHead + "# my settings\n# more\n\n" + kSection},
      {"a byte order mark", std::string(kBomBytes) + "model = \"o3\"\n" + mcp,
       std::string(kBomBytes) + kHead + mcp + "\n" + kSection},
      {"CRLF", with_crlf("model = \"o3\" # mine\n\n[model_providers.mine]\nname = \"M\"\n"),
       with_crlf("model = \"z-model\" # mine\nmodel_provider = \"zeplon\"\ndisable_response_storage = true\n\n"
            "[model_providers.mine]\nname = \"M\"\n\n" +
            kSection)},
      {"the user's own model lines",
       "model = \"o3\"  # keep this note\nmodel_provider = \"openai\"\napproval_policy = \"never\"\n\n"
       "[profiles.fast]\nmodel = \"o4-mini\"\n",
       "model = \"z-model\"  # keep this note\nmodel_provider = \"zeplon\"\napproval_policy = \"never\"\n"
       "disable_response_storage = true\n\n[profiles.fast]\nmodel = \"o4-mini\"\n\n" +
           kSection},
      {"a provider table of the user's",
       "[model_providers.mine]\nname = \"M\"\n\n# projects I trust\n[projects.\"/home/u/src\"]\n"
       "trust_level = \"trusted\"\n",
       kHead +
           "[model_providers.mine]\nname = \"M\"\n\n# projects I trust\n[projects.\"/home/u/src\"]\n"
           "trust_level = \"trusted\"\n\n" +
           kSection},
      {"providers in an inline table",
       "model_providers = { mine = { name = \"M\", base_url = \"https://m.test/v1\" } }\n",
       "model_providers = { mine = { name = \"M\", base_url = \"https://m.test/v1\" }, zeplon = " + kProvider +
           " }\n" + kHead},
      {"an empty inline table", "model_providers = {}\n", "model_providers = { zeplon = " + kProvider + " }\n" + kHead},
      {"an inline table over lines",
       "model_providers = {\n  mine = { name = \"M\" }, # mine\n}\n",
       "model_providers = {\n  mine = { name = \"M\" }, # mine\n  zeplon = " + kProvider + ",\n}\n" + kHead, true,
       true},
      {"top-level dotted keys",
       "model_providers.mine.name = \"M\"\nmodel_providers.mine.base_url = \"https://m.test/v1\"\n\n" + mcp,
       "model_providers.mine.name = \"M\"\nmodel_providers.mine.base_url = \"https://m.test/v1\"\n"
       "model_providers.zeplon = " +
           kProvider + "\n" + kHead + "\n" + mcp},
      {"dotted keys inside [model_providers]", "[model_providers]\nmine.name = \"M\"\nmine.wire_api = \"chat\"\n",
       kHead + "[model_providers]\nmine.name = \"M\"\nmine.wire_api = \"chat\"\n\n" + kSection},
      {"[model_providers] with an inline member",
       "[model_providers]\nmine = { name = \"M\" }\n\n[tui]\nnotifications = true\n",
       kHead + "[model_providers]\nmine = { name = \"M\" }\n\n[tui]\nnotifications = true\n\n" + kSection},
      {"the user's own zeplon with a sub-table",
       "model = \"o3\"\n\n[model_providers.zeplon]\nname = \"Mine\"\nbase_url = \"https://z.example/v1\"\n\n"
       "[model_providers.zeplon.http_headers]\nX-Team = \"a\"\n\n# the next one\n" +
           mcp,
       kHead + "\n" + kSection + "\n# the next one\n" + mcp, false},
      {"multi-line strings and arrays",
       "notify = [\n  \"notify-send\", # desktop\n  \"Codex\",\n]\ninstructions = \"\"\"\nmodel = \"no key\"\n"
       "[not.a.table]\n\"\"\"\n\n" +
           mcp + "args = [\n  \"-y\",\n  \"fs\",\n]\n",
       "notify = [\n  \"notify-send\", # desktop\n  \"Codex\",\n]\ninstructions = \"\"\"\nmodel = \"no key\"\n"
       "[not.a.table]\n\"\"\"\n" +
           kHead + "\n" + mcp + "args = [\n  \"-y\",\n  \"fs\",\n]\n\n" + kSection},
      {"arrays of tables", "model = \"o3\"\n[[skills]]\nname = \"a\"\n[skills.meta]\nx = 1\n[[skills]]\nname = \"b\"\n",
       kHead + "[[skills]]\nname = \"a\"\n[skills.meta]\nx = 1\n[[skills]]\nname = \"b\"\n\n" + kSection},
      {"MCP server tables",
       mcp + "args = [\"-y\", \"fs\"]\n[mcp_servers.fs.env]\nTOKEN = \"t\"\n\n[[mcp_servers.fs.tools]]\nname = \"r\"\n",
       kHead + mcp + "args = [\"-y\", \"fs\"]\n[mcp_servers.fs.env]\nTOKEN = \"t\"\n\n[[mcp_servers.fs.tools]]\n"
       "name = \"r\"\n\n" + kSection},
      {"no line break at the end", "model = \"o3\"\n[tui]\nnotifications = true",
       kHead + "[tui]\nnotifications = true\n\n" + kSection, false},
  };

  std::vector<std::string> texts;  // before, after, undone (fresh read), for each case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TomlSettingsText t = read_toml_ok(c.before);
    EXPECT_EQ(text_ok(t), c.before) << "no edit, no change";
    // Holds what get() answered before each edit, in step with switch_edits(). An empty entry
    // means the key was absent, so taking the switch back removes it instead of setting it.
    std::vector<std::optional<std::string>> was;
    for (const auto& e : switch_edits()) {
      was.push_back(t.get(e.path));
      auto done = t.set(e.path, e.value);
      ASSERT_TRUE(done) << done.error();
    }
    const std::string after = text_ok(t);
    EXPECT_EQ(after, c.after);
    // The answer is the inline form even where the file now holds a [model_providers.zeplon]
    // section, so the layout chosen by set() does not show in what get() returns.
    EXPECT_EQ(t.get(settings_path({"model_providers", "zeplon"})), kProvider);

    // Taken back by another reading of the file (as the way back reads it) and
    // by the same one: the same text.
    TomlSettingsText again = read_toml_ok(after);
    // Counts down from the last edit to the first. The test k-- > 0 compares before it subtracts,
    // so with four edits the body sees 3, 2, 1, 0 and the unsigned counter is not used after it
    // wraps.
    for (std::size_t k = switch_edits().size(); k-- > 0;) {
      for (TomlSettingsText* u : {&again, &t}) {
        // Only set() reports a refusal at once. remove() returns nothing, so a failed removal
        // would surface in the text_ok() calls below.
        if (was[k]) ASSERT_TRUE(u->set(switch_edits()[k].path, *was[k]));
        else u->remove(switch_edits()[k].path);
      }
    }
    const std::string undone = text_ok(again);
    EXPECT_EQ(text_ok(t), undone);
    // Two cases give up the exact bytes: a zeplon with a sub-table, whose old value comes back as
    // one inline table, and a file without a final line break. They are still held to the same
    // document by the comparison with Python's reading.
    if (c.exact_undo) {
      EXPECT_EQ(undone, c.before);
    }
    EXPECT_EQ(toml_syntax_error(after), std::nullopt);
    EXPECT_EQ(toml_syntax_error(undone), std::nullopt);
    // Three texts per case, with the TOML 1.1 cases left out. The loop over docs skips the same
    // cases, which keeps both in step.
    if (!c.toml11) texts.insert(texts.end(), {c.before, after, undone});
  }

  const auto docs = tomllib_read(texts);
  std::size_t k = 0;
  for (const auto& c : cases) {
    if (c.toml11) continue;
    SCOPED_TRACE(c.what);
    const auto& before = docs[k];
    const auto& after = docs[k + 1];
    const auto& undone = docs[k + 2];
    // Advanced before the checks, so the messages count backwards: for the first case k is 3,
    // texts[1] is the switched text and texts[2] the undone one.
    k += 3;
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(after) << after.error() << "\n" << texts[k - 2];
    ASSERT_TRUE(undone) << undone.error() << "\n" << texts[k - 1];
    EXPECT_EQ(*after, switched_document(*before));
    EXPECT_EQ(*undone, *before);
  }
}

// A value read with get() is the text set() takes back, whatever its form:
// as written for values, arrays and inline tables; tables of [headers] and
// dotted keys inline, their members in file order.
TEST(TomlSettingsText, GetAnswersWhatSetTakesBack) {
  struct Case {
    std::string what, text;
    SettingsPath path;
    std::optional<std::string> value;
    SettingsKind kind;
  };
  const std::string skills = "[[s]]\nid = \"a\"\nv = 1\n[[s]]\nid = \"b\"\nv = 2\n";
  // Numbers and dates keep their spelling: 0x10 is not turned into 16, nor 1.50 into 1.5. A
  // multi-line string inside a table is the exception, because the inline form stays on one line:
  // the line break right after the opening quotes is no part of the value, so what remains is
  // "line\n".
  const Case cases[] = {
      {"a string with a comment after it", "model = \"o3\" # note\n", settings_path({"model"}), "\"o3\"",
       SettingsKind::Value},
      {"an array over lines, as written", "args = [\n  \"-y\", # why\n  \"x\",\n]\n", settings_path({"args"}),
       "[\n  \"-y\", # why\n  \"x\",\n]", SettingsKind::List},
      {"a table of headers and dotted keys, in file order",
       "[t]\nb = 'lit'\na = 0x10\nc.d = 1.50\n[t.e]\nf = 1979-05-27 07:32:00Z\n", settings_path({"t"}),
       "{ b = 'lit', a = 0x10, c = { d = 1.50 }, e = { f = 1979-05-27 07:32:00Z } }", SettingsKind::Table},
      {"a member of an inline table", "p = { a = 1, b = { c = \"x\" } }\n", settings_path({"p", "b"}),
       "{ c = \"x\" }", SettingsKind::Table},
      {"a multi-line string inside a table goes on one line", "[t]\ns = \"\"\"\nline\n\"\"\"\n", settings_path({"t"}),
       "{ s = \"line\\n\" }", SettingsKind::Table},
      {"names and values beyond ASCII", "[t]\n\"名\" = \"云\"\nx = [1, 2]\n", settings_path({"t"}),
       "{ \"名\" = \"云\", x = [1, 2] }", SettingsKind::Table},
      {"an array of tables", skills, settings_path({"s"}), "[{ id = \"a\", v = 1 }, { id = \"b\", v = 2 }]",
       SettingsKind::List},
      {"an element of it", skills, {SettingsStep::member("s"), SettingsStep::where("id", "b")},
       "{ id = \"b\", v = 2 }", SettingsKind::Table},
      {"nothing through a value", "a = 1\n", settings_path({"a", "b"}), std::nullopt, SettingsKind::Absent},
      {"nothing through an array of tables by name", skills, settings_path({"s", "id"}), std::nullopt,
       SettingsKind::Absent},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TomlSettingsText t = read_toml_ok(c.text);
    EXPECT_EQ(t.get(c.path), c.value);
    EXPECT_EQ(t.kind(c.path), c.kind);
    // Nothing to put back where get() found nothing, and set() refuses a path with an element
    // step, as the Refusals test shows. The other cases go round: what get() gave is set again and
    // must leave the same document.
    if (!c.value || std::any_of(c.path.begin(), c.path.end(), [](const auto& s) { return s.element.has_value(); })) {
      continue;
    }
    auto put = t.set(c.path, *c.value);
    ASSERT_TRUE(put) << put.error();
    texts.insert(texts.end(), {c.text, text_ok(t)});
  }
  const auto docs = tomllib_read(texts);
  // Texts were added in pairs, the original at an even index and the rewritten one after it, so
  // the size is even and k + 1 stays in range.
  for (std::size_t k = 0; k < docs.size(); k += 2) {
    ASSERT_TRUE(docs[k] && docs[k + 1]) << texts[k + 1];
    EXPECT_EQ(*docs[k], *docs[k + 1]) << texts[k + 1];
  }

  // A bare key beyond ASCII (TOML 1.1) is found where it is written.
  TomlSettingsText bare = read_toml_ok("名 = 1 # one\n");
  // Compared as text only, because Python's tomllib follows TOML 1.0, where a bare key is limited
  // to ASCII.
  ASSERT_TRUE(bare.set(settings_path({"名"}), "2"));
  EXPECT_EQ(text_ok(bare), "名 = 2 # one\n");

  TomlSettingsText t = read_toml_ok(skills);
  // Counts follow what the path leads to: the array has two elements, the element with id "a" has
  // two members, id and v, and a member name asked of the array itself leads nowhere and gives 0.
  EXPECT_EQ(t.count(settings_path({"s"})), 2u);
  EXPECT_EQ(t.count({SettingsStep::member("s"), SettingsStep::where("id", "a")}), 2u);
  EXPECT_EQ(t.count(settings_path({"s", "id"})), 0u);
}

// A step through something that is not a table makes it one; every other
// edit keeps the form the value is written in.
TEST(TomlSettingsText, EditsKeepEachValuesForm) {
  struct Case {
    std::string what, before;
    SettingsPath path;
    std::optional<std::string> value;  // nothing: remove
    std::string after;
    std::string doc = "";  // the result as JSON, where the test says what it must hold
    bool toml11 = false;   // the result is TOML 1.1 (Codex reads it, Python's reader does not)
  };
  // A value in the way is replaced where it stands: setting a.b.c to 2 over "a = 1" gives "a = { b
  // = { c = 2 } }". Removal takes what belonged to the member, such as its comma or sub-tables,
  // but leaves comments about the next table. A written [a] header outlives its last member, while
  // m, which existed only through [m.z], goes with it.
  const Case cases[] = {
      {"a text where a table is asked", "model_providers = \"x\" # was\n", settings_path({"model_providers", "z"}),
       "{ name = \"Z\" }", "model_providers = { z = { name = \"Z\" } } # was\n"},
      {"a number two steps up", "a = 1\n", settings_path({"a", "b", "c"}), "2", "a = { b = { c = 2 } }\n"},
      {"an array of tables where a table is asked", "x = 1\n[[mp]]\nname = \"a\"\n\n[tui]\ny = 2\n",
       settings_path({"mp", "z"}), "\"v\"", "x = 1\n\n[tui]\ny = 2\n\n[mp]\nz = \"v\"\n"},
      {"a value replaced over lines", "args = [\n  1,\n] # c\nb = 2\n", settings_path({"args"}), "\"one\"",
       "args = \"one\" # c\nb = 2\n"},
      {"a member of a dotted table", "[a]\nb.c = 1\nd = 2\n", settings_path({"a", "b", "e"}), "[3]",
       "[a]\nb.c = 1\nb.e = [3]\nd = 2\n"},
      {"a member of a [table]", "[a]\nb = 1\n\n# about c\n[c]\n", settings_path({"a", "x"}), "true",
       "[a]\nb = 1\nx = true\n\n# about c\n[c]\n"},
      {"a value deep under the top level", "k = 1\n", settings_path({"a", "b", "c"}), "'v'",
       "k = 1\n\n[a.b]\nc = 'v'\n"},
      {"a table in a table made by headers", "[a.x]\nk = 1\n", settings_path({"a", "y"}), "{}",
       "[a.x]\nk = 1\n\n[a.y]\n"},
      {"a value beside a table made only by headers", "[a.x]\nk = 1\n", settings_path({"a", "v"}), "1",
       "[a.x]\nk = 1\n\n[a]\nv = 1\n"},
      {"a given value over lines into an inline table", "p = { a = 1 }\n", settings_path({"p", "b"}),
       "[\n  1, # one\n  2,\n]", "p = { a = 1, b = [1, 2] }\n"},
      {"a key that needs quotes", "", settings_path({"projects", "/home/u"}), "{ trust_level = \"trusted\" }",
       "[projects.\"/home/u\"]\ntrust_level = \"trusted\"\n"},
      {"a table with its sub-tables; the comment about the next stays",
       "[a]\nx = 1\n\n[a.b]\ny = 2\n# about c\n[c]\nz = 3\n[[a.l]]\nw = 4\n", settings_path({"a"}), std::nullopt,
       "\n# about c\n[c]\nz = 3\n"},
      {"every dotted key", "a.x = 1\nb = 2\na.y = 3\n", settings_path({"a"}), std::nullopt, "b = 2\n",
       R"({"b": 2})"},
      {"an inline member with its comma", "p = { a = 1, b = 2, c = 3 }\n", settings_path({"p", "b"}), std::nullopt,
       "p = { a = 1, c = 3 }\n"},
      {"the last inline member", "p = { a = 1, b = 2 }\n", settings_path({"p", "b"}), std::nullopt, "p = { a = 1 }\n"},
      {"every dotted member of an inline table", "p = { x.a = 1, y = 0, x.b = 2, x.c = 3, x.d = 4 }\n",
       settings_path({"p", "x"}), std::nullopt, "p = { y = 0 }\n", R"({"p": {"y": 0}})"},
      {"a statement over lines", "a = [\n  1,\n]\nb = 2\n", settings_path({"a"}), std::nullopt, "b = 2\n"},
      {"the last member of a dotted table", "[a]\nb.c = 1\n", settings_path({"a", "b", "c"}), std::nullopt, "[a]\n",
       R"({"a": {}})"},
      {"a table made by its sub-table alone", "k = 1\n\n[m.z]\nn = 1\n", settings_path({"m", "z"}), std::nullopt,
       "k = 1\n", R"({"k": 1})"},
      {"the last member over lines: the comment before it stays", "a = {\r\n  b = 1, # x\r\n  c = 2\r\n}\r\n",
       settings_path({"a", "c"}), std::nullopt, "a = {\r\n  b = 1 # x\r\n}\r\n", "", true},
      {"a member over lines: its line goes", "a = {\n  b = 1,\n  c = 2, # two\n  d = 3,\n}\n",
       settings_path({"a", "b"}), std::nullopt, "a = {\n  c = 2, # two\n  d = 3,\n}\n", "", true},
      {"a member added over lines", "a = {\n  b = 1 # one\n}\n", settings_path({"a", "c"}), "2",
       "a = {\n  b = 1, # one\n  c = 2\n}\n", "", true},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TomlSettingsText t = read_toml_ok(c.before);
    if (c.value) {
      auto done = t.set(c.path, *c.value);
      ASSERT_TRUE(done) << done.error();
    } else {
      t.remove(c.path);
    }
    EXPECT_EQ(text_ok(t), c.after);
    // The expected text is collected, so Python also checks that the expectations in the table are
    // valid TOML. The 1.1 results go in too, which lets the loop below use one index for docs and
    // cases; their complaints are skipped there.
    texts.push_back(c.after);
  }
  const auto docs = tomllib_read(texts);
  for (std::size_t k = 0; k < docs.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    if (cases[k].toml11) continue;
    ASSERT_TRUE(docs[k]) << texts[k] << docs[k].error();
    // Without a doc the case only asks that the result can be read. The ones that carry it remove
    // something, where a leftover empty table would still be readable.
    if (!cases[k].doc.empty()) {
      EXPECT_EQ(*docs[k], json::parse(cases[k].doc));
    }
  }
}

// What cannot be read or written says so, by position and path alone: a
// value may be a key.
TEST(TomlSettingsText, Refusals) {
  auto unreadable = TomlSettingsText::read("model = \"o3\"\nthis sk-secret is not toml\n");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "第 2 行第 6 列");

  struct Case {
    std::string what;
    SettingsPath path;
    std::string value;
    std::string error;
  };
  // The second case would read well if simply pasted after "k = ", adding a table [x] to the file,
  // so a value must be refused when anything follows it. A value of blanks alone counts as empty.
  const Case cases[] = {
      {"not TOML", settings_path({"k"}), "sk-secret", "k 的值不是有效的 TOML（第 1 行第"},
      {"more than a value", settings_path({"k"}), "\"sk-secret\"\n[x]\ny = 1", "k 的值不是单独一个 TOML 值"},
      {"nothing", settings_path({"k"}), " \n", "k 的值是空的"},
      {"an element step", {SettingsStep::member("p"), SettingsStep::where("id", "x")}, "{ id = \"x\" }",
       "p[id=x]：TOML 文件里不按元素改写"},
      {"the whole file", {}, "{}", "不能整个替换 TOML 文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TomlSettingsText t = read_toml_ok("k = 1\n");
    auto done = t.set(c.path, c.value);
    ASSERT_FALSE(done);
    // Compared as a prefix because the first message goes on with a column number. The check after
    // it makes sure the refused value is not quoted anywhere in the rest.
    EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    EXPECT_EQ(done.error().find("sk-secret"), std::string::npos);
    EXPECT_EQ(text_ok(t), "k = 1\n") << "a refused value changes nothing";
  }

  TomlSettingsText t = read_toml_ok("[[p]]\nid = \"x\"\n");
  // remove() has no result to carry the refusal, so the object remembers it and text() fails from
  // then on, on each call. A caller therefore cannot get a text to save in which the removal was
  // silently dropped.
  t.remove({SettingsStep::member("p"), SettingsStep::where("id", "x")});
  ASSERT_FALSE(t.text());
  EXPECT_EQ(t.text().error(), "p[id=x]：TOML 文件里不按元素删除");
}

}  // namespace
}  // namespace toml_text_test
}  // namespace kavio
