#include "usage/cloud_usage.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "providers/presets.hpp"
#include "providers/provider_test.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Each request may take 8 s, and gives up when no connection is made within
// the short connect time-out of the requests made at start.
std::vector<std::string> billing_request(const std::string& url) {
  return {"-sS", "-m", "8", "--connect-timeout", std::string(kShortConnectTimeout), url};
}

std::string bearer(const std::string& key) { return "Authorization: Bearer " + key; }

// x rounded to the nearest integer, halves away from zero, saturated to the
// 64-bit range; not-a-number gives 0.
std::int64_t round_saturated(double x) {
  if (std::isnan(x)) return 0;
  double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

const json* number_member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return nullptr;
  return &*it;
}

// ---- the history file

enum class HistoryState { Missing, Read, Damaged };
struct History {
  HistoryState state = HistoryState::Missing;
  std::vector<Snapshot> snapshots;
};

std::optional<Snapshot> snapshot_from(const json& v) {
  const json *date = nullptr, *time = nullptr, *usage = nullptr, *limit = nullptr;
  if (v.is_object()) {
    auto member = [&](const char* name) -> const json* {
      auto it = v.find(name);
      return it == v.end() ? nullptr : &*it;
    };
    date = member("date");
    time = member("time");
    usage = member("total_usage");
    limit = member("hard_limit");
  } else if (v.is_array() && v.size() == 4) {
    date = &v[0];
    time = &v[1];
    usage = &v[2];
    limit = &v[3];
  } else {
    return std::nullopt;
  }
  if (!date || !time || !usage || !limit) return std::nullopt;
  if (!date->is_string() || !time->is_string() || !usage->is_number() || !limit->is_number()) return std::nullopt;
  return Snapshot{date->get<std::string>(), time->get<std::string>(), usage->get<double>(), limit->get<double>()};
}

History read_history() {
  const fs::path path = usage_history_path();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  History h;
  h.state = HistoryState::Damaged;
  auto parsed = read_json_file_strict(path);
  if (!parsed || !parsed->is_array()) return h;
  std::vector<Snapshot> list;
  list.reserve(parsed->size());
  for (const json& element : *parsed) {
    auto s = snapshot_from(element);
    if (!s) return h;
    list.push_back(std::move(*s));
  }
  h.state = HistoryState::Read;
  h.snapshots = std::move(list);
  return h;
}

// Appends one reading and keeps the newest kMaxUsageSnapshots. Failures are
// dropped: a missed reading costs one point of the usage trend, nothing more.
void append_snapshot(const Snapshot& snapshot) {
  static std::mutex in_process;
  const fs::path path = usage_history_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return;
  auto change = begin_store_change(in_process, path);
  if (!change) return;
  History history = read_history();
  if (history.state == HistoryState::Damaged) {
    // The history starts again, but what was there stays beside it for the user.
    auto aside = move_aside(path, fmt::format(".broken-{}", wall_clock_secs()));
    if (!aside) return;
    report_set_aside("usage", path, *aside, "用量趋势从这次起重新记录");
    history.snapshots.clear();
  }
  auto& list = history.snapshots;
  list.push_back(snapshot);
  if (list.size() > kMaxUsageSnapshots) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxUsageSnapshots));
  }
  ordered_json out = ordered_json::array();
  for (const Snapshot& s : list) out.push_back(snapshot_json(s));
  (void)write_file_atomic(path, json_pretty(out));
}

std::optional<UsageBreakdownItem> breakdown_item(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto model = v.find("model");
  if (model == v.end() || !model->is_string()) return std::nullopt;
  const json* cny = number_member(v, "cny");
  if (!cny) return std::nullopt;
  UsageBreakdownItem item{model->get<std::string>(), cny->get<double>(), 0};
  // Only a whole, non-negative number is a count; anything else counts as none.
  if (auto count = v.find("count"); count != v.end()) {
    if (count->is_number_unsigned()) {
      item.count = count->get<std::uint64_t>();
    } else if (count->is_number_integer() && count->get<std::int64_t>() >= 0) {
      item.count = static_cast<std::uint64_t>(count->get<std::int64_t>());
    }
  }
  return item;
}

}  // namespace

