// The Codex route edits config.toml in place, through the switch's record:
// while it is on, Codex keeps the user's own settings (approval policy,
// sandbox, trusted projects, profiles, providers); its stop and the official
// restore give the untouched file back byte for byte, or the user's values
// with whatever the user or Codex changed meanwhile. A file an older version
// routed whole comes back from that version's route backup.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "actions/actions.hpp"
#include "codex_proxy/fixture.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "platform/tcp_probe.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/codex_config.hpp"
#include "providers/driver_switch.hpp"
#include "providers/python_reads.hpp"

namespace kavio {
namespace {

using nlohmann::json;
using testkit::HttpResponse;
using testkit::slurp;
namespace fs = std::filesystem;

// A user with settings of their own.
constexpr std::string_view kUsers =
    "model = \"o3\" # my pick\n"
    "approval_policy = \"never\"\n"
    "sandbox_mode = \"workspace-write\"\n"
    "\n"
    "[model_providers.mine]\n"
    "name = \"Mine\"\n"
    "base_url = \"https://mine.example/v1\"\n"
    "\n"
    "[profiles.fast]\n"
    "model = \"o4-mini\"\n"
    "\n"
    "[mcp_servers.files]\n"
    "command = \"npx\"\n"
    "\n"
    "[projects.\"/work/a\"]\n"
    "trust_level = \"trusted\"\n";

// A file an older version routed whole: its head and table, then the user's
// servers it carried over.
constexpr std::string_view kOlderRouted =
    "# managed by Kavio (Codex 模型路由 · 直连)\n"
    "model = \"deepseek-v4-flash-codex\"\n"
    "model_provider = \"kavio_deepseek\"\n"
    "\n"
    "[model_providers.kavio_deepseek]\n"
    "name = \"Kavio · DeepSeek V4 Flash（省 · 直连）\"\n"
    "base_url = \"https://cloud.example/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = false\n"
    "experimental_bearer_token = \"sk-older-device-key\"\n"
    "\n"
    "# —— 以下为你自己挂的 MCP 连接器，Kavio 原样保留 ——\n"
    "[mcp_servers.files]\n"
    "command = \"npx\"\n";

class RouteInPlace : public testkit::CodexSwitchTest {
 protected:
  void SetUp() override {
    CodexSwitchTest::SetUp();
    upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  }

  // Codex's configuration as Python's TOML reader sees it.
  std::vector<json> tomls(const std::vector<fs::path>& files) const {
    return python_json_lines(
        "import json, sys, tomllib\n"
        "for p in sys.argv[1:]:\n"
        "    try:\n"
        "        print(json.dumps(tomllib.load(open(p, 'rb'))))\n"
        "    except Exception as e:\n"
        "        print(json.dumps({'unreadable': repr(e)}))\n",
        files);
  }
  json toml_now() const { return tomls({config()}).front(); }
  json toml_of(std::string_view text) const {
    return tomls({home.write_file("expected.toml", std::string(text))}).front();
  }

  // Codex's effective provider and model: the active profile's over the top.
  static std::pair<std::string, std::string> effective(const json& doc) {
    std::string provider = doc.value("model_provider", ""), model = doc.value("model", "");
    if (doc.contains("profile")) {
      const json& p = doc["profiles"][doc["profile"].get<std::string>()];
      provider = p.value("model_provider", provider);
      model = p.value("model", model);
    }
    return {provider, model};
  }

  // The user's own settings are all in force.
  void expect_users_settings(const json& doc) const {
    EXPECT_EQ(doc.value("approval_policy", ""), "never") << doc.dump();
    EXPECT_EQ(doc.value("sandbox_mode", ""), "workspace-write") << doc.dump();
    EXPECT_EQ(doc["model_providers"]["mine"]["base_url"], "https://mine.example/v1") << doc.dump();
    EXPECT_EQ(doc["profiles"]["fast"]["model"], "o4-mini") << doc.dump();
    EXPECT_EQ(doc["projects"]["/work/a"]["trust_level"], "trusted") << doc.dump();
    EXPECT_EQ(doc["mcp_servers"]["files"]["command"], "npx") << doc.dump();
  }

