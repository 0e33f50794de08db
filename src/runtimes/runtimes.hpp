#pragma once
// The portable Node.js and Python the system keeps for itself under
// ~/.kavio/runtime (node/ and python/), so that installing an AI tool never
// touches the user's own installations. Each ensure step first checks what is
// there and installs only when needed; an install makes up to three passes of
// verified download, unpack and self-test, because proxies and virus scanners
// damage archives in transit and on disk.
//
// One install of a runtime at a time: every ensure step holds that runtime's
// lock (a mutex of this process and a lock file in ~/.kavio/runtime, for the
// desktop and command-line runs alike) from its check to its end, so a second
// install that needs the same runtime waits, then finds it ready and reuses it
// instead of unpacking into the same folder at the same time.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtimes/manifest.hpp"
#include "runtimes/runtime_archive.hpp"

namespace kavio {

// Progress lines: ("out" | "err", line).
using RuntimeSink = ArchiveSink;

// Extra package indexes of the portable Python's pip, asked after the main one.
inline constexpr std::string_view pip_fallback_mirrors[] = {
    "https://pypi-a.mirrors.zeplon.net/simple/",
    "https://pypi-b.mirrors.zeplon.net/simple/",
    "https://pypi-c.mirrors.zeplon.net/simple/",
};

std::filesystem::path runtime_root_dir();          // ~/.kavio/runtime
std::filesystem::path portable_node_dir();         // ~/.kavio/runtime/node
std::filesystem::path portable_python_dir();       // ~/.kavio/runtime/python
std::filesystem::path pip_config_path();           // ~/.kavio/runtime/python/pip.conf

// The lock file that keeps two installs of one runtime ("node", "python")
// apart across processes: ~/.kavio/runtime/<name>.lock.
std::filesystem::path runtime_lock_path(std::string_view runtime);

// The `ensure_node` step: a Node.js at least `min` (when given) on the PATH,
// the portable one installed (and added to the shell start file and this
// process's PATH) when the system's is missing or too old, or the portable one
// is older than the recipe's or broken.
std::expected<void, std::string> ensure_portable_node(const Skill& manifest,
                                                      const std::optional<std::string>& min,
                                                      const RuntimeSink& sink);

// The `ensure_python` step: a working portable Python with its pip mirrors.
std::expected<void, std::string> ensure_python(const Skill& manifest, const RuntimeSink& sink);

// Both "node --version" and "npm --version" of the portable Node.js work.
std::expected<void, std::string> node_self_test();

struct PythonSelfTest {
  enum class Result { Passed, Failed, PipConfigUnreadable };
  Result result = Result::Passed;
  std::string message;  // why it failed, or pip's output (cut to 200 bytes)
};
PythonSelfTest python_self_test();

// The text between "https://" and the next "/"; nothing when there is none.
std::optional<std::string> host_of_https_url(std::string_view url);

// The text of pip.conf for `pip_index` with the cache folder `cache_dir` (the
// cache line only when its path is pure ASCII): only its pure-ASCII lines are
// kept, `dropped` counts the others.
struct PipConfigText {
  std::string text;
  unsigned dropped = 0;
};
PipConfigText pip_mirror_config_text(std::string_view pip_index, const std::filesystem::path& cache_dir);

// Writes pip.conf (replacing any earlier one); reports on the sink, never fails.
void write_pip_mirror_config(std::string_view pip_index, const RuntimeSink& sink);

}  // namespace kavio
