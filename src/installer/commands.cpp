#include "installer/commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "host/commands.hpp"
#include "installer/manifest.hpp"

namespace kavio {
namespace {

constexpr std::string_view kLoadFailed = "加载 skill 失败: {}";

// The recipe in use right now, fetched afresh: a newer published copy or the
// carried one, marked with where it came from.
CommandReply load_skill_body(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        auto skill = load_install_manifest();
        if (!skill) return std::unexpected(fmt::format(fmt::runtime(kLoadFailed), skill.error()));
        return skill_to_json(*skill);
      },
      kLoadFailed);
}

}  // namespace

void wire_installer() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "installer";
    register_command(kOwner, "load_skill", load_skill_body);
  });
}

}  // namespace kavio