  void expect_nothing_left_beside() const {
    for (const auto& e : fs::directory_iterator(codex_home)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("kavio-codexproxy-bak"), std::string::npos) << name;
      EXPECT_EQ(name.find("kavio-absent"), std::string::npos) << name;
    }
  }

  enum class Back { Stop, Official };
  void go_back(Back way) {
    if (way == Back::Stop) {
      EXPECT_EQ(stop_codex_route(), (json{{"running", false}}));
    } else {
      auto r = apply_provider_to_tools("official", "-", std::nullopt, {"codex"});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r->codex, "已还原官方配置");
    }
  }

  struct Way {
    const char* what;
    CodexRoute route;
    bool proxy;
  };
  std::vector<Way> ways() const {
    return {{"direct default", default_codex_route(), false},
            {"a picked cloud model", CodexRoute{"zeplon", "gemini-3.1-pro-preview", "Gemini", "", ""}, true},
            {"the user's own provider", custom_route(), true}};
  }
};

TEST_F(RouteInPlace, WhileOnCodexKeepsTheUsersSettingsAndTheWayBackIsByteForByte) {
  for (const Way& way : ways()) {
    for (Back back : {Back::Stop, Back::Official}) {
      SCOPED_TRACE(std::string(way.what) + (back == Back::Stop ? " / stop" : " / official"));
      home.write_file(".codex/config.toml", std::string(kUsers));
      auto status = start_codex_route(way.route);
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ((*status)["direct"], !way.proxy);

      const std::string routed = slurp(config());
      EXPECT_NE(routed.find("approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n"), std::string::npos)
          << routed;
      const json doc = toml_now();
      expect_users_settings(doc);
      EXPECT_EQ(effective(doc), std::make_pair(std::string("kavio_deepseek"), std::string((*status)["model"])));
      EXPECT_EQ(doc["model_providers"]["kavio_deepseek"]["base_url"],
                way.proxy ? proxy_url("/v1") : find_provider("zeplon")->openai_base);
      EXPECT_EQ(testkit::file_mode(config()), 0600u);

      go_back(back);
      EXPECT_EQ(slurp(config()), kUsers);
      expect_nothing_left_beside();
      if (HasFailure()) return;
    }
  }
}

// The example users reported: a chat provider through the driver switch,
// then the user's own edit and a folder trusted the way Codex writes it, and
// a server Codex itself added; official keeps all of them and gives back
// what the route set.
TEST_F(RouteInPlace, ChangesMadeWhileOnStayAndTheUsersValuesComeBack) {
  constexpr std::string_view mine =
      "model = \"o3\"\n"
      "approval_policy = \"never\"\n"
      "\n"
      "[projects.\"/work/a\"]\n"
      "trust_level = \"trusted\"\n";
  home.write_file(".codex/config.toml", std::string(mine));
  const ProviderPreset provider = save_my_upstream();
  auto switched = apply_provider_to_tools(provider.id, "sk-upstream", std::nullopt, {"codex"});
  ASSERT_TRUE(switched) << switched.error();
  json doc = toml_now();
  EXPECT_EQ(doc.value("approval_policy", ""), "never") << slurp(config());
  EXPECT_EQ(effective(doc), std::make_pair(std::string("kavio_deepseek"), std::string("up-model")));

  std::string text = slurp(config());
  text.replace(text.find("approval_policy = \"never\"\n"), 26,
               "approval_policy = \"never\"\nmodel_reasoning_effort = \"high\"\n");
  text += "\n[projects.\"/work/b\"]\ntrust_level = \"trusted\"\n";
  home.write_file(".codex/config.toml", text);
  auto added = codex({"mcp", "add", "notes", "--", "notes-server"});
  ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : added.error());

  go_back(Back::Official);
  json expected = toml_of(
      "model = \"o3\"\napproval_policy = \"never\"\nmodel_reasoning_effort = \"high\"\n\n"
      "[projects.\"/work/a\"]\ntrust_level = \"trusted\"\n\n[projects.\"/work/b\"]\ntrust_level = \"trusted\"\n\n"
      "[mcp_servers.notes]\ncommand = \"notes-server\"\n");
  json now = toml_now();
  // Codex writes its servers with members of its own; what counts is that the
  // server is there.
  ASSERT_TRUE(now.contains("mcp_servers") && now["mcp_servers"].contains("notes")) << slurp(config());
  now["mcp_servers"]["notes"] = expected["mcp_servers"]["notes"];
  EXPECT_EQ(now, expected) << slurp(config());
  EXPECT_EQ(slurp(config()).find("kavio"), std::string::npos) << slurp(config());
  EXPECT_EQ(codex_route_status()["running"], false);
}

