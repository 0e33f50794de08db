// --cleanup-scan and --cleanup-run: the scan and the removal without a window.
#include <cstdio>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "host/app_handle.hpp"
#include "lib/text.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// The argument after `name` unless it is another switch.
std::optional<std::string> output_after(const std::vector<std::string>& args, std::size_t at) {
  // An index past the end is allowed and gives nullopt, so callers can pass the position after a
  // switch without checking it first.
  if (at >= args.size() || args[at].starts_with("--")) return std::nullopt;
  return args[at];
}

// Compares whole arguments and returns the first match; a form such as "--name=value" is not
// found.
std::optional<std::size_t> switch_index(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) return i;
  }
  return std::nullopt;
}

// The report to the file (a failure is ignored) with one line saying so, or
// to standard output.
void deliver(std::string_view tag, const std::string& report, const std::optional<std::string>& out,
             std::string_view tail_without_file) {
  if (out) {
    if (std::FILE* f = std::fopen(out->c_str(), "wb")) {
      std::fwrite(report.data(), 1, report.size(), f);
      std::fclose(f);
    }
    std::fputs(fmt::format("[{}] written to {}\n", tag, *out).c_str(), stdout);
  } else {
    std::fputs(report.c_str(), stdout);
    std::fputs(std::string(tail_without_file).c_str(), stdout);
  }
  std::fflush(stdout);
}

// A missing key or a value of another type gives an empty string, where a bare get would throw on
// the wrong type.
std::string text_member(const json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int run_cleanup_scan_test(const std::vector<std::string>& args) {
  const auto at = switch_index(args, "--cleanup-scan");
  const auto out = at ? output_after(args, *at + 1) : std::nullopt;
  json items = json::array();
  // Goes through the named action instead of calling the scan directly. If the action fails or its
  // answer has another shape, items stays empty and the report shows 0 entries.
  if (auto result = run_action("runtime.footprint.inspect", json::object());
      result && result->is_object() && result->contains("items") && (*result)["items"].is_array()) {
    items = (*result)["items"];
  }
  std::string report = fmt::format("[cleanup-scan] 共探测到 {} 项\n", items.size());
  for (const char* group : {"core", "config", "aitool"}) {
    // The heading is written only when the group's first item turns up, so an empty group leaves
    // no trace. An item of any other group is counted in the first line but not printed.
    bool header = false;
    for (const auto& item : items) {
      if (!item.is_object() || text_member(item, "group") != group) continue;
      if (!header) {
        report += fmt::format("== {} ==\n", group);
        header = true;
      }
      auto safe = item.find("safe");
      // A missing or non-boolean flag is reported as safe=false, the cautious reading.
      const bool is_safe = safe != item.end() && safe->is_boolean() && safe->get<bool>();
      const std::string warn = text_member(item, "warn");
      report += fmt::format("  [{}] {} | {} | safe={}{}\n", text_member(item, "id"), text_member(item, "name"),
                            text_member(item, "detail"), is_safe ? "true" : "false",
                            warn.empty() ? std::string() : " | WARN " + warn);
    }
  }
  report += "[cleanup-scan] done (read-only)\n";
  deliver("cleanup-scan", report, out, "\n");
  return 0;
}

int run_cleanup_run_test(const std::vector<std::string>& args) {
  const auto at = switch_index(args, "--cleanup-run");
  std::vector<std::string> ids;
  std::optional<std::string> out;
  if (at && *at + 1 < args.size()) {
    std::string_view rest = args[*at + 1];
    // Splits on commas, trims and skips empty pieces: "a, b,,c" gives a, b and c. The break has to
    // come before remove_prefix, since npos + 1 wraps to 0 and the loop would never end.
    while (true) {
      const auto comma = rest.find(',');
      std::string_view piece = trim_unicode(rest.substr(0, comma));
      if (!piece.empty()) ids.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    out = output_after(args, *at + 2);
  }
  const ProgressSink print = [](const std::string& line) {
    std::fputs(fmt::format("[cleanup-run] {}\n", line).c_str(), stdout);
    std::fflush(stdout);
  };
  std::string report;
  // The callback adds one OK or ERR line per finished id. The returned flag says whether the home
  // folder is to go too, which is left to uninstall_app below.
  const bool remove_home = remove_footprint_items(ids, print, [&](const std::string& id, const auto& done) {
    report += done ? fmt::format("OK {}: {}\n", id, *done) : fmt::format("ERR {}: {}\n", id, done.error());
  });
  if (remove_home) {
    // Runs last and only schedules the deletion: the script waits for this process to end, so the
    // home folder is still there while the report is delivered.
    auto scheduled = uninstall_app(print);
    report += scheduled ? std::string("OK kavio-home: scheduled ~/.kavio removal\n")
                        : fmt::format("ERR kavio-home: {}\n", scheduled.error());
  }
  deliver("cleanup-run", report, out, "");
  return 0;
}

}  // namespace kavio
