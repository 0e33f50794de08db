// The arguments each command declares in the command table, and how
// CommandArgs holds every body to them: a read outside the declaration, or as
// another type, fails as the programming error it is, before the page's values
// are looked at. The registered bodies are called with their declared
// arguments to show that each reads exactly what its command declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/wiring.hpp"
#include "host/command_table.hpp"
#include "host/commands.hpp"
#include "lib/try.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "term/sessions.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

#include "scoped_body.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Walks the table by index, since command_args and find_command_arg take the same index as
// command_table. Each declaration is parsed again here so that a malformed one fails with the
// command's name and the parser's reason.
TEST(CommandDeclarations, EveryCommandDeclaresItsArgumentsByTheRules) {
  // regex_match has to cover the whole name: `showNoise` and `action_id` pass, while `Path` or
  // `1st` would not.
  const std::regex key("[a-z][A-Za-z0-9_]*");
  const auto& table = command_table();
  std::map<std::string, std::string> channels;  // command → its channel argument
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto parsed = parse_command_args(table[i].args);
    ASSERT_TRUE(parsed) << table[i].name << ": " << parsed.error();
    const auto& args = command_args(i);
    // The list CommandArgs works from must hold as many arguments as a fresh parse of the same
    // text, so none is dropped on the way.
    ASSERT_EQ(args.size(), parsed->size()) << table[i].name;
    std::set<std::string_view> names;
    for (const auto& arg : args) {
      EXPECT_TRUE(std::regex_match(std::string(arg.name), key)) << table[i].name << ": `" << arg.name << "`";
      EXPECT_TRUE(names.insert(arg.name).second) << table[i].name << ": `" << arg.name << "` twice";
      // Compares addresses, not contents: the lookup has to return the very entry of the command's
      // list, which also shows that the list stays in place between calls.
      EXPECT_EQ(find_command_arg(i, arg.name), &arg) << table[i].name;
      if (arg.type == ArgType::Channel) channels[std::string(table[i].name)] = std::string(arg.name);
    }
  }
  // The four streaming commands, each with its one channel.
  EXPECT_EQ(channels, (std::map<std::string, std::string>{
                          {"chat_send", "onEvent"}, {"claude_send", "onEvent"}, {"codex_send", "onEvent"},
                          {"term_open", "onData"}}));
}

// Pins the grammar: arguments are separated by commas, a name and its type by a colon, and a `?`
// at the end of the name makes the argument optional. Spaces around any of these parts are
// dropped, and an empty or blank declaration means no arguments.
TEST(CommandDeclarations, ReadsTheDeclarationWords) {
  struct Case {
    std::string declaration;
    std::vector<std::tuple<std::string, ArgType, bool>> args;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"path: string", {{"path", ArgType::String, false}}},
      {" ids : string[] ,preserveUserData?:boolean ",
       {{"ids", ArgType::StringList, false}, {"preserveUserData", ArgType::Boolean, true}}},
      {"a: integer, b?: number, c: json, d: bytes, e: channel",
       {{"a", ArgType::Integer, false},
        {"b", ArgType::Number, true},
        {"c", ArgType::Json, false},
        {"d", ArgType::Bytes, false},
        {"e", ArgType::Channel, false}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_args(c.declaration);
    ASSERT_TRUE(parsed) << c.declaration << ": " << parsed.error();
    // Stops here when the counts differ, because the loop below indexes the parsed list by the
    // expected one. The comparison also fixes the order: arguments come out as they were written.
    ASSERT_EQ(parsed->size(), c.args.size()) << c.declaration;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ((*parsed)[i].name, std::get<0>(c.args[i])) << c.declaration;
      EXPECT_EQ((*parsed)[i].type, std::get<1>(c.args[i])) << c.declaration;
      EXPECT_EQ((*parsed)[i].optional, std::get<2>(c.args[i])) << c.declaration;
    }
  }
  // The type names go back to the words used in declarations, so an error message shows a type as
  // the table spells it.
  EXPECT_EQ(arg_type_name(ArgType::StringList), "string[]");
  EXPECT_EQ(arg_type_name(ArgType::Integer), "integer");
}