// Codex applies the active profile over the top level: a switch sets the
// profile's own model and provider too, and gives them back.
TEST_F(RouteInPlace, TheActiveProfilesOwnProviderIsSwitchedAndGivenBack) {
  constexpr std::string_view profiled =
      "model = \"o3\"\n"
      "profile = \"work\"\n"
      "\n"
      "[profiles.work]\n"
      "model_provider = \"mine\"\n"
      "model = \"mm\"\n"
      "\n"
      "[profiles.other]\n"
      "model_provider = \"openai\"\n"
      "\n"
      "[model_providers.mine]\n"
      "name = \"Mine\"\n"
      "base_url = \"https://mine.example/v1\"\n";
  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>()> on;
    std::string provider;
  } cases[] = {
      {"the driver switch",
       []() -> std::expected<void, std::string> {
         KAVIO_TRY(apply_provider_to_tools("zeplon", "sk-cloud", std::nullopt, {"codex"}));
         return {};
       },
       "zeplon"},
      {"the route",
       [this]() -> std::expected<void, std::string> {
         KAVIO_TRY(start_codex_route(custom_route()));
         return {};
       },
       "kavio_deepseek"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home.write_file(".codex/config.toml", std::string(profiled));
    auto on = c.on();
    ASSERT_TRUE(on) << on.error();
    const json doc = toml_now();
    EXPECT_EQ(effective(doc).first, c.provider) << slurp(config());
    EXPECT_EQ(doc["profiles"]["other"]["model_provider"], "openai") << "another profile is the user's business";
    EXPECT_EQ(read_codex_head(slurp(config())).model_provider, c.provider);
    go_back(Back::Official);
    EXPECT_EQ(slurp(config()), profiled);
  }
}

// An older version wrote the route's block over the whole file and kept the
// user's file in its route backup: its stop and official still bring that
// back, and a start of this version takes such a file over from it.
TEST_F(RouteInPlace, AFileAnOlderVersionRoutedWholeComesBackFromItsBackup) {
  const std::string older(kOlderRouted);
  enum class Then { Stop, Official, StartThenStop };
  for (Then then : {Then::Stop, Then::Official, Then::StartThenStop}) {
    SCOPED_TRACE(static_cast<int>(then));
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".codex/config.toml", older);
    home.write_file(".codex/config.toml.kavio-codexproxy-bak", std::string(kUsers));
    if (then == Then::StartThenStop) {
      ASSERT_TRUE(start_codex_route(custom_route()));
      EXPECT_FALSE(fs::exists(codex_route_backup_path())) << "its bytes are the record's original now";
      const json doc = toml_now();
      expect_users_settings(doc);
      EXPECT_EQ(slurp(config()).find("sk-older-device-key"), std::string::npos);
      go_back(Back::Stop);
    } else {
      go_back(then == Then::Stop ? Back::Stop : Back::Official);
    }
    EXPECT_EQ(slurp(config()), kUsers);
    expect_nothing_left_beside();
  }
}

