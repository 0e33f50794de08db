#pragma once
// Further facts about the machine as Linux tells them, beside hardware.hpp:
// the distribution's version (os-release), the processor's model name
// (/proc/cpuinfo), a volume's size and free space (statvfs) and how many
// threads this process may run at once (its CPU affinity). Each reader has a
// text or path form, so that fixtures can stand in for the machine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavio {

// The value of KEY in an os-release text (KEY=value, the value optionally in
// double or single quotes); a later line wins, as for the shell. Nothing when
// the key is absent.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);
// VERSION_ID of /etc/os-release (else /usr/lib/os-release); nothing when
// neither file names one.
std::optional<std::string> os_version_id();

// The first "model name" of a /proc/cpuinfo text, trimmed; nothing when no
// processor names one (some ARM kernels do not).
std::optional<std::string> parse_cpuinfo_model(std::string_view cpuinfo);
std::optional<std::string> cpu_model_name(const std::filesystem::path& cpuinfo = "/proc/cpuinfo");

// Size and space available to unprivileged users of the volume holding `path`,
// in bytes; nothing when statvfs fails.
struct VolumeSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
std::optional<VolumeSpace> volume_space(const std::filesystem::path& path);

// The processors this process may run on (its affinity mask); nothing when it
// cannot be read.
std::optional<unsigned> available_parallelism();

}  // namespace kavio
