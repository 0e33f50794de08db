/*
 * Works out whether Hermes has a browser to work with and turns the answer into a JSON reply with
 * advice for the user. inspect_hermes_browser_status first gathers facts from the installed
 * commands, the .env and config.yaml texts and the process environment, then takes the first
 * verdict that fits them. The two parsers work on text alone, and a file that cannot be read
 * counts as an empty one, so a missing setup ends in a verdict, not an error.
 */
#include "providers/hermes_browser.hpp"

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "providers/post_install.hpp"
#include "providers/writers/hermes.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;


// Takes off every leading and trailing c, not one matching pair, so a lone quote goes too.
std::string_view strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Outer double quotes first, then outer single quotes, as Hermes' own reader does.
std::string unquote(std::string_view value) { return std::string(strip_char(strip_char(value, '"'), '\'')); }

// The lines are views into text, which must outlive them. Blank lines stay, but a final newline
// adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no newline. Without this break end + 1 would wrap round to 0, nothing
    // would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// How far a non-blank line is indented, in bytes of leading white space.
std::size_t indentation(std::string_view line) {
  // The trimmed view points into line itself, so the distance between the two starts is the
  // indent. A tab counts as one byte.
  std::string_view t = trim_unicode(line);
  return t.empty() ? line.size() : static_cast<std::size_t>(t.data() - line.data());
}

std::string read_text_or_empty(const fs::path& path) {
  auto text = read_file(path);
  return text ? utf8_lossy(*text) : std::string();
}

struct Verdict {
  bool ready;
  std::string message;
  std::vector<std::string> suggestions;
};

Verdict not_installed(bool ready) {
  return {ready, "Hermes 还没有安装，先点装 AI 里的 Hermes 安装。",
          {"安装后 Kavio 会自动写zeplon云模型配置，普通聊天就能直接用。"}};
}

}  // namespace

ordered_json hermes_browser_status_json(const HermesBrowserStatus& s) {
  auto optional_text = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json probe = ordered_json::object();
  probe["found"] = s.agent_browser_found;
  probe["version"] = optional_text(s.agent_browser_version);
  ordered_json out = ordered_json::object();
  out["hermes_installed"] = s.hermes_installed;
  out["browser_ready"] = s.browser_ready;
  out["agent_browser"] = std::move(probe);
  out["config_dir"] = s.config_dir;
  out["cloud_provider"] = optional_text(s.cloud_provider);
  // These members are flags: they tell that a key is there and do not carry its text. cdp_url is
  // one too, despite its name.
  out["browser_use_key"] = s.browser_use_key;
  out["browserbase_key"] = s.browserbase_key;
  out["browserbase_project"] = s.browserbase_project;
  out["firecrawl_key"] = s.firecrawl_key;
  out["cdp_url"] = s.cdp_url;
  out["message"] = s.message;
  out["suggestions"] = s.suggestions;
  return out;
}

EnvMap parse_hermes_env(std::string_view text) {
  EnvMap map;
  for (std::string_view raw : text_lines(text)) {
    std::string_view line = trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits, so KEY = "a=b" gives KEY the value a=b.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim_unicode(line.substr(0, eq)));
    map[key] = unquote(trim_unicode(line.substr(eq + 1)));
  }
  return map;
}

