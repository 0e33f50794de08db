#include "codex_proxy/codex_route.hpp"

#include <sys/stat.h>

#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex_proxy/proxy_life.hpp"
#include "device/device.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/pause_point.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/fs_probe.hpp"
#include "providers/codex_config.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/provider_test.hpp"
#include "providers/writers/claude_codex.hpp"

namespace kavio {
namespace fs = std::filesystem;
using namespace codex_proxy_detail;

namespace {

constexpr std::string_view kTopic = "codex";
constexpr std::string_view kDirectLabel = "DeepSeek V4 Flash（省 · 直连）";

bool is_custom(const CodexRoute& r) { return r.kind == "custom"; }

std::string cloud_openai_base() {
  if (auto p = find_provider("zeplon")) return p->openai_base;
  return fmt::format("{}/v1", maker_cloud_api());
}

// 24 random bytes as hex: unguessable by any other local process.
std::string new_proxy_token() {
  std::random_device rd;
  std::string out = "kavio-";
  for (int i = 0; i < 6; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return out;
}

std::string text_or_empty(const fs::path& p) { return read_file(p).value_or(""); }

// A bearer that is a proxy token; direct mode's device key is none.
std::optional<std::string> token_in_config_value(std::string token) {
  if (!token.starts_with("kavio-") || token.size() < 30) return std::nullopt;
  return token;
}

// The proxy token in the route's provider table.
std::optional<std::string> token_in_config(std::string_view text) {
  auto token = codex_route_bearer(text);
  if (!token) return std::nullopt;
  return token_in_config_value(std::move(*token));
}

std::optional<std::string> string_member(const json& o, const char* name, std::string* error) {
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *error = fmt::format("`{}` 应为文本", name);
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::uint16_t codex_proxy_port() {
  if (auto v = env_var("KAVIO_CODEX_PROXY_PORT")) {
    try {
      size_t used = 0;
      int n = std::stoi(*v, &used);
      if (used == v->size() && n > 0 && n < 65536) return static_cast<std::uint16_t>(n);
    } catch (...) {
    }
  }
  return kCodexProxyDefaultPort;
}

CodexRoute default_codex_route() {
  return CodexRoute{"zeplon", "deepseek-v4-flash", "DeepSeek V4 Flash（省）", "", ""};
}

std::string zeplon_codex_model() { return cloud_codex_model(); }

bool codex_route_uses_proxy(const CodexRoute& route) {
  if (is_custom(route)) return true;
  const std::string_view model = trim_unicode(route.model);
  return !model.empty() && model != default_codex_route().model && model != zeplon_codex_model();
}

std::expected<CodexRoute, std::string> codex_route_from_json(const json& value) {
  static const char* const kFields[] = {"kind", "model", "label", "base_url", "key"};
  json obj = json::object();
  if (value.is_array()) {
    if (value.size() > 5) return std::unexpected("路由数组最多 5 项");
    for (size_t i = 0; i < value.size(); ++i) obj[kFields[i]] = value[i];
  } else if (value.is_object()) {
    obj = value;
  } else {
    return std::unexpected("路由应为对象");
  }
  std::string error;
  CodexRoute r;
  auto kind = string_member(obj, "kind", &error);
  auto model = string_member(obj, "model", &error);
  auto label = string_member(obj, "label", &error);
  auto base = string_member(obj, "base_url", &error);
  auto key = string_member(obj, "key", &error);
  if (!error.empty()) return std::unexpected(error);
  if (!model) return std::unexpected("缺少 `model`");
  r.kind = kind.value_or("zeplon");
  r.model = *model;
  r.label = label.value_or("");
  r.base_url = base.value_or("");
  r.key = key.value_or("");
  return r;
}

ordered_json codex_route_json(const CodexRoute& r) {
  ordered_json o = ordered_json::object();
  o["kind"] = r.kind;
  o["model"] = r.model;
  o["label"] = r.label;
  o["base_url"] = r.base_url;
  o["key"] = r.key;
  return o;
}

std::optional<CodexRoute> load_codex_route() {
  auto doc = read_json_file_strict(codex_route_path());
  if (!doc || !doc->is_object()) return std::nullopt;
  auto r = codex_route_from_json(*doc);
  if (!r) return std::nullopt;
  return *r;
}

fs::path codex_route_backup_path() { return codex_route_backup_for(codex_config_path()); }

fs::path codex_route_path() { return kavio_home_dir() / "codex-route.json"; }
fs::path codex_proxy_script_path() { return kavio_home_dir() / "codex-deepseek-proxy.mjs"; }

std::string codex_proxy_upstream(const CodexRoute& route) {
  std::string base;
  if (is_custom(route)) {
    base = std::string(trim_unicode(route.base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  if (base.empty()) return cloud_openai_base() + "/chat/completions";
  if (base.ends_with("/chat/completions")) return base;
  auto slash = base.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(base)
                                                     : std::string_view(base).substr(slash + 1);
  bool version = last.size() >= 2 && last[0] == 'v' &&
                 last.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  return base + (version ? "/chat/completions" : "/v1/chat/completions");
}

namespace {

// The token of the proxy Codex's configuration points at; none when it is not
// on the route, is direct, or names no proxy token.
std::optional<std::string> configured_proxy_token(std::string_view text) {
  if (!mentions_codex_route(text) || text.find(proxy_address()) == std::string::npos) return std::nullopt;
  if (auto token = token_in_config(text)) return token;
  // A file broken since the route wrote it (Codex cannot read it either)
  // still names the proxy it was routed to: the recorded proxy's token, when
  // the text holds it.
  if (codex_config_syntax_error(text)) {
    if (auto record = load_proxy_record(); record && !record->token.empty() &&
                                           text.find(record->token) != std::string_view::npos) {
      return token_in_config_value(record->token);
    }
  }
  return std::nullopt;
}

// codex-route.json may hold the custom provider's key: owner only, also when an
// older file was readable by others. One that does not read as a route (a hand
// edit) is kept aside, private, rather than written over.
void save_codex_route(const CodexRoute& route) {
  std::error_code ec;
  fs::create_directories(kavio_home_dir(), ec);
  remember_config_original(codex_route_path());
  if (fs::exists(fs::symlink_status(codex_route_path(), ec)) && !load_codex_route()) {
    if (auto aside = move_aside(codex_route_path(), ".damaged")) {
      ::chmod(aside->c_str(), 0600);
      report_set_aside("codex", codex_route_path(), *aside, "");
    }
  }
  (void)write_file_atomic_with_mode(codex_route_path(), json_pretty(codex_route_json(route)), 0600);
}

// A switch killed after Codex's configuration named its new proxy, before the
// route was saved: the proxy's record holds that route, saved now.
void finish_interrupted_switch() {
  auto record = load_proxy_record();
  if (!record || !record->route) return;
  auto token = configured_proxy_token(text_or_empty(codex_config_path()));
  if (!token || *token != record->token) return;
  auto saved = load_codex_route();
  if (saved && codex_route_json(*saved) == codex_route_json(*record->route)) return;
  save_codex_route(*record->route);
}

// Makes the proxies match Codex's configuration (the route's lock held): the
// proxy whose token it names runs (the one found answering is kept, else one is
// started for that token's route), and every other proxy of this home ends.
// This is how the route a killed or failed switch left is put back.
std::expected<void, std::string> settle_route_proxy(const fs::path& config = codex_config_path()) {
  finish_interrupted_switch();
  auto token = configured_proxy_token(text_or_empty(config));
  if (!token) return end_home_proxies();
  // The route of that token: the record's while it names that token (a switch
  // that got as far as Codex's configuration), else the saved one.
  auto record = load_proxy_record();
  CodexRoute route = record && record->token == *token && record->route
                         ? *record->route
                         : load_codex_route().value_or(default_codex_route());
  if (auto kept = proxy_serving(*token, route)) return end_home_proxies(*kept);
  return start_codex_proxy(route, *token);
}

}  // namespace

namespace {

// Codex's configuration as Codex reads it: a file Codex could not read either
// is refused and left as it is, never replaced by the route's table.
std::expected<void, std::string> check_route_config_readable() {
  const fs::path config = KAVIO_TRY(usable_codex_home_dir()) / "config.toml";
  if (auto text = KAVIO_TRY(read_config_file(config, "TOML"))) {
    if (auto bad = codex_config_syntax_error(*text)) return std::unexpected(damaged_config_error(config, "TOML", *bad));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_codex_route_config(const CodexRoute& route,
                                                          const std::string& token) {
  KAVIO_TRY(check_route_config_readable());
  const bool direct = !codex_route_uses_proxy(route);
  std::string bearer = token;
  if (direct) {
    auto dk = device_key();
    if (!dk) return std::unexpected("拿不到设备 Key: " + dk.error());
    bearer = *dk;
  }
  std::string label;
  if (direct) label = kDirectLabel;
  else label = trim_unicode(route.label).empty() ? route.model : route.label;
  for (auto& c : label) {
    if (c == '"') c = '\'';
  }
  const std::string model = direct ? zeplon_codex_model() : route.model;
  const std::string base = direct ? cloud_openai_base() : fmt::format("http://{}/v1", proxy_address());
  // Codex's own file, edited in place through the switch's record: the
  // user's settings stay in force while the route is on.
  return write_codex_route_table(codex_config_path(),
                                 CodexRouteTable{model, "Kavio · " + label, base, bearer});
}

namespace {

// The route changes Codex's configuration: one change of the tools' files at
// a time, the driver switch's, unless this thread is inside one already (a
// switch that routes Codex). Taken before the route's own lock, as a switch
// takes them.
std::expected<std::optional<DriverChange>, std::string> hold_driver_change() {
  if (driver_change_held()) return std::optional<DriverChange>();
  auto change = begin_driver_change();
  KAVIO_TRY_CHECK(change);
  return std::optional<DriverChange>(std::move(*change));
}

}  // namespace

std::expected<json, std::string> start_codex_route(const std::optional<CodexRoute>& given) {
  auto change = KAVIO_TRY(hold_driver_change());
  RouteHold hold;
  finish_interrupted_switch();
  CodexRoute route = given ? *given : load_codex_route().value_or(default_codex_route());
  const bool direct = !codex_route_uses_proxy(route);
  // Refused before a proxy starts: nothing of the switch happens.
  KAVIO_TRY(check_route_config_readable());
  if (direct) {
    // Codex's configuration first: from then on Codex needs no proxy, and any
    // proxy of this home (this process's or another's) goes.
    KAVIO_TRY(write_codex_route_config(route, ""));
    pause_point("direct-config-written");
    KAVIO_TRY(end_home_proxies());
  } else {
    // Codex keeps the route its configuration names until the new proxy
    // answers. A start that fails puts the proxy of that route back at once; a
    // start that was killed has it put back by the next start, stop or
    // settle of the route (settle_route_proxy).
    const std::string token = new_proxy_token();
    if (auto started = start_codex_proxy(route, token); !started) {
      (void)settle_route_proxy();
      return std::unexpected(started.error());
    }
    pause_point("proxy-healthy");
    if (auto written = write_codex_route_config(route, token); !written) {
      (void)settle_route_proxy();
      return std::unexpected(written.error());
    }
    pause_point("config-written");
  }
  save_codex_route(route);

  const std::string model = direct ? zeplon_codex_model() : route.model;
  topic_log(kTopic, fmt::format("Codex 路由已切换：{}（kind={} model={}）",
                                direct ? "直连zeplon云 responses，无本地代理" : "本地代理翻译", route.kind,
                                model));
  json status = json::object();
  status["running"] = true;
  status["port"] = codex_proxy_port();
  status["direct"] = direct;
  status["model"] = model;
  status["kind"] = route.kind;
  status["label"] = direct ? std::string(kDirectLabel) : route.label;
  return status;
}

namespace {

// Puts `text` in place with `mode`; the route's backup goes only once that worked.
void put_back(const fs::path& config, const fs::path& backup, const std::string& text, unsigned mode) {
  if (write_config_verified(config, text, mode)) {
    ::chmod(config.c_str(), mode);
    std::error_code ec;
    fs::remove(backup, ec);
  }
}

}  // namespace

std::expected<void, std::string> stop_codex_proxy_everywhere() {
  RouteHold hold;
  KAVIO_TRY(end_home_proxies());
  pause_point("proxies-ended");
  return {};
}

std::expected<void, std::string> check_codex_proxy_can_start() {
  if (!find_node_program()) return std::unexpected("没找到 Node（便携 Node 未装？先装一个工具会自动装）");
  // A switch in progress elsewhere finishes first: its proxy is then one of
  // ours, not something foreign holding the port.
  RouteHold hold;
  if (!codex_port_open()) return {};
  // The start ends every proxy of this home first; anything else holding the
  // port stays, and the start could not listen.
  if (!home_proxies().empty() || !codex_port_held()) return {};
  return std::unexpected(port_taken_text());
}

std::expected<void, std::string> settle_codex_proxy() {
  RouteHold hold;
  return settle_route_proxy();
}

namespace {

struct RouteTakenOut {
  std::string failure;  // why the route's entries could not leave config.toml
  std::string note;     // what could not be given back as the user had it
};

// Takes the route out of one folder's config.toml: through the record, else
// the way an older version's route goes back (its backup), else the way
// official takes without a record.
RouteTakenOut take_route_out(const fs::path& config) {
  const fs::path backup = codex_route_backup_for(config);
  std::error_code ec;
  RouteTakenOut out;
  if (auto restored = restore_codex_route_table(config); !restored) {
    out.failure = restored.error();
  } else if (!*restored) {
    // An older version's route: its backup is the way back.
    auto text = read_file(config);
    const bool backup_there = entry_exists(backup);
    struct stat st{};
    const unsigned mode = ::stat(backup.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    // Only a true copy of the user's file is given back; one that is not (a
    // link, a copy cut short, a file Codex cannot read) is kept aside, and
    // the route's entries go as without a record.
    const std::optional<std::string> saved = backup_there ? codex_route_backup_text(config) : std::nullopt;
    if (text && mentions_codex_route(*text)) {
      if (saved) {
        put_back(config, backup, codex_config_route_undone(*text, *saved), mode);
      } else if (!backup_there && is_managed_by_kavio(*text)) {
        // Nothing of the user's was there before; connectors added since stay.
        if (auto added = extract_mcp_server_sections(*text); !added.empty()) {
          (void)write_config_verified(config, added, 0600);
        } else {
          fs::remove(config, ec);
        }
      } else if (auto way = restore_codex_config_without_record(config); !way) {
        // The route's entries with no record of them (~/.kavio removed, the
        // record damaged): the way back official takes.
        out.failure = way.error();
      } else {
        out.note = std::move(*way);
        if (backup_there) retire_codex_route_backup(config);
      }
    } else if (saved && !fs::exists(config, ec)) {
      // config.toml is gone: the backup is the only copy of the user's file.
      put_back(config, backup, *saved, mode);
    } else if (backup_there) {
      // The route's block left the file (the user's own edit, an official
      // restore): the backup no longer says what to bring back, yet it may be
      // the last copy of the user's earlier file, so it is kept aside.
      retire_codex_route_backup(config);
    }
  }
  return out;
}

}  // namespace

std::expected<json, std::string> stop_codex_route() {
  auto change = hold_driver_change();
  if (!change) topic_log(kTopic, "停止 Codex 路由时没等到驱动切换的锁：" + change.error());
  RouteHold hold;
  finish_interrupted_switch();
  // The route may have gone into a folder CODEX_HOME named then and no longer
  // names: every folder this system's record holds is taken back too. A
  // CODEX_HOME that names no folder holds no route of ours.
  std::vector<std::pair<fs::path, RouteTakenOut>> taken;
  for (const fs::path& dir : codex_homes_to_give_back(RecordedFiles::Open)) {
    const fs::path config = dir / "config.toml";
    taken.emplace_back(config, take_route_out(config));
  }
  // Read back: a route still in config.toml is not stopped. Codex keeps the
  // proxy its configuration names, and the reply says what is left.
  for (const auto& [config, out] : taken) {
    auto now = read_file(config);
    if (!now || !mentions_codex_route(*now)) continue;
    (void)settle_route_proxy(config);
    std::string text = fmt::format("Codex 路由没能停下：{} 里还留着 Kavio 的路由 {}", config.string(), kCodexRouteProvider);
    if (!out.failure.empty()) text += "（" + out.failure + "）";
    topic_log(kTopic, text);
    return std::unexpected(text);
  }
  std::string note;
  for (const auto& [config, out] : taken) {
    if (!out.failure.empty()) topic_log(kTopic, "还原 codex 配置失败：" + out.failure);
    if (!out.note.empty()) note += (note.empty() ? "" : " · ") + out.note;
  }
  // The configuration no longer names a proxy: every proxy of this home goes,
  // also one an earlier or killed process left.
  pause_point("stop-config-restored");
  (void)end_home_proxies();
  topic_log(kTopic, "Codex 路由已停止，配置已还原");
  json reply{{"running", false}};
  if (!note.empty()) {
    topic_log(kTopic, note);
    reply["note"] = note;
  }
  return reply;
}

std::expected<void, std::string> route_codex_chat_provider(const CodexChatProvider& provider) {
  auto status = start_codex_route(
      CodexRoute{"custom", provider.model, provider.name, provider.base_url, provider.api_key});
  KAVIO_TRY_CHECK(status);
  return {};
}

std::optional<std::string> auto_enable_codex_route(const std::string& provider_id,
                                                   const std::optional<std::string>& model) {
  if (provider_id != "zeplon") return std::nullopt;
  if (auto t = env_var("KAVIO_TEST_HOME"); t && !t->empty()) return std::nullopt;
  if (model) {
    std::string m(trim_unicode(*model));
    for (auto& c : m) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!m.empty() && !m.starts_with("deepseek")) return std::nullopt;
  }
  if (start_codex_route(std::nullopt)) return "已自动开 Codex 省钱路由";
  return std::nullopt;
}

json codex_route_status() {
  const std::string text = text_or_empty(codex_config_path());
  const bool on_proxy = mentions_codex_route(text);
  const bool direct = on_proxy && text.find(proxy_address()) == std::string::npos;
  bool alive = slot_proxy_alive();
  // A proxy another process started (the desktop's, asked from a command line)
  // is found through its record.
  if (!alive && !direct) {
    if (auto record = load_proxy_record(); record && record->process.pid > 0) {
      alive = proxy_answers(record->process, record->token);
    }
  }
  CodexRoute route = load_codex_route().value_or(default_codex_route());
  json s = json::object();
  s["direct"] = direct;
  s["kind"] = route.kind;
  s["label"] = direct ? std::string(kDirectLabel) : route.label;
  s["link_test"] = nullptr;
  if (auto key = device_key()) {
    if (auto kept = kept_test_result("zeplon", "openai", *key, std::nullopt)) {
      s["link_test"] = json::parse(json_compact(kept_test_json(*kept)));
    }
  }
  s["model"] = direct ? zeplon_codex_model() : route.model;
  s["on_proxy"] = on_proxy;
  s["port"] = codex_proxy_port();
  s["running"] = direct || alive;
  return s;
}

void migrate_codex_route() {
  auto change = hold_driver_change();
  if (!change) {
    topic_log(kTopic, "Codex 路由迁移没等到驱动切换的锁：" + change.error());
    return;
  }
  RouteHold hold;
  const fs::path config = codex_config_path();
  auto text = read_file(config);
  std::error_code ec;
  if (!text && fs::exists(fs::symlink_status(config, ec))) return;  // there but unreadable: left alone
  const bool names_proxy = text && mentions_codex_route(*text) && text->find(proxy_address()) != std::string::npos;
  CodexRoute route = load_codex_route().value_or(default_codex_route());
  if (names_proxy && !codex_route_uses_proxy(route)) {
    // An older version's proxy block for the cloud's default model: direct
    // needs no proxy.
    if (auto ok = write_codex_route_config(route, ""); ok) {
      topic_log(kTopic, "已把 Codex 从本地代理迁到直连（无需再占 15722）");
    } else {
      topic_log(kTopic, fmt::format("迁到直连失败，保持原样：{}", ok.error()));
      return;
    }
  } else if (names_proxy && !token_in_config(*text)) {
    // A configuration from before the proxy had a token gets one with a new proxy.
    (void)start_codex_route(route);
    return;
  }
  // The proxy Codex's configuration names runs again (put back after a switch
  // that was killed half-way); any other proxy of this home goes.
  (void)settle_route_proxy();
}

int run_codex_route_self_test() {
  auto codex_home = env_var("CODEX_HOME");
  if (!codex_home || trim_unicode(*codex_home).empty()) {
    std::fputs("[FAIL] 请先设 CODEX_HOME 指向沙箱目录，否则会改掉你真实的 codex 配置\n", stderr);
    return 2;
  }
  // The route also keeps its record, the device key and its log under the
  // system's home folder: those go into the sandbox too, never into the user's
  // real ~/.kavio.
  env_unset("USERPROFILE");
  env_set("HOME", *codex_home);
  env_set("KAVIO_TEST_HOME", *codex_home);

  auto started = start_codex_route(std::nullopt);
  json outcome = started ? json{{"Ok", *started}} : json{{"Err", started.error()}};
  std::printf("start -> %s\n", json_compact(outcome).c_str());
  const json status = codex_route_status();
  std::printf("status -> %s\n", json_compact(status).c_str());
  const std::string text = text_or_empty(fs::path(*codex_home) / "config.toml");
  std::printf("--- config.toml ---\n%s\n", text.c_str());

  const std::string fixed_proxy = fmt::format("127.0.0.1:{}", kCodexProxyDefaultPort);
  const bool direct = status.contains("direct") && status["direct"] == true;
  const bool passed = direct && text.find(kCodexRouteProvider) != std::string::npos &&
                      text.find(fixed_proxy) == std::string::npos &&
                      text.find("wire_api = \"responses\"") != std::string::npos;
  std::fputs(passed ? "[OK] 直连配置就位，无本地代理\n" : "[FAIL] 配置形态不对\n", stdout);
  return passed ? 0 : 1;
}

}  // namespace kavio