TEST(CommandDeclarations, RefusesAMalformedDeclarationWithItsReason) {
  struct Case {
    std::string declaration;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"path", "`path` is not of the form \"name: type\""},
      {"path: text", "argument `path` has the unknown type `text`"},
      {"path: String", "argument `path` has the unknown type `String`"},
      {"ids: string []", "argument `ids` has the unknown type `string []`"},
      {"path: string,", "an empty argument (a stray comma)"},
      {", path: string", "an empty argument (a stray comma)"},
      {"id: string, id?: integer", "argument `id` is declared twice"},
      {"1st: string", "`1st` is no argument name"},
      {"task id: string", "`task id` is no argument name"},
      {"?: string", "`` is no argument name"},
      {"path??: string", "`path?` is no argument name"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_args(c.declaration);
    ASSERT_FALSE(parsed) << c.declaration;
    EXPECT_EQ(parsed.error(), c.reason) << c.declaration;
  }
}

// One read of CommandArgs, as a body makes it; its error, or "" for success.
using Read = std::function<std::string(const CommandArgs&)>;

// Builds a read that the case tables can store, whatever type T it asks for. The key is captured
// by value because the returned function outlives this call.
template <class T>
Read get(std::string key) {
  return [key](const CommandArgs& a) {
    auto v = a.get<T>(key);
    return v ? std::string() : v.error();
  };
}

// An absent argument counts as success here: the result then holds an empty optional, and just a
// failed read yields text.
template <class T>
Read get_optional(std::string key) {
  return [key](const CommandArgs& a) {
    auto v = a.get_optional<T>(key);
    return v ? std::string() : v.error();
  };
}

Read channel(std::string key) {
  return [key](const CommandArgs& a) {
    auto v = a.channel(key);
    return v ? std::string() : v.error();
  };
}

