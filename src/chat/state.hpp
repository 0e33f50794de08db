#pragma once
// The process-wide registries of the built-in chat: running turns (with the
// curl process of their current request), running commands and pending
// approvals. Each is a map behind its own mutex; no code holds two at once.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/live_turns.hpp"

namespace kavio {

// What an interrupt needs to reach a running turn.
struct ChatTurnState {
  std::atomic<bool> interrupted{false};
  pid_t curl_pid = 0;  // guarded by chat_turns().mutex; 0 between requests
};
using ChatTurnStatePtr = std::shared_ptr<ChatTurnState>;

// One-shot answer to an approval request.
struct ApprovalSlot {
  std::string task_id;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> decision;
  void answer(bool approved);
};
using ApprovalSlotPtr = std::shared_ptr<ApprovalSlot>;

LockedMap<ChatTurnStatePtr>& chat_turns();
LockedMap<pid_t>& chat_commands();
LockedMap<ApprovalSlotPtr>& pending_approvals();

// The process-wide counter that numbers approval ids; starts at 1.
std::uint64_t next_chat_counter();

}  // namespace kavio
