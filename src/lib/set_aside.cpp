/*
 * Turns one report into a log line, a notice in a process-wide queue and, where a collector is
 * bound to the thread, an entry there. The queue has its own mutex and is emptied by whoever takes
 * from it; collectors are per thread, linked outward through shared pointers, and reading them
 * removes nothing. Scopes and bindings swap the thread's collector on construction and put the
 * former one back on destruction, so they must end in reverse order on the thread that made them.
 */
#include "lib/set_aside.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/topic_log.hpp"

namespace kavio {
namespace fs = std::filesystem;

SetAsideCollector::SetAsideCollector(std::shared_ptr<SetAsideCollector> outer) : outer_(std::move(outer)) {}

void SetAsideCollector::add(const SetAsideNotice& notice) {
  {
    std::lock_guard lock(mutex_);
    notices_.push_back(notice);
  }
  // Called after the lock is released, so no thread holds two collectors' mutexes at once; outer_
  // is const and needs no lock.
  if (outer_) outer_->add(notice);
}

std::vector<SetAsideNotice> SetAsideCollector::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

namespace {

thread_local std::shared_ptr<SetAsideCollector> t_collector;

struct NoticeQueue {
  std::mutex mutex;
  std::deque<SetAsideNotice> notices;
};

NoticeQueue& notice_queue() {
  // Never destroyed: a thread may still report while the process exits.
  static auto* queue = new NoticeQueue;
  return *queue;
}

// A path as the user finds it: below the system's folder when it lies there.
std::string shown_name(const fs::path& path) {
  for (const fs::path& base : {kavio_home_dir(), effective_home_dir() / ".kavio"}) {
    fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
    // An empty result means no relative form exists, a leading ".." that the path lies outside
    // this base, and "." that it is the base itself. With base /h/.kavio,
    // /h/.kavio/video/history.json gives "video/history.json", while /tmp/a.json falls through to
    // "a.json".
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") return relative.generic_string();
  }
  return path.filename().string();
}

// A notice pushed out by newer ones is never told: its record stays for the
// next start.
void queue_notice(SetAsideNotice notice) {
  auto& queue = notice_queue();
  std::lock_guard lock(queue.mutex);
  queue.notices.push_back(std::move(notice));
  while (queue.notices.size() > kMaxQueuedSetAsideNotices) queue.notices.pop_front();
}

}  // namespace

void report_set_aside(std::string_view topic, const fs::path& store, const fs::path& kept,
                      std::string_view consequence, std::string_view reason) {
  SetAsideNotice notice;
  notice.store = shown_name(store);
  notice.kept = shown_name(kept);
  notice.kept_path = kept.string();
  notice.at_ms = wall_clock_ms();
  notice.warning = consequence.empty()
                       ? fmt::format("{} 无法读取，已另存为 {}", notice.store, notice.kept)
                       : fmt::format("{} 无法读取，已另存为 {}，{}", notice.store, notice.kept, consequence);

  topic_log(topic, reason.empty() ? fmt::format("{} 无法读取，已另存为 {}", store.string(), kept.string())
                                  : fmt::format("{} 无法读取（{}），已另存为 {}", store.string(), reason,
                                                kept.string()));
  // Queues a copy, since the collector below still needs the notice.
  queue_notice(notice);
  if (t_collector) t_collector->add(notice);
}

bool report_start_notice(std::string_view topic, const fs::path& record, std::string text, NoticeTone tone,
                         std::function<void()> told) {
  {
    // The block ends the lock before queue_notice takes the same non-recursive mutex.
    auto& queue = notice_queue();
    std::lock_guard lock(queue.mutex);
    for (const auto& waiting : queue.notices) {
      // Only entries with a callback count, so a set-aside notice with the same path does not hold
      // back the news.
      if (waiting.told && waiting.kept_path == record.string()) return false;
    }
  }
  SetAsideNotice notice;
  notice.store = shown_name(record);
  notice.kept = notice.store;
  notice.kept_path = record.string();
  notice.at_ms = wall_clock_ms();
  notice.warning = std::move(text);
  notice.tone = tone;
  notice.told = std::move(told);
  topic_log(topic, notice.warning);
  queue_notice(std::move(notice));
  return true;
}

std::vector<SetAsideNotice> take_set_aside_notices() {
  auto& queue = notice_queue();
  std::lock_guard lock(queue.mutex);
  std::vector<SetAsideNotice> out(std::make_move_iterator(queue.notices.begin()),
                                  std::make_move_iterator(queue.notices.end()));
  // Moving out leaves emptied elements behind, so they must be cleared under the same lock. The
  // callbacks leave with their notices, not yet run.
  queue.notices.clear();
  return out;
}

std::string set_aside_warning(const std::vector<SetAsideNotice>& notices) {
  std::string out;
  for (const auto& notice : notices) {
    if (!out.empty()) out += '\n';
    out += notice.warning;
  }
  return out;
}

SetAsideScope::SetAsideScope()
    : collector_(std::make_shared<SetAsideCollector>(t_collector)), previous_(t_collector) {
  t_collector = collector_;
}

SetAsideScope::~SetAsideScope() { t_collector = std::move(previous_); }

std::vector<SetAsideNotice> SetAsideScope::notices() const { return collector_->notices(); }

std::shared_ptr<SetAsideCollector> current_set_aside_collector() { return t_collector; }

// Replaces the thread's collector instead of nesting in it: until the binding ends, the former one
// receives nothing unless the new one leads to it through its outer links.
SetAsideBinding::SetAsideBinding(std::shared_ptr<SetAsideCollector> collector) : previous_(std::move(t_collector)) {
  t_collector = std::move(collector);
}

SetAsideBinding::~SetAsideBinding() { t_collector = std::move(previous_); }

}  // namespace kavio
