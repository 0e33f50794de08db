// The page's commands for the cloud key's balance and its spending per model.
// Both wait on the network, so they run on the blocking pool.
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "lib/try.hpp"
#include "usage/cloud_usage.hpp"

namespace kavio {
namespace {

CommandReply cmd_query_balance(const CommandCall& call) {
  auto key = KAVIO_TRY(call.args.get<std::string>("apiKey"));
  return await_blocking(
      [key = std::move(key)]() -> CommandReply {
        Balance balance = KAVIO_TRY(query_cloud_balance(key));
        return balance_json(balance);
      },
      "查询异常: {}");
}

CommandReply cmd_query_usage_breakdown(const CommandCall& call) {
  auto key = KAVIO_TRY(call.args.get<std::string>("apiKey"));
  auto days = KAVIO_TRY(call.args.get<std::int64_t>("days"));
  return await_blocking(
      [key = std::move(key), days]() -> CommandReply {
        UsageBreakdown breakdown = KAVIO_TRY(query_usage_breakdown(key, days));
        return usage_breakdown_json(breakdown);
      },
      "查询异常: {}");
}

}  // namespace

void wire_cloud_usage() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "usage";
    register_command(kOwner, "query_balance", cmd_query_balance);
    register_command(kOwner, "query_usage_breakdown", cmd_query_usage_breakdown);
    set_cloud_balance_query(query_cloud_balance);
  });
}

}  // namespace kavio
