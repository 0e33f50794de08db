#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = ".instance.lock";
constexpr const char* kSocketName = ".instance.sock";
// A request or an answer longer than this is no line of ours.
constexpr std::size_t kLineLimit = 4096;
// How long the holder waits for a connected peer's request line.
constexpr std::chrono::milliseconds kRequestWait{2000};

std::string sys_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The socket's address in the folder; a path too long for an address goes
// through the folder's descriptor (`dir` keeps it open meanwhile).
std::expected<sockaddr_un, std::string> socket_address(const fs::path& folder, UniqueFd& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / kSocketName).string();
  if (path.size() >= sizeof(address.sun_path)) {
    dir = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(sys_text("cannot open the instance folder"));
    path = fmt::format("/proc/self/fd/{}/{}", dir.get(), kSocketName);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// One line from a non-blocking socket (without its "\n"), read until the
// deadline; nothing when the peer ended or was too slow or too long.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[512];
  while (line.size() <= kLineLimit) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      line.append(buffer, static_cast<std::size_t>(n));
      if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
      continue;
    }
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
  }
  return std::nullopt;
}

bool send_line(int fd, const std::string& text, Clock::time_point deadline) {
  const std::string line = text + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

}  // namespace

struct InstanceLock::Listener {
  UniqueFd socket;
  UniqueFd stop;  // an eventfd: written once to end the thread
  fs::path path;
  JoinableThread thread;

  ~Listener() {
    const std::uint64_t one = 1;
    (void)!::write(stop.get(), &one, sizeof(one));
    thread.join();
    std::error_code ec;
    fs::remove(path, ec);
  }

  static void serve(int listening, int stop, const std::function<std::string(const std::string&)>& answer) {
    for (;;) {
      pollfd fds[2] = {{listening, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd peer(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer || !peer_is_own_user(peer.get())) continue;
      const auto deadline = Clock::now() + kRequestWait;
      auto request = read_line(peer.get(), deadline);
      if (!request) continue;
      (void)send_line(peer.get(), answer(*request), deadline);
    }
  }
};

InstanceLock::InstanceLock(fs::path folder, FileLock lock) : folder_(std::move(folder)), lock_(std::move(lock)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() {
  // The listener first: the socket goes while the lock still guards it.
  listener_.reset();
}

std::expected<void, std::string> InstanceLock::listen(std::function<std::string(const std::string&)> answer) {
  if (listener_) return std::unexpected(std::string("already listening"));
  auto listener = std::make_unique<Listener>();
  listener->path = folder_ / kSocketName;
  UniqueFd dir;
  auto address = socket_address(folder_, dir);
  if (!address) return std::unexpected(address.error());
  // A leftover of a holder that died; only the lock's holder removes it.
  std::error_code ec;
  fs::remove(listener->path, ec);
  listener->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener->socket) return std::unexpected(sys_text("cannot make the instance socket"));
  if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return std::unexpected(sys_text("cannot bind the instance socket"));
  }
  // Only its owner may ask; the holder checks each peer's user as well.
  if (::chmod(address->sun_path, 0600) != 0 || ::listen(listener->socket.get(), 8) != 0) {
    auto error = sys_text("cannot listen on the instance socket");
    fs::remove(listener->path, ec);
    return std::unexpected(error);
  }
  listener->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!listener->stop) {
    fs::remove(listener->path, ec);
    return std::unexpected(sys_text("cannot make the listener's stop event"));
  }
  const int listening = listener->socket.get();
  const int stop = listener->stop.get();
  listener->thread = JoinableThread("kavio-instance", [listening, stop, answer = std::move(answer)] {
    Listener::serve(listening, stop, answer);
  });
  listener_ = std::move(listener);
  return {};
}

std::expected<std::optional<InstanceLock>, std::string> try_take_instance_lock(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot make " + folder.string() + ": " + ec.message());
  auto lock = try_lock_file(folder / kLockName);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return std::optional<InstanceLock>();
  return std::optional<InstanceLock>(InstanceLock(folder, std::move(**lock)));
}

std::expected<std::string, std::string> ask_instance(const fs::path& folder, const std::string& request,
                                                     std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  UniqueFd dir;
  auto address = socket_address(folder, dir);
  if (!address) return std::unexpected(address.error());
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return std::unexpected(sys_text("cannot make a socket"));
  int rc;
  do {
    rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (rc != 0 && errno == EINTR);
  // A unix socket connects at once or not at all (EAGAIN: its queue is full).
  if (rc != 0) return std::unexpected(sys_text("nobody answers on the instance socket"));
  if (!send_line(sock.get(), request, deadline)) return std::unexpected(sys_text("cannot send the request"));
  auto answer = read_line(sock.get(), deadline);
  if (!answer) return std::unexpected(std::string("the running instance gave no answer"));
  return *answer;
}

}  // namespace kavio
