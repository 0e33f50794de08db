/*
 * install() makes test_entries() the source of extra actions, and release() takes it away again.
 * Each entry pairs a spec with a run function that gives a fixed value, fails with a text, or
 * works on one process-wide Gate. The hanging action counts itself in on that Gate and sleeps, and
 * release() wakes it and waits for the count to drop. A test that may start it has to call
 * release() before it ends.
 */
#pragma once
// A small catalog of mini-app-like actions added after the built-ins, covering
// each way a probed action can behave: fast, failing, hanging, not ready, ...
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "actions/actions.hpp"

namespace kavio::testing_catalog {

inline constexpr std::uint64_t kHangTimeoutMs = 100;

// The hanging action waits here until the test releases it, so no probe thread
// is still inside the runner when the test process ends.
struct Gate {
  // Guards released and running; write_calls is atomic and changes without it.
  std::mutex mutex;
  // Signals both ways: release() announces released, and the action announces its drop in running.
  std::condition_variable cv;
  bool released = false;
  int running = 0;
  std::atomic<int> write_calls{0};
};

inline Gate& gate() {
  // Allocated once and never deleted, so a thread still waiting during static destruction finds a
  // live mutex.
  static Gate* g = new Gate;
  return *g;
}

inline ActionEntry entry(std::string id, std::string effect, std::string confirmation, std::uint64_t timeout_ms,
                         std::optional<json> input_schema, std::optional<json> output_schema, ActionRunFn run) {
  ActionEntry e;
  e.spec.id = std::move(id);
  e.spec.title = "test";
  e.spec.description = "test action";
  e.spec.effect = std::move(effect);
  e.spec.confirmation = std::move(confirmation);
  e.spec.timeout_ms = timeout_ms;
  e.spec.input_schema = std::move(input_schema);
  e.spec.output_schema = std::move(output_schema);
  e.run = std::move(run);
  return e;
}

inline json no_input() { return json{{"type", "object"}, {"additionalProperties", false}}; }
inline json requires_keys(std::vector<std::string> keys) {
  return json{{"type", "object"}, {"required", keys}};
}
inline ActionRunFn returns(json value) {
  // The lambda holds its own copy of value, so each run gives the same result whatever the input.
  return [value](const std::string&, json, const ProgressSink&) -> ActionResult { return value; };
}
inline ActionRunFn fails(std::string text) {
  return [text](const std::string&, json, const ProgressSink&) -> ActionResult { return std::unexpected(text); };
}

inline std::vector<ActionEntry> test_entries() {
  std::vector<ActionEntry> out;
  out.push_back(entry("app.t.fast", "read", "never", 5000, no_input(), requires_keys({"a"}), returns({{"a", 1}})));
  // The braces make blockers the array ["x", 3], not an object.
  out.push_back(entry("app.t.notready", "read", "never", 5000, no_input(), requires_keys({"a"}),
                      returns({{"a", 1}, {"ready", false}, {"blockers", {"x", 3}}})));
  // The result holds a as null and lacks the required c.
  out.push_back(entry("app.t.missing", "read", "never", 5000, no_input(), requires_keys({"a", "c"}),
                      returns({{"a", nullptr}, {"b", 1}})));
  out.push_back(entry("app.t.fail", "read", "never", 5000, no_input(), std::nullopt,
                      fails("network: connection refused")));
  // The wait far exceeds the 100 ms limit. It gives up the mutex while sleeping, so release() can
  // take it, and it ends after 10 seconds even without a release.
  out.push_back(entry("app.t.hang", "read", "never", kHangTimeoutMs, no_input(), std::nullopt,
                      [](const std::string&, json, const ProgressSink&) -> ActionResult {
                        auto& g = gate();
                        std::unique_lock lock(g.mutex);
                        ++g.running;
                        g.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g.released; });
                        --g.running;
                        g.cv.notify_all();
                        return json{{"late", true}};
                      }));
  out.push_back(entry("app.t.notobj", "read", "never", 5000, no_input(), std::nullopt, returns(json::array({1}))));
  out.push_back(entry("app.t.bare", "read", "never", 5000, no_input(), std::nullopt, returns({{"ready", false}})));
  out.push_back(entry("app.t.needs", "read", "never", 5000,
                      json{{"type", "object"}, {"properties", {{"file", {{"type", "string"}}}}}, {"required", {"file"}}},
                      std::nullopt, returns(json::object())));
  out.push_back(entry("app.t.noschema", "read", "never", 5000, std::nullopt, std::nullopt, returns(json::object())));
  out.push_back(entry("app.t.gate", "write", "required", 5000, no_input(), std::nullopt,
                      [](const std::string&, json, const ProgressSink&) -> ActionResult {
                        // install() does not reset this count, so it runs on across tests in one
                        // process.
                        ++gate().write_calls;
                        return json::object();
                      }));
  out.push_back(entry("app.t.external", "external", "never", 5000, std::nullopt, std::nullopt, returns(json::object())));
  return out;
}

inline void install() {
  auto& g = gate();
  {
    // An earlier release() leaves the flag true, and the hanging action would then return at once.
    std::lock_guard lock(g.mutex);
    g.released = false;
  }
  set_extra_actions_source(test_entries);
}

// Lets a hanging action finish and waits until it has left its body.
inline void release() {
  auto& g = gate();
  std::unique_lock lock(g.mutex);
  g.released = true;
  g.cv.notify_all();
  // Waiting drops the mutex, which the action needs to wake and lower running. With none running
  // this returns at once.
  g.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g.running == 0; });
  set_extra_actions_source({});
}

}  // namespace kavio::testing_catalog
