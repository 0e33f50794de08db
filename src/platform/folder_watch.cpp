#include "platform/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace kavio {

namespace {

constexpr std::uint32_t kNameEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kAllEvents = kNameEvents | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

}  // namespace

void FolderWatch::clear() {
  fd_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  changed_ = !fd_;
}

bool FolderWatch::add(const std::string& folder, Watching what) {
  const std::uint32_t events = what == Watching::names ? kNameEvents : kAllEvents;
  if (!fd_ || ::inotify_add_watch(fd_.get(), folder.c_str(), events) < 0) {
    changed_ = true;
    return false;
  }
  return true;
}

bool FolderWatch::changed() {
  if (changed_) return true;
  // Any event at all is a change (an overflow of the kernel's queue and a
  // watch the kernel dropped included); what it says does not matter.
  alignas(inotify_event) char events[4096];
  ssize_t got = 0;
  do {
    got = ::read(fd_.get(), events, sizeof events);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN) return false;
  changed_ = true;
  return true;
}

}  // namespace kavio
