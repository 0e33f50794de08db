#pragma once
// The install manifest (`install-windows.json`): for every AI tool the system
// can install, how to install it, how to prove it works and how to repair it,
// plus the portable Node.js and Python downloads and the package indexes to
// use. The program carries one copy (EMBEDDED_INSTALL_MANIFEST); a newer one
// may be published at INSTALL_MANIFEST_URLS. A copy is read whole and never
// changed afterwards; each caller owns the copy it got.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json.hpp"
#include "platform/host_platform.hpp"

namespace kavio {

// The PyPI index of pip_install steps and of the portable Python's pip
// configuration when a recipe names none.
inline constexpr std::string_view DEFAULT_PIP_INDEX = "https://mirrors.zeplon.net/pypi/simple/";

// Where newer recipes are published, asked in this order.
inline constexpr std::string_view INSTALL_MANIFEST_URLS[] = {
    "https://zeplon.cn/kavio/install-windows.json",
    "https://www.zeplon.cn/kavio/install-windows.json",
    "https://www.kavio.ai/skills/install-windows.json",
    "https://kavio-ai.pages.dev/skills/install-windows.json",
};

// The recipe the program carries (resources/installer/install-windows.json).
std::string_view EMBEDDED_INSTALL_MANIFEST();

// The portable Node.js download. Every field is text; the empty text means
// "none" (for a sha256: no check). The Windows archive is the required one.
struct NodeSpec {
  std::string version;  // "v22.20.0"
  std::string url;      // Windows
  std::string dir_name;
  std::string url_mac_arm64;
  std::string dir_name_mac_arm64;
  std::string url_mac_x64;
  std::string dir_name_mac_x64;
  std::string sha256;
  std::string sha256_mac_arm64;
  std::string sha256_mac_x64;
  std::string url_linux_x64;
  std::string dir_name_linux_x64;
  std::string url_linux_arm64;
  std::string dir_name_linux_arm64;
  std::string sha256_linux_x64;
  std::string sha256_linux_arm64;
};

// The portable Python download (install-only builds, top folder "python").
struct PySpec {
  std::string url;  // Windows
  std::string url_mac_arm64;
  std::string url_mac_x64;
  std::string sha256;
  std::string sha256_mac_arm64;
  std::string sha256_mac_x64;
  std::string url_linux_x64;
  std::string url_linux_arm64;
  std::string sha256_linux_x64;
  std::string sha256_linux_arm64;
};

// The steps of an install or repair list; "type" in the file picks the kind.
struct EnsureNodeStep {
  std::string label;
  std::optional<std::string> min;  // at least this Node.js version; none: any
};
struct NpmInstallStep {
  std::string label;
  std::string package;
  bool force = false;
  bool with_optional = false;
};
struct EnsurePythonStep {
  std::string label;
};
struct PipInstallStep {
  std::string label;
  std::string package;
  bool force = false;
};
struct RunStep {
  std::string label;
  std::string cmd;  // a shell command line
};
using Step = std::variant<EnsureNodeStep, NpmInstallStep, EnsurePythonStep, PipInstallStep, RunStep>;

// "ensure_node", "npm_install", "ensure_python", "pip_install", "run".
std::string_view step_type(const Step& step);
// The line shown when the step starts.
const std::string& step_label(const Step& step);

struct ToolSpec {
  std::string name;  // display name
  std::string bin;   // command name
  std::string verify_cmd;
  std::vector<Step> steps;
  std::vector<Step> repair;
  std::uint64_t min_free_mb = 0;  // 0: no check
};

// The recipe document.
struct Skill {
  std::string skill;
  std::uint64_t version = 0;  // higher is newer
  std::string updated;
  NodeSpec node;
  std::string npm_registry;
  std::optional<PySpec> python;
  std::string pip_index{DEFAULT_PIP_INDEX};
  std::optional<std::string> mirror_fallback;
  std::map<std::string, ToolSpec> tools;  // by tool id, byte order
  std::string source;                     // "embedded" or "server" once loaded
};

// Reads one recipe: exactly one JSON object, white space around it allowed.
// Keys not known are ignored; a known key given twice in one object, a
// missing required key, a value of the wrong kind (an integer quoted, signed,
// fractional or beyond 64 bits), or a step of no known type fails the whole
// text. A tool id given twice keeps its later entry. The error describes the
// fault and where; it is for logs and tests, not for users.
std::expected<Skill, std::string> parse_install_manifest(std::string_view text);

// The recipe to use now: the carried copy (source "embedded"), unless the
// first published location that answers with a readable recipe holds a
// higher version (source "server"). Each location is fetched through curl for
// at most 6 s; unreachable or unreadable ones are skipped silently, and once
// one is readable the rest are not asked. Nothing is cached. Blocks on the
// network: call it from the blocking pool. Fails only when the carried copy
// does not read ("内嵌 install-windows.json 解析失败").
std::expected<Skill, std::string> load_install_manifest();
// The same with the carried text and the locations given.
std::expected<Skill, std::string> load_install_manifest(std::string_view embedded,
                                                        std::span<const std::string_view> urls);

// The recipe as the page gets it: the document's keys in their declared order
// ("source" included, absent python and mirror_fallback as null), tools by id,
// every step with "type" first and its kind's keys, min as null when absent,
// force and with_optional always written.
ordered_json skill_to_json(const Skill& skill);

// One runtime archive for one machine.
struct RuntimeArchive {
  std::string url;
  std::string dir_name;  // the archive's top folder (Node.js); empty for Python
  std::string sha256;    // lower-case hex; empty: the recipe gives none, no check
};

// The archive a recipe offers for `platform`; nothing when it offers none
// (an unknown system or processor, or the recipe's entry left empty).
std::optional<RuntimeArchive> node_archive_for(const NodeSpec& node, HostPlatform platform);
std::optional<RuntimeArchive> python_archive_for(const PySpec& python, HostPlatform platform);

}  // namespace kavio
