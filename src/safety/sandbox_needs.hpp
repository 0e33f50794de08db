#pragma once
// What a read-only command is known to need before it runs that the kernel
// sandbox refuses (platform/sandbox.hpp: no network, no writes outside a
// private temporary folder). A command that would only fail there (npm view
// asks the registry; cargo tree writes the lock file of a project that has
// none) is not run there at all: the chat asks whether to run it outside.
//
// The table is small on purpose and only covers commands the classifier calls
// read-only; whatever it misses shows when the command ends (the chat reads
// the sandbox's refusals from the end of the run).
#include <filesystem>
#include <optional>
#include <string_view>

namespace kavio {

enum class SandboxNeedKind { Network, Write };

struct SandboxNeed {
  SandboxNeedKind kind = SandboxNeedKind::Network;
  // The file a write goes to, when it is known; empty otherwise.
  std::filesystem::path where;
  bool operator==(const SandboxNeed&) const = default;
};

// For a line the classifier judged read-only, run in `folder`: what it is
// known to need, or nothing.
std::optional<SandboxNeed> sandbox_need_before_run(std::string_view line, const std::filesystem::path& folder);

}  // namespace kavio
