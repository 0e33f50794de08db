#pragma once
// How the user hears that one of this system's own stores could not be read.
// Such a store is moved aside (kept under another name, move_aside) rather
// than written over; without a word the user would only see their providers,
// tasks or automations vanish. Every site calls report_set_aside once, right
// after its move succeeded:
//  - the topic log of the store's module gets a line with the two names and
//    the reason (never the file's content: a store may hold keys);
//  - a notice waits in a process-wide queue until the command surface
//    broadcasts it to the pages (take_set_aside_notices; each notice is taken
//    once, the queue keeps the newest kMaxQueuedSetAsideNotices);
//  - every SetAsideScope open on this thread (a command or an action under
//    way) collects it too, so that its reply can carry the warning.
// The same notices carry other news the user must hear at the next start
// (report_start_notice): work that ended while the app was closed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// What a notice tells: a store set aside, or how work that ended while the app
// was closed went.
enum class NoticeTone { warning, done, failed };

struct SetAsideNotice {
  // Names as the user finds them: relative to the system's folder ~/.kavio
  // ("providers.json", "video/history.json"), else the file name alone. For
  // news at start-up both name the record that tells of it.
  std::string store;
  std::string kept;
  std::string kept_path;  // the kept file's (or the record's) full path
  std::int64_t at_ms = 0;
  // "{store} 无法读取，已另存为 {kept}" and, when given, "，" and what the user
  // misses meanwhile ("其中的自定义供应商没有载入"); for news, its text.
  std::string warning;
  NoticeTone tone = NoticeTone::warning;
  // Runs once the notice has gone to the pages; empty for a store set aside.
  std::function<void()> told;
};

inline constexpr std::size_t kMaxQueuedSetAsideNotices = 64;

// Reports that `store` could not be read and now lies at `kept`. `consequence`
// is a short clause on what this means for the user (may be empty); `reason`
// why it did not read, for the log only.
void report_set_aside(std::string_view topic, const std::filesystem::path& store, const std::filesystem::path& kept,
                      std::string_view consequence, std::string_view reason = {});

// News for the user's next look at the pages, through the same queue: how
// work went that ended while the app was closed (an install left to run on by
// itself). `record` is the file that tells of it: it names the notice (the
// pages show each name once) and stays until `told` has run, which the
// command surface does once it has sent the notice to the pages; a notice
// never sent leaves its record for the next start. The topic log gets the
// text. No command caused it, so no command's scope collects it. False (and
// nothing done) while a notice of the same record still waits in the queue.
bool report_start_notice(std::string_view topic, const std::filesystem::path& record, std::string text,
                         NoticeTone tone, std::function<void()> told);

// Every queued notice, oldest first; the queue is empty afterwards.
std::vector<SetAsideNotice> take_set_aside_notices();

// The text of a reply's "warning" member for the notices of one call: their
// warnings, one per line.
std::string set_aside_warning(const std::vector<SetAsideNotice>& notices);

// What a scope has collected so far; shared with the threads its work is
// handed to (SetAsideBinding). A notice added here also reaches the
// collector of the scope around it.
class SetAsideCollector {
 public:
  explicit SetAsideCollector(std::shared_ptr<SetAsideCollector> outer);
  void add(const SetAsideNotice& notice);
  std::vector<SetAsideNotice> notices() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SetAsideNotice> notices_;
  const std::shared_ptr<SetAsideCollector> outer_;
};

// Collects the notices reported on this thread, and on threads that bind its
// collector, while it lives. Scopes nest: a notice reaches every scope open
// on the thread (an action's run inside a page command's).
class SetAsideScope {
 public:
  SetAsideScope();
  ~SetAsideScope();
  SetAsideScope(const SetAsideScope&) = delete;
  SetAsideScope& operator=(const SetAsideScope&) = delete;

  std::vector<SetAsideNotice> notices() const;
  const std::shared_ptr<SetAsideCollector>& collector() const { return collector_; }

 private:
  std::shared_ptr<SetAsideCollector> collector_;
  std::shared_ptr<SetAsideCollector> previous_;
};

// The collector of the innermost scope open on this thread (null when none):
// what work handed to another thread takes along.
std::shared_ptr<SetAsideCollector> current_set_aside_collector();

// Makes `collector` (may be null) this thread's for as long as the binding
// lives: work run for a command on another thread reports to that command.
class SetAsideBinding {
 public:
  explicit SetAsideBinding(std::shared_ptr<SetAsideCollector> collector);
  ~SetAsideBinding();
  SetAsideBinding(const SetAsideBinding&) = delete;
  SetAsideBinding& operator=(const SetAsideBinding&) = delete;

 private:
  std::shared_ptr<SetAsideCollector> previous_;
};

}  // namespace kavio
