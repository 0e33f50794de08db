#pragma once
// This device's key for the maker's cloud as the page sees it: the key with its
// top-up address, its balance and whether it is charged; the top-up page,
// opened in the system's browser or, when that fails, in a window of our own.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "host/app_handle.hpp"

namespace kavio {

// A key's prepaid balance.
struct Balance {
  std::int64_t tokens = 0;  // never negative
  double cny = 0;           // never negative
  std::string text;         // "12.3 万 token", "9999 token", "余额不足，请充值"
};
// {tokens, cny, text} in that order.
nlohmann::ordered_json balance_json(const Balance& b);

struct DeviceKey {
  std::string key;
  std::string recharge_url;       // the top-up page, "?key=" and the key
  std::optional<Balance> balance;  // none when no balance could be read
  bool charged = false;            // a balance with tokens above 0
};
// {key, recharge_url, balance (null when none), charged} in that order.
nlohmann::ordered_json device_key_json(const DeviceKey& d);

// What is known of the device key's balance: none was read (the cloud did not
// answer, or there is no key), or it was read and is empty, or it holds tokens.
// Only a balance that was read tells an account that is not charged.
enum class CloudBalance { unread, empty, charged };
CloudBalance cloud_balance_of(const std::expected<DeviceKey, std::string>& status);

// How the balance of a key is asked for. The usage module, which keeps the
// balance history, puts its query here when it is wired; until then there is
// no balance to be had.
using CloudBalanceQuery = std::function<std::expected<Balance, std::string>(const std::string& key)>;
void set_cloud_balance_query(CloudBalanceQuery query);

// The top-up page for a key: the maker's top-up address, "?key=" and the key
// (not escaped: device keys are "sk-" and hex digits).
std::string recharge_url_for(const std::string& key);

// Whether the status asks the cloud for the balance, or only tells what this
// machine knows itself (the key and its top-up address) without waiting on
// the network.
enum class BalanceReading { Ask, Skip };

// The device key with its top-up address and balance. A balance that cannot
// be read, or reads 0 tokens, is asked for once more, unless the cloud could
// not be reached at all; balance failures never fail the status. Fails only
// with the text of device_key(). Blocks.
std::expected<DeviceKey, std::string> device_key_status(BalanceReading reading = BalanceReading::Ask);
// Same, with the key and the balance query given.
using DeviceKeySource = std::function<std::expected<std::string, std::string>()>;
std::expected<DeviceKey, std::string> device_key_status_with(const DeviceKeySource& key,
                                                             const CloudBalanceQuery& balance);

// The start-up warm-up: one device_key_status, result dropped.
void prefetch_device_key_status();

// Whether `url` is a top-up address this system opens: it begins (bytes,
// letter case counting) with the maker's main site or second site followed by "/".
bool is_allowed_recharge_url(std::string_view url);

// Opens the top-up page: the system's browser through `open_url`, else (the
// failure written to standard error) the "recharge" window, moved to `url`
// when it exists, created otherwise. Errors: "非法充值地址",
// "充值地址解析失败", "打开充值窗口失败: …".
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
std::expected<void, std::string> open_recharge(const AppHandle& app, const std::string& url,
                                               const UrlOpener& open_url);

// Registers get_device_key and open_recharge and the start-up prefetch.
void wire_device_key();

}  // namespace kavio
