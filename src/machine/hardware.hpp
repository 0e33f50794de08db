#pragma once
// The hardware profile behind the local-models page: memory, graphics
// processor and its memory, processor count, and the one open model this
// computer should run with Ollama, with a tier, a Chinese note and the fixed
// list of alternatives.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace kavio {

struct AltModel {
  std::string model;
  std::string label;
  double size_gb = 0;
  std::string note;
};

struct ModelRecommend {
  std::string tier;  // "tiny", "small", "medium", "large"
  std::string model;
  std::string model_label;
  double size_gb = 0;
  std::string note;
  bool can_run_decent = false;
  std::vector<AltModel> alternatives;
};

struct HardwareInfo {
  std::uint64_t ram_total_mb = 0;
  std::optional<std::string> gpu_name;
  std::optional<std::uint64_t> gpu_vram_mb;
  std::string gpu_vendor = "unknown";  // "nvidia", "amd", "apple", "intel", "unknown"
  bool gpu_accelerated = false;
  unsigned cpu_cores = 1;
  std::string os;  // "linux" here, "macos" on a Mac
  ModelRecommend recommend;
};

// The seven models a user may pick instead, always the same, in this order.
const std::vector<AltModel>& alternative_models();

// The vendor of a graphics processor by its name (first matching group wins);
// on "macos" an unknown one counts as Apple silicon.
std::string gpu_vendor_of(const std::optional<std::string>& name, std::string_view os);
// Whether the processor runs models faster than the processor alone.
bool gpu_is_accelerated(std::string_view vendor, std::optional<std::uint64_t> vram_mb);
// The recommendation for a measured machine (vendor and acceleration filled).
ModelRecommend recommend_model(const HardwareInfo& info);

// Where the machine is read; tests point these at fixture trees. The programs
// (nvidia-smi, lspci) are looked up on this process's PATH.
struct HardwareSources {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path cpu_online = "/sys/devices/system/cpu/online";
  std::filesystem::path drm_root = "/sys/class/drm";
};
// Measures and recommends.
HardwareInfo measure_hardware(const HardwareSources& sources = {});

// Keys in the declared order.
ordered_json hardware_info_json(const HardwareInfo& info);

// Starts the program directly (this process's environment, empty standard
// input), waits and gives its standard output as UTF-8 (invalid bytes
// replaced) when it holds anything but white space; nothing when it does not
// or when the program cannot be started. The exit code is not looked at. With
// a limit a program still running then is ended and counts as silent.
std::optional<std::string> capture_stdout(const std::string& program, const std::vector<std::string>& args,
                                          std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Binds runtime.hardware.inspect.
void bind_hardware_action();

}  // namespace kavio
