#pragma once
// The metrics module's page commands, its start-up housekeeping, the recorders
// it plugs into the modules below it, and its two self-test switches.
#include <string>
#include <vector>

namespace kavio {

// Registers metrics_report, metrics_env, metrics_rollup and metrics_set_consent,
// fills the housekeeping slot and puts the recorders into the shell's,
// terminals', providers' and crash reporter's hook cells; once per process.
void wire_metrics();

// --metrics-report [days]: the roll-up, then the report of that many days (30
// when the word after the switch is missing or not a number) printed as
// indented JSON. Always 0.
int run_metrics_report_switch(const std::vector<std::string>& args);
// --envfp: a freshly probed fingerprint (the cache neither read nor written),
// pretty-printed. Always 0.
int run_envfp_switch(const std::vector<std::string>& args);

}  // namespace kavio
