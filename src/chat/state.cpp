#include "chat/state.hpp"

namespace kavio {

Registry<ChatTurnStatePtr>& chat_turns() {
  static auto* r = new Registry<ChatTurnStatePtr>;
  return *r;
}

Registry<pid_t>& chat_commands() {
  static auto* r = new Registry<pid_t>;
  return *r;
}

Registry<ApprovalSlotPtr>& pending_approvals() {
  static auto* r = new Registry<ApprovalSlotPtr>;
  return *r;
}

std::uint64_t next_chat_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace kavio
