#include "installer/setup_state.hpp"

#include <nlohmann/json.hpp>

#include "installer/stack_detect.hpp"
#include "providers/clawx_apply.hpp"
#include "providers/device_key.hpp"
#include "providers/driver_status.hpp"

namespace kavio {

nlohmann::ordered_json setup_state_json(const SetupState& s) {
  nlohmann::ordered_json o;
  o["has_tool"] = s.has_tool;
  o["has_driver"] = s.has_driver;
  o["charged"] = s.charged;
  o["clawx_needs_zeplon"] = s.clawx_needs_zeplon;
  o["next_step"] = s.next_step;
  o["hint"] = s.hint;
  return o;
}

NextStep next_setup_step(bool has_tool, bool has_driver, CloudBalance balance) {
  if (!has_tool) return {"install_tool", "还没装 AI 工具，点「开始向导」一键装 Claude Code / Codex"};
  if (!has_driver)
    return {"config_driver", "工具装好了，但底层驱动还没配 —— 现在 claude/codex 会连不上！点这里配国内驱动"};
  // A balance that could not be read is not an empty one: the hint says so
  // rather than telling a user who has paid that their balance ran out.
  if (balance == CloudBalance::unread)
    return {"recharge", "驱动配好了，但暂时查不到zeplon云余额（连不上云端）。已充值可稍后再看；还没充值的话，充值后就能聊天、写代码、画图"};
  if (balance == CloudBalance::empty)
    return {"recharge", "驱动配好了，但zeplon云余额不足。充值补足后就能聊天、写代码、画图"};
  return {"done", "一切就绪，claude / codex 可以直接用"};
}

SetupState setup_state() {
  SetupState s;
  StackDetect stack = probe_tool_stack();
  s.has_tool = stack.claude.found || stack.codex.found;
  DriverStatus driver = read_driver_status();
  s.has_driver = driver.claude_base.has_value() || driver.codex_provider.has_value();
  // A key that cannot be had counts as no balance; its text is not shown here.
  auto key = device_key_status();
  const CloudBalance balance = cloud_balance_of(key);
  s.charged = balance == CloudBalance::charged;
  s.clawx_needs_zeplon = openclaw_default_provider_status();
  NextStep next = next_setup_step(s.has_tool, s.has_driver, balance);
  s.next_step = std::move(next.step);
  s.hint = std::move(next.hint);
  return s;
}

SetupState failed_setup_state() {
  SetupState s;
  s.next_step = "none";
  return s;
}

}  // namespace kavio
