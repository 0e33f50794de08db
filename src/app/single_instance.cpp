#include "app/single_instance.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/tray.hpp"
#include "host/app_handle.hpp"
#include "platform/instance_lock.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Held for the process's life once taken; the kernel lets it go at its end.
std::optional<InstanceLock>& held_instance() {
  static std::optional<InstanceLock> held;
  return held;
}

// The holder's answer to one request, on its listener's thread.
std::string answer_request(const WeakAppHandle& weak, const std::string& request) {
  if (request != kShowRequest) return "unknown request";
  auto app = weak.lock();
  if (!app) return "ending";
  std::fputs("[kavio] 又启动了一次：显示正在运行的这个窗口\n", stderr);
  show_main_window(*app);
  return kShownAnswer;
}

std::string holder_text(const fs::path& folder) {
  const LockHolders holders = lock_file_holders(folder / ".instance.lock");
  if (holders.processes.empty()) return "";
  return fmt::format("（进程 {}）", holders.processes.front().pid);
}

}  // namespace

bool keeps_to_one_per_home(const std::vector<std::string>& args) {
  return !has_switch(args, "--miniapp-spike") && !has_switch(args, "--miniapp-open");
}

std::optional<int> take_home_or_hand_over(const fs::path& folder, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::string last_error;
  for (;;) {
    auto taken = try_take_instance_lock(folder);
    if (!taken) {
      // A home where no lock can be made (a read-only folder) still runs the
      // application, as it did before there was a lock.
      std::fprintf(stderr, "[kavio] 无法确认这个 home 上是否已有 Kavio 在运行（%s），照常启动\n",
                   taken.error().c_str());
      return std::nullopt;
    }
    if (*taken) {
      held_instance() = std::move(**taken);
      return std::nullopt;
    }
    auto answer = ask_instance(folder, kShowRequest, std::chrono::seconds(5));
    if (answer && *answer == kShownAnswer) {
      std::fputs("Kavio 已经在运行，已显示它的窗口\n", stderr);
      return 0;
    }
    last_error = answer ? *answer : answer.error();
    // The running one is still starting (it listens once its window is up),
    // or it is ending and the lock is about to come free.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "Kavio 已经在运行%s，但它没有回应（%s）\n", holder_text(folder).c_str(), last_error.c_str());
  return 1;
}

void answer_later_starts(const WeakAppHandle& app) {
  auto& held = held_instance();
  if (!held) return;
  if (auto listening = held->listen([app](const std::string& request) { return answer_request(app, request); });
      !listening) {
    std::fprintf(stderr, "[kavio] 无法接收再次启动的请求: %s\n", listening.error().c_str());
  }
}

}  // namespace kavio