// Every read passes two checks in order: the declaration first, then the value the page sent. The
// cases pair a real command with a read its body might make, and the expected text shows which of
// the two checks refused it.
TEST(CommandArgsDeclared, ReadsOnlyWhatTheCommandDeclaresAsItsType) {
  struct Case {
    std::string command;
    json args;
    Read read;
    std::string error;
  };
  const std::string lacks = "command `{}` reads argument `{}`, which its declaration lacks";
  // The declared type decides, not the value: `balanceCny` is sent as 12, which would fit an i64,
  // but it is declared number and so the read fails. The other way round is allowed: `maxBytes` is
  // declared integer and may be read as a double.
  const std::vector<Case> cases = {
      // Declared reads go on to the page's values with the texts pages know.
      {"list_dir", {{"path", "/x"}}, get<std::string>("path"), ""},
      {"list_dir", json::object(), get<std::string>("path"), "command list_dir missing required key path"},
      {"list_dir", {{"path", 5}}, get<std::string>("path"),
       "invalid args `path` for command `list_dir`: invalid type: integer `5`, expected a string"},
      {"list_dir", json::object(), get_optional<bool>("showNoise"), ""},
      {"read_text_file", {{"path", "/x"}, {"maxBytes", 7}}, get_optional<std::uint64_t>("maxBytes"), ""},
      {"read_text_file", {{"maxBytes", 7}}, get<std::int32_t>("maxBytes"), ""},
      {"read_text_file", {{"maxBytes", 7}}, get<double>("maxBytes"), ""},  // an integer is also a number
      {"query_usage_meter", {{"balanceCny", 12.5}}, get_optional<double>("balanceCny"), ""},
      {"set_provider_order", {{"ids", {"a"}}}, get<std::vector<std::string>>("ids"), ""},
      {"save_pasted_image", {{"bytes", {1, 2}}}, get<std::vector<std::uint8_t>>("bytes"), ""},
      {"chat_send", {{"onEvent", "__CHANNEL__:3"}}, channel("onEvent"), ""},
      // json reads whatever is declared.
      {"set_provider_order", {{"ids", {"a"}}}, get<json>("ids"), ""},
      {"chat_send", {{"onEvent", "__CHANNEL__:3"}}, get<json>("onEvent"), ""},
      {"codex_proxy_start", json::object(), get_optional<json>("route"), ""},
      // A key the declaration lacks fails even when the page sent it.
      {"list_dir", {{"paht", "/x"}}, get<std::string>("paht"),
       "command `list_dir` reads argument `paht`, which its declaration lacks"},
      {"get_env", json::object(), get_optional<json>("x"),
       "command `get_env` reads argument `x`, which its declaration lacks"},
      {"term_open", {{"ondata", "__CHANNEL__:3"}}, channel("ondata"),
       "command `term_open` reads argument `ondata`, which its declaration lacks"},
      // A read as another type fails whatever the value.
      {"list_dir", {{"path", true}}, get<bool>("path"),
       "command `list_dir` reads argument `path` as boolean, but it is declared string"},
      {"list_dir", json::object(), get_optional<std::string>("showNoise"),
       "command `list_dir` reads argument `showNoise` as string, but it is declared boolean"},
      {"query_usage_meter", {{"balanceCny", 12}}, get<std::int64_t>("balanceCny"),
       "command `query_usage_meter` reads argument `balanceCny` as i64, but it is declared number"},
      {"read_text_file", {{"maxBytes", 7}}, get<std::string>("maxBytes"),
       "command `read_text_file` reads argument `maxBytes` as string, but it is declared integer"},
      {"save_pasted_image", {{"bytes", {1, 2}}}, get<std::vector<std::string>>("bytes"),
       "command `save_pasted_image` reads argument `bytes` as string[], but it is declared bytes"},
      {"set_provider_order", {{"ids", {1}}}, get<std::vector<std::uint8_t>>("ids"),
       "command `set_provider_order` reads argument `ids` as bytes, but it is declared string[]"},
      {"upsert_task", {{"task", "x"}}, get<std::string>("task"),
       "command `upsert_task` reads argument `task` as string, but it is declared json"},
      {"chat_send", {{"taskId", "t"}}, channel("taskId"),
       "command `chat_send` reads argument `taskId` as channel, but it is declared string"},
      {"chat_send", {{"onEvent", "__CHANNEL__:3"}}, get<std::string>("onEvent"),
       "command `chat_send` reads argument `onEvent` as string, but it is declared channel"},
      // Names outside the table have no declaration: any read goes to the values.
      {"not_a_command", {{"anything", 1}}, get<std::uint32_t>("anything"), ""},
      {"not_a_command", json::object(), get<bool>("flag"), "command not_a_command missing required key flag"},
  };
  // Stands in for the host's way of opening channels: the number after "__CHANNEL__:" arrives here
  // as id, so "__CHANNEL__:3" becomes a Channel with id 3.
  auto open_channel = [](std::uint64_t id) { return Channel(id, {}); };
  for (const auto& c : cases) {
    // The command's name selects the declaration to hold the read to. The nullopt says that the
    // call carried JSON arguments and no bytes payload.
    CommandArgs args(c.command, std::make_shared<const json>(c.args), std::nullopt, open_channel);
    EXPECT_EQ(c.read(args), c.error) << c.command << " " << c.args.dump();
  }

  // A bytes payload meets the declaration first, then its own text.
  CommandArgs bytes("list_dir", nullptr, std::string("\x01"), {});
  EXPECT_EQ(get<std::string>("path")(bytes),
            "command list_dir expected a value for key path but the IPC call used a bytes payload");
  // The payload would make this read fail as well, but `dir` is undeclared and that error wins,
  // which shows the order of the two checks.
  EXPECT_EQ(get<std::string>("dir")(bytes), "command `list_dir` reads argument `dir`, which its declaration lacks");

  // The members of a nested object read with the command's texts, without its declaration.
  CommandArgs nested = CommandArgs::nested("action_parity_call", std::make_shared<const json>(json{{"action_id", 5}}));
  EXPECT_EQ(get<std::string>("action_id")(nested),
            "invalid args `action_id` for command `action_parity_call`: invalid type: integer `5`, expected a string");
  // The object has no `confirmed` member, and an optional read of a missing member succeeds.
  EXPECT_EQ(get_optional<bool>("confirmed")(nested), "");
}

