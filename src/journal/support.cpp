/*
 * Gathers a support bundle as one JSON document and carries out three commands that print JSON
 * reports. The bundle takes log tails and the results of running the read actions that need no
 * input, puts them together with version and system facts, and masks the finished document unless
 * told not to. Each command has one form that writes to streams given by the caller and one that
 * passes the process's own streams to it.
 */
#include "journal/support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "journal/bindings.hpp"
#include "journal/conformance.hpp"
#include "journal/diagnostics.hpp"
#include "lib/json.hpp"
#include "lib/version.hpp"
#include "platform/fd.hpp"
#include "platform/host_platform.hpp"

namespace kavio {

namespace {

constexpr std::uint64_t kLogTailBytes = 4096;

bool has_flag(const std::vector<std::string>& args, std::string_view name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

// The argument right after the first occurrence of `name`; nothing when the
// option is absent or last.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

// The running system's name and processor as the bundle reports them
// ("macos"/"x86_64" on the Mac build).
std::pair<std::string, std::string> os_and_arch() {
  // Without an answer from the system both parts read "unknown", so the bundle is still made.
  auto names = uname_names();
  if (!names) return {"unknown", "unknown"};
  std::string os = names->sysname == "Darwin" ? "macos" : names->sysname;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 127 can be.
  for (auto& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {os, names->machine};
}

// A row has either `value` (with `ok` true) or `error` (with `ok` false), never both;
// collect_support_bundle relies on this when it counts failures and looks for `value`.
json probe_row(const ActionSpec& spec) {
  ActionProbe probe = probe_action(spec);
  switch (probe.outcome) {
    case ProbeOutcome::Output:
      return {{"id", spec.id}, {"ok", true}, {"ms", probe.ms}, {"value", std::move(probe.value)}};
    case ProbeOutcome::Error:
      return {{"id", spec.id},
              {"ok", false},
              {"ms", probe.ms},
              {"error", action_error_json(classify_action_error(probe.error))}};
    // A timeout leaves no error to classify, so its error object is built by hand below the
    // switch, with the same outer row shape as the error case.
    case ProbeOutcome::Timeout:
      break;
  }
  json error = {{"code", "timeout"},
                {"message", "超过自己声明的 timeout_ms=" + std::to_string(spec.timeout_ms)},
                {"hint", "动作卡住了 —— 支持包不等它，剩下的照常采集"},
                {"blame", "bug"},
                {"retriable", true}};
  return {{"id", spec.id}, {"ok", false}, {"ms", probe.ms}, {"error", error}};
}

// Creates or replaces the file; the error is the system's text.
std::expected<void, std::string> write_bundle_file(const std::string& path, std::string_view text) {
  // A bundle written with --no-redact may carry keys: only the owner reads it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // On a failed write the descriptor is still closed, and the write's error is the one reported.
  if (auto written = write_all(fd, text); !written) {
    ::close(fd);
    return written;
  }
  // Some file systems report a failed write only at close, so success is claimed only after it.
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace

// Rebuilds the value in place, going down through objects and arrays; numbers, booleans and null
// pass unchanged. Member names are kept too, so lookups such as doc.at("ok") work on a masked
// document.
json redact_strings(json value) {
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  if (value.is_object() || value.is_array()) {
    for (auto& item : value) item = redact_strings(std::move(item));
  }
  return value;
}

json collect_support_bundle(Redaction redaction) {
  json logs = json::array();
  for (auto& log : recent_log_files(kLogTailBytes)) {
    logs.push_back({{"module", std::move(log.module)}, {"tail", std::move(log.tail)}});
  }

  std::vector<ActionSpec> specs = list_action_specs();
  std::uint64_t read = 0, failed = 0;
  json probes = json::array();
  json not_ready = json::array();
  for (const auto& spec : specs) {
    // Counted before the skip below, so `read` can exceed `probed`: of 10 actions with 6 read
    // ones, 2 of them needing input, the bundle says total 10, read 6, write 4, probed 4.
    if (spec.effect == "read") ++read;
    if (spec.effect != "read" || has_required_input(spec)) continue;
    json row = probe_row(spec);
    if (row.at("ok") == false) ++failed;
    if (row.contains("value")) {
      // An action can run well and still answer that it is not ready; that lists it in `not_ready`
      // but leaves `failed` alone. `value` refers into `row`, so this must come before the row is
      // moved away.
      const json& value = row.at("value");
      if (value.is_object() && value.contains("ready") && value.at("ready") == false) {
        not_ready.push_back({{"id", spec.id}, {"blockers", value.value("blockers", json(nullptr))}});
      }
    }
    probes.push_back(std::move(row));
  }

  auto [os, arch] = os_and_arch();
  json doc = {{"schema", "kavio.support-bundle/1"},
              {"ok", failed == 0},
              {"app", {{"version", kAppVersion}, {"os", os}, {"arch", arch}, {"profile", "release"}}},
              {"actions",
               {{"total", specs.size()},
                {"read", read},
                {"write", specs.size() - read},
                {"probed", probes.size()},
                {"failed", failed}}},
              {"not_ready", not_ready},
              {"probes", probes},
              {"logs", logs}};
  // Masking comes last and covers the whole document, so log tails, probe values, error texts and
  // blockers all pass through it.
  if (redaction == Redaction::On) doc = redact_strings(std::move(doc));
  return doc;
}

// The exit code tells whether the bundle was delivered, not whether the probes went well: failed
// probes still give 0 with `ok` false in the output, and 2 means the file could not be written.
int action_bundle_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  json doc = collect_support_bundle(has_flag(args, "--no-redact") ? Redaction::Off : Redaction::On);
  std::string text = json_pretty(doc);
  auto path = option_value(args, "--out");
  if (!path) {
    out << text << "\n" << std::flush;
    return 0;
  }
  if (auto written = write_bundle_file(*path, text); !written) {
    json line = {{"ok", false}, {"error", "写不了 " + *path + ": " + written.error()}};
    err << json_compact(line) << "\n" << std::flush;
    return 2;
  }
  json summary = {{"ok", doc.at("ok")},
                  {"out", *path},
                  {"probes", doc.at("actions").at("probed")},
                  {"failed", doc.at("actions").at("failed")},
                  {"bytes", text.size()}};
  out << json_compact(summary) << "\n" << std::flush;
  return 0;
}

// Unlike the bundle command, the exit code here follows the report: 0 when its `ok` is true, else
// 1.
int action_conformance_main(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  json report = run_conformance(option_value(args, "--only"));
  out << json_pretty(report) << "\n" << std::flush;
  return report.at("ok") == true ? 0 : 1;
}

int action_bindings_main(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  json report = action_bindings_report(option_value(args, "--src").value_or("src"));
  out << json_pretty(report) << "\n" << std::flush;
  return report.at("ok") == true ? 0 : 1;
}

int action_bundle_main(const std::vector<std::string>& args) {
  return action_bundle_main(args, std::cout, std::cerr);
}
int action_conformance_main(const std::vector<std::string>& args) {
  return action_conformance_main(args, std::cout, std::cerr);
}
int action_bindings_main(const std::vector<std::string>& args) {
  return action_bindings_main(args, std::cout, std::cerr);
}

}  // namespace kavio
