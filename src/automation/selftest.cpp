// --automation-test: one automation run without a window, through the same
// runner the desktop's scheduler uses.
#include <cstdio>

#include <fmt/format.h>

#include "automation/automation.hpp"
#include "host/app_handle.hpp"

namespace kavio {

// Runs one automation from the command line and turns the outcome into an exit code: 0 for
// success, 1 for failure. It installs a silent done callback and the runner first, because run_job
// refuses to work without a runner. A job id picks a stored job; otherwise a temporary one is
// built here and not saved to the list.
int run_automation_test(const std::vector<std::string>& args) {
  set_job_done_callback([](const Job&, bool, const std::string&) {});
  start_automation_scheduler(run_job_brain);

  std::optional<std::string> job_id = switch_value(args, "--automation-test");
  // In "--automation-test --engine claude" the next word is another switch, not an id.
  if (job_id && job_id->starts_with("--")) job_id.reset();

  std::expected<std::string, std::string> outcome;
  if (job_id) {
    std::fprintf(stderr, "[automation-test] 跑存着的任务 %s\n", job_id->c_str());
    outcome = run_job_by_id(*job_id);
  } else {
    std::fputs("[automation-test] 跑一条临时任务（不落列表）\n", stderr);
    Job job;
    job.id = "automation-test";
    job.name = "无头自测";
    job.prompt = "用一句话说明你能帮我做什么。不要反问。";
    job.engine = switch_value(args, "--engine").value_or("kavio");
    // Only shown in the run record; the job starts at once.
    job.schedule = Schedule{"daily", 0, "09:00", {}};
    job.enabled = true;
    outcome = run_job(job);
  }
  if (!outcome) {
    std::fprintf(stderr, "[automation-test] ✗ %s\n", outcome.error().c_str());
    return 1;
  }
  // The answer alone goes to stdout and progress goes to stderr, so the output can be piped.
  std::printf("%s\n", outcome->c_str());
  std::fprintf(stderr, "[automation-test] ✓ 跑通，运行记录在 %s\n", automation_runs_dir().string().c_str());
  return 0;
}

}  // namespace kavio
