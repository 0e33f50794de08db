/*
 * Checks that edits to JSON settings text change the value meant and leave the other bytes alone.
 * A text is read under a dialect, changed with set and remove, written out with text() and read
 * again. The broadest test runs each operation on each document and compares the result with the
 * same change made on a plain json model, then hands the strict texts to Python. The other tests
 * pin exact bytes, the answers of get, kind and count, refused values, odd numbers and surrogates,
 * and a document of over two million bytes.
 */
#include "providers/writers/json_settings.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/process.hpp"
#include "python_reads.hpp"

namespace kavio {
namespace {

// Documents point at these constants, and the test of every edit compares that pointer with
// &kPlain to choose what Python can read. An equal copy elsewhere would be passed over. The third
// flag is on only in kFull, the dialect used for texts with trailing commas.
constexpr JsonDialect kPlain{false, false, false, "P"};
constexpr JsonDialect kCommentsOnly{true, true, false, "Q"};
constexpr JsonDialect kFull{true, true, true, "O"};
// A reader that takes numbers beyond a double and lone surrogates, as Node's
// and Python's do.
constexpr JsonDialect kLenient{false, false, false, "L", true, true};

using Path = SettingsPath;
Path path(std::initializer_list<std::string_view> names) { return settings_path(names); }
// The path is taken by value, so the caller's own stays as it was and the longer one is returned.
Path with(Path p, SettingsStep step) {
  p.push_back(std::move(step));
  return p;
}
// A step that picks a list element by its id rather than by position: with(path({"list"}),
// id_is("m1")) is the element of list whose id is "m1".
SettingsStep id_is(std::string id) { return SettingsStep::where("id", std::move(id)); }

// A function that returns a value cannot use ASSERT, so a failed read is reported and the test
// goes on with an empty document. That fallback is dereferenced unchecked and so relies on empty
// text being readable.
JsonSettingsText read_ok(const std::string& text, const JsonDialect& dialect) {
  auto doc = JsonSettingsText::read(text, dialect);
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(*doc) : std::move(*JsonSettingsText::read("", dialect));
}

// What a document holds as a whole, or nothing when it holds no value.
std::optional<json> whole(const SettingsText& doc) {
  // An empty path stands for the whole document. Empty or comments-only text gives nothing here,
  // which is not the same as a document holding null.
  auto text = doc.get({});
  if (!text) return std::nullopt;
  // The result is dereferenced unchecked, so call this only for documents the shared reader can
  // take; the tests with 1e400 or half a surrogate pair compare the text of get() instead.
  return *parse_json(*text);
}

// Each text as Python's json module reads it (a byte order mark taken off
// first, as a program that accepts one does), or nothing when it refuses it.
// One interpreter for all of them: starting it is the slow part.
std::vector<std::optional<json>> python_reads(const std::vector<std::string>& texts) {
  // Each answer is wrapped in an object, so a document that is null ({"ok": null}) differs from a
  // refused one. json.dumps escapes line breaks inside texts, which keeps each answer on one line.
  Command c("python3", {"-c",
                        "import json,sys\n"
                        "for t in json.load(sys.stdin):\n"
                        "  try:\n"
                        "    print(json.dumps({'ok': json.loads(t.removeprefix('\\ufeff'))}))\n"
                        "  except ValueError as e:\n"
                        "    print(json.dumps({'error': str(e)}))\n"});
  // The texts travel as one JSON array on standard input. dump() throws on bytes that are not
  // UTF-8, so each text has to be valid UTF-8.
  auto r = run_captured(c, std::chrono::seconds(120), json(texts).dump());
  std::vector<std::optional<json>> out;
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  // The caller indexes the answers by text, so a failed run still returns one empty answer for
  // each.
  if (!r || r->exit_code != 0) return std::vector<std::optional<json>>(texts.size());
  std::size_t start = 0;
  // Takes one line at a time up to its newline and starts the next search just past it; anything
  // after the last newline is ignored.
  for (std::size_t nl; (nl = r->out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = *parse_json(std::string_view(r->out).substr(start, nl - start));
    out.push_back(line.contains("ok") ? std::optional<json>(line["ok"]) : std::nullopt);
  }
  // Keeps one entry per text if Python printed fewer lines: the missing ones read as refused and
  // fail their comparison instead of being read out of bounds.
  out.resize(texts.size());
  return out;
}

// -- a document model to say what each edit means, independently of the text

json& object_in(json& j) {
  // States the rule for setting through a value of another kind: the old value is dropped.
  // "model": "x" becomes {} before sub is put into it. A name just made by operator[] is null and
  // takes the same way.
  if (!j.is_object()) j = json::object();
  return j;
}
json& array_in(json& j) {
  // The same rule for lists: a list member that holds {"id": "m1"} is replaced by an empty array,
  // and its old content is not carried over.
  if (!j.is_array()) j = json::array();
  return j;
}
// Gives the first object whose id is this text, or null. The pointer goes into the list, so use it
// before anything is added or erased.
json* element_in(json& list, const std::string& id) {
  for (auto& e : list) {
    if (e.is_object() && e.contains("id") && e["id"] == id) return &e;
  }
  return nullptr;
}
void remove_in(json& j, const std::string& name) {
  // erase by name throws on a json value that is not an object, so a text or number is left as it
  // is.
  if (j.is_object()) j.erase(name);
}

using Model = std::optional<json>;

// One change told twice: edit makes it through the class under test, meaning makes it on the
// model. The two have to stay in step, or the test fails for a reason that lies in the table.
struct Operation {
  std::string what;
  std::function<void(SettingsText&)> edit;
  std::function<void(Model&)> meaning;
  // Paths whose value must read as given right after the edit, with that value.
  std::vector<std::pair<Path, std::string>> reads;
};

Model& root_object(Model& m) {
  // A document without a value gets an empty object on the first set. Removing does not come
  // through here, so it creates nothing.
  if (!m) m = json::object();
  object_in(*m);
  return m;
}

std::vector<Operation> operations() {
  // The path and value are captured by copy because the edit runs after operations() has returned.
  // A failed ASSERT inside leaves only this lambda; the calling test goes on to its comparisons.
  auto set = [](Path p, std::string v) {
    return [p, v](SettingsText& d) { ASSERT_TRUE(d.set(p, v)) << describe_settings_path(p); };
  };
  return {
      {"set a new member", set(path({"env", "NEW"}), "\"v\""),
       [](Model& m) { object_in((*root_object(m))["env"])["NEW"] = "v"; },
       {{path({"env", "NEW"}), "\"v\""}}},
      {"set an existing member", set(path({"env", "A"}), R"({"x": [1, 2]})"),
       [](Model& m) { object_in((*root_object(m))["env"])["A"] = json{{"x", {1, 2}}}; },
       {{path({"env", "A"}), R"({"x":[1,2]})"}}},
      {"set a deep path, objects made on the way", set(path({"a", "b", "c"}), "1"),
       [](Model& m) { object_in(object_in((*root_object(m))["a"])["b"])["c"] = 1; },
       {{path({"a", "b", "c"}), "1"}, {path({"a"}), R"({"b":{"c":1}})"}}},
      {"set through a value that is not an object", set(path({"model", "sub", "x"}), "true"),
       [](Model& m) { object_in(object_in((*root_object(m))["model"])["sub"])["x"] = true; },
       {{path({"model", "sub", "x"}), "true"}}},
      {"remove a member", [](SettingsText& d) { d.remove(path({"model"})); },
       [](Model& m) {
         // With no document there is nothing to remove, and the model stays without a value rather
         // than turning into {}.
         if (m) remove_in(*m, "model");
       },
       {}},
      {"remove a nested member", [](SettingsText& d) { d.remove(path({"env", "A"})); },
       [](Model& m) {
         // contains is asked first because operator[] would add a null env to a document that has
         // none.
         if (m && m->is_object() && m->contains("env")) remove_in((*m)["env"], "A");
       },
       {}},
      {"replace an element", set(with(path({"list"}), id_is("m1")), R"({"id": "m1", "n": 9})"),
       [](Model& m) {
         json& list = array_in((*root_object(m))["list"]);
         // An element that is there is replaced whole, in its position; otherwise it goes at the
         // end. From an empty document the list becomes [{"id":"m1","n":9}].
         if (json* e = element_in(list, "m1")) *e = json{{"id", "m1"}, {"n", 9}};
         else list.push_back(json{{"id", "m1"}, {"n", 9}});
       },
       {{with(path({"list"}), id_is("m1")), R"({"id":"m1","n":9})"}}},
      {"append an element", set(with(path({"list"}), id_is("m3")), R"({"id": "m3"})"),
       [](Model& m) { array_in((*root_object(m))["list"]).push_back(json{{"id", "m3"}}); },
       {{with(path({"list"}), id_is("m3")), R"({"id":"m3"})"}}},
      {"remove an element", [](SettingsText& d) { d.remove(with(path({"list"}), id_is("m2"))); },
       [](Model& m) {
         // Removing from a missing list, or from something that is not a list, changes nothing and
         // makes no empty list.
         if (!m || !m->is_object() || !m->contains("list") || !(*m)["list"].is_array()) return;
         json& list = (*m)["list"];
         for (std::size_t k = 0; k < list.size(); ++k) {
           // value() throws on anything but an object, hence the check before it. An element
           // without an id gives null, which does not equal "m2".
           if (list[k].is_object() && list[k].value("id", json()) == "m2") {
             list.erase(k);
             // erase moves the later elements down, so k no longer fits; one match is enough.
             break;
           }
         }
       },
       {}},
      {"set inside an element", set(with(path({"list"}), id_is("m2")), R"({"id": "m2", "n": null})"),
       [](Model& m) {
         json& list = array_in((*root_object(m))["list"]);
         // The null n is a real member and has to be in the result, not be treated as missing.
         if (json* e = element_in(list, "m2")) *e = json{{"id", "m2"}, {"n", nullptr}};
         else list.push_back(json{{"id", "m2"}, {"n", nullptr}});
       },
       {}},
      {"a switch: five values at once",
       [](SettingsText& d) {
         // Several edits in one session, touching the same object more than once. env gains two
         // members and then loses A, and model turns from the text "x" into an object, so later
         // edits have to build on earlier ones.
         ASSERT_TRUE(d.set(path({"env", "ANTHROPIC_BASE_URL"}), "\"https://api.example.test\""));
         ASSERT_TRUE(d.set(path({"env", "API_TIMEOUT_MS"}), "\"600000\""));
         ASSERT_TRUE(d.set(path({"security", "auth", "selectedType"}), "\"openai\""));
         ASSERT_TRUE(d.set(path({"model", "name"}), "\"m\""));
         d.remove(path({"env", "A"}));
       },
       [](Model& m) {
         json& root = *root_object(m);
         object_in(root["env"])["ANTHROPIC_BASE_URL"] = "https://api.example.test";
         // env is an object by now, so it is used directly; only the first access has to convert
         // it.
         root["env"]["API_TIMEOUT_MS"] = "600000";
         object_in(object_in(root["security"])["auth"])["selectedType"] = "openai";
         object_in(root["model"])["name"] = "m";
         root["env"].erase("A");
       },
       {{path({"env", "API_TIMEOUT_MS"}), "\"600000\""}, {path({"model"}), R"({"name":"m"})"}}},
  };
}

// A starting text and the dialect it is written in. The filled ones share the names env, model and
// list, so that the operations find something to change, or something in the way.
struct Document {
  std::string what;
  std::string text;
  const JsonDialect* dialect;
  // Bytes every edit above leaves as they are (comments among them).
  std::vector<std::string> kept;
  // When set, each newline in the edited text must follow a carriage return, the newly written
  // lines included.
  bool crlf = false;
};

constexpr std::string_view kKeep = R"("keep": {"deep": [1, 2.50, "caf\u00e9"]})";

std::vector<Document> documents() {
  // Made a std::string so that it can be joined to the literals with +.
  const std::string keep(kKeep);
  return {
      {"plain",
       "{\n  " + keep +
           ",\n  \"env\": {\n    \"A\": \"1\"\n  },\n  \"model\": \"x\",\n  \"list\": [\n    {\"id\": \"m1\", \"n\": 1},\n"
           "    {\"id\": \"m2\", \"n\": 2}\n  ]\n}\n",
       &kPlain,
       {keep}},
      {"comments of both kinds and trailing commas",
       "// top\n{\n  /* block */ " + keep +
           ", // after keep\n  \"env\": {\n    \"A\": \"1\", // a\n  },\n  \"model\": \"x\",\n  \"list\": [\n"
           "    {\"id\": \"m1\", \"n\": 1}, // first\n    {\"id\": \"m2\", \"n\": 2},\n  ],\n}\n",
       &kFull,
       {keep, "// top\n", "/* block */", "// after keep", "// a", "// first"}},
      {"comments without trailing commas",
       "{\n  " + keep +
           ",\n  \"env\": {\n    /* keys */\n    \"A\": \"1\"\n  },\n  \"model\": \"x\", // the model\n  \"list\": [\n"
           "    {\"id\": \"m1\", \"n\": 1},\n    {\"id\": \"m2\", /* two */ \"n\": 2}\n  ]\n}",
       &kCommentsOnly,
       {keep, "/* keys */", "// the model", "/* two */"}},
      {"byte order mark and CRLF",
       "\xEF\xBB\xBF{\r\n  " + keep +
           ",\r\n  \"env\": {\r\n    \"A\": \"1\"\r\n  },\r\n  \"model\": \"x\",\r\n  \"list\": [\r\n"
           "    {\"id\": \"m1\", \"n\": 1},\r\n    {\"id\": \"m2\", \"n\": 2}\r\n  ]\r\n}\r\n",
       &kPlain,
       {keep, "\xEF\xBB\xBF{\r\n"},
       true},
      {"tabs",
       "{\n\t" + keep +
           ",\n\t\"env\": {\n\t\t\"A\": \"1\"\n\t},\n\t\"model\": \"x\",\n\t\"list\": [\n\t\t{\"id\": \"m1\", \"n\": 1},\n"
           "\t\t{\"id\": \"m2\", \"n\": 2}\n\t]\n}\n",
       &kPlain,
       {keep}},
      {"one line", "{" + keep + R"(,"env":{"A":"1"},"model":"x","list":[{"id":"m1","n":1},{"id":"m2","n":2}]})",
       &kPlain,
       {keep}},
      {"empty", "", &kPlain, {}},
      {"blank", "  \n\n", &kPlain, {}},
      {"comments only", "// settings go here\n/* and here */", &kFull, {"// settings go here\n", "/* and here */"}},
      {"names given twice",
       "{\n  \"env\": {\"A\": \"0\"},\n  " + keep +
           ",\n  \"env\": {\n    \"A\": \"1\"\n  },\n  \"model\": \"x\",\n  \"list\": [\n    {\"id\": \"m1\", \"n\": 1},\n"
           "    {\"id\": \"m2\", \"n\": 2}\n  ]\n}\n",
       &kPlain,
       {keep}},
      {"other kinds in the way",
       "{\n  " + keep + ",\n  \"env\": \"text\",\n  \"model\": 5,\n  \"list\": {\"id\": \"m1\"},\n  \"a\": null\n}\n",
       &kPlain,
       {keep}},
  };
}

TEST(JsonSettingsText, EveryEditOnEveryKindOfDocument) {
  // Three lists with the same index: the edited text, what it should mean, and the label for a
  // failure.
  std::vector<std::string> plain_texts;
  std::vector<json> plain_meant;
  std::vector<std::string> plain_what;
  for (const auto& doc : documents()) {
    for (const auto& op : operations()) {
      const std::string what = doc.what + ", " + op.what;
      SCOPED_TRACE(what);
      JsonSettingsText edit = read_ok(doc.text, *doc.dialect);
      // The model starts from the document as read, before any edit, so here the reader supplies
      // the start and the operation's own meaning supplies the change.
      Model meant = whole(edit);
      op.meaning(meant);
      op.edit(edit);
      // Asked before text() is called: the values must already be right within the session, not
      // only after writing and reading back.
      for (const auto& [p, v] : op.reads) EXPECT_EQ(edit.get(p), v) << describe_settings_path(p);
      EXPECT_EQ(whole(edit), meant) << "the edited document";

      auto text = edit.text();
      ASSERT_TRUE(text) << text.error();
      for (const auto& bytes : doc.kept) EXPECT_NE(text->find(bytes), std::string::npos) << bytes << "\n" << *text;
      if (doc.crlf) {
        // Walks from newline to newline; a bare one, or one at the very start of the text, stops
        // the test.
        for (std::size_t nl = text->find('\n'); nl != std::string::npos; nl = text->find('\n', nl + 1)) {
          ASSERT_TRUE(nl > 0 && (*text)[nl - 1] == '\r') << *text;
        }
      }
      // Read back as the program reads it: the document meant, every edited
      // value as set.
      auto back = JsonSettingsText::read(*text, *doc.dialect);
      ASSERT_TRUE(back) << back.error() << "\n" << *text;
      EXPECT_EQ(whole(*back), meant) << *text;
      for (const auto& [p, v] : op.reads) EXPECT_EQ(back->get(p), v) << describe_settings_path(p);
      // Python's reader takes neither comments nor trailing commas, and a text with no value is
      // not JSON to it. Removing model from the empty document leaves such a text, so that pair is
      // passed over.
      if (doc.dialect == &kPlain && meant) {
        plain_texts.push_back(*text);
        plain_meant.push_back(*meant);
        plain_what.push_back(what);
      }
    }
  }
  // Collected over the whole double loop so that Python starts once.
  auto read = python_reads(plain_texts);
  for (std::size_t k = 0; k < plain_texts.size(); ++k) {
    // A refused text gives an empty optional, which is unequal to any json value, so a refusal
    // fails here as well.
    EXPECT_EQ(read[k], plain_meant[k]) << plain_what[k] << "\n" << plain_texts[k];
  }
}

TEST(JsonSettingsText, EditsKeepTheLayoutOfTheirPlace) {
  // These cases fix the bytes, not just the value. In the first one, Y takes the four spaces of
  // its neighbour X, while the uneven spacing and 1.50 elsewhere stay as they are.
  struct Case {
    std::string what, text;
    const JsonDialect* dialect;
    std::function<void(SettingsText&)> edit;
    std::string expected;
  } cases[] = {
      {"a plain file is edited in place, not written anew",
       "{\"b\": 1,   \"a\": [1.50, 2],\n\"env\": {\n    \"X\": \"\\u0041\"\n}}",
       &kPlain,
       [](SettingsText& d) { ASSERT_TRUE(d.set(path({"env", "Y"}), "\"y\"")); },
       "{\"b\": 1,   \"a\": [1.50, 2],\n\"env\": {\n    \"X\": \"\\u0041\",\n    \"Y\": \"y\"\n}}"},
      {"new members in the order they were set, values as given",
       "{\n  \"env\": {}\n}\n",
       &kPlain,
       [](SettingsText& d) {
         // B is set before A and must come first in the file. The value given for A keeps z before
         // a too, although get() would answer with the names sorted.
         ASSERT_TRUE(d.set(path({"env", "B"}), "\"1\""));
         ASSERT_TRUE(d.set(path({"env", "A"}), R"({"z": 1, "a": [true]})"));
       },
       "{\n  \"env\": {\n    \"B\": \"1\",\n    \"A\": {\n      \"z\": 1,\n      \"a\": [\n        true\n      ]\n    }\n  }\n}\n"},
      {"a compact file stays compact", R"({"a":1,"env":{}})", &kPlain,
       [](SettingsText& d) {
         // The object has no line breaks or spaces to follow, so the new members get none, and [1,
         // 2] is written as [1,2].
         ASSERT_TRUE(d.set(path({"env", "K"}), "\"v\""));
         ASSERT_TRUE(d.set(path({"x"}), "[1, 2]"));
       },
       R"({"a":1,"env":{"K":"v"},"x":[1,2]})"},
      {"CRLF kept for new lines", "{\r\n  \"a\": 1\r\n}\r\n", &kPlain,
       [](SettingsText& d) { ASSERT_TRUE(d.set(path({"b", "c"}), "2")); },
       "{\r\n  \"a\": 1,\r\n  \"b\": {\r\n    \"c\": 2\r\n  }\r\n}\r\n"},
      {"the last member removed with its line, a comment after it kept", "{\n  \"a\": 1, // a\n  \"gone\": 2\n}",
       &kFull, [](SettingsText& d) { d.remove(path({"gone"})); }, "{\n  \"a\": 1 // a\n}"},
      {"an element appended after a trailing comma", "[\n  {\"id\": \"m1\"}, // one\n]", &kFull,
       [](SettingsText& d) { ASSERT_TRUE(d.set({id_is("m2")}, R"({"id":"m2"})")); },
       "[\n  {\"id\": \"m1\"}, // one\n  {\n    \"id\": \"m2\"\n  },\n]"},
      {"an element taken out of a one-line list", R"({"l": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})", &kPlain,
       [](SettingsText& d) { d.remove(with(path({"l"}), id_is("b"))); }, R"({"l": [{"id": "a"}, {"id": "c"}]})"},
      {"an element's member changed in place", "[{\"id\": \"a\", \"n\": 1}, {\"id\": \"b\", \"n\": 1}]", &kPlain,
       [](SettingsText& d) { ASSERT_TRUE(d.set({id_is("b"), SettingsStep::member("n")}, "2")); },
       "[{\"id\": \"a\", \"n\": 1}, {\"id\": \"b\", \"n\": 2}]"},
      {"a name given twice: the last one is set, the first left", "{\"a\": 1, // first\n \"a\": 2}", &kFull,
       [](SettingsText& d) { ASSERT_TRUE(d.set(path({"a"}), "3")); }, "{\"a\": 1, // first\n \"a\": 3}"},
      {"a name given twice: removed, both go", "{\n  \"a\": 1,\n  \"b\": 0,\n  \"a\": 2\n}", &kPlain,
       [](SettingsText& d) { d.remove(path({"a"})); }, "{\n  \"b\": 0\n}"},
      {"a removed member set again goes back to its place", "{\n  \"a\": 1,\n  \"b\": 2\n}", &kPlain,
       [](SettingsText& d) {
         // Remove followed by set must act as a replacement: a stays before b instead of being
         // added at the end.
         d.remove(path({"a"}));
         ASSERT_TRUE(d.set(path({"a"}), "5"));
       },
       "{\n  \"a\": 5,\n  \"b\": 2\n}"},
      {"the same value set again changes no byte", "{\"n\": 1.50, \"s\": \"\\u0041\"}", &kPlain,
       [](SettingsText& d) {
         ASSERT_TRUE(d.set(path({"n"}), "1.5"));
         ASSERT_TRUE(d.set(path({"s"}), "\"A\""));
       },
       "{\"n\": 1.50, \"s\": \"\\u0041\"}"},
      {"a comments-only file gets its object after the comments", "// mine", &kFull,
       [](SettingsText& d) { ASSERT_TRUE(d.set(path({"a"}), "1")); }, "// mine\n{\n  \"a\": 1\n}\n"},
      {"a value replaced keeps the comments inside it", "{\n  \"p\": [1, /* one */ 2]\n}", &kFull,
       [](SettingsText& d) { ASSERT_TRUE(d.set(path({"p", "q"}), "1")); },
       "{\n  \"p\": /* one */ {\n    \"q\": 1\n  }\n}"},
      {"the whole document taken out, its comments stay", "// c\n{\"a\": 1 /* x */}\n", &kFull,
       [](SettingsText& d) { d.remove({}); }, "// c\n/* x */ \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JsonSettingsText edit = read_ok(c.text, *c.dialect);
    c.edit(edit);
    auto text = edit.text();
    ASSERT_TRUE(text) << text.error();
    // Compared to the last byte, final newline included. The file holding only // mine has none,
    // and gets one before its new object and one after.
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(JsonSettingsText, ValuesOfEveryKindGoAndComeBackByValue) {
  const std::string values[] = {
      R"("text")", R"("caf\u00e9 \"quoted\" \\ \n")", "0", "-12", "18446744073709551615", "1.5", "-0.25", "1e+300",
      "true", "false", "null", "{}", "[]", R"({"b": [1, {"c": null}], "a": "x"})", R"([[], {}, "", 0, false])",
  };
  // The kFull round starts from a text with a comment in it, which goes a different way from a
  // strict file.
  for (const auto* dialect : {&kPlain, &kFull}) {
    for (const auto& v : values) {
      SCOPED_TRACE(v);
      const std::string base = dialect == &kPlain ? "{\n  \"env\": {\"keep\": 1}\n}" : "{\n  \"env\": {\"keep\": 1} // c\n}";
      JsonSettingsText edit = read_ok(base, *dialect);
      // get() answers in compact form with sorted names, so {"b": [1, {"c": null}], "a": "x"} is
      // expected as {"a":"x","b":[1,{"c":null}]}.
      const std::string canonical = json_compact(*parse_json(v));
      ASSERT_TRUE(edit.set(path({"env", "v"}), v));
      EXPECT_EQ(edit.get(path({"env", "v"})), canonical);
      // What get() answers, set() takes back to the same value.
      ASSERT_TRUE(edit.set(path({"env", "w"}), *edit.get(path({"env", "v"}))));
      EXPECT_EQ(edit.get(path({"env", "w"})), canonical);
      auto text = edit.text();
      ASSERT_TRUE(text) << text.error();
      // Read with the widest of the comment dialects, since the same line serves both bases and
      // one of them has a comment.
      auto back = JsonSettingsText::read(*text, kFull);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->get(path({"env", "v"})), canonical) << *text;
      EXPECT_EQ(back->get(path({"env", "w"})), canonical) << *text;
      // The kind keeps its exact type: 1.0 stays a fraction, 1 an integer.
      const json read = *parse_json(*back->get(path({"env", "v"})));
      // Compares the stored kind as well: 18446744073709551615 is the largest unsigned 64-bit
      // number, and would show up as a fraction if it had passed through a double.
      EXPECT_EQ(read.type(), parse_json(v)->type());
    }
  }
}

TEST(JsonSettingsText, AnswersKindsAndCounts) {
  JsonSettingsText doc = read_ok(
      R"({"o": {"a": 1, "b": 2, "a": 3}, "l": [{"id": "x"}, {"id": "y", "n": 1}], "s": "t", "n": null})", kPlain);
  EXPECT_EQ(doc.kind({}), SettingsKind::Table);
  EXPECT_EQ(doc.kind(path({"o"})), SettingsKind::Table);
  EXPECT_EQ(doc.count(path({"o"})), 2u) << "a name given twice counts once";
  // Of the two members named a, the last one answers, so 3 and not 1.
  EXPECT_EQ(doc.get(path({"o", "a"})), "3");
  EXPECT_EQ(doc.kind(path({"l"})), SettingsKind::List);
  EXPECT_EQ(doc.count(path({"l"})), 2u);
  EXPECT_EQ(doc.get(with(path({"l"}), id_is("y"))), R"({"id":"y","n":1})");
  EXPECT_EQ(doc.kind(with(path({"l"}), id_is("z"))), SettingsKind::Absent);
  EXPECT_EQ(doc.kind(path({"s"})), SettingsKind::Value);
  // A null is a value that is there; Absent is kept for a path that leads nowhere.
  EXPECT_EQ(doc.kind(path({"n"})), SettingsKind::Value);
  // A step into a text finds nothing. Asking is not an error, and neither is counting something
  // that has no members.
  EXPECT_EQ(doc.kind(path({"s", "deeper"})), SettingsKind::Absent);
  EXPECT_EQ(doc.count(path({"s"})), 0u);
  EXPECT_EQ(doc.get(path({"missing"})), std::nullopt);

  // The same answers about values set in this session, down inside them.
  ASSERT_TRUE(doc.set(path({"new"}), R"({"l": [{"id": "q", "v": [1, 2]}], "m": {"k": 1}})"));
  // Counts the members l and m of an object that was set a moment ago and has not been written out
  // yet.
  EXPECT_EQ(doc.count(path({"new"})), 2u);
  EXPECT_EQ(doc.get(with(path({"new", "l"}), id_is("q"))), R"({"id":"q","v":[1,2]})");
  // Spelled out step by step because path() makes member steps only, and here one has to follow
  // the id step.
  EXPECT_EQ(doc.count({SettingsStep::member("new"), SettingsStep::member("l"), id_is("q"), SettingsStep::member("v")}),
            2u);
  // Sets a member inside a value that itself came from this session. get() sorts, so j comes
  // before k although it was added later.
  ASSERT_TRUE(doc.set(path({"new", "m", "j"}), "2"));
  EXPECT_EQ(doc.get(path({"new", "m"})), R"({"j":2,"k":1})");
  // Removal takes both members named a. Were only the last one taken, the first would come back
  // into view and the count would still be 2.
  doc.remove(path({"o", "a"}));
  EXPECT_EQ(doc.count(path({"o"})), 1u);

  JsonSettingsText empty = read_ok("/* nothing */", kFull);
  EXPECT_EQ(empty.kind({}), SettingsKind::Absent);
  EXPECT_EQ(empty.get({}), std::nullopt);
  EXPECT_EQ(*empty.text(), "/* nothing */") << "no edit: the text as it was";
}

TEST(JsonSettingsText, RefusesWhatCannotBeWritten) {
  JsonSettingsText doc = read_ok("{\"a\": 1}", kPlain);
  // A value has to be exactly one JSON value: nothing, blanks, two values, a comment before it and
  // a trailing comma are refused, as is a raw control character inside a text.
  const std::string bad[] = {"", "  ", "{", "1 2", "// c\n1", "[1,]", "'x'", "sk-secret-value", "{\"k\": \"sk-\x01\"}"};
  for (const auto& v : bad) {
    auto r = doc.set(path({"a"}), v);
    ASSERT_FALSE(r) << v;
    // The sample values that look like keys start with sk-, so finding those letters in the
    // message would mean that a setting had leaked into it.
    EXPECT_EQ(r.error().find("sk-"), std::string::npos) << "an error never quotes the value: " << r.error();
  }
  // A path that asks for id m1 may not store an element with id m2, since the same path would not
  // find it afterwards.
  auto element = doc.set(with(path({"l"}), id_is("m1")), R"({"id": "m2"})");
  ASSERT_FALSE(element);
  EXPECT_EQ(element.error(), "l[id=m1] 的值应当是 id 为 \"m1\" 的对象");
  // The path l did not exist either, so this also shows that the refused element left no empty
  // list behind.
  EXPECT_EQ(*doc.text(), "{\"a\": 1}") << "a refused edit changes nothing";
}

// The reader's own checks of numbers, texts and words agree with the shared
// reader's, which reads the values when they are asked for.
TEST(JsonSettingsText, ScalarsAreCheckedAsTheSharedReaderChecksThem) {
  // No outcome is written down here; parse_json decides each one. The raw bytes are, in turn, an
  // overlong zero, an encoded surrogate, a code point beyond U+10FFFF, a sequence cut short and a
  // proper euro sign.
  const std::string texts[] = {
      "[0]", "[-0]", "[01]", "[-]", "[1.]", "[.5]", "[1e]", "[1e+]", "[1E5]", "[1.5e-3]", "[+1]", "[0x10]",
      "[1e999]", "[-1e999]", "[1e-999]", "[" + std::string(400, '9') + "]", "[Infinity]", "[NaN]", "[true]",
      "[tRue]", "[nul]", "[falsey]", R"(["\u00e9"])", R"(["\ud800"])", R"(["\ud800\udc00"])", R"(["\udc00"])",
      R"(["\ud800\u0041"])", R"(["\ud800x"])", R"(["\x"])", R"(["\u12"])", R"(["a\/b\b\f\n\r\t"])",
      "[\"\xc0\x80\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xe2\x82\"]", "[\"\xe2\x82\xac\"]",
      "[\"\t\"]", "[\"\x7f\"]", R"({"\ud800": 1})", R"({"a\u0000b": 1})", "[1,\f2]",
  };
  for (const auto& t : texts) {
    const bool shared = parse_json(t).has_value();
    auto ours = JsonSettingsText::read(t, kPlain);
    // Must agree both ways: taking a text the shared reader refuses is as wrong as refusing one it
    // takes. Reading would otherwise succeed and the value fail later, when it is asked for.
    EXPECT_EQ(ours.has_value(), shared) << t << (ours ? "" : ": " + ours.error());
    if (ours && shared) {
      // Both sides go through the same printer, so spacing and spelling do not matter, only the
      // values.
      EXPECT_EQ(json_compact(*parse_json(*ours->get({}))), json_compact(*parse_json(t))) << t;
    }
  }
}

// Values the shared reader refuses or would change, which some programs'
// readers take: refused where the program's reader refuses them; otherwise
// read, answered and written back as they are spelled, never as a null, an
// U+FFFD or a double, and read by Python and Node as the same values after
// every edit.
TEST(JsonSettingsText, ValuesOnlyTheProgramsReaderTakesKeepTheirSpelling) {
  struct Case {
    std::string value;  // as the file spells it
    std::string got;    // what get() answers
    bool strict;        // a reader of strict JSON takes it too
  };
  // In the last case the answer sorts the names, writes the escaped pair as its character and the
  // half pairs in lower case, yet keeps 1E400 as spelled.
  const Case cases[] = {
      {"1e400", "1e400", false},
      {"-1e999", "-1e999", false},
      {"1E+400", "1E+400", false},
      {R"("\ud800")", R"("\ud800")", false},
      {R"("\udc00x")", R"("\udc00x")", false},
      {R"("a\uD800\u0041\n")", R"("a\uD800\u0041\n")", false},  // half a pair, then a whole escape
      // Beyond 64 bits every reader takes it, and a double would lose its digits.
      {"123456789012345678901234567890", "123456789012345678901234567890", true},
      {"-98765432109876543210", "-98765432109876543210", true},
      // Names with half a pair; the rest of the object as the shared reader reads it.
      {R"({"\uDC00": [1E400], "b": "\ud83d\ude00", "\ud800": {"x": 1}})",
       R"({"b":"😀","\ud800":{"x":1},"\udc00":[1E400]})", false},
  };
  // Each pair holds a text with the meaning expected and the text the edits produced; what has the
  // label at the same index.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> what;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value stands both as a member and inside a list, so its spelling is checked at two
    // depths.
    const std::string text =
        "{\n  \"odd\": " + c.value + ",\n  \"list\": [" + c.value + ", 2],\n  \"env\": {\"A\": \"1\"}\n}\n";
    // Only the integers beyond 64 bits pass here. The others must be refused under kPlain, which
    // shows that kLenient's two extra flags are what lets them in.
    auto strict = JsonSettingsText::read(text, kPlain);
    EXPECT_EQ(strict.has_value(), c.strict) << (strict ? "" : strict.error());
    JsonSettingsText doc = read_ok(text, kLenient);
    EXPECT_EQ(doc.get(path({"odd"})), c.got);
    EXPECT_EQ(doc.get(path({"list"})), "[" + c.got + ",2]");
    EXPECT_EQ(doc.kind(path({"odd"})), c.value.starts_with('{') ? SettingsKind::Table : SettingsKind::Value);

    // Edits elsewhere leave its bytes; a copy set from what get() answered
    // is the same value.
    ASSERT_TRUE(doc.set(path({"env", "B"}), "\"2\""));
    ASSERT_TRUE(doc.set(path({"copy"}), *doc.get(path({"odd"}))));
    // Puts the answer of get() inside another value, so set() has to accept and keep the odd
    // spelling below the top level too.
    ASSERT_TRUE(doc.set(path({"wrapped"}), "[" + *doc.get(path({"odd"})) + "]"));
    EXPECT_EQ(doc.get(path({"copy"})), c.got);
    auto edited = doc.text();
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_NE(edited->find("\"odd\": " + c.value + ",\n  \"list\": [" + c.value + ", 2]"), std::string::npos)
        << *edited;
    // The expected document is laid out on one line because the readers compare values, not bytes.
    // It spells the value as the file did, so a change made by get() or set() would show.
    pairs.emplace_back("{\"odd\": " + c.value + ", \"list\": [" + c.value + ", 2], \"env\": {\"A\": \"1\", \"B\": \"2\"}, " +
                           "\"copy\": " + c.value + ", \"wrapped\": [" + c.value + "]}",
                       *edited);
    what.push_back(c.value + ", edited");
    auto again = JsonSettingsText::read(*edited, kLenient);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get(path({"copy"})), c.got);

    // Replaced and put back from what get() answered: the same value, and a
    // scalar the same bytes.
    JsonSettingsText back = read_ok(text, kLenient);
    const std::string before = *back.get(path({"odd"}));
    // Setting null first means the old spelling must come back from the answer saved in before.
    ASSERT_TRUE(back.set(path({"odd"}), "null"));
    ASSERT_TRUE(back.set(path({"odd"}), before));
    auto put_back = back.text();
    ASSERT_TRUE(put_back) << put_back.error();
    if (!c.value.starts_with('{')) {
      EXPECT_EQ(*put_back, text);
    }
    pairs.emplace_back(text, *put_back);
    what.push_back(c.value + ", put back");
  }
  // The shared reader cannot judge these texts, as it refuses most of the values. Each reader gets
  // the pairs in one call.
  for (const char* reader : {"python3", "node"}) {
    const auto verdicts = same_documents(reader, pairs);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      EXPECT_EQ(verdicts[k], "same") << reader << ": " << what[k] << "\n" << pairs[k].second;
    }
  }
}

// A big file: a 20,000-member object, long arrays and texts. Only whether the
// edits are right is checked here; bench/settings_edit.sh measures the time.
TEST(JsonSettingsText, BigDocumentsAreEditedWhereTheEditsAre) {
  for (const bool one_line : {false, true}) {
    SCOPED_TRACE(one_line ? "all on one line" : "pretty");
    // On one line the newline and both indents are empty strings, so the same building code gives
    // either layout.
    const std::string nl = one_line ? "" : "\n", in = one_line ? "" : "  ", in2 = one_line ? "" : "    ";
    std::string text = "{" + nl + in + "\"big\": {" + nl;
    for (int k = 0; k < 20000; ++k) {
      // Five digits with leading zeros, from key_00000 to key_19999. Multiples of three hold a
      // text and the rest their own number, so key_00007 is 7 and key_10000 starts as a number.
      text += in2 + fmt::format("\"key_{:05}\": {}", k, k % 3 == 0 ? "\"value\"" : std::to_string(k));
      // The last member gets no comma, as kPlain refuses a trailing one.
      text += (k + 1 < 20000 ? "," : "") + nl;
    }
    text += in + "}," + nl + in + "\"numbers\": [";
    for (int k = 0; k < 100000; ++k) text += (k ? ", " : "") + std::to_string(k * 7);
    text += "]," + nl + in + "\"long\": \"" + std::string(1 << 20, 'x') + "\"," + nl + in + "\"env\": {\"A\": \"1\"}" +
            nl + "}" + nl;
    ASSERT_GT(text.size(), 2'000'000u);

    JsonSettingsText edit = read_ok(text, kPlain);
    EXPECT_EQ(edit.count(path({"big"})), 20000u);
    ASSERT_TRUE(edit.set(path({"big", "key_10000"}), "\"changed\""));
    // One past the last name, so this adds a member at the end of the big object rather than
    // changing one.
    ASSERT_TRUE(edit.set(path({"big", "key_20000"}), "1"));
    ASSERT_TRUE(edit.set(path({"env", "B"}), "\"2\""));
    ASSERT_TRUE(edit.set(path({"env", "C"}), "\"3\""));
    // The last edit made lies earliest in the text, so the result must not depend on edits coming
    // in document order.
    edit.remove(path({"big", "key_00005"}));
    auto out = edit.text();
    ASSERT_TRUE(out) << out.error();

    // Everything before the first edit and the untouched values are the same
    // bytes (compared without printing megabytes when they differ).
    const std::size_t first = text.find("\"key_00005\"");
    EXPECT_TRUE(out->compare(0, first, text, 0, first) == 0);
    // Cuts out the stretch from numbers up to env, which holds the long array and the long text.
    // Edits lie before and after it, so it may move but not change.
    auto untouched = [](const std::string& s) {
      const std::size_t b = s.find("\"numbers\"");
      return s.substr(b, s.find("\"env\"") - b);
    };
    EXPECT_TRUE(untouched(*out) == untouched(text));

    auto back = JsonSettingsText::read(*out, kPlain);
    ASSERT_TRUE(back);
    // Still 20,000: key_20000 came in and key_00005 went out.
    EXPECT_EQ(back->count(path({"big"})), 20000u);
    EXPECT_EQ(back->get(path({"big", "key_10000"})), "\"changed\"");
    EXPECT_EQ(back->get(path({"big", "key_20000"})), "1");
    EXPECT_EQ(back->get(path({"big", "key_00005"})), std::nullopt);
    EXPECT_EQ(back->get(path({"big", "key_00007"})), "7");
    EXPECT_EQ(back->get(path({"env"})), R"({"A":"1","B":"2","C":"3"})");
    EXPECT_EQ(back->count(path({"numbers"})), 100000u);
  }
}

}  // namespace
}  // namespace kavio
