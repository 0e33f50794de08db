#pragma once
// Whether Hermes can take over a browser (open pages, take screenshots, read
// them), beyond chatting with a model: a local agent-browser, a browser reached
// over CDP or Camofox, or a cloud browser key. Reads only; never fails on a
// missing Hermes, file or key.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

struct HermesBrowserStatus {
  bool hermes_installed = false;
  bool browser_ready = false;
  bool agent_browser_found = false;
  std::optional<std::string> agent_browser_version;
  std::string config_dir;
  std::optional<std::string> cloud_provider;
  bool browser_use_key = false;
  bool browserbase_key = false;
  bool browserbase_project = false;
  bool firecrawl_key = false;
  bool cdp_url = false;
  std::string message;
  std::vector<std::string> suggestions;
};
// The record's members in declared order; agent_browser as {found, version}.
nlohmann::ordered_json hermes_browser_status_json(const HermesBrowserStatus& s);

using EnvMap = std::map<std::string, std::string>;
// KEY=value lines of a .env text: blank and "#" lines skipped, a value's outer
// double and then single quotes removed, a later line winning.
EnvMap parse_hermes_env(std::string_view text);
// browser.cloud_provider of a config.yaml text, when set and not empty.
std::optional<std::string> hermes_cloud_provider(std::string_view yaml);
// The key has a non-blank value in the .env map, else in this process's environment.
bool hermes_key_present(const std::string& key, const EnvMap& env);

HermesBrowserStatus inspect_hermes_browser_status();
// The action handler of runtime.hermes_browser.inspect (its input is ignored).
std::expected<nlohmann::json, std::string> inspect_hermes_browser(const nlohmann::json& input);

// Binds runtime.hermes_browser.inspect to inspect_hermes_browser.
void bind_hermes_browser_action();

}  // namespace kavio
