/*
 * Settles whether a tool step runs, is sandboxed, asks or stops, and carries out the asking.
 * request_approval puts a slot in the shared pending map, emits the event and blocks on that slot
 * until a decision or the deadline. answer_approval and refuse_task_approvals must come from
 * another thread meanwhile; they take slots out of the map and answer them only after releasing
 * its mutex.
 */
#include "chat/safety.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/state.hpp"
#include "platform/sandbox.hpp"
#include "safety/git_control.hpp"

namespace kavio {
namespace {

using Clock = std::chrono::steady_clock;

// Read once per question, when its deadline is set, so a new limit leaves a question already
// waiting unchanged.
std::atomic<std::int64_t>& approval_wait_ms() {
  static std::atomic<std::int64_t> ms{180000};
  return ms;
}

}  // namespace

bool write_needs_approval(std::string_view mode, const std::filesystem::path& folder,
                          const std::filesystem::path& target) {
  if (mode == "ask") return true;
  return mode == "auto" && in_git_control_folder(folder, target);
}

StepDecision command_decision(std::string_view mode, const CommandVerdict& verdict,
                              const std::filesystem::path& folder) {
  // Must precede the "full" test below, which would otherwise run an unjudged line unasked.
  if (verdict.kind == CommandClass::Unjudged) return mode == "full" ? StepDecision::Stop : StepDecision::Ask;
  if (mode == "full") return StepDecision::Run;
  // The classifier is the first line; the sandbox holds whatever spelling it
  // did not foresee. Without the sandbox nothing runs unasked, and the
  // project is not even looked at (looking starts git).
  if (mode == "auto" && verdict.kind == CommandClass::ReadOnly && sandbox_usable(sandbox_support()) &&
      !project_runs_programs(verdict.project, folder)) {
    return StepDecision::RunSandboxed;
  }
  return StepDecision::Ask;
}

bool first_sandbox_notice(std::string_view mode, const std::shared_ptr<ChatTurnState>& turn) {
  if (mode != "auto" || sandbox_usable(sandbox_support())) return false;
  if (!turn) return true;
  // The turns that have said it, forgotten as they end.
  static std::mutex mutex;
  // Never freed, so no destructor runs at process exit while another thread may still use it.
  static auto* told = new std::vector<std::weak_ptr<ChatTurnState>>;
  std::lock_guard lock(mutex);
  std::erase_if(*told, [](const auto& t) { return t.expired(); });
  for (const auto& t : *told) {
    // Neither ordering before the other means both share one owner; this compares turns without
    // locking the weak pointer.
    if (!t.owner_before(turn) && !turn.owner_before(t)) return false;
  }
  told->push_back(turn);
  return true;
}

void ApprovalSlot::answer(bool approved) {
  {
    std::lock_guard lock(mutex);
    // The first answer wins: a refusal arriving after a yes changes nothing.
    if (decision) return;
    decision = approved;
  }
  cv.notify_all();
}

bool request_approval(const std::string& task_id, nlohmann::json details, const ChatEventSink& sink) {
  const std::string id = fmt::format("{}-{}", task_id, next_chat_counter());
  auto slot = std::make_shared<ApprovalSlot>();
  slot->task_id = task_id;
  {
    // Registered before the event goes out, so even an immediate answer finds the slot.
    std::lock_guard lock(pending_approvals().mutex);
    pending_approvals().map[id] = slot;
  }
  // An interrupt that came before the registration did not see this slot.
  {
    std::lock_guard lock(chat_turns().mutex);
    auto it = chat_turns().map.find(task_id);
    if (it != chat_turns().map.end() && it->second->interrupted.load()) slot->answer(false);
  }
  details["kind"] = "approval";
  details["id"] = id;
  emit_chat_event(sink, details);
  const auto deadline = Clock::now() + std::chrono::milliseconds(approval_wait_ms().load());
  bool approved = false;
  {
    std::unique_lock lock(slot->mutex);
    // The predicate also covers a decision made before the wait began, which returns at once, and
    // spurious wakeups.
    slot->cv.wait_until(lock, deadline, [&] { return slot->decision.has_value(); });
    // A timeout leaves the decision empty, which counts as a refusal.
    approved = slot->decision.value_or(false);
  }
  {
    std::lock_guard lock(pending_approvals().mutex);
    auto it = pending_approvals().map.find(id);
    // Still present after a timeout or the early refusal above; an answer through the map has
    // already removed it.
    if (it != pending_approvals().map.end() && it->second == slot) pending_approvals().map.erase(it);
  }
  return approved;
}

void answer_approval(const std::string& approval_id, bool approved) {
  ApprovalSlotPtr slot;
  {
    std::lock_guard lock(pending_approvals().mutex);
    auto it = pending_approvals().map.find(approval_id);
    if (it == pending_approvals().map.end()) return;
    slot = std::move(it->second);
    pending_approvals().map.erase(it);
  }
  slot->answer(approved);
}

void refuse_task_approvals(const std::string& task_id) {
  std::vector<ApprovalSlotPtr> slots;
  {
    std::lock_guard lock(pending_approvals().mutex);
    for (auto it = pending_approvals().map.begin(); it != pending_approvals().map.end();) {
      if (it->second->task_id == task_id) {
        slots.push_back(std::move(it->second));
        it = pending_approvals().map.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Answered outside the map's lock, so waking waiters can take it for their own cleanup.
  for (auto& s : slots) s->answer(false);
}

std::chrono::milliseconds set_approval_wait_for_tests(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(approval_wait_ms().exchange(limit.count()));
}

}  // namespace kavio