// The route's backup of an older version's route that is no true copy of the
// user's file (a link to another config.toml, one Codex cannot read, an
// empty one) is never written back, over the routed file or where the user
// deleted it: it is kept aside, the route's entries go, and the stop's note
// names what could not come back. Codex reads what is left.
TEST_F(RouteInPlace, ARouteBackupThatIsNoTrueCopyIsNeverWrittenBack) {
  const std::string older(kOlderRouted);
  const fs::path backup = codex_route_backup_path();
  const std::pair<const char*, std::function<void()>> spoils[] = {
      {"a link to another config.toml",
       [&] {
         fs::create_symlink(home.write_file("elsewhere/config.toml", "model = \"elsewhere\"\n"), backup);
       }},
      {"one Codex cannot read", [&] { home.write_file(".codex/config.toml.kavio-codexproxy-bak", "[mcp_servers.a\n"); }},
      {"an empty one", [&] { home.write_file(".codex/config.toml.kavio-codexproxy-bak", ""); }},
  };
  for (const bool deleted : {false, true}) {
    for (const auto& [what, spoil] : spoils) {
      SCOPED_TRACE(std::string(what) + (deleted ? ", config.toml deleted" : ""));
      fs::remove_all(home.root() / ".kavio");
      fs::remove_all(codex_home);
      fs::remove_all(home.root() / "elsewhere");
      home.write_file(".codex/config.toml", older);
      spoil();
      if (deleted) fs::remove(config());
      auto stopped = stop_codex_route();
      ASSERT_TRUE(stopped) << stopped.error();
      if (deleted) {
        EXPECT_FALSE(fs::exists(config())) << slurp(config());
      } else {
        EXPECT_EQ(slurp(config()), "[mcp_servers.files]\ncommand = \"npx\"\n");
        EXPECT_NE(stopped->value("note", "").find("没法还原：model、model_provider"), std::string::npos)
            << stopped->dump();
        EXPECT_FALSE(toml_now().contains("unreadable")) << slurp(config());
        EXPECT_FALSE(fs::exists(fs::symlink_status(backup))) << "kept aside under another name";
      }
      if (HasFailure()) return;
    }
  }
}

// The route's stop when this system's record of config.toml is gone or
// damaged takes the way back official takes: the first backup byte for byte
// (the file holds nothing but the route's edits over it), else the route's
// entries out with a note of what could not come back. It never answers
// "stopped" with the route still in the file.
TEST_F(RouteInPlace, WithoutItsRecordTheStopTakesOfficialsWayBack) {
  auto records = [&](const std::function<void(const fs::path&)>& each) {
    for (const auto& e : fs::directory_iterator(home.root() / ".kavio" / "config-records")) {
      if (e.path().extension() == ".json") each(e.path());
    }
  };
  struct Damage {
    const char* what;
    std::function<void()> apply;
    bool backups_left;
  };
  const Damage damages[] = {
      {"~/.kavio removed", [&] { fs::remove_all(home.root() / ".kavio"); }, true},
      {"the record deleted", [&] { records([](const fs::path& r) { fs::remove(r); }); }, true},
      {"the record of garbage", [&] { records([](const fs::path& r) { std::ofstream(r, std::ios::trunc) << "\x01{"; }); },
       true},
      {"~/.kavio and the backups removed",
       [&] {
         fs::remove_all(home.root() / ".kavio");
         for (const auto& e : fs::directory_iterator(codex_home)) {
           if (e.path().filename().string().starts_with("config.toml.kavio-")) fs::remove(e.path());
         }
       },
       false},
  };
  for (const Damage& damage : damages) {
    for (const Way& way : ways()) {
      SCOPED_TRACE(std::string(damage.what) + " / " + way.what);
      fs::remove_all(home.root() / ".kavio");
      fs::remove_all(codex_home);
      home.write_file(".codex/config.toml", std::string(kUsers));
      ASSERT_TRUE(start_codex_route(way.route));
      ASSERT_EQ(home_proxies().size(), way.proxy ? 1u : 0u);
      damage.apply();

      auto stopped = stop_codex_route();
      ASSERT_TRUE(stopped) << stopped.error();
      EXPECT_EQ((*stopped)["running"], false);
      const json doc = toml_now();
      EXPECT_FALSE(doc.contains("unreadable")) << slurp(config());
      EXPECT_EQ(slurp(config()).find("kavio"), std::string::npos) << slurp(config());
      if (damage.backups_left) {
        EXPECT_EQ(slurp(config()), kUsers);
        EXPECT_FALSE(stopped->contains("note")) << stopped->dump();
      } else {
        expect_users_settings(doc);
        EXPECT_FALSE(doc.contains("model_provider")) << doc.dump();
        EXPECT_NE(stopped->value("note", "").find("没法还原"), std::string::npos) << stopped->dump();
      }
      EXPECT_TRUE(testkit::wait_until([&] { return home_proxies().empty(); }));
      if (HasFailure()) return;
    }
  }
}

