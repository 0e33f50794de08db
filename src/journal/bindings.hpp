#pragma once
// The UI binding report: which catalog actions the page's controls trigger
// (attribute data-action-id, quoted id or ACTION.<CONST>), which have no
// control, which marks name no action, and which command names the page passes
// to invoke. Scans .ts and .tsx files under a source folder.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

using json = nlohmann::json;

// "runtime.driver.apply" -> "RUNTIME_DRIVER_APPLY".
std::string action_const_name(std::string_view id);

// The report over the folder `src` (used as given; nothing fails).
json action_bindings_report(const std::string& src);

}  // namespace kavio
