/*
 * Builds a JSON health report over the action catalog by running what can be run with an empty
 * input. run_conformance sorts each spec by effect, confirmation and input schema, and hands it to
 * the gate check, hands it to the read check or writes a skip row. Read checks go through
 * probe_action, which runs the action on a detached thread and waits on a shared channel until the
 * declared limit. The rows are then tallied, and an unfiltered run also checks that each recipe
 * step names an action in the catalog.
 */
#include "journal/conformance.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "actions/registry_doc.hpp"
#include "lib/version.hpp"
#include "platform/thread.hpp"

namespace kavio {

namespace {

using Clock = std::chrono::steady_clock;

// A one-shot channel between a probe thread and the report. The report may stop
// waiting; the shared state then lives on until the thread has delivered.
struct ProbeChannel {
  // Guards `result`, which stays empty until the probe thread delivers; an empty value after the
  // wait means timeout.
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<ActionResult> result;
};

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Tolerates malformed data: anything but an array gives an empty list, and items that aren't
// strings are dropped, so ["a", 1] gives just "a".
std::vector<std::string> string_items(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// `status` must be "pass", "fail" or "skip"; run_conformance counts any other text as a skip.
json check_row(const std::string& id, const char* status, std::uint64_t ms,
               const std::optional<std::string>& reason) {
  json row = {{"id", id}, {"status", status}, {"ms", ms}};
  if (reason) row["reason"] = *reason;
  return row;
}

// A write action called without confirm: the runner's gate must refuse it first.
json check_gate(const ActionSpec& spec) {
  auto start = Clock::now();
  // Runs on the calling thread with no deadline, unlike the read probe.
  ActionResult result = run_action(spec.id, json::object());
  std::uint64_t ms = elapsed_ms(start);
  if (!result) {
    // The match is on the start of the error text, so rewording that prefix in the runner turns
    // these rows into failures. Any other error means something answered before the gate did.
    if (result.error().starts_with("confirmation_required")) {
      return check_row(spec.id, "pass", ms, "门禁锁着（未确认被拒）");
    }
    return check_row(spec.id, "fail", ms, "门禁没先拦住，先报了别的错：" + result.error());
  }
  return check_row(spec.id, "fail", ms, "🔴 门禁失效：没给 confirm 也执行了");
}

// Expects a spec that has_required_input turned down, since the probe passes an empty object.
// Without an output schema listing required fields, any JSON object passes.
json check_read(const ActionSpec& spec) {
  std::vector<std::string> required;
  if (spec.output_schema && spec.output_schema->is_object() && spec.output_schema->contains("required")) {
    required = string_items(spec.output_schema->at("required"));
  }
  ActionProbe probe = probe_action(spec);
  switch (probe.outcome) {
    case ProbeOutcome::Timeout:
      return check_row(spec.id, "fail", probe.ms,
                       "timeout: 超过自己声明的 timeout_ms=" + std::to_string(spec.timeout_ms));
    case ProbeOutcome::Error:
      return check_row(spec.id, "fail", probe.ms, probe.error);
    case ProbeOutcome::Output:
      break;
  }
  if (!probe.value.is_object()) return check_row(spec.id, "fail", probe.ms, "output 不是 JSON 对象");
  const json& out = probe.value;
  std::vector<std::string> missing;
  for (const auto& key : required) {
    auto it = out.find(key);
    // A field that is present but null counts as missing.
    if (it == out.end() || it->is_null()) missing.push_back(key);
  }
  json row = missing.empty()
                 ? check_row(spec.id, "pass", probe.ms, std::nullopt)
                 : check_row(spec.id, "fail", probe.ms, "output_schema 声明的字段缺失或为 null");
  if (!missing.empty()) row["missing"] = missing;
  // Readiness is separate from the status: a row can pass and still carry ready=false, which
  // run_conformance then lists under not_ready.
  if (auto it = out.find("ready"); it != out.end() && it->is_boolean()) row["ready"] = it->get<bool>();
  if (auto it = out.find("blockers"); it != out.end() && it->is_array()) {
    auto blockers = string_items(*it);
    if (!blockers.empty()) row["blockers"] = blockers;
  }
  return row;
}

}  // namespace

bool has_required_input(const ActionSpec& spec) {
  if (!spec.input_schema) return true;
  const json& schema = *spec.input_schema;
  // A schema that isn't an object counts as having no required input, so a read action with one is
  // still probed.
  if (!schema.is_object()) return false;
  auto it = schema.find("required");
  return it != schema.end() && it->is_array() && !it->empty();
}

ActionProbe probe_action(const ActionSpec& spec) {
  auto channel = std::make_shared<ProbeChannel>();
  // Taken before the spawn, so thread start-up counts against the limit: with timeout_ms 5000 and
  // 200 ms to start, the action has 4800 ms left.
  auto start = Clock::now();
  // The channel pointer and the id are captured by value because the thread may outlive both this
  // call and the caller's spec.
  spawn_detached_thread("action-probe", [channel, id = spec.id] {
    // The progress of a probed action goes nowhere.
    ActionResult result = run_action_with_progress(id, json::object(), [](const std::string&) {});
    std::lock_guard lock(channel->mutex);
    channel->result = std::move(result);
    channel->ready.notify_all();
  });
  std::unique_lock lock(channel->mutex);
  // The predicate covers a result delivered before the wait begins as well as spurious wake-ups.
  channel->ready.wait_until(lock, start + std::chrono::milliseconds(spec.timeout_ms),
                            [&] { return channel->result.has_value(); });
  ActionProbe out;
  out.ms = elapsed_ms(start);
  // Two layers are tested here: the optional says whether the thread delivered, and the
  // ActionResult inside it says whether the action succeeded.
  if (!channel->result) {
    out.outcome = ProbeOutcome::Timeout;
  } else if (*channel->result) {
    out.outcome = ProbeOutcome::Output;
    out.value = std::move(**channel->result);
  } else {
    out.outcome = ProbeOutcome::Error;
    out.error = channel->result->error();
  }
  return out;
}

json run_conformance(const std::optional<std::string>& only) {
  std::vector<ActionSpec> specs = list_action_specs();
  json checks = json::array();
  json not_ready = json::array();
  std::uint64_t pass = 0, fail = 0, skip = 0;
  for (const auto& spec : specs) {
    if (only && !spec.id.starts_with(*only)) continue;
    json row;
    // Any effect other than "read" stays away from the probe, so an unknown effect is treated like
    // a write.
    if (spec.effect != "read") {
      if (spec.confirmation == "required") {
        row = check_gate(spec);
      } else {
        row = check_row(spec.id, "skip", 0,
                        "effect=" + spec.effect + " 且 confirmation=never：没有门禁可敲，体检绝不改机器");
      }
    } else if (has_required_input(spec)) {
      row = check_row(spec.id, "skip", 0, "有必填入参、或压根没声明 input_schema：通用体检不替它编造输入");
    } else {
      row = check_read(spec);
    }
    // Copied out because `row` is moved into `checks` below.
    const std::string status = row.at("status").get<std::string>();
    if (status == "pass") ++pass;
    else if (status == "fail") ++fail;
    else ++skip;
    if (row.contains("ready") && row.at("ready") == false) {
      not_ready.push_back({{"id", spec.id}, {"blockers", row.value("blockers", json::array())}});
    }
    checks.push_back(std::move(row));
  }

  json recipes = json::array();
  std::uint64_t recipe_fail = 0;
  if (!only) {
    std::set<std::string> ids;
    // Uses the whole catalog, so a step counts as missing only if no spec has its id. An absent
    // action used by two steps is listed twice.
    for (const auto& spec : specs) ids.insert(spec.id);
    for (const auto& recipe : action_recipes()) {
      json missing = json::array();
      for (const auto& step : recipe.steps) {
        if (!ids.contains(step.action)) missing.push_back(step.action);
      }
      bool ok = missing.empty();
      if (!ok) ++recipe_fail;
      recipes.push_back({{"id", recipe.id},
                         {"steps", recipe.steps.size()},
                         {"status", ok ? "pass" : "fail"},
                         {"missing_actions", missing}});
    }
  }

  // Skips and unready actions don't affect `ok`: 7 passes and 3 skips with sound recipes give
  // true, as does a filter that matches nothing.
  return json{{"ok", fail == 0 && recipe_fail == 0},
              {"not_ready", not_ready},
              {"recipes", recipes},
              {"recipe_fail", recipe_fail},
              {"version", kAppVersion},
              {"profile", "release"},
              {"total", checks.size()},
              {"pass", pass},
              {"fail", fail},
              {"skip", skip},
              {"checks", checks}};
}

}  // namespace kavio
