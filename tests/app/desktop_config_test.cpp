// The built-in configuration, the embedded front end and the page bridge's
// wire format.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/frontend_assets.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/desktop_core.hpp"
#include "testkit/temp_home.hpp"
#include "lib/version.hpp"

namespace kavio {
namespace {

// Checks, without opening a window, the parts the desktop is put together from. build_app_context
// supplies fixed settings, and desktop_config turns them into what the window layer takes, with
// the home folder filled in and a loader for the embedded pages. The bridge tests pair encoders
// with their parsers and then feed the parsers malformed input, which must come back empty. The
// last tests cover the matching of file paths against scope patterns and the choice of MIME type.
TEST(DesktopConfig, DescribesTheApplicationAndItsMainWindow) {
  AppContext c = build_app_context();
  EXPECT_EQ(c.product_name, "Kavio");
  EXPECT_EQ(c.version, kAppVersion);
  EXPECT_EQ(c.identifier, "org.kavio.mini");
  EXPECT_EQ(c.package.package_name, "kavio-mini");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.url, "index.html");
  EXPECT_EQ(c.main_window.title, "Kavio AI 管家");
  EXPECT_EQ(c.main_window.width, 1120);
  EXPECT_EQ(c.main_window.height, 720);
  EXPECT_EQ(c.main_window.min_width, 900);
  EXPECT_EQ(c.main_window.min_height, 600);
  EXPECT_TRUE(c.main_window.center);
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_FALSE(c.content_security_policy);
  // The home folder is still a placeholder at this stage; desktop_config replaces it.
  EXPECT_EQ(c.asset_scope, std::vector<std::string>{"$HOME/.kavio/video/*"});
  EXPECT_EQ(c.icon.width, 32u);
  EXPECT_EQ(c.icon.pixels.size(), 4096u);