// What a read gives: the value as JSON (a channel as "channel <id>"), or the error.
template <class T>
Read value(std::string key) {
  return [key](const CommandArgs& a) {
    auto v = a.get<T>(key);
    if (!v) return v.error();
    // The branch is chosen at compile time, because id() exists for a Channel but not for the
    // strings, numbers and lists that the other cases read.
    if constexpr (std::is_same_v<T, Channel>) return fmt::format("channel {}", v->id());
    else return json(*v).dump();
  };
}

// Like value, but with three outcomes: an error text, "absent" for an empty optional, or the value
// itself.
template <class T>
Read optional_value(std::string key) {
  return [key](const CommandArgs& a) {
    auto v = a.get_optional<T>(key);
    if (!v) return v.error();
    // The result has two layers: `!v` above means that the read failed, `!*v` means that it
    // succeeded and found nothing. Dereferencing twice is valid only after both checks.
    if (!*v) return std::string("absent");
    if constexpr (std::is_same_v<T, Channel>) return fmt::format("channel {}", (*v)->id());
    else return json(**v).dump();
  };
}

// Uses a command name outside the table, so no declaration steps in and each text comes from
// converting the value. The second half repeats a few reads under real declarations.
TEST(CommandArgsDeclared, ReadsEveryDeclaredTypeWithThePagesTexts) {
  struct Case {
    json sent;  // the value under "v"
    Read read;
    std::string result;
  };
  const std::string bad = "invalid args `v` for command `not_a_command`: ";
  // A wrong kind of value gives "invalid type", a number outside the range gives "invalid value".
  // The limits are tried on both sides: 65535 fits u16 and 65536 does not; 2147483648 is one more
  // than an i32 can hold. A floating point number is refused for an integer even when it is whole,
  // as with 8080.0, while the integer 2 read as a double comes back as 2.0.
  const std::vector<Case> cases = {
      // string, boolean
      {"abc", value<std::string>("v"), R"("abc")"},
      {5, value<std::string>("v"), bad + "invalid type: integer `5`, expected a string"},
      {true, value<bool>("v"), "true"},
      {"true", value<bool>("v"), bad + "invalid type: string, expected a boolean"},
      // integer, in each width a body reads it
      {-5, value<std::int64_t>("v"), "-5"},
      {1.5, value<std::int64_t>("v"), bad + "invalid type: floating point `1.5`, expected i64"},
      {-1, value<std::uint64_t>("v"), bad + "invalid value: integer `-1`, expected u64"},
      {2147483648LL, value<std::int32_t>("v"), bad + "invalid value: integer `2147483648`, expected i32"},
      {4294967295LL, value<std::uint32_t>("v"), "4294967295"},
      {4294967296LL, value<std::uint32_t>("v"), bad + "invalid value: integer `4294967296`, expected u32"},
      {0, value<std::uint16_t>("v"), "0"},
      {65535, value<std::uint16_t>("v"), "65535"},
      {65536, value<std::uint16_t>("v"), bad + "invalid value: integer `65536`, expected u16"},
      {-1, value<std::uint16_t>("v"), bad + "invalid value: integer `-1`, expected u16"},
      {"8080", value<std::uint16_t>("v"), bad + "invalid type: string, expected u16"},
      {8080.0, value<std::uint16_t>("v"), bad + "invalid type: floating point `8080.0`, expected u16"},
      // number
      {2.5, value<double>("v"), "2.5"},
      {2, value<double>("v"), "2.0"},
      {"2", value<double>("v"), bad + "invalid type: string, expected f64"},
      // json: any value as it came
      {json{{"a", {1, nullptr}}}, value<json>("v"), R"({"a":[1,null]})"},
      // string[]
      {{"a", "b"}, value<std::vector<std::string>>("v"), R"(["a","b"])"},
      {{"a", 1}, value<std::vector<std::string>>("v"), bad + "invalid type: integer `1`, expected a string"},
      {"a", value<std::vector<std::string>>("v"), bad + "invalid type: string, expected a sequence"},
      // bytes
      {{0, 255}, value<std::vector<std::uint8_t>>("v"), "[0,255]"},
      {{256}, value<std::vector<std::uint8_t>>("v"), bad + "invalid value: integer `256`, expected u8"},
      // channel
      {"__CHANNEL__:7", value<Channel>("v"), "channel 7"},
      {"7", value<Channel>("v"), bad + R"(invalid type: string, expected a channel reference "__CHANNEL__:<id>")"},
      {7, value<Channel>("v"), bad + R"(invalid type: integer `7`, expected a channel reference "__CHANNEL__:<id>")"},
      // optional: null reads as absent, a value as itself
      {nullptr, optional_value<std::uint16_t>("v"), "absent"},
      {nullptr, optional_value<Channel>("v"), "absent"},
      {"__CHANNEL__:9", optional_value<Channel>("v"), "channel 9"},
      {70000, optional_value<std::uint16_t>("v"), bad + "invalid value: integer `70000`, expected u16"},
  };
  auto open_channel = [](std::uint64_t id) { return Channel(id, {}); };
  // Each value is wrapped as the member "v", the key that all the reads above ask for.
  for (const auto& c : cases) {
    CommandArgs args("not_a_command", std::make_shared<const json>(json{{"v", c.sent}}), std::nullopt, open_channel);
    EXPECT_EQ(c.read(args), c.result) << c.sent.dump();
  }

  // The commands that take ports and terminal sizes read them as u16 under
  // their declarations, and a channel through get as through channel().
  const std::vector<std::tuple<std::string, json, Read, std::string>> declared = {
      {"wait_port", {{"port", 8080}}, value<std::uint16_t>("port"), "8080"},
      {"preview_port_alive", {{"port", 65536}}, value<std::uint16_t>("port"),
       "invalid args `port` for command `preview_port_alive`: invalid value: integer `65536`, expected u16"},
      {"term_open", {{"cols", 80}}, value<std::uint16_t>("cols"), "80"},
      {"term_open", {{"onData", "__CHANNEL__:4"}}, value<Channel>("onData"), "channel 4"},
      {"term_open", {{"cwd", "/x"}}, value<std::uint16_t>("cwd"),
       "command `term_open` reads argument `cwd` as u16, but it is declared string"},
      {"term_open", {{"cols", 80}}, value<Channel>("cols"),
       "command `term_open` reads argument `cols` as channel, but it is declared integer"},
  };
  // These commands are in the table, so the declaration is checked first. Port 65536 passes as a
  // declared integer and then fails the u16 range, while `cwd` fails as a declared string before
  // "/x" is ever converted.
  for (const auto& [command, sent, read, result] : declared) {
    CommandArgs args(command, std::make_shared<const json>(sent), std::nullopt, open_channel);
    EXPECT_EQ(read(args), result) << command << " " << sent.dump();
  }
  // Without a way to open channels (a nested object), a reference opens nothing.
  CommandArgs nested = CommandArgs::nested("chat_send", std::make_shared<const json>(json{{"v", "__CHANNEL__:1"}}));
  EXPECT_EQ(value<Channel>("v")(nested),
            R"(invalid args `v` for command `chat_send`: invalid type: string, expected a channel reference "__CHANNEL__:<id>")");
}