// The self-uninstall deletes all of ~/.kavio (the records, the provider
// store, the route's own state) with Codex routed to a chat provider of the
// user's through the proxy. Then "official" at once, or the same provider
// saved again, or another, switched first: "official" gives the user's
// config.toml back byte for byte, never a model and provider that name the
// route's table, and ends the proxy.
TEST_F(RouteInPlace, AfterAllOfKavioWasRemovedOfficialGivesTheUsersFileBack) {
  enum class Then { Official, Same, Another };
  for (const Then then : {Then::Official, Then::Same, Then::Another}) {
    SCOPED_TRACE(then == Then::Official ? "official at once"
                 : then == Then::Same   ? "the same provider again"
                                        : "another");
    fs::remove_all(home.root() / ".kavio");
    fs::remove_all(codex_home);
    home.write_file(".codex/config.toml", std::string(kUsers));
    const ProviderPreset first = save_chat_provider("Relay A", "a-model", "/a");
    auto r = apply_provider_to_tools(first.id, "ka12", std::nullopt, {"codex"});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(effective(toml_now()), std::make_pair(std::string("kavio_deepseek"), std::string("a-model")));
    fs::remove_all(home.root() / ".kavio");
    if (then != Then::Official) {
      const ProviderPreset second = then == Then::Same ? save_chat_provider("Relay A", "a-model", "/a")
                                                       : save_chat_provider("Relay B", "b-model", "/b");
      r = apply_provider_to_tools(second.id, "kb34", std::nullopt, {"codex"});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(effective(toml_now()).first, "kavio_deepseek") << slurp(config());
    }
    go_back(Back::Official);
    EXPECT_EQ(slurp(config()), kUsers);
    expect_users_settings(toml_now());
    EXPECT_EQ(codex_route_status()["running"], false);
    EXPECT_TRUE(testkit::wait_until([&] { return home_proxies().empty(); }));
    if (HasFailure()) return;
  }
}

// A stop that cannot take the route out (the user broke the TOML while it
// was on, with or without this system's record) fails naming what is left
// and leaves the file as the user made it; mended, the next stop gives the
// user's file back.
TEST_F(RouteInPlace, AStopThatCannotTakeTheRouteOutSaysWhatIsLeft) {
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "with the record" : "without the record");
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".codex/config.toml", std::string(kUsers));
    ASSERT_TRUE(start_codex_route(custom_route()));
    const std::string routed = slurp(config());
    const std::string token = configured_token();
    const std::string broken = routed + "[unclosed\n";
    home.write_file(".codex/config.toml", broken);
    if (!record) fs::remove_all(home.root() / ".kavio" / "config-records");

    auto stopped = stop_codex_route();
    ASSERT_FALSE(stopped) << stopped->dump();
    EXPECT_NE(stopped.error().find("Codex 路由没能停下：" + config().string() + " 里还留着 Kavio 的路由 kavio_deepseek"),
              std::string::npos)
        << stopped.error();
    EXPECT_EQ(stopped.error().find("sk-upstream"), std::string::npos);
    EXPECT_EQ(stopped.error().find(token), std::string::npos) << "the proxy's token is never shown";
    EXPECT_EQ(slurp(config()), broken);
    // Codex still points at the proxy, which keeps serving it.
    const auto proxies = home_proxies();
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(health(token).value("pid", 0), proxies.front().pid);

    home.write_file(".codex/config.toml", routed);
    stopped = stop_codex_route();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(slurp(config()), kUsers);
    EXPECT_TRUE(testkit::wait_until([&] { return home_proxies().empty(); }));
  }
}

// Codex's folder named by CODEX_HOME: the switch, the route, its stop,
// official and the read-back all work on the file Codex reads there; a
// switch that takes Codex off the route ends its proxy and frees the port;
// ~/.codex is never made.
class RouteUnderCodexHome : public RouteInPlace {
 protected:
  void SetUp() override {
    RouteInPlace::SetUp();
    codex_home = home.root() / "ch";
    ::setenv("CODEX_HOME", codex_home.c_str(), 1);
  }
  void put_users() const { home.write_file("ch/config.toml", std::string(kUsers)); }
};