  EXPECT_EQ(c.capability.windows, (std::vector<std::string>{"main", "recharge"}));
  // Names are compared whole, so allowing one command of a plugin does not admit its neighbours:
  // opener's open_url is listed, its open_path is not.
  auto allowed = [&](const std::string& name) {
    return std::find(c.capability.commands.begin(), c.capability.commands.end(), name) != c.capability.commands.end();
  };
  for (std::string name : {"plugin:opener|open_url", "plugin:dialog|message", "plugin:dialog|open", "plugin:shell|open",
                           "plugin:event|listen", "plugin:window|hide", "plugin:window|start_dragging"}) {
    EXPECT_TRUE(allowed(name)) << name;
  }
  for (std::string name : {"plugin:opener|open_path", "plugin:window|set_size", "plugin:shell|execute", "get_env"}) {
    EXPECT_FALSE(allowed(name)) << name;
  }
  EXPECT_TRUE(is_capability_window("main"));
  EXPECT_TRUE(is_capability_window("recharge"));
  EXPECT_FALSE(is_capability_window("miniapp-notes"));
  EXPECT_FALSE(is_capability_window("browser-openclaw"));
}

// Needs the temporary home because the expanded scope is compared with that folder's real path.
class DesktopConfigHome : public testkit::HomeTest {};

TEST_F(DesktopConfigHome, LayerConfigurationExpandsTheHomeFolder) {
  DesktopConfig config = desktop_config(build_app_context());
  ASSERT_EQ(config.asset_scope.size(), 1u);
  EXPECT_EQ(config.asset_scope[0], (home.root() / ".kavio/video/*").string());
  // The recharge window has a capability but is not among the configured windows; main is the
  // single entry.
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_TRUE(config.windows[0].host_bridge);
  auto index = config.assets("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
}

TEST(DesktopAssets, EveryPathIsFoundAndNothingElse) {
  auto assets = frontend_assets();
  ASSERT_FALSE(assets.files.empty());
  for (const auto& a : assets.files) {
    // Compares addresses, not contents: files must refer to the same table that the lookup
    // searches, not to a copy of it.
    EXPECT_EQ(find_frontend_asset(a.path), &a) << a.path;
    auto file = load_frontend_asset(a.path);
    ASSERT_TRUE(file) << a.path;
    // Flipping the lowest bit of the last character gives a wrong path of equal length, for
    // example ".js" becomes ".jr". The longer path below catches a lookup that stops at a matching
    // prefix.
    std::string near = a.path;
    near.back() = static_cast<char>(near.back() ^ 1);
    EXPECT_EQ(find_frontend_asset(near), nullptr) << near;
    EXPECT_EQ(find_frontend_asset(std::string(a.path) + "x"), nullptr);
  }
  // The views make this a comparison of text, byte by byte, whatever type path has.
  EXPECT_TRUE(std::is_sorted(assets.files.begin(), assets.files.end(), [](const auto& x, const auto& y) {
    return std::string_view(x.path) < std::string_view(y.path);
  }));
  auto index = load_frontend_asset("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("<title>Kavio AI 管家</title>"), std::string::npos);
  EXPECT_FALSE(load_frontend_asset("/INDEX.html"));
  EXPECT_FALSE(load_frontend_asset("/assets/missing.js"));
  // Bytes that are not a Brotli stream must give an empty result, not partial output.
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
  for (std::size_t i = 0; i < assets.script_hashes.size(); ++i) {
    std::string_view h = assets.script_hashes[i];
    // A SHA-256 digest has 32 bytes, which is 44 base64 characters ending in one "=". The opening
    // quote and "sha256-" add 8 and the closing quote 1, so 8 + 44 + 1 = 53.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='"));
  }
}

TEST(DesktopBridge, MessagesRoundTrip) {
  auto msg = parse_bridge_message(encode_bridge_message("t0k", "list_dir", json{{"path", "/tmp"}}));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->token, "t0k");
  EXPECT_EQ(msg->cmd, "list_dir");
  EXPECT_EQ(*msg->args, (json{{"path", "/tmp"}}));
  EXPECT_FALSE(msg->bytes);

  // The length is passed because the data starts with a zero byte, which would otherwise end the
  // string at once. A parsed message holds either args or bytes, and the other stays empty.
  auto bytes = parse_bridge_message(encode_bridge_bytes_message("t0k", "save_pasted_image", std::string("\0\xff\x10", 3)));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes->bytes, std::string("\0\xff\x10", 3));
  EXPECT_FALSE(bytes->args);

  // In turn: not an object, members missing, a token that is not text, args holding a lone brace,
  // and bytes that are not base64.
  for (std::string bad : {"[]", "{}", R"({"token":1,"cmd":"x"})", R"({"token":"t","cmd":"x","args":"{"})",
                          R"({"token":"t","cmd":"x","bytes":"***"})"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
  // Replies are parsed before comparing, so member order does not matter. Success carries a value
  // member even when it is null.
  EXPECT_EQ(json::parse(bridge_reply_text(false, "坏了")), (json{{"ok", false}, {"error", "坏了"}}));
  EXPECT_EQ(json::parse(bridge_reply_text(true, nullptr)), (json{{"ok", true}, {"value", nullptr}}));
}

TEST(DesktopBridge, ScriptCarriesTheTokenAndTheContract) {
  const std::string script = page_bridge_script("abc\"def");
  // The quote inside the token must come out escaped, or it would end the script's string literal
  // early.
  EXPECT_NE(script.find("const TOKEN = \"abc\\\"def\";"), std::string::npos);
  for (const char* part : {"__KAVIO__", "invoke", "listen", "Channel", "__CHANNEL__:", "convertFileSrc", "__KAVIO_HOST__"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  EXPECT_NE(new_bridge_token(), new_bridge_token());
  EXPECT_EQ(new_bridge_token().size(), 32u);

  ChannelMessage bytes;
  bytes.is_bytes = true;
  bytes.bytes = "hi";
  // Bytes travel as base64, so "hi" becomes "aGk=". The leading test makes the script do nothing
  // in a page that lacks the host object.
  EXPECT_EQ(bridge_channel_script(3, bytes),
            "window.__KAVIO_HOST__ && window.__KAVIO_HOST__.channel(3, \"bytes\", \"aGk=\");");
  EXPECT_EQ(bridge_event_script("kavio:x", json{{"a", "</script>"}}),
            "window.__KAVIO_HOST__ && window.__KAVIO_HOST__.event(\"kavio:x\", {\"a\":\"</script>\"});");
}

TEST(DesktopBridge, ChannelReferencesAndBase64) {
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:12"), 12u);
  // The digits must be present, run to the end and fit the number type; the last case is too large
  // for 64 bits and must be refused, not wrapped. A bare number is no reference either.
  for (json bad : {json("__CHANNEL__:"), json("__CHANNEL__:1a"), json("CHANNEL:1"), json(12),
                   json("__CHANNEL__:99999999999999999999999")}) {
    EXPECT_FALSE(parse_channel_ref(bad)) << bad.dump();
  }
  // Lengths 0 to 4 go through every padding: one byte over a group of three needs "==", two need
  // "=", none needs nothing.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\1\2\3", 4)}) {
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // The strict reader refuses "=" in the middle and a length that is not a multiple of four; the
  // lenient one below accepts the first and also unpadded text.
  EXPECT_FALSE(base64_decode("Zm9=vYg="));
  EXPECT_FALSE(base64_decode("Zm9"));
}

// The forgiving reader takes letters in groups of four at once and falls back
// to one at a time around white space and "=": both must give the same bytes.
TEST(DesktopBridge, ForgivingBase64SkipsWhiteSpaceAnywhere) {
  std::string bytes;
  // 37 is odd, so 256 steps in a row produce every byte value once. 1000 leaves one byte over
  // after groups of three, so the text ends in "==".
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  const std::string text = base64_encode(bytes);
  std::string broken;  // line breaks and blanks at uneven places
  // 7 and 13 share no factor with 4, so the breaks fall at all four positions within a group of
  // letters.
  for (std::size_t i = 0; i < text.size(); ++i) {
    broken.push_back(text[i]);
    if (i % 7 == 3) broken += "\r\n";
    if (i % 13 == 5) broken += " \t";
  }
  // An empty optional means refusal, while empty text decodes to an empty string. "-" and "_"
  // stand for 62 and 63 in the URL-safe alphabet, so "-_8=" gives the bytes fb ff there and is
  // refused in the ordinary one.
  struct Case {
    std::string text;
    bool url_safe;
    std::optional<std::string> bytes;
  } cases[] = {
      {text, false, bytes},
      {broken, false, bytes},
      {"Zm9vYg", false, "foob"},
      {"Zm9=vYg=", false, "foob"},
      {"Zm9v\nYmFy", false, "foobar"},
      {"-_8=", true, "\xfb\xff"},
      {"-_8=", false, std::nullopt},
      {"Zm9vYmFy!", false, std::nullopt},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // Two of the texts run past a thousand characters, so the trace shows just the start.
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(base64_decode_lenient(c.text, c.url_safe), c.bytes);
  }
}

TEST(DesktopAssetScope, StarsStayInsideTheirFolder) {
  struct Case {
    std::string pattern, path;
    bool match;
  };
  // One star matches within a folder and may match nothing, so the bare "video/" passes but
  // "video/sub/a.mp4" does not; two stars cross folders. The slash before the star is literal,
  // which keeps "videos" out.
  for (const Case& c : {Case{"/h/.kavio/video/*", "/h/.kavio/video/a.mp4", true},
                        Case{"/h/.kavio/video/*", "/h/.kavio/video/sub/a.mp4", false},
                        Case{"/h/.kavio/video/*", "/h/.kavio/videos/a.mp4", false},
                        Case{"/h/.kavio/video/*", "/h/.kavio/video/", true},
                        Case{"/h/work/**", "/h/work/a/b/c.png", true}, Case{"/h/work/**", "/h/other/c.png", false},
                        Case{"/h/*.png", "/h/a.png", true}, Case{"/h/*.png", "/h/a.jpg", false},
                        Case{"/h/*", "", false}}) {
    EXPECT_EQ(asset_scope_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  }
  // The extension is read without regard to case and from the last path part alone: the dot in
  // "a.dir" does not count, so that file gets the general binary type.
  EXPECT_EQ(mime_type_for_path("/assets/index-X.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for_path("/a/B.PNG"), "image/png");
  EXPECT_EQ(mime_type_for_path("/a.dir/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace kavio
