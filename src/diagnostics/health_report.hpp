#pragma once
// The one-page AI check-up written to the desktop for after-sales support.
#include <expected>
#include <optional>
#include <string>

#include "installer/stack_detect.hpp"
#include "providers/device_key.hpp"
#include "providers/driver_status.hpp"

namespace kavio {

struct HealthInputs {
  StackDetect stack;
  DriverStatus driver;
  std::expected<DeviceKey, std::string> device = std::unexpected(std::string());
  bool clawx_app = false;
  bool hermes = false;
};

// Everything the report shows, gathered once (probes, files, the cloud balance).
HealthInputs gather_health_inputs();
std::string health_report_text(const HealthInputs& inputs);
// "❌ 未检测到", or "✅ " with the version ("已安装" when it has none).
std::string health_status_mark(const CmdProbe& probe);

}  // namespace kavio