using testkit::ScopedBody;

// Runs the registered bodies the way a page reaches them: a call goes through the fake desktop to
// the command handler, and the body's result or error comes back as a PageReply. Since real bodies
// run, the environment is fenced off first and put back afterwards.
class DeclaredBodies : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Saved before the first env_set below, since a value read later would already be the
    // sandbox's.
    for (const char* name : {"PATH", "TMPDIR", "CODEX_HOME"}) saved_env_[name] = env_raw(name);
    // No outside program can start: a body that goes on past its arguments
    // meets a missing program instead of the desktop, the network or the user's files.
    fs::create_directories(home.bin_dir());
    // Replaces PATH instead of extending it; one system directory left in it would let bodies find
    // real programs again.
    env_set("PATH", home.bin_dir().string());
    fs::create_directories(home.root() / "tmp");
    env_set("TMPDIR", (home.root() / "tmp").string());
    env_set("CODEX_HOME", (home.root() / "codex-sandbox").string());
    desktop = std::make_shared<FakeDesktop>();
    app = AppHandle(desktop, {"kavio-mini"});
    // The handler captures `this` and reads `app` at the time of each call, so the fixture must
    // outlive every command the desktop passes on.
    desktop->set_command_handler([this](CommandRequest& r) { return guard_host_commands(app, r); });
    ASSERT_TRUE(desktop->build(desktop_config(build_app_context())));
  }
  void TearDown() override {
    // A terminal a body opened ends with the test, not with the binary: its
    // shell and reader thread would otherwise outlive every later test.
    for (const auto& session : list_terminal_sessions()) remove_terminal_session(session.id, true);
    // A variable that was unset before the test is unset again. Setting it to an empty string
    // would not be the same, since env_raw tells the two apart.
    for (const auto& [name, value] : saved_env_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }

  // Sends the command under the page label "main". A refusal comes back as a reply with `ok`
  // false, so tests can inspect the error text.
  PageReply call(const std::string& name, const json& args) {
    return testkit::call_page(*desktop, "main", name, args, 60s);
  }

  // Shared with `app`, which is built from the same pointer in SetUp; both therefore refer to one
  // desktop.
  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;

 private:
  // An empty optional records that the variable was not set.
  std::map<std::string, std::optional<std::string>> saved_env_;
};

