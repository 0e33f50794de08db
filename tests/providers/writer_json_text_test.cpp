/*
 * Checks how JSON with comments and trailing commas is read, edited and written back.
 * read_json_text turns a text into a document under a JsonDialect, which says what to accept and
 * gives the name that refusals mention. The edit tests change a copy of the document's value and
 * hand both to patch_json_text or json_text_for, which return the new text. That text is compared
 * with the expected one, read again under the same dialect, or both, and the last test also has
 * python3 and node judge it.
 */
#include "providers/writers/json_text.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "python_reads.hpp"

namespace kavio {
namespace {

// The flags are, in order, line comments, block comments and trailing commas; the text after them
// is the name put into error messages, as in "P 不接受注释".
constexpr JsonDialect kPlain{false, false, false, "P"};
constexpr JsonDialect kCommentsOnly{true, true, false, "Q"};
constexpr JsonDialect kLineAndCommas{true, false, true, "R"};
constexpr JsonDialect kFull{true, true, true, "O"};

// Positions in the errors count from 1 and point at the start of what cannot be taken. In {"a": 1}
// // end the first slash is the tenth character, so column 10; a refused trailing comma is
// reported at the comma, not at the brace after it. The NUL case passes its length, 10, because a
// plain C string would end at the NUL, before the closing quote.
TEST(JsonText, ReadsEachDialectAsItsProgramDoes) {
  struct Case {
    std::string what, text;
    const JsonDialect* dialect;
    std::string error;  // empty: read
  } cases[] = {
      {"plain JSON everywhere", R"({"a": [1, 2]})", &kPlain, ""},
      {"a byte order mark", "\xEF\xBB\xBF{\"a\": 1}", &kPlain, ""},
      {"line comment where taken", "// mine\n{\"a\": 1} // end", &kCommentsOnly, ""},
      {"line comment refused", "{\"a\": 1} // end", &kPlain, "第 1 行第 10 列：P 不接受注释"},
      {"block comment where taken", "{/* x\n y */\"a\": 1}", &kCommentsOnly, ""},
      {"block comment where only line ones are", "{/* x */\"a\": 1}", &kLineAndCommas,
       "第 1 行第 2 列：R 不接受/* */ 注释"},
      {"trailing commas where taken", "{\"a\": [1, 2,], // c\n}", &kLineAndCommas, ""},
      {"trailing comma refused", "{\n  \"a\": 1,\n}", &kCommentsOnly, "第 2 行第 9 列：Q 不接受末尾多余的逗号"},
      {"two commas in a row", "{\"a\": 1,, \"b\": 2}", &kFull, "第 1 行第 9 列：这里应当是带引号的成员名"},
      {"slashes inside a text are text", R"({"u": "http://x/*y*/"})", &kPlain, ""},
      {"a comment left open", "{\"a\": 1} /* x", &kFull, "第 1 行第 10 列：注释没有结束"},
      {"text after the value", "{} {}", &kFull, "第 1 行第 4 列：值后面还有多余的内容"},
      {"a bad word", "{\"a\": tru}", &kFull, "第 1 行第 7 列：这里不是有效的值"},
      {"a text left open", "{\"a\": \"abc", &kFull, "文本没有结束"},
      {"nested too deep", std::string(600, '[') + std::string(600, ']'), &kFull, "嵌套超过 512 层"},
      {"a NUL byte", std::string("{\"a\": \"x\0\"}", 10), &kFull, "第 1 行第 9 列：文本里有控制字符"},
  };
  for (const auto& c : cases) {
    auto doc = read_json_text(c.text, *c.dialect);
    if (c.error.empty()) {
      // The streamed text is built only when the check fails, so error() is not called on a
      // document that was read.
      EXPECT_TRUE(doc) << c.what << ": " << doc.error();
    } else {
      ASSERT_FALSE(doc) << c.what;
      // A search rather than a comparison, so an expected text may be just a part of the message:
      // the case of the text left open gives no position.
      EXPECT_NE(doc.error().find(c.error), std::string::npos) << c.what << ": " << doc.error();
    }
  }
  // The error says where, never what stands there (it may be a key).
  auto keyed = read_json_text("{\"key\": \"sk-secret-1\" \"x\"}", kFull);
  // The missing comma is noticed right after the key, where quoting the text nearby would give the
  // key away.
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().find("sk-secret"), std::string::npos) << keyed.error();

  // Comments with no value are a valid text: reading succeeds, but root is empty. plain() is false
  // here and true for the text without comments below, though both are read with kFull, so it
  // depends on the text and not on what the dialect would allow.
  auto only_comments = read_json_text("// nothing yet\n", kFull);
  ASSERT_TRUE(only_comments);
  EXPECT_FALSE(only_comments->root);
  EXPECT_FALSE(only_comments->plain());
  EXPECT_TRUE(read_json_text("{\"a\": 1}\n", kFull)->plain());
}

using Change = std::function<void(ordered_json&)>;

// An edit may touch only the text it has to. A comma needed on a commented line goes before the
// comment, new members copy the indentation around them (a tab in one case), and an object on one
// line stays on it. Removing a member takes one comma with it, its own or, for the last member,
// the one before, while its comments stay.
TEST(JsonText, EditsKeepCommentsAndLayout) {
  struct Case {
    std::string what, text;
    const JsonDialect* dialect;
    Change change;
    std::string expected;
  } cases[] = {
      {"a member added after a commented last line",
       "// my settings\n{\n  \"theme\": \"dark\", // mine\n  \"ui\": {\"x\": 1} /* note */\n}\n", &kFull,
       [](ordered_json& d) { d["model"] = "m"; },
       "// my settings\n{\n  \"theme\": \"dark\", // mine\n  \"ui\": {\"x\": 1}, /* note */\n  \"model\": \"m\"\n}\n"},
      {"trailing commas stay the file's style", "{\n\t\"a\": 1, // c\n}", &kFull,
       [](ordered_json& d) { d["b"] = ordered_json{{"c", true}}; },
       "{\n\t\"a\": 1, // c\n\t\"b\": {\n\t\t\"c\": true\n\t},\n}"},
      {"an empty object opened up", "{\n  // keys\n  \"env\": {}\n}", &kCommentsOnly,
       [](ordered_json& d) { d["env"]["K"] = "v"; },
       "{\n  // keys\n  \"env\": {\n    \"K\": \"v\"\n  }\n}"},
      {"a one-line object stays on its line", "{\"a\": 1} // c", &kFull,
       [](ordered_json& d) { d["b"] = ordered_json::array({1}); }, "{\"a\": 1, \"b\": [1]} // c"},
      {"a middle member removed with its line", "{\n  \"a\": 1,\n  \"gone\": 2,\n  \"b\": 3 // b\n}", &kFull,
       [](ordered_json& d) { d.erase("gone"); }, "{\n  \"a\": 1,\n  \"b\": 3 // b\n}"},
      {"the last member removed takes the comma before it", "{\n  \"a\": 1, // a\n  \"gone\": 2\n}", &kFull,
       [](ordered_json& d) { d.erase("gone"); }, "{\n  \"a\": 1 // a\n}"},
      {"a comment on a removed line stays", "{\n  \"a\": 1,\n  \"gone\": 2, // why\n  \"b\": 3\n}", &kFull,
       [](ordered_json& d) { d.erase("gone"); }, "{\n  \"a\": 1,\n  // why\n  \"b\": 3\n}"},
      {"comments inside a removed value stay", "{\n  \"a\": 1,\n  \"gone\": {\n    // inner\n    \"x\": 1\n  }\n}",
       &kFull, [](ordered_json& d) { d.erase("gone"); }, "{\n  \"a\": 1\n  // inner\n}"},
      {"elements filtered out of an array", "{\"l\": [\n  {\"id\": 1}, // one\n  {\"id\": 2},\n  {\"id\": 3}\n]}",
       &kFull, [](ordered_json& d) { d["l"].erase(1); }, "{\"l\": [\n  {\"id\": 1}, // one\n  {\"id\": 3}\n]}"},
      {"an element appended", "{\"l\": [\n  1 // one\n]}", &kFull, [](ordered_json& d) { d["l"].push_back(2); },
       "{\"l\": [\n  1, // one\n  2\n]}"},
      {"a value of another kind replaced in place", "{\n  \"p\": \"x\", // was text\n  \"q\": 1\n}", &kFull,
       [](ordered_json& d) { d["p"] = ordered_json{{"k", "v"}}; },
       "{\n  \"p\": {\n    \"k\": \"v\"\n  }, // was text\n  \"q\": 1\n}"},
      {"a name given twice: the last one counts", "{\"a\": 1, // first\n \"a\": 2}", &kFull,
       [](ordered_json& d) { d["a"] = 3; }, "{\"a\": 1, // first\n \"a\": 3}"},
      {"a file of comments only", "// settings go here", &kFull, [](ordered_json& d) { d["a"] = 1; },
       "// settings go here\n{\n  \"a\": 1\n}\n"},
      {"a byte order mark kept", "\xEF\xBB\xBF{\n  \"a\": 1 // x\n}", &kFull, [](ordered_json& d) { d["b"] = 2; },
       "\xEF\xBB\xBF{\n  \"a\": 1, // x\n  \"b\": 2\n}"},
  };
  for (const auto& c : cases) {
    auto doc = read_json_text(c.text, *c.dialect);
    ASSERT_TRUE(doc) << c.what << ": " << doc.error();
    // A text of comments only has no root, so its edit starts from an empty object, which is then
    // written below the comment.
    ordered_json after = doc->root ? doc->value : ordered_json::object();
    c.change(after);
    // The patch gets the whole wanted value and no list of edits, so it has to find the changed
    // places by comparing that value with doc.
    auto patched = patch_json_text(*doc, after);
    ASSERT_TRUE(patched) << c.what << ": " << patched.error();
    EXPECT_EQ(*patched, c.expected) << c.what;
    auto back = read_json_text(*patched, *c.dialect);
    ASSERT_TRUE(back) << c.what;
    // Reading the result again checks its meaning and not just its spelling. With the name given
    // twice, a patch that set the first "a" to 3 would still read as 2 here, since the last one
    // counts.
    EXPECT_EQ(back->value, after) << c.what;
  }
}

// Without comments the layout is not kept: the extra spaces go, and the text comes out with an
// indent of two and no final newline. The order of the members is kept, b before a, and a new one
// goes last.
TEST(JsonText, PlainFilesAreWrittenWhole) {
  auto doc = read_json_text("{\"b\": 1,   \"a\": 2}", kFull);
  ASSERT_TRUE(doc);
  ordered_json after = doc->value;
  after["c"] = 3;
  EXPECT_EQ(*json_text_for(&*doc, after), "{\n  \"b\": 1,\n  \"a\": 2,\n  \"c\": 3\n}");
  EXPECT_EQ(*json_text_for(nullptr, after), "{\n  \"b\": 1,\n  \"a\": 2,\n  \"c\": 3\n}");
}

// Values only some programs' readers take (a number beyond a double, half a
// surrogate pair, an integer beyond 64 bits) survive a whole-document edit
// as they are spelled: a plain file written whole, a commented one patched.
TEST(JsonText, ValuesOnlyTheProgramsReaderTakesSurviveWholeDocumentEdits) {
  // Both also set the two flags after the name, which the dialects at the top leave at their
  // defaults.
  constexpr JsonDialect kLenient{false, false, false, "L", true, true};
  constexpr JsonDialect kLenientFull{true, true, true, "LF", true, true};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string v : {"1e400", "-1e999", R"("\ud800")", R"("\udc00x")", "123456789012345678901234567890"}) {
    for (const bool commented : {false, true}) {
      SCOPED_TRACE(v + (commented ? " (commented)" : ""));
      // The value stands once as a member and once in an array. With the copy added below that
      // makes the three places counted in the output, so a value respelled in any of them shows up
      // as a lower count.
      const std::string text =
          std::string(commented ? "// mine\n" : "") + "{\"odd\": " + v + ", \"l\": [" + v + "], \"n\": 1}";
      auto doc = read_json_text(text, commented ? kLenientFull : kLenient);
      ASSERT_TRUE(doc) << doc.error();
      ordered_json after = doc->value;
      after["n"] = 2;
      after["copy"] = after["odd"];
      auto out = json_text_for(&*doc, after);
      ASSERT_TRUE(out) << out.error();
      std::size_t seen = 0;
      for (std::size_t at = out->find(v); at != std::string::npos; at = out->find(v, at + 1)) ++seen;
      EXPECT_EQ(seen, 3u) << *out;
      auto back = read_json_text(*out, commented ? kLenientFull : kLenient);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->value, after);
      // The first text of a pair is the expected document spelled by hand, the second is the
      // output. A commented output is cut to start at its first brace, because neither Python's
      // json module nor JSON.parse takes comments.
      pairs.emplace_back("{\"odd\": " + v + ", \"l\": [" + v + "], \"n\": 2, \"copy\": " + v + "}",
                         commented ? out->substr(out->find('{')) : *out);
    }
  }
  for (const char* reader : {"python3", "node"}) {
    const auto verdicts = same_documents(reader, pairs);
    // verdicts[k] belongs to pairs[k], so the text printed on a failure is the one that was
    // judged.
    for (std::size_t k = 0; k < pairs.size(); ++k) EXPECT_EQ(verdicts[k], "same") << reader << "\n" << pairs[k].second;
  }
}

}  // namespace
}  // namespace kavio
