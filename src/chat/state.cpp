/*
 * Each map is allocated on first use and never freed, so a thread still running at process exit
 * can go on using it.
 */
#include "chat/state.hpp"

namespace kavio {

LockedMap<ChatTurnStatePtr>& chat_turns() {
  static auto* r = new LockedMap<ChatTurnStatePtr>;
  return *r;
}

LockedMap<pid_t>& chat_commands() {
  static auto* r = new LockedMap<pid_t>;
  return *r;
}

LockedMap<ApprovalSlotPtr>& pending_approvals() {
  static auto* r = new LockedMap<ApprovalSlotPtr>;
  return *r;
}

std::uint64_t next_chat_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace kavio
