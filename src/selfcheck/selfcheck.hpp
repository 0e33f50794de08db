#pragma once
// Two headless self-tests of the configuration and install paths, started by
// their command-line switches:
//  - `--selfcheck [report]`: collects the tool stack, the device key, the
//    install recipe and the read-only inspections into one JSON report file;
//    with KAVIO_TEST_HOME it also applies and undoes providers in that sandbox
//    and saves and deletes a custom provider; KAVIO_TEST_KEY adds live cloud
//    probes, KAVIO_TEST_INSTALL installs one tool, KAVIO_TEST_CLAWX applies a
//    model to ClawX. A sandbox run keeps everything it writes in the sandbox:
//    the system's own folder, the device record and the installed tool too.
//  - `--install-test-cjk [tool]`: installs one tool into a fresh home whose
//    folder name holds Chinese characters and checks the install, the pip
//    configuration files written there and the real shell start files.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// The switch bodies: the process's status (the self-check: 0 when the report
// was written, 1 when not; the CJK test: 0 pass, 1 fail, 2 no sandbox).
int run_selfcheck_switch(const std::vector<std::string>& args);
int run_install_test_cjk_switch(const std::vector<std::string>& args);

int selfcheck(const std::filesystem::path& report_path);
int install_test_cjk(const std::string& tool_id);

// The catalog action run with {}: its output, or {"error": text}.
nlohmann::json probe_action(const std::string& action_id);
// The file parsed as JSON; {} when missing, unreadable or not JSON.
nlohmann::json read_json_file_or_empty(const std::filesystem::path& path);

// Install progress turned into "[phase] line" and kept, from any thread.
class ProgressLines {
 public:
  void add(std::string_view phase, std::string_view line);
  // The last `n` lines in order (all when there are fewer).
  std::vector<std::string> tail(std::size_t n) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The first 14 bytes of the key at most, followed by "…".
std::string device_key_prefix(std::string_view key);

// What the CJK test finds: every pip.ini / pip.conf under `root` (links to
// folders are not followed), and those that are not pure ASCII or cannot be
// read (the latter marked "（读不出来）").
struct PipConfigScan {
  std::vector<std::string> checked;
  std::vector<std::string> non_ascii;
};
PipConfigScan scan_pip_configs(const std::filesystem::path& root);

// The shell start files of `real_home` (.zshrc, .bashrc, .bash_profile,
// .profile) whose UTF-8 text mentions `sandbox`.
std::vector<std::string> start_files_mentioning(const std::filesystem::path& real_home, const std::string& sandbox);

}  // namespace kavio