std::optional<std::string> hermes_cloud_provider(std::string_view yaml) {
  bool in_block = false;
  std::size_t block_indent = 0;
  for (std::string_view line : text_lines(yaml)) {
    std::string_view t = trim_unicode(line);
    // Matches at whatever depth the line stands, and before the check for the block's end, so a
    // second such line starts a new block with its own indent.
    if (t == "browser:") {
      in_block = true;
      block_indent = indentation(line);
      continue;
    }
    if (!in_block || t.empty() || t.front() == '#') continue;
    // A line no deeper than browser: closes the block: with browser: at 0, a line indented by 2 is
    // inside and model: at 0 ends it. Comment lines were skipped above, so their indent closes
    // nothing.
    if (indentation(line) <= block_indent) {
      in_block = false;
      continue;
    }
    constexpr std::string_view kKey = "cloud_provider:";
    if (t.starts_with(kKey)) {
      std::string value = unquote(trim_unicode(t.substr(t.find(':') + 1)));
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

bool hermes_key_present(const std::string& key, const EnvMap& env) {
  // A line KEY= with nothing after it does not hide a value in the process environment.
  if (auto it = env.find(key); it != env.end() && !is_blank(it->second)) return true;
  auto value = env_var(key);
  return value && !is_blank(*value);
}

HermesBrowserStatus inspect_hermes_browser_status() {
  HermesBrowserStatus s;
  s.hermes_installed = command_exists("hermes");
  // A stale utils package of the portable Python would hide Hermes' own; the
  // repair is best effort and its outcome does not change the answer.
  if (auto patch = default_post_install_services().patch_hermes_utils_shadow) (void)patch();
  auto version = command_version("agent-browser");
  s.agent_browser_found = version.has_value();
  s.agent_browser_version = version;

  const fs::path dir = hermes_home_dir();
  s.config_dir = utf8_lossy(dir.string());
  const EnvMap env = parse_hermes_env(read_text_or_empty(dir / ".env"));
  s.cloud_provider = hermes_cloud_provider(read_text_or_empty(dir / "config.yaml"));

  s.browser_use_key = hermes_key_present("BROWSER_USE_API_KEY", env);
  s.browserbase_key = hermes_key_present("BROWSERBASE_API_KEY", env);
  s.browserbase_project = hermes_key_present("BROWSERBASE_PROJECT_ID", env);
  s.firecrawl_key = hermes_key_present("FIRECRAWL_API_KEY", env);
  s.cdp_url = hermes_key_present("BROWSER_CDP_URL", env) || hermes_key_present("CAMOFOX_URL", env);

  const bool browserbase = s.browserbase_key && s.browserbase_project;
  bool cloud_ok = false;
  const std::string provider = s.cloud_provider ? ascii_lower(*s.cloud_provider) : std::string();
  if (provider == "browser-use" || provider == "browser_use") {
    cloud_ok = s.browser_use_key;
  } else if (provider == "browserbase") {
    cloud_ok = browserbase;
  } else if (provider == "firecrawl") {
    cloud_ok = s.firecrawl_key;
  } else if (provider == "local") {
    // A config that names local rules out the cloud, whatever keys are set.
    cloud_ok = false;
  } else {
    // With no provider, or one not listed above, the complete credentials of whichever service
    // will do.
    cloud_ok = s.firecrawl_key || s.browser_use_key || browserbase;
  }

  Verdict v;
  // The order ranks the browsers: a local agent-browser goes before a CDP address, and that before
  // a cloud key, so a machine with all three gets the first message.
  if (s.agent_browser_found && s.hermes_installed) {
    v = {true,
         "浏览器接管已就绪：检测到本地 agent-browser。",
         {"Hermes 可以尝试打开网页、截图、读取页面内容。", "需要登录态的网站仍建议用 Codex 专区或 ClawX 接管当前浏览器。"}};
  } else if (s.agent_browser_found) {
    // Ready speaks of the browser alone here; a caller must look at hermes_installed too.
    v = not_installed(true);
  } else if (s.hermes_installed && s.cdp_url) {
    v = {true, "浏览器接管已就绪：检测到 CDP/Camofox 浏览器地址。", {"如果网页任务失败，先确认对应浏览器进程仍在运行。"}};
  } else if (s.hermes_installed && !cloud_ok) {
    v = {false,
         "Hermes 聊天和模型调用可用；浏览器接管未配置。",
         {"要让 Hermes 自己打开网页/截图，需要安装 agent-browser 并初始化浏览器，或配置 Browser Use/Browserbase。",
          "抖店、后台、已登录网页这类任务，优先用 Codex 专区或 ClawX。"}};
  } else if (s.hermes_installed) {
    v = {true, "浏览器接管已就绪：检测到云浏览器 Key。", {"云浏览器适合公开网页；已登录网站通常还要单独处理登录态。"}};
  } else {
    v = not_installed(cloud_ok || s.cdp_url);
  }
  s.browser_ready = v.ready;
  s.message = std::move(v.message);
  s.suggestions = std::move(v.suggestions);
  return s;
}

std::expected<json, std::string> inspect_hermes_browser(const json&) {
  // Writing the reply out and parsing it again turns ordered_json into json, which sorts members
  // by name, so the declared order does not reach the caller.
  auto reply = parse_json(json_compact(hermes_browser_status_json(inspect_hermes_browser_status())));
  if (!reply) return std::unexpected("serialize_action_result: " + reply.error());
  return std::move(*reply);
}

void bind_hermes_browser_action() {
  bind_action("runtime.hermes_browser.inspect",
              [](const std::string&, json input, const ProgressSink&) { return inspect_hermes_browser(input); });
}

}  // namespace kavio
