// The GEO page's commands: the three checks run by the released pxa tool,
// whether the tool is ready, and opening the generated check panel.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/action_bridge.hpp"
#include "geo/commands.hpp"
#include "geo/geo_tool.hpp"
#include "host/commands.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/opener.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "geo";
constexpr std::string_view kNoName = "请先填公司名";

// An argument with surrounding white space removed; an absent optional one is empty.
std::expected<std::string, std::string> trimmed(const CommandCall& call, std::string_view key) {
  // The error of a missing argument is passed up as it is; a present but blank one comes back
  // empty, and callers must test for that.
  auto value = call.args.get<std::string>(key);
  KAVIO_TRY_CHECK(value);
  return std::string(trim_unicode(*value));
}
std::expected<std::string, std::string> trimmed_optional(const CommandCall& call, std::string_view key) {
  // Only an absent value becomes empty. An error from reading the argument is still returned to
  // the caller.
  auto value = call.args.get_optional<std::string>(key);
  KAVIO_TRY_CHECK(value);
  return std::string(trim_unicode(value->value_or("")));
}

// Arguments are checked before any blocking work starts, then copied into the closure, so the job
// doesn't depend on the call object. The reply is the scan as JSON or the first error met.
CommandReply cmd_geo_scan(const CommandCall& call) {
  auto name = trimmed(call, "name");
  auto region = trimmed_optional(call, "region");
  KAVIO_TRY_CHECK(name);
  KAVIO_TRY_CHECK(region);
  // Comes after trimming, so a name made only of spaces is refused too.
  if (name->empty()) return std::unexpected(std::string(kNoName));
  return await_blocking(
      [name = *name, region = *region]() -> CommandReply {
        topic_log_section("geo", fmt::format("体检开始 name={} region={}", name, region));
        // The scan needs the tool on disk, so it is put in place first. A failure here is logged
        // and ends the check before the scan is run.
        if (auto released = install_geo_cli(); !released) {
          topic_log("geo", fmt::format("技能包准备失败：{}", released.error()));
          return std::unexpected(released.error());
        }
        auto scan = run_geo_scan(name, region);
        KAVIO_TRY_CHECK(scan);
        return geo_scan_to_json(*scan);
      },
      "体检任务异常: {}");
}

// Follows the scan's pattern with an added industry, but doesn't call install_geo_cli itself.
// Region and industry may be empty and are passed on that way.
CommandReply cmd_geo_aicheck(const CommandCall& call) {
  auto name = trimmed(call, "name");
  auto region = trimmed_optional(call, "region");
  auto industry = trimmed_optional(call, "industry");
  KAVIO_TRY_CHECK(name);
  KAVIO_TRY_CHECK(region);
  KAVIO_TRY_CHECK(industry);
  if (name->empty()) return std::unexpected(std::string(kNoName));
  return await_blocking(
      [name = *name, region = *region, industry = *industry]() -> CommandReply {
        auto report = run_geo_aicheck(name, region, industry);
        KAVIO_TRY_CHECK(report);
        return geo_report_to_json(*report);
      },
      "AI 可见度测试任务异常: {}");
}

// Here the address is the required argument and the name may be empty. The address is only tested
// for being non-blank; its form isn't checked at this point.
CommandReply cmd_geo_inspect(const CommandCall& call) {
  auto url = trimmed(call, "url");
  auto name = trimmed_optional(call, "name");
  KAVIO_TRY_CHECK(url);
  KAVIO_TRY_CHECK(name);
  if (url->empty()) return std::unexpected(std::string("请先填网址"));
  return await_blocking(
      [url = *url, name = *name]() -> CommandReply {
        auto report = run_geo_inspect(url, name);
        KAVIO_TRY_CHECK(report);
        return geo_report_to_json(*report);
      },
      "网页诊断任务异常: {}");
}

CommandReply cmd_geo_installed(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        // Asks through the runtime.geo.inspect action instead of probing the disk here, so the
        // page and the action give the same answer. That action is bound in wire_geo_commands and
        // must stay bound under this name.
        const json installed = action_result_field(run_inspect_action("runtime.geo.inspect"), "installed", false);
        // Anything but a JSON true counts as not installed; the type test comes first because
        // get<bool> throws on other types.
        return ordered_json(installed.is_boolean() && installed.get<bool>());
      },
      "GEO 检查任务异常: {}");
}

// Through the desktop's opener: the panel is a local HTML page.
CommandReply cmd_geo_open_panel(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  // Trimming serves only the blank test. The opener gets the path exactly as the page sent it,
  // since spaces can belong to a file name.
  if (trim_unicode(*path).empty()) return std::unexpected(std::string("面板路径为空"));
  if (auto opened = open_with_default_app(*path); !opened) {
    return std::unexpected(fmt::format("打开体检面板失败: {}", opened.error()));
  }
  // Success carries no data, so the page gets null; failures arrive as error text.
  return ordered_json(nullptr);
}

}  // namespace

// Call this through wire_geo, whose once flag keeps the names from being registered twice. The
// command names are what the page calls, so renaming one means changing the page as well.
void wire_geo_commands() {
  register_command(kOwner, "geo_scan", cmd_geo_scan);
  register_command(kOwner, "geo_aicheck", cmd_geo_aicheck);
  register_command(kOwner, "geo_inspect", cmd_geo_inspect);
  register_command(kOwner, "geo_installed", cmd_geo_installed);
  register_command(kOwner, "geo_open_panel", cmd_geo_open_panel);
  // The action takes no input: its name, arguments and progress sink are ignored, and the pack's
  // state is read anew on each call.
  bind_action("runtime.geo.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return inspect_geo_pack(); });
}

}  // namespace kavio
