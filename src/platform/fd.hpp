#pragma once
// Reading and writing plain file descriptors: files, pipes, standard input and
// output. Each system call is made here once, with EINTR retried, and its failure
// comes back as the system's text (strerror) instead of a stray errno.
//
// The line reader splits a byte stream at '\n' without ever holding more than
// the line it is in: a line over the caller's limit is dropped as it streams by
// (its bytes are never kept) and reported as one over-long line, so an endless
// line cannot exhaust memory. It knows nothing about encodings: bytes that are
// not valid UTF-8 pass through unchanged, and the '\r' of a "\r\n" stays at the
// end of the line for the caller to trim. It does not own or close descriptors,
// and it does not wait: on a non-blocking descriptor read_some reports EAGAIN as
// an error like any other, and a poll loop feeds the reader itself.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavio {

// Writes every byte, however many write() calls that takes. The error is the
// system's text; a write() that takes nothing counts as an I/O error.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// One read() of at most `size` bytes: the count read, 0 at the end of input.
std::expected<std::size_t, std::string> read_some(int fd, char* buffer, std::size_t size);

// Owns one descriptor and closes it when it goes (-1: none).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it from now on.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// One message over a local socket with one descriptor riding along: how a
// child hands its parent a descriptor it made (a pidfd, a seccomp listener).
//
// Sends `size` bytes of `data` with a copy of `fd` (none when fd < 0) in one
// sendmsg, never raising SIGPIPE; whether the whole message went. Made of that
// one system call and nothing that allocates or locks, so a child may call it
// between fork and exec. It does not close `fd`.
bool send_with_descriptor(int socket, const void* data, std::size_t size, int fd) noexcept;
// The same, for a stream socket that may take fewer bytes: how many went
// (the descriptor with the first of them), or -1 with errno.
long send_some_with_descriptor(int socket, const void* data, std::size_t size, int fd) noexcept;

// Receives one message of at most `size` bytes into `data`, EINTR retried: how
// many bytes came (0: the other end closed first, -1: failed) and the
// descriptor that came with them, closed on exec (none when none came; of
// more than one, the last is kept and the others are closed). Made of system
// calls alone and nothing that allocates or locks, like the sending side.
struct ReceivedMessage {
  long size = -1;
  UniqueFd fd;
};
ReceivedMessage receive_with_descriptor(int socket, void* data, std::size_t size);

// A regular file open for reading.
struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;  // its size when it was opened
};

// Why open_regular_file gave no file.
struct OpenFileError {
  bool not_regular = false;  // a pipe, device, socket or the like: nothing was read
  std::string text;          // otherwise the system's text ("No such file or directory", …)
};

// Opens `path` for reading, following links, when it is a regular file, and
// never waits doing so: a named pipe without a writer, a device that streams
// forever (/dev/zero) or a socket comes back at once as not_regular. A folder
// fails with the text reading one gives, "Is a directory". The descriptor is
// blocking again when it is handed over and is closed on exec.
std::expected<RegularFile, OpenFileError> open_regular_file(const std::string& path);

// Appends `record` (one or more whole lines, each ending in '\n') to the
// regular file at `path` (opened for reading too, to look at its last byte),
// creating it with `mode` when missing, in one write,
// so concurrent appenders never interleave inside it. When the file's last byte
// is not '\n' (a writer was cut off mid-line) a '\n' goes first, so the damaged
// line never swallows the record. Never waits on a pipe or device in the file's
// place: that is refused ("not a regular file"). A symbolic link in its place
// is never followed: the link is removed and the record starts a regular file
// there, so the file it pointed at keeps its content. Two appenders that both
// find a damaged end may leave an empty line between their records.
// FileMode::Enforce also gives an existing file exactly `mode` before the
// record goes in (files whose lines only the account may read).
enum class FileMode { CreateOnly, Enforce };
std::expected<void, std::string> append_record(const std::string& path, std::string_view record,
                                               unsigned mode = 0644, FileMode existing = FileMode::CreateOnly);

// What a stat of a path (following links) says about the file there.
struct FileState {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  bool regular = false;
};
// Nothing when the path cannot be looked at (missing, no permission).
std::optional<FileState> file_state(const std::string& path);

// Appends records as append_record does, to a file whose descriptor it keeps
// between calls while the path still names that file: for a log written on
// every action run, a record then costs the caller's stat and one write.
// Nothing is buffered: each record is in the file before append returns, so a
// crash of the process loses none. `seen` is the caller's file_state of the
// path taken just before (nothing: missing); when the path is gone or names
// another file (deleted and made again, a new day's file, another home), the
// old descriptor is closed and the path opened afresh. Safe from any thread.
class KeptAppendFile {
 public:
  std::expected<void, std::string> append(const std::string& path, const std::optional<FileState>& seen,
                                          std::string_view record, unsigned mode = 0644);

