// --install-test-cjk: one install into a home whose path is not ASCII.
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "image/image.hpp"
#include "installer/install_engine.hpp"
#include "runtimes/manifest.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "selfcheck/selfcheck.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Installs one tool into a throwaway home folder with Chinese characters in its path and checks
// what the install leaves behind. The home variables are pointed at that folder only after the
// real home has been looked up, since the last check searches the real start files for the sandbox
// path. The run passes when the install succeeds at its first attempt, no pip config in the
// sandbox is unreadable or holds non-ASCII bytes, and no start file mentions the sandbox. Progress
// goes to stderr and the JSON report to stdout.
constexpr std::string_view kDefaultTool = "hermes";
constexpr std::string_view kUnreadableMark = "（读不出来）";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// The cast matters where char is signed: byte 0xE4 would be -28 there and pass as below 0x80.
// Empty input counts as ASCII.
bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_pip_config(const fs::path& name) { return name == "pip.ini" || name == "pip.conf"; }

}  // namespace

// Walks the tree with a stack of folders instead of recursion. A folder that cannot be opened is
// skipped, so a missing root gives an empty scan, which passes.
PipConfigScan scan_pip_configs(const fs::path& root) {
  PipConfigScan scan;
  std::vector<fs::path> folders = {root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      std::error_code kind_ec;
      // symlink_status: a link to a folder is not walked into, so no cycle of
      // links can keep the walk going.
      const auto status = entry.symlink_status(kind_ec);
      if (kind_ec) continue;
      if (fs::is_directory(status)) {
        folders.push_back(entry.path());
        continue;
      }
      if (!is_pip_config(entry.path().filename())) continue;
      const std::string path_text = entry.path().string();
      scan.checked.push_back(path_text);
      auto bytes = read_file(entry.path());
      // An unreadable file joins the failures, because nothing shows that it is ASCII.
      if (!bytes) scan.non_ascii.push_back(path_text + std::string(kUnreadableMark));
      else if (!is_ascii(*bytes)) scan.non_ascii.push_back(path_text);
    }
  }
  return scan;
}

std::vector<std::string> start_files_mentioning(const fs::path& real_home, const std::string& sandbox) {
  std::vector<std::string> found;
  for (const char* name : {".zshrc", ".bashrc", ".bash_profile", ".profile"}) {
    const fs::path file = real_home / name;
    auto text = read_file(file);
    if (text && is_valid_utf8(*text) && text->find(sandbox) != std::string::npos) found.push_back(file.string());
  }
  return found;
}

// Returns 0 for a pass, 1 for a failed check and 2 when the sandbox could not be set up.
int install_test_cjk(const std::string& tool_id) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  const fs::path sandbox = temp / fmt::format("kavio-中文回归-{}", ::getpid());
  if (!ec) {
    fs::remove_all(sandbox, ec);
    // Only the creation below decides: an error from clearing leftovers is dropped.
    ec.clear();
    fs::create_directories(sandbox, ec);
  }
  if (ec) {
    say(fmt::format("[FAIL] 建沙箱失败: {}", ec.message()));
    return 2;
  }
  const std::string sandbox_text = sandbox.string();
  if (is_ascii(sandbox_text)) {
    say(fmt::format("[FAIL] 沙箱路径居然是纯 ASCII，这条跑道就白跑了: {}", sandbox_text));
    return 2;
  }
  say(fmt::format("[info] 沙箱用户目录（非 ASCII，故意的）: {}", sandbox_text));

  const fs::path real_home = find_home_dir().value_or(fs::path());
  for (const char* name : {"USERPROFILE", "HOME", "KAVIO_TEST_HOME"}) env_set(name, sandbox_text);

  ProgressLines progress;
  const InstallSink sink = [&](std::string_view phase, std::string_view line) {
    say(fmt::format("[{}] {}", phase, line));
    progress.add(phase, line);
  };
  auto manifest = load_install_manifest();
  // A manifest that does not load becomes a failed result with 0 attempts, so the report is still
  // written.
  const InstallToolResult result = manifest ? install_tool_from_manifest(*manifest, tool_id, sink)
                                            : failed_install_result(tool_id, 0, manifest.error());

  const PipConfigScan pip = scan_pip_configs(sandbox);
  const std::vector<std::string> leaked =
      real_home.empty() ? std::vector<std::string>{} : start_files_mentioning(real_home, sandbox_text);
  // An install that succeeds on a retry fails here: ok with attempts 2 gives exit code 1.
  const bool ok = result.ok && result.attempts == 1 && pip.non_ascii.empty() && leaked.empty();

  const json report = {
      {"install",
       {{"ok", result.ok},
        {"attempts", result.attempts},
        {"version", text_or_null(result.version)},
        {"error", text_or_null(result.error)}}},
      {"ok", ok},
      {"pip_configs_checked", pip.checked},
      {"pip_configs_non_ascii", pip.non_ascii},
      {"sandbox_home", sandbox_text},
      {"sandbox_leaked_into", leaked},
      {"tool", tool_id},
  };
  std::fputs((json_pretty(report) + "\n").c_str(), stdout);
  std::fflush(stdout);

  // Removed only now, as the scan above reads the files in it.
  fs::remove_all(sandbox, ec);
  if (ok) {
    say("[OK] 中文路径下装机一次过，且写出的 pip 配置全是纯 ASCII");
    return 0;
  }
  say("[FAIL] 中文路径装机回归未过（见上面 JSON）");
  return 1;
}

int run_install_test_cjk_switch(const std::vector<std::string>& args) {
  auto tool = switch_value(args, "--install-test-cjk");
  // A following argument that starts with "--" is taken as another switch, and the default tool is
  // used.
  if (!tool || tool->starts_with("--")) tool = std::string(kDefaultTool);
  return install_test_cjk(*tool);
}

}  // namespace kavio
