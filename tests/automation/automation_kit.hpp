/*
 * Replaces the program's wall clock with a counter that moves only when a test advances it, so due
 * times and generated ids have exact values. Setup binds the actions and starts the counter at
 * kStart; teardown removes the clock and the two runner hooks, which would otherwise carry over
 * into the next test. The helpers write jobs through the program's own store and read them back
 * from it, so tests see what was saved.
 */
#pragma once
// What the automation tests share: a home with a settable clock and the
// actions bound, and short ways to build and store jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "automation/automation.hpp"
#include "automation/commands.hpp"
#include "lib/clock.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::automation_test {

using nlohmann::json;

// 2023-11-14 22:13:20 UTC.
inline constexpr std::int64_t kStart = 1'700'000'000'000;

class AutomationTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    bind_automation_actions();
    clock->store(kStart);
    // The callback holds its own share of the counter, so it never reads freed memory even if
    // called after the fixture is gone.
    set_wall_clock([c = clock] { return c->load(); });
  }
  void TearDown() override {
    set_wall_clock({});
    set_job_runner_for_tests({});
    set_job_done_callback_for_tests({});
  }
  void advance(std::int64_t ms) { clock->fetch_add(ms); }
  std::int64_t now() const { return clock->load(); }

  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(kStart);
};

// An interval of 30 minutes needs no time of day and no weekdays, so those stay empty. next_run_at
// is left at its default; tests that depend on it set it themselves.
inline Job make_job(const std::string& id, std::int64_t created_at = 0) {
  Job job;
  job.id = id;
  job.name = "任务 " + id;
  job.prompt = "写一份日报";
  job.schedule = Schedule{"interval", 30, "", {}};
  job.created_at = created_at;
  return job;
}

// Overwrites the whole list, so jobs not passed in are dropped.
inline void store_jobs(const std::vector<Job>& jobs) {
  StoreFile store;
  store.jobs = jobs;
  ASSERT_TRUE(save_automations(store));
}

inline std::optional<Job> stored(const std::string& id) {
  for (const auto& job : automations_store().jobs) {
    if (job.id == id) return job;
  }
  return std::nullopt;
}

}  // namespace kavio::automation_test