 private:
  std::mutex mutex_;
  std::string path_;
  UniqueFd fd_;
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
  // Where the last record written through fd_ ended: a file of exactly this
  // size still ends with that record's '\n', so its last byte need not be read.
  std::optional<std::uint64_t> end_;
};

// One line as the reader hands it over.
struct Line {
  std::string_view text;  // the bytes before the '\n'; valid only during the call
  bool too_long = false;  // the line passed the limit: text is empty, its bytes are gone
};

class LineReader {
 public:
  // A line may hold up to max_line_bytes bytes (its '\n' not counted).
  explicit LineReader(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  // Splits the next bytes of the stream, continuing the line the last chunk left
  // open. `sink(const Line&)` returns bool and is called for every line that ends
  // inside the chunk, empty lines included. A false from it stops at once: feed
  // returns false and the rest of the chunk is not looked at.
  template <class Sink>
  bool feed(std::string_view chunk, Sink&& sink);

  // The end of the stream: a last line without '\n' goes to the sink unless it
  // is empty; one that was already too long is reported as such. Returns what
  // the sink returned (true when nothing was due).
  template <class Sink>
  bool finish(Sink&& sink);

 private:
  std::size_t max_line_bytes_;
  std::string line_;       // the open line's bytes so far
  bool too_long_ = false;  // the open line passed the limit
};

// How read_lines stopped.
enum class LinesEnd {
  Input,    // the end of input
  Limit,    // max_total_bytes were read
  Stopped,  // the sink returned false
};

// Reads `fd` into the reader until the end of input or until max_total_bytes
// have been read, then finishes the last line. A false from the sink stops
// without finishing. On a read error the bytes before it have been served and
// the open line stays in the reader (the caller may still finish it).
template <class Sink>
std::expected<LinesEnd, std::string> read_lines(
    int fd, LineReader& reader, Sink&& sink,
    std::uint64_t max_total_bytes = std::numeric_limits<std::uint64_t>::max());

// Reads `fd` until its end (or a read error), calling `on_chunk` for every
// piece of at most `buffer_size` bytes; every `tick` without data it asks
// `give_up` whether to stop early (a reader whose writer is gone but whose
// pipe a left-over grandchild still holds open).
template <class OnChunk, class GiveUp>
void pump_fd(int fd, OnChunk&& on_chunk, GiveUp&& give_up, int tick_ms = 200, std::size_t buffer_size = 8192);

// ---- implementation

template <class Sink>
bool LineReader::feed(std::string_view chunk, Sink&& sink) {
  while (!chunk.empty()) {
    std::size_t nl = chunk.find('\n');
    std::string_view piece = chunk.substr(0, nl);
    if (nl != std::string_view::npos && line_.empty() && !too_long_ && piece.size() <= max_line_bytes_) {
      // The whole line is in this chunk: hand it over without copying.
      if (!sink(Line{piece, false})) return false;
      chunk.remove_prefix(nl + 1);
      continue;
    }
    if (!too_long_) {
      if (line_.size() + piece.size() > max_line_bytes_) {
        too_long_ = true;
        line_.clear();
        line_.shrink_to_fit();
      } else {
        line_.append(piece);
      }
    }
    if (nl == std::string_view::npos) break;
    chunk.remove_prefix(nl + 1);
    bool go_on = sink(Line{too_long_ ? std::string_view() : std::string_view(line_), too_long_});
    line_.clear();
    too_long_ = false;
    if (!go_on) return false;
  }
  return true;
}

template <class Sink>
bool LineReader::finish(Sink&& sink) {
  if (!too_long_ && line_.empty()) return true;
  bool go_on = sink(Line{too_long_ ? std::string_view() : std::string_view(line_), too_long_});
  line_.clear();
  too_long_ = false;
  return go_on;
}

template <class Sink>
std::expected<LinesEnd, std::string> read_lines(int fd, LineReader& reader, Sink&& sink,
                                                std::uint64_t max_total_bytes) {
  char buffer[65536];
  std::uint64_t total = 0;
  while (total < max_total_bytes) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof buffer, max_total_bytes - total));
    auto got = read_some(fd, buffer, want);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return reader.finish(sink) ? LinesEnd::Input : LinesEnd::Stopped;
    total += *got;
    if (!reader.feed(std::string_view(buffer, *got), sink)) return LinesEnd::Stopped;
  }
  return reader.finish(sink) ? LinesEnd::Limit : LinesEnd::Stopped;
}

template <class OnChunk, class GiveUp>
void pump_fd(int fd, OnChunk&& on_chunk, GiveUp&& give_up, int tick_ms, std::size_t buffer_size) {
  std::string buffer(buffer_size, '\0');
  while (true) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, tick_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (r == 0) {
      if (give_up()) return;
      continue;
    }
    auto got = read_some(fd, buffer.data(), buffer.size());
    if (!got || *got == 0) return;
    on_chunk(std::string_view(buffer.data(), *got));
  }
}

}  // namespace kavio