TEST_F(RouteUnderCodexHome, SwitchStopAndOfficialWorkOnTheFileCodexReads) {
  const ProviderPreset provider = save_my_upstream();
  enum class Off { Official, Stop, SwitchAwayThenOfficial };
  for (const Off off : {Off::Official, Off::Stop, Off::SwitchAwayThenOfficial}) {
    SCOPED_TRACE(static_cast<int>(off));
    put_users();
    auto switched = apply_provider_to_tools(provider.id, "sk-upstream", std::nullopt, {"codex"});
    ASSERT_TRUE(switched) << switched.error();
    json doc = toml_now();
    expect_users_settings(doc);
    EXPECT_EQ(effective(doc), std::make_pair(std::string("kavio_deepseek"), std::string("up-model")));
    EXPECT_EQ(doc["model_providers"]["kavio_deepseek"]["base_url"], proxy_url("/v1"));
    EXPECT_EQ(health(configured_token()).value("model", ""), "up-model");
    EXPECT_EQ(home_proxies().size(), 1u);
    if (off == Off::Stop) {
      go_back(Back::Stop);
    } else {
      if (off == Off::SwitchAwayThenOfficial) {
        auto zeplon = apply_provider_to_tools("zeplon", "sk-cloud", std::nullopt, {"codex"});
        ASSERT_TRUE(zeplon) << zeplon.error();
        EXPECT_EQ(effective(toml_now()).first, "zeplon") << slurp(config());
        EXPECT_TRUE(testkit::wait_until([&] { return home_proxies().empty(); }));
        EXPECT_TRUE(testkit::wait_until(
            [&] { return !tcp_connects("127.0.0.1", port, std::chrono::milliseconds(100)); }));
      }
      go_back(Back::Official);
      EXPECT_EQ(load_active_drivers().value("codex", ""), "official");
    }
    EXPECT_EQ(slurp(config()), kUsers);
    EXPECT_EQ(toml_now(), toml_of(kUsers));
    EXPECT_TRUE(testkit::wait_until([&] { return home_proxies().empty(); }));
    expect_nothing_left_beside();
    EXPECT_FALSE(fs::exists(home.root() / ".codex"));
    if (HasFailure()) return;
  }
}

// CODEX_HOME set, changed or unset between the switch and the way back (a
// shell of its own, a desktop start that does not see it): official and the
// route's stop work on the folder this system's record names, where Codex was
// switched, and leave the folder CODEX_HOME names now as it is.
class CodexHomeMoves : public RouteInPlace {
 protected:
  static void use_codex_home(const std::optional<fs::path>& dir) {
    if (dir) ::setenv("CODEX_HOME", dir->c_str(), 1);
    else ::unsetenv("CODEX_HOME");
  }
  static constexpr std::string_view kOther = "model = \"theirs\"\napproval_policy = \"on-request\"\n";

  using Step = std::function<std::expected<void, std::string>()>;
  // A driver switch as a step that works or says why.
  static Step switch_step(std::string provider_id, std::string key, std::vector<std::string> targets = {"codex"}) {
    return [=]() -> std::expected<void, std::string> {
      KAVIO_TRY(apply_provider_to_tools(provider_id, key, std::nullopt, targets));
      return {};
    };
  }

  struct Switch {
    const char* what;
    Step on;
    bool proxy;  // whether Codex is switched onto a proxy of this home
  };
  Switch cloud_switch() const {
    return {"the cloud through the driver switch", switch_step("zeplon", "sk-cloud"), false};
  }
  Switch chat_switch() const {
    return {"a chat provider through the driver switch", [this]() -> std::expected<void, std::string> {
              // Saved again: each case starts without ~/.kavio.
              KAVIO_TRY(apply_provider_to_tools(save_my_upstream().id, "sk-upstream", std::nullopt, {"codex"}));
              return {};
            },
            true};
  }
  Switch default_route() const {
    return {"the route's default", []() -> std::expected<void, std::string> {
              KAVIO_TRY(start_codex_route(std::nullopt));
              return {};
            },
            false};
  }

