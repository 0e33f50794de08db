/*
 * Builds a snapshot of which model and provider Claude Code, Codex, ClawX and Hermes are set to,
 * by reading their configuration from disk on each call. Helpers turn a missing or unreadable file
 * into empty values, so one broken tool leaves the others' answers intact. read_driver_status
 * collects those values first and then judges each tool's provider, weighing them against the
 * switches recorded by load_active_drivers. The JSON builders fix the member names and order, and
 * the version of a status is computed over that exact text. The bound actions hand out the same
 * records.
 */
#include "providers/driver_status.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "actions/actions.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/apps.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "platform/process.hpp"
#include "providers/codex_config.hpp"
#include "providers/config_write.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/openclaw.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {


// Strips each end on its own, without pairing, and however often `c` repeats there. The result is
// a view into the caller's text and must not outlive it.
std::string_view trim_matches(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// A missing file and one that does not parse look the same to the caller: nothing.
std::optional<json> read_json(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  return *doc;
}

// The contains test has to come before the lookup: operator[] on a const object with an absent
// name is undefined behaviour. Null, numbers and other non-text values count as absent.
std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

// The members of Claude Code's `env` the status looks at, read without
// building the document: a settings file of several megabytes (permission
// lists, project histories) is read on every status and after every switch.
// A file that is not JSON, or whose top or `env` is not an object, shows
// none.
struct ClaudeEnvShown {
  // Owned copies, since the parser and the strings it holds are gone once the read returns. This
  // one is the raw address, whatever its scheme.
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  // Looked at only to see whether it is blank; its text does not enter DriverStatus.
  std::optional<std::string> auth_token;
};

ClaudeEnvShown read_claude_env_shown(const fs::path& file) {
  ClaudeEnvShown out;
  auto text = read_file(file);
  if (!text) return out;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // The padded copy may end with this condition: the parsed strings live in the parser's own
  // buffers, so `root`, `top` and `env` stay valid as long as `parser` does.
  if (parser.parse(simdjson::padded_string(*text)).get(root) != simdjson::SUCCESS) {
    // What this reader refuses but a JSON reader may take (a number past 64
    // bits): the whole document, the slow way.
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object() || !doc->contains("env")) return out;
    // No object check is needed here, because text_member gives nothing for an `env` of another
    // type.
    const json& e = (*doc)["env"];
    out.base_url = text_member(e, "ANTHROPIC_BASE_URL");
    out.model = text_member(e, "ANTHROPIC_MODEL");
    out.auth_token = text_member(e, "ANTHROPIC_AUTH_TOKEN");
    return out;
  }
  simdjson::dom::object top;
  simdjson::dom::object env;
  if (root.get_object().get(top) != simdjson::SUCCESS) return out;
  // The last of repeated names counts, as JavaScript's JSON.parse takes it.
  bool have_env = false;
  for (auto member : top) {
    if (member.key != "env") continue;
    // Overwritten on each repeat, so the loop must run to the end: with {"env": {...}, "env": 5}
    // the later number wins and nothing is shown.
    have_env = member.value.get_object().get(env) == simdjson::SUCCESS;
  }
  if (!have_env) return out;
  for (auto member : env) {
    std::string_view value;
    const bool is_text = member.value.get_string().get(value) == simdjson::SUCCESS;
    // A repeat that is not text clears what an earlier one set: a model "a" followed by a model 7
    // ends as none.
    if (member.key == "ANTHROPIC_BASE_URL") out.base_url = is_text ? std::optional<std::string>(value) : std::nullopt;
    if (member.key == "ANTHROPIC_MODEL") out.model = is_text ? std::optional<std::string>(value) : std::nullopt;
    if (member.key == "ANTHROPIC_AUTH_TOKEN") {
      out.auth_token = is_text ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  return out;
}

// Null rather than a left-out member, so the reply has the same names whatever was found.
ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The first non-empty value of `key` inside the top-level `model:` block.
std::optional<std::string> hermes_block_value(const std::vector<std::string>& lines, std::string_view key) {
  bool inside = false;
  for (const auto& line : lines) {
    bool at_margin = !line.empty() && line.front() != ' ' && line.front() != '\t';
    // A line holding only white space, such as a lone carriage return, does not end the block,
    // though its first character is neither blank nor tab.
    if (at_margin && !trim_unicode(line).empty()) {
      // Any other text at the margin closes the block. The heading's own line is not searched.
      inside = line.starts_with("model:");
      continue;
    }
    if (!inside) continue;
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    // The colon must follow the key directly: for "default", the line `default_x: 1` is passed
    // over. The size test keeps the index inside the line.
    if (!t.starts_with(key) || t.size() <= key.size() || t[key.size()] != ':') continue;
    std::string_view value = trim_unicode(t.substr(key.size() + 1));
    // With the key "default", both `default: "abc"` and `default: 'abc'` give abc.
    value = trim_matches(trim_matches(value, '"'), '\'');
    // An empty value such as `default: ""` does not end the search; a later line of the block may
    // still answer.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// Folds only A to Z, so other bytes, UTF-8 sequences included, must match exactly and the locale
// plays no part.
bool contains_case_insensitive(std::string_view text, std::string_view needle) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  return lower(text).find(lower(needle)) != std::string::npos;
}

// Where an installer for Windows puts ClawX: its folders, its Start-menu
// entries, or a ClawX.exe the user keeps near the top of their folders.
bool clawx_installed_for_windows() {
  // Unset and empty variables add nothing. An empty one would otherwise make a path relative to
  // the current folder. Where none is set, as is usual off Windows, the list stays empty and the
  // answer is false.
  std::vector<fs::path> candidates;
  // On 64-bit Windows the first name depends on whether the asking process is 32-bit or 64-bit;
  // the other two cover both folders either way.
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    if (auto v = env_var(var); v && !v->empty()) candidates.push_back(fs::path(*v) / "ClawX");
  }
  if (auto v = env_var("LOCALAPPDATA"); v && !v->empty()) {
    candidates.push_back(fs::path(*v) / "Programs" / "ClawX");
    candidates.push_back(fs::path(*v) / "ClawX");
  }
  for (const char* var : {"APPDATA", "ProgramData"}) {
    if (auto v = env_var(var); v && !v->empty()) {
      fs::path menu = fs::path(*v) / "Microsoft" / "Windows" / "Start Menu" / "Programs";
      candidates.push_back(menu / "ClawX.lnk");
      candidates.push_back(menu / "ClawX");
    }
  }
  auto home = env_var("USERPROFILE");
  if (home && !home->empty()) {
    candidates.push_back(fs::path(*home) / "ClawX");
    // Searched one folder deep: Downloads/ClawX.exe and Downloads/clawx-new/ClawX.exe are both
    // candidates, anything further down is not.
    for (const fs::path& dir : {fs::path(*home) / "Desktop", fs::path(*home) / "Downloads", fs::path(*home)}) {
      candidates.push_back(dir / "ClawX.exe");
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      if (ec) continue;
      for (const auto& entry : it) {
        std::error_code type_ec;
        if (entry.is_directory(type_ec) && contains_case_insensitive(entry.path().filename().string(), "clawx"))
          candidates.push_back(entry.path() / "ClawX.exe");
      }
    }
  }
  for (const auto& c : candidates) {
    if (exists_quietly(c)) return true;
  }
  return false;
}

// The copy in the shared applications folder is asked before the one in the user's home; the first
// that yields a version wins.
std::optional<std::string> codex_app_version() {
  std::vector<fs::path> plists = {applications_root() / "Codex.app" / "Contents" / "Info.plist"};
  if (auto home = env_var("HOME")) plists.push_back(fs::path(*home) / "Applications" / "Codex.app" / "Contents" / "Info.plist");
  for (const auto& plist : plists) {
    if (!exists_quietly(plist)) continue;
    Command cmd(plist_buddy_program(), {"-c", "Print :CFBundleShortVersionString", plist.string()});
    child_command_env(cmd);
    cmd.stdin_mode(Stdio::Null);
    auto out = run_captured(std::move(cmd));
    // A failed run ends the search, as the next plist would need the same program. Empty output
    // only moves on to the next copy.
    if (!out) return std::nullopt;
    std::string version(trim_unicode(utf8_lossy(out->out)));
    if (!version.empty()) return version;
  }
  return std::nullopt;
}

// Going through text turns the ordered record into the json type that an action returns.
ActionResult as_action_reply(const ordered_json& record, std::optional<std::string> state_version) {
  auto reply = parse_json(json_compact(record));
  if (!reply) return std::unexpected("serialize_action_result: " + reply.error());
  // Added after the version was computed, so the version never covers itself.
  if (state_version) (*reply)["state_version"] = *state_version;
  return *reply;
}

}  // namespace

std::optional<std::string> preset_id_for_base_url(std::string_view url) {
  std::string domain(maker_cloud_domain());
  // An empty domain has to be ruled out, because find("") succeeds at position 0 and would claim
  // every address.
  if (!domain.empty() && url.find(domain) != std::string_view::npos) return "zeplon";
  if (url.find("deepseek") != std::string_view::npos) return "deepseek";
  if (url.find("bigmodel") != std::string_view::npos) return "glm";
  if (url.find("moonshot") != std::string_view::npos) return "kimi";
  return std::nullopt;
}

// Renaming, adding or reordering members here changes the state version of an otherwise unchanged
// machine.
ordered_json driver_status_json(const DriverStatus& s) {
  // Made an object outright, so that no judged tool gives {} and not null.
  ordered_json active = ordered_json::object();
  for (const auto& [tool, provider] : s.active) active[tool] = provider;
  ordered_json out = ordered_json::object();
  out["claude_base"] = optional_text(s.claude_base);
  out["claude_model"] = optional_text(s.claude_model);
  out["codex_provider"] = optional_text(s.codex_provider);
  out["codex_model"] = optional_text(s.codex_model);
  out["clawx_model"] = optional_text(s.clawx_model);
  out["clawx_installed"] = s.clawx_installed;
  out["hermes_model"] = optional_text(s.hermes_model);
  out["hermes_installed"] = s.hermes_installed;
  out["active"] = std::move(active);
  out["claude_own_key"] = s.claude_own_key;
  out["codex_own_key"] = s.codex_own_key;
  return out;
}

// A null app_version means either no app or a version that could not be read; app_installed tells
// the two apart.
ordered_json codex_status_json(const CodexStatus& s) {
  ordered_json out = ordered_json::object();
  out["app_installed"] = s.app_installed;
  out["app_version"] = optional_text(s.app_version);
  out["driver_managed"] = s.driver_managed;
  return out;
}

// Never fails as a whole. Steps 1 to 5 must run before step 6, which judges from what they found.
DriverStatus read_driver_status() {
  DriverStatus s;
  const std::string domain(maker_cloud_domain());

  // 1. Claude Code
  const ClaudeEnvShown claude = read_claude_env_shown(claude_settings_path());
  // Other values are not shown and leave step 6 to the record, but step 7 still tests the raw
  // address.
  if (claude.base_url && (claude.base_url->starts_with("http://") || claude.base_url->starts_with("https://"))) {
    s.claude_base = claude.base_url;
  }
  s.claude_model = claude.model;

  // 2. Codex: the top-level model and provider, as Codex itself reads them.
  auto codex_toml = read_file(codex_config_path());
  // The text is kept for step 8, so both steps judge the same content.
  if (codex_toml) {
    CodexHead head = read_codex_head(*codex_toml);
    s.codex_provider = std::move(head.model_provider);
    s.codex_model = std::move(head.model);
  }

  // 3. ClawX: only when this system's account is the default.
  if (auto clawx = read_json(clawx_providers_path()); clawx && clawx->is_object()) {
    // An absent defaultProvider compares unequal. Unless all the tests hold, clawx_model stays
    // empty, and step 6 then has only the record to go by.
    if (text_member(*clawx, "defaultProvider") == std::optional<std::string>(kClawxAccountId) &&
        clawx->contains("providerAccounts") && (*clawx)["providerAccounts"].is_object()) {
      const auto& accounts = (*clawx)["providerAccounts"];
      if (accounts.contains(kClawxAccountId)) s.clawx_model = text_member(accounts[kClawxAccountId], "model");
    }
  }

  // 4.
  s.clawx_installed = clawx_app_installed();

  // 5. Hermes
  fs::path hermes = hermes_home_dir();
  s.hermes_installed = exists_quietly(hermes) || command_exists("hermes");
  // Serves step 6 only; the status does not carry it.
  std::optional<std::string> hermes_base;
  if (auto yaml = read_file(hermes / "config.yaml")) {
    auto lines = detail::split_config_lines(*yaml);
    s.hermes_model = hermes_block_value(lines, "default");
    hermes_base = hermes_block_value(lines, "base_url");
  }

  // 6. Which provider each tool is judged to use.
  json recorded = load_active_drivers();
  auto recorded_for = [&](const char* tool) { return text_member(recorded, tool); };
  auto set_active = [&](const char* tool, std::optional<std::string> id) {
    // A tool without a provider gets no entry at all, not an empty one.
    if (id) s.active[tool] = *id;
  };
  {
    std::optional<std::string> id;
    if (s.claude_base) id = preset_id_for_base_url(*s.claude_base);
    // The file outranks the record: an address of deepseek with "glm" recorded gives "deepseek".
    // The record answers when there is no address or none that is recognised.
    set_active("claude", id ? id : recorded_for("claude"));
  }
  {
    std::optional<std::string> id;
    if (s.codex_provider) {
      for (const auto& trusted : codex_trusted_provider_ids()) {
        // Only ids on this list are believed from the file; any other provider name leaves the
        // answer to the record.
        if (*s.codex_provider == trusted) id = s.codex_provider;
      }
    }
    set_active("codex", id ? id : recorded_for("codex"));
  }
  {
    // Here the record comes first, and the file only fills in when nothing was recorded.
    auto id = recorded_for("clawx");
    if (!id && s.clawx_model) id = "zeplon";
    set_active("clawx", id);
  }
  {
    // Record first again: "kimi" recorded with a deepseek address in the file gives "kimi".
    auto id = recorded_for("hermes");
    if (!id && hermes_base) id = preset_id_for_base_url(*hermes_base);
    set_active("hermes", id);
  }

  // 7. A login of the user's own for Claude Code.
  {
    std::error_code ec;
    fs::path credentials = effective_home_dir() / ".claude" / ".credentials.json";
    auto size = fs::file_size(credentials, ec);
    // `ec` must be tested too: on failure file_size returns the largest possible value, which
    // would pass the size test.
    if (!ec && size >= 9) {
      s.claude_own_key = true;
    } else {
      const std::string base = claude.base_url.value_or("");
      // A non-blank token counts as the user's unless the address points at the maker's cloud; no
      // address at all counts as elsewhere. With an empty domain the token alone decides, since
      // searching for it would match every address.
      s.claude_own_key = claude.auth_token && !trim_unicode(*claude.auth_token).empty() &&
                         (domain.empty() || base.find(domain) == std::string::npos);
    }
  }

  // 8. A configuration or ChatGPT login of the user's own for Codex.
  // A file this system switched (its record open, or the route's or an older
  // version's head) is not the user's own configuration.
  if (codex_toml && !trim_unicode(*codex_toml).empty() &&
      !codex_switched_by_kavio(codex_config_path(), *codex_toml)) {
    // This settles the answer by itself; auth.json is read only when the configuration is missing,
    // blank or switched by this system.
    s.codex_own_key = true;
  } else if (auto auth = read_json(codex_home_dir() / "auth.json");
             auth && auth->is_object() && auth->contains("tokens") && !(*auth)["tokens"].is_null()) {
    // Any `tokens` value other than null counts as a login; what it holds is not examined.
    s.codex_own_key = true;
  }
  return s;
}

// Uses the same text as the version in the runtime.driver.inspect reply, so the two can be
// compared. Each call reads everything again.
std::string driver_state_version() { return state_version_of(json_compact(driver_status_json(read_driver_status()))); }

bool codex_app_installed() { return find_app_bundle("Codex").has_value(); }

// The search of the Windows folders, which lists directories, runs only when no app bundle is
// found.
bool clawx_app_installed() { return find_app_bundle("ClawX").has_value() || clawx_installed_for_windows(); }

CodexStatus read_codex_status() {
  CodexStatus s;
  s.app_installed = codex_app_installed();
  if (s.app_installed) s.app_version = codex_app_version();
  auto toml = read_file(codex_config_path());
  // False when there is no configuration file to judge.
  s.driver_managed = toml && codex_switched_by_kavio(codex_config_path(), *toml);
  return s;
}

// Both handlers ignore their arguments and read the disk anew on every run.
void bind_driver_status_actions() {
  bind_action("runtime.driver.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    // One read serves both the members and their version, so they always agree.
    auto record = driver_status_json(read_driver_status());
    return as_action_reply(record, state_version_of(json_compact(record)));
  });
  bind_action("runtime.codex.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    // This reply carries no state_version.
    return as_action_reply(codex_status_json(read_codex_status()), std::nullopt);
  });
}

}  // namespace kavio