// `maxBytes` is declared by read_text_file but not by list_dir, and the page does send it. Even as
// an optional read it has to fail, and the error has to reach the page instead of ending inside
// the body.
TEST_F(DeclaredBodies, AReadOutsideTheDeclarationAnswersThePageWithAnError) {
  ScopedBody body("list_dir", [](const CommandCall& c) -> CommandReply {
    auto max = c.args.get_optional<std::uint64_t>("maxBytes");
    // Returns the failed read's error as the reply, so the success value below is not reached.
    KAVIO_TRY_CHECK(max);
    return json(nullptr);
  });
  PageReply r = call("list_dir", {{"path", "/"}, {"maxBytes", 4}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "command `list_dir` reads argument `maxBytes`, which its declaration lacks");
}

// Calls every wired body with arguments generated from its own declaration, then with some left
// out, and judges the error texts. A new command is covered as soon as it has a table entry and a
// body; nothing needs to be added here.
TEST_F(DeclaredBodies, EveryRegisteredBodyReadsWhatItsCommandDeclares) {
  wire_modules();
  // A value of each declared type; texts name nothing that exists, so bodies
  // refuse them after reading their arguments.
  const std::string nothing = (home.root() / "nothing-here").string();
  // The values have to pass their type's conversion, otherwise a body would stop at its first
  // argument and the reads after it would go unchecked.
  auto value_of = [&](ArgType type) -> json {
    switch (type) {
      case ArgType::String:
      case ArgType::Json:
        return nothing;
      case ArgType::Boolean:
        return true;
      case ArgType::Integer:
        return 1;
      case ArgType::Number:
        return 1.5;
      case ArgType::StringList:
        return json::array();
      case ArgType::Bytes:
        return json::array({1});
      case ArgType::Channel:
        return "__CHANNEL__:1";
    }
    // Every type listed above has returned by now. The switch has no default label, so a compiler
    // that warns about unhandled enumerators can point here when ArgType grows.
    return nullptr;
  };
  // These two phrases are how a declaration error is told from any other refusal. They must keep
  // step with the wording in CommandArgs: after a change there, the searches below would match
  // nothing and report no fault. ReadsOnlyWhatTheCommandDeclaresAsItsType pins the full texts.
  const std::string declaration_fault = ", which its declaration lacks";
  const std::string type_fault = ", but it is declared ";

  std::vector<std::string> reached;
  // Faults are gathered and reported together at the end, so one run shows every command that
  // strays, not just the first.
  std::vector<std::string> faults;
  const auto& table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string name(table[i].name);
    // Exchanging returns the body registered so far, so swapping in an empty one and putting the
    // old one straight back is a way to look at it. Without the second exchange, the calls below
    // would find no body.
    CommandBody body = exchange_command_body(name, {});
    exchange_command_body(name, body);
    // A table entry without a body here is skipped. The list of names at the end keeps this from
    // hiding a module that was not wired.
    if (!body) continue;
    reached.push_back(name);
    const auto& declared = command_args(i);
    // Builds the arguments of one call. An empty `left_out` matches no argument, since a
    // declaration cannot hold an empty name. For `path: string, showNoise?: boolean`, leaving out
    // "" with optionals false gives just `path`.
    auto args_without = [&](std::string_view left_out, bool optionals) {
      json args = json::object();
      for (const auto& arg : declared) {
        if (arg.name == left_out || (arg.optional && !optionals)) continue;
        args[std::string(arg.name)] = value_of(arg.type);
      }
      return args;
    };
    auto fault = [&](const std::string& what, const PageReply& r) {
      faults.push_back(fmt::format("{} ({}): {}", name, what, r.value_text));
    };
    // Other failures are expected, because the values name nothing real. Only the two declaration
    // phrases count as a fault.
    auto declaration_error = [&](const PageReply& r) {
      return !r.ok && (r.value_text.find(declaration_fault) != std::string::npos ||
                       r.value_text.find(type_fault) != std::string::npos);
    };

    // Every declared argument given: no read strays outside the declaration.
    PageReply all = call(name, args_without("", true));
    // This catches an undeclared key or a wrong type at the first such read; the body returns
    // there, so later reads show up once that one is corrected.
    if (declaration_error(all)) fault("all arguments", all);
    // The optional ones left out: none of them is read as required.
    if (std::any_of(declared.begin(), declared.end(), [](const CommandArg& a) { return a.optional; })) {
      // Made only when there is an optional argument, as it would otherwise repeat the call above.
      PageReply required = call(name, args_without("", false));
      if (declaration_error(required)) fault("required arguments", required);
      for (const auto& arg : declared) {
        // A body that reads an optional argument as a required one answers with the missing key's
        // text. The name is compared too, so the fault says which argument it was.
        if (arg.optional && !required.ok &&
            required.value() == fmt::format("command {} missing required key {}", name, arg.name)) {
          fault("optional `" + std::string(arg.name) + "` left out", required);
        }
      }
    }
    // Each required one left out: the body reads it, before it does anything.
    for (const auto& arg : declared) {
      if (arg.optional) continue;
      // Leaves out one argument at a time and gives all the others, optional ones included, so the
      // missing key is the only reason the read can fail.
      PageReply missing = call(name, args_without(arg.name, true));
      const std::string expected = fmt::format("command {} missing required key {}", name, arg.name);
      // The error must match exactly. A body that ignores the argument succeeds or fails for
      // another reason, and one that works before reading it may fail on that work first; both are
      // reported.
      if (missing.ok || missing.value() != expected) fault("without `" + std::string(arg.name) + "`", missing);
    }
  }
  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
  // Every module the application wires has its bodies here.
  for (const char* name : {"list_dir", "report_bug", "apply_provider", "codex_proxy_start", "journal_inspect",
                           "action_parity_call", "open_browser", "upsert_task"}) {
    // Without this check the test would pass with no bodies registered at all, since the loop
    // would skip every command and collect no faults.
    EXPECT_NE(std::find(reached.begin(), reached.end(), name), reached.end()) << name;
  }
}

}  // namespace
}  // namespace kavio
