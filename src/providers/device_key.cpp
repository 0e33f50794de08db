#include "providers/device_key.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/curl.hpp"
#include "lib/try.hpp"
#include "platform/hook_cell.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace {

// The maker's second site, where the top-up page is also served.
constexpr std::string_view kSecondSite = "https://www.kavio.ai";

HookCell<CloudBalanceQuery> g_balance_query;

// One top-up window: finding it and building it happen under one lock.
std::mutex g_recharge_window_mutex;

std::string top_up_page() {
  for (const ProviderPreset& p : provider_presets()) {
    if (p.id == "zeplon") return p.key_url;
  }
  return fmt::format("{}/recharge", maker_site());
}

// The scheme and host of an absolute address ("https://host"), or the whole
// text when it has no path.
std::string_view origin_of(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  std::size_t path = url.find('/', scheme + 3);
  return path == std::string_view::npos ? url : url.substr(0, path);
}

// The address as a window can load it: no white space or control characters
// (the prefix check has already fixed the scheme and host).
bool parses_as_address(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string navigate_script(const std::string& url) {
  // A JSON string is a double-quoted script string with backslash escapes.
  return "window.location.href=" + nlohmann::json(url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The balance as the page is told it. A fresh key or a slow cloud often reads
// empty once, so an empty or failed reading is taken again and the second one
// counts; a cloud that could not be reached at all is not asked again at once,
// which would only double the wait of a machine without network.
std::optional<Balance> read_balance(const CloudBalanceQuery& query, const std::string& key) {
  if (!query) return std::nullopt;
  auto reading = query(key);
  const bool unreachable = !reading && curl_host_unreachable(reading.error());
  if ((!reading || reading->tokens == 0) && !unreachable) reading = query(key);
  if (!reading) return std::nullopt;
  return std::move(*reading);
}

}  // namespace

nlohmann::ordered_json balance_json(const Balance& b) {
  nlohmann::ordered_json o;
  o["tokens"] = b.tokens;
  o["cny"] = b.cny;
  o["text"] = b.text;
  return o;
}

nlohmann::ordered_json device_key_json(const DeviceKey& d) {
  nlohmann::ordered_json o;
  o["key"] = d.key;
  o["recharge_url"] = d.recharge_url;
  o["balance"] = d.balance ? balance_json(*d.balance) : nlohmann::ordered_json(nullptr);
  o["charged"] = d.charged;
  return o;
}

CloudBalance cloud_balance_of(const std::expected<DeviceKey, std::string>& status) {
  if (!status || !status->balance) return CloudBalance::unread;
  return status->charged ? CloudBalance::charged : CloudBalance::empty;
}

void set_cloud_balance_query(CloudBalanceQuery query) { g_balance_query.set(std::move(query)); }

std::string recharge_url_for(const std::string& key) { return top_up_page() + "?key=" + key; }

std::expected<DeviceKey, std::string> device_key_status_with(const DeviceKeySource& key_source,
                                                             const CloudBalanceQuery& query) {
  DeviceKey status;
  status.key = KAVIO_TRY(key_source());
  status.balance = read_balance(query, status.key);
  status.charged = status.balance && status.balance->tokens > 0;
  status.recharge_url = recharge_url_for(status.key);
  return status;
}

std::expected<DeviceKey, std::string> device_key_status(BalanceReading reading) {
  return device_key_status_with([] { return device_key(); },
                                reading == BalanceReading::Ask ? g_balance_query.get() : CloudBalanceQuery{});
}

void prefetch_device_key_status() { (void)device_key_status(); }

bool is_allowed_recharge_url(std::string_view url) {
  const std::string main_site = std::string(origin_of(top_up_page())) + "/";
  const std::string second_site = std::string(kSecondSite) + "/";
  return url.starts_with(main_site) || url.starts_with(second_site);
}

std::expected<void, std::string> open_recharge(const AppHandle& app, const std::string& url,
                                               const UrlOpener& open_url) {
  if (!is_allowed_recharge_url(url)) return std::unexpected(std::string("非法充值地址"));
  auto opened = open_url(url);
  if (opened) return {};
  std::fprintf(stderr, "[recharge] 系统浏览器打开失败，退回内嵌 webview 兜底: %s\n", opened.error().c_str());

  constexpr const char* kLabel = "recharge";
  Desktop& desktop = app.desktop();
  std::lock_guard lock(g_recharge_window_mutex);
  if (desktop.has_window(kLabel)) {
    (void)desktop.focus_window(kLabel);
    (void)desktop.eval_script(kLabel, navigate_script(url));
    return {};
  }
  if (!parses_as_address(url)) return std::unexpected(std::string("充值地址解析失败"));
  WindowSpec spec;
  spec.label = kLabel;
  spec.url = url;
  spec.title = "Kavio · 充值";
  spec.width = 560;
  spec.height = 760;
  spec.center = true;
  if (auto built = open_app_window(app, std::move(spec)); !built) {
    return std::unexpected("打开充值窗口失败: " + built.error());
  }
  return {};
}

}  // namespace kavio