  // Each switch under CODEX_HOME `then`, its way back under `now`: the
  // folder switched gets the user's bytes back, the other keeps its own.
  void expect_way_back_where_switched(const std::vector<Switch>& switches, Back back) {
    const fs::path a = home.root() / "codex-a", b = home.root() / "codex-b", usual = home.root() / ".codex";
    struct Homes {
      std::optional<fs::path> then, now;
    };
    const Homes homes[] = {{a, b}, {a, std::nullopt}, {std::nullopt, a}};
    for (const Switch& sw : switches) {
      for (const Homes& h : homes) {
        SCOPED_TRACE(fmt::format("{}: {} then {}", sw.what, h.then ? h.then->string() : "(unset)",
                                 h.now ? h.now->string() : "(unset)"));
        for (const fs::path& dir : {home.root() / ".kavio", a, b, usual}) fs::remove_all(dir);
        const fs::path switched = h.then.value_or(usual) / "config.toml";
        const fs::path other = h.now.value_or(usual) / "config.toml";
        home.write_file(switched.lexically_relative(home.root()), std::string(kUsers));
        home.write_file(other.lexically_relative(home.root()), std::string(kOther));

        use_codex_home(h.then);
        auto on = sw.on();
        ASSERT_TRUE(on) << on.error();
        ASSERT_EQ(home_proxies().size(), sw.proxy ? 1u : 0u);
        ASSERT_NE(slurp(switched), kUsers);
        use_codex_home(h.now);
        go_back(back);

        EXPECT_EQ(slurp(switched), kUsers);
        EXPECT_EQ(slurp(other), kOther);
        for (const fs::path& dir : {a, b, usual}) {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(dir, ec)) {
            EXPECT_EQ(e.path().filename().string().find("kavio-codexproxy-bak"), std::string::npos) << e.path();
          }
        }
        EXPECT_TRUE(testkit::wait_until([&] { return home_proxies().empty(); }));
        if (back == Back::Official) {
          EXPECT_EQ(load_active_drivers().value("codex", ""), "official");
        }
        if (HasFailure()) return;
      }
    }
  }
};

TEST_F(CodexHomeMoves, OfficialWorksOnTheFolderTheSwitchChanged) {
  expect_way_back_where_switched({cloud_switch(), chat_switch()}, Back::Official);
}

TEST_F(CodexHomeMoves, TheRoutesStopWorksOnTheFolderTheRouteChanged) {
  expect_way_back_where_switched({chat_switch(), default_route()}, Back::Stop);
}

// A CODEX_HOME that names a file (or a path through one): every way into and
// out of Codex's configuration says so, as the user's to put right, and
// changes nothing: no file, no record, no proxy, no other tool.
TEST_F(CodexHomeMoves, ACodexHomeThatIsAFileIsTheUsersToPutRight) {
  const fs::path file = home.write_file("codex-file", "not a folder\n");
  const ProviderPreset provider = save_my_upstream(true);
  struct Try {
    const char* what;
    Step run;
  };
  const Try tries[] = {
      {"the cloud", switch_step("zeplon", "sk-cloud")},
      {"a chat provider", switch_step(provider.id, "sk-upstream")},
      {"Claude Code and Codex", switch_step(provider.id, "sk-upstream", {"claude", "codex"})},
      {"official", switch_step("official", "-")},
      {"the route",
       [&]() -> std::expected<void, std::string> {
         KAVIO_TRY(start_codex_route(custom_route()));
         return {};
       }},
  };
  for (const fs::path& dir : {file, file / "deeper"}) {
    use_codex_home(dir);
    for (const Try& t : tries) {
      SCOPED_TRACE(fmt::format("{} in {}", t.what, dir.string()));
      auto r = t.run();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "CODEX_HOME 指向的 " + dir.string() +
                               " 不是文件夹，Codex 用不了它：请让 CODEX_HOME 指向一个文件夹（或去掉这个变量）再试");
      const ActionError error = classify_action_error(r.error());
      EXPECT_EQ(error.blame, "user");
      EXPECT_EQ(error.code, "not_a_folder");
      EXPECT_EQ(slurp(file), "not a folder\n");
      EXPECT_FALSE(fs::exists(home.root() / ".claude" / "settings.json"));
      EXPECT_FALSE(fs::exists(home.root() / ".codex"));
      EXPECT_TRUE(recorded_config_files(RecordedFiles::Any).empty());
      EXPECT_TRUE(home_proxies().empty());
    }
  }
}

}  // namespace
}  // namespace kavio