nlohmann::ordered_json snapshot_json(const Snapshot& s) {
  ordered_json o;
  o["date"] = s.date;
  o["time"] = s.time;
  o["total_usage"] = s.total_usage;
  o["hard_limit"] = s.hard_limit;
  return o;
}

fs::path usage_history_path() { return effective_home_dir() / ".kavio" / "usage-history.json"; }

std::vector<Snapshot> load_usage_history() { return read_history().snapshots; }

std::pair<std::string, std::string> local_time_stamp() {
  const time_t now = static_cast<time_t>(wall_clock_secs());
  struct tm local{};
  if (!::localtime_r(&now, &local)) return {};
  char date[32], clock[16];
  if (std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0) return {};
  if (std::strftime(clock, sizeof clock, "%H:%M", &local) == 0) return {date, ""};
  return {date, clock};
}

Balance balance_from_cny(double balance) {
  Balance b;
  b.tokens = std::max<std::int64_t>(round_saturated(balance * kTokensPerCny), 0);
  if (b.tokens == 0) {
    b.text = "余额不足，请充值";
  } else if (b.tokens < 10000) {
    b.text = fmt::format("{} token", b.tokens);
  } else {
    b.text = fmt::format("{:.1f} 万 token", static_cast<double>(b.tokens) / 10000.0);
  }
  b.cny = balance > 0 ? balance : 0;
  return b;
}

std::expected<Balance, std::string> query_cloud_balance(const std::string& key) {
  const std::string api(maker_cloud_api());
  const std::vector<std::string> headers = {bearer(key)};
  const std::string subscription_out =
      KAVIO_TRY(run_curl_with_headers(billing_request(api + "/v1/dashboard/billing/subscription"), headers));
  const std::string usage_out = KAVIO_TRY(run_curl_with_headers(
      billing_request(api + "/v1/dashboard/billing/usage?start_date=2020-01-01&end_date=2030-01-01"), headers));

  auto subscription = parse_json(subscription_out);
  if (!subscription) return std::unexpected("余额响应异常：" + truncate_for_message(subscription_out, 200));
  auto usage = parse_json(usage_out);
  if (!usage) return std::unexpected("用量响应异常：" + truncate_for_message(usage_out, 200));

  const json* limit = number_member(*subscription, "hard_limit_usd");
  if (!limit) return std::unexpected(std::string("余额响应缺少 hard_limit_usd（Key 是否有效？）"));
  const double balance = limit->get<double>();
  const json* total = number_member(*usage, "total_usage");
  const double total_usage = total ? total->get<double>() : 0.0;

  auto [date, time] = local_time_stamp();
  if (!date.empty()) append_snapshot(Snapshot{std::move(date), std::move(time), total_usage, balance});
  return balance_from_cny(balance);
}

nlohmann::ordered_json usage_breakdown_json(const UsageBreakdown& b) {
  ordered_json items = ordered_json::array();
  for (const auto& item : b.items) {
    ordered_json o;
    o["model"] = item.model;
    o["cny"] = item.cny;
    o["count"] = item.count;
    items.push_back(std::move(o));
  }
  ordered_json o;
  o["days"] = b.days;
  o["items"] = std::move(items);
  return o;
}

std::expected<UsageBreakdown, std::string> query_usage_breakdown(const std::string& key, std::int64_t days) {
  const std::string url = fmt::format("{}/v1/dashboard/billing/breakdown?days={}", maker_cloud_api(), days);
  const std::string out = KAVIO_TRY(run_curl_with_headers(billing_request(url), {bearer(key)}));
  auto reply = parse_json(out);
  if (!reply) return std::unexpected("用量明细响应异常：" + truncate_for_message(out, 200));
  UsageBreakdown breakdown;
  breakdown.days = days;
  if (reply->is_object()) {
    if (auto items = reply->find("items"); items != reply->end() && items->is_array()) {
      for (const json& element : *items) {
        if (auto item = breakdown_item(element)) breakdown.items.push_back(std::move(*item));
      }
    }
  }
  return breakdown;
}

}  // namespace kavio
