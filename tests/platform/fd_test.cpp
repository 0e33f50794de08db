#include "platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include <string>
#include <vector>

#include "platform/thread.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

constexpr const char* kTooLong = "<too long>";

// Every line the reader hands over, an over-long one as kTooLong.
struct Collect {
  std::vector<std::string>* out;
  bool operator()(const Line& line) const {
    out->push_back(line.too_long ? std::string(kTooLong) : std::string(line.text));
    return true;
  }
};

std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max_line_bytes) {
  std::vector<std::string> lines;
  LineReader reader(max_line_bytes);
  for (const auto& chunk : chunks) EXPECT_TRUE(reader.feed(chunk, Collect{&lines}));
  EXPECT_TRUE(reader.finish(Collect{&lines}));
  return lines;
}

TEST(LineReader, SplitsChunksIntoLines) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V chunks;
    std::size_t max;
    V lines;
  } cases[] = {
      {"lines cross chunk borders", {"ab", "c\nde", "f\n"}, 10, {"abc", "def"}},
      {"a newline alone ends the open line", {"abc", "\n", "d\n"}, 10, {"abc", "d"}},
      {"the \\r of \\r\\n stays", {"a\r\nb\r", "\n"}, 10, {"a\r", "b\r"}},
      {"empty lines are lines", {"\n\nx\n"}, 10, {"", "", "x"}},
      {"a final newline adds no empty line", {"a\n"}, 10, {"a"}},
      {"the last line may lack its newline", {"a\nla", "st"}, 10, {"a", "last"}},
      {"a line of exactly the limit is kept", {"1234\n", "12", "34\n"}, 4, {"1234", "1234"}},
      {"an over-long line is skipped, the next served", {"12345\nok\n"}, 4, {kTooLong, "ok"}},
      {"over-long across chunks", {"12", "345", "6789\nok\n"}, 4, {kTooLong, "ok"}},
      {"over-long after a kept start", {"ab\n12", "3", "45\n"}, 4, {"ab", kTooLong}},
      {"over-long last line without newline", {"ok\nabc"}, 2, {"ok", kTooLong}},
      {"bytes pass as they are", {std::string("\xff\xfe\0z\n", 5)}, 10, {std::string("\xff\xfe\0z", 4)}},
      {"nothing at all", {}, 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.max), c.lines) << c.name;
}

TEST(LineReader, AFalseFromTheSinkStopsAtOnce) {
  LineReader reader(10);
  std::vector<std::string> seen;
  auto stop_at_b = [&](const Line& line) {
    seen.emplace_back(line.text);
    return line.text != "b";
  };
  EXPECT_FALSE(reader.feed("a\nb\nc\n", stop_at_b));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // Stopping at the end of input is reported the same way.
  LineReader last(10);
  EXPECT_TRUE(last.feed("x\nb", stop_at_b));
  EXPECT_FALSE(last.finish(stop_at_b));
}

class ReadLines : public testkit::HomeTest {
 protected:
  int open_file(const std::string& content) {
    auto path = home.write_file("lines.txt", content);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
};

TEST_F(ReadLines, ReadsToTheEndOrToTheTotalLimit) {
  struct Case {
    std::uint64_t limit;
    LinesEnd end;
    std::vector<std::string> lines;
  } cases[] = {
      {std::numeric_limits<std::uint64_t>::max(), LinesEnd::Input, {"aa", "bbbbbb", "c"}},
      {100, LinesEnd::Input, {"aa", "bbbbbb", "c"}},
      {5, LinesEnd::Limit, {"aa", "bb"}},  // the line cut by the limit is still served
      {3, LinesEnd::Limit, {"aa"}},
      {0, LinesEnd::Limit, {}},
  };
  for (const auto& c : cases) {
    int fd = open_file("aa\nbbbbbb\nc");
    LineReader reader(6);
    std::vector<std::string> lines;
    auto end = read_lines(fd, reader, Collect{&lines}, c.limit);
    ::close(fd);
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(*end, c.end) << c.limit;
    EXPECT_EQ(lines, c.lines) << c.limit;
  }
}

TEST_F(ReadLines, ErrorsComeBackAsTheSystemsText) {
  int write_only = ::open(home.write_file("w", "").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  LineReader reader(10);
  std::vector<std::string> lines;
  auto end = read_lines(write_only, reader, Collect{&lines});
  ::close(write_only);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), "Bad file descriptor");
  char byte;
  EXPECT_EQ(read_some(-1, &byte, 1).error(), "Bad file descriptor");
  EXPECT_EQ(write_all(-1, "x").error(), "Bad file descriptor");
}

TEST(WriteAll, FillsAPipeBeyondItsBufferWhileTheReaderDrains) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string data;
  for (int i = 0; data.size() < (3 << 20); ++i) data += std::to_string(i) + "\n";  // far over 64 KiB

  std::string received;
  JoinableThread reader("pipe-reader", [&] {
    char buffer[4096];
    for (;;) {
      auto n = read_some(fds[0], buffer, sizeof buffer);
      if (!n || *n == 0) break;  // ends when the writer closes its end
      received.append(buffer, *n);
    }
  });
  auto written = write_all(fds[1], data);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST(WriteAll, AGoneReaderIsAnError) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  auto written = write_all(fds[1], "nobody reads this");
  ::close(fds[1]);
  ::signal(SIGPIPE, old);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe");
}

// A descriptor handed over with a message is a working copy, closed on exec
// on the receiving side; a message without one, a closed peer and a peer that
// is gone each read as such, without SIGPIPE.
TEST(DescriptorMessage, CarriesOneDescriptorOrNone) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]), theirs(pair[1]);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  const int hello = 42;
  ASSERT_TRUE(send_with_descriptor(theirs.get(), &hello, sizeof hello, write_end.get()));
  write_end = UniqueFd();  // the copy that came over keeps the pipe open
  int got_hello = 0;
  ReceivedMessage got = receive_with_descriptor(ours.get(), &got_hello, sizeof got_hello);
  EXPECT_EQ(got.size, static_cast<long>(sizeof hello));
  EXPECT_EQ(got_hello, 42);
  ASSERT_TRUE(got.fd);
  EXPECT_EQ(::fcntl(got.fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_TRUE(write_all(got.fd.get(), "x"));
  char c = 0;
  EXPECT_EQ(::read(read_end.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');

  ASSERT_TRUE(send_with_descriptor(theirs.get(), &hello, sizeof hello, -1));
  got = receive_with_descriptor(ours.get(), &got_hello, sizeof got_hello);
  EXPECT_EQ(got.size, static_cast<long>(sizeof hello));
  EXPECT_FALSE(got.fd);

  theirs = UniqueFd();
  got = receive_with_descriptor(ours.get(), &got_hello, sizeof got_hello);
  EXPECT_EQ(got.size, 0);
  EXPECT_FALSE(got.fd);
  // The other way round: the peer is gone, and the sender only learns it.
  EXPECT_FALSE(send_with_descriptor(ours.get(), &hello, sizeof hello, read_end.get()));
}

// Of two descriptors in one message the last is kept and the other closed,
// so that none stays open with nobody to close it; over a stream socket the
// sender learns how many bytes went, and the descriptor comes with the first.
TEST(DescriptorMessage, AnExtraDescriptorIsClosedAndAStreamSaysHowMuchWent) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]), theirs(pair[1]);
  int first[2], second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC | O_NONBLOCK), 0);  // a copy left open fails the read instead of blocking it
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  UniqueFd first_read(first[0]), first_write(first[1]), second_read(second[0]), second_write(second[1]);

  const int two[2] = {first_write.get(), second_write.get()};
  const char byte = 'm';
  iovec iov{const_cast<char*>(&byte), 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof two)] = {};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof two);
  std::memcpy(CMSG_DATA(c), two, sizeof two);
  ASSERT_EQ(::sendmsg(theirs.get(), &message, 0), 1);
  first_write = UniqueFd();
  second_write = UniqueFd();

  char got_byte = 0;
  ReceivedMessage got = receive_with_descriptor(ours.get(), &got_byte, 1);
  EXPECT_EQ(got.size, 1);
  ASSERT_TRUE(got.fd);
  ASSERT_TRUE(write_all(got.fd.get(), "y"));
  char c2 = 0;
  EXPECT_EQ(::read(second_read.get(), &c2, 1), 1);
  EXPECT_EQ(::read(first_read.get(), &c2, 1), 0) << "the first copy was left open";

  int stream[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
  UniqueFd near(stream[0]), far(stream[1]);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  EXPECT_EQ(send_some_with_descriptor(far.get(), "abcd", 4, write_end.get()), 4);
  char text[4] = {};
  got = receive_with_descriptor(near.get(), text, 2);
  EXPECT_EQ(got.size, 2);
  EXPECT_TRUE(got.fd);
  got = receive_with_descriptor(near.get(), text + 2, 2);
  EXPECT_EQ(got.size, 2);
  EXPECT_FALSE(got.fd);
  EXPECT_EQ(std::string(text, 4), "abcd");
}

class OpenRegularFile : public testkit::HomeTest {
 protected:
  // A Unix socket bound at `path`; the descriptor stays open for the test.
  void bind_socket(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof addr.sun_path) << path;
    std::strcpy(addr.sun_path, path.c_str());
    socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket_);
    ASSERT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }

  UniqueFd socket_;
};

TEST_F(OpenRegularFile, OpensRegularFilesAndLinksToThemReadyForBlockingReads) {
  const auto file = home.write_file("a.txt", "hello");
  std::filesystem::create_symlink(file, home.root() / "link.txt");
  for (const auto& path : {file, home.root() / "link.txt"}) {
    auto opened = open_regular_file(path.string());
    ASSERT_TRUE(opened) << path << ": " << opened.error().text;
    EXPECT_EQ(opened->size, 5u);
    EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0) << "handed over blocking";
    EXPECT_NE(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    char buffer[16];
    auto n = read_some(opened->fd.get(), buffer, sizeof buffer);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(std::string(buffer, *n), "hello");
  }
}

TEST_F(OpenRegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const auto root = home.root();
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(bind_socket(root / "sock"));
  std::filesystem::create_symlink("/dev/zero", root / "zero-link");
  std::filesystem::create_symlink(root / "pipe", root / "pipe-link");
  std::filesystem::create_symlink(root / "nowhere", root / "dangling");
  struct Case {
    std::string path;
    bool not_regular;
    std::string text;
  } cases[] = {
      {(root / "pipe").string(), true, ""},  // no writer: a plain open would never return
      {(root / "pipe-link").string(), true, ""},
      {"/dev/zero", true, ""},  // would read zeros without end
      {(root / "zero-link").string(), true, ""},
      {(root / "sock").string(), true, ""},
      {root.string(), false, "Is a directory"},
      {(root / "missing").string(), false, "No such file or directory"},
      {(root / "dangling").string(), false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    // Run off this thread so that an open that blocks fails the test instead
    // of hanging it; a writer unblocks it afterwards.
    std::promise<std::expected<RegularFile, OpenFileError>> promise;
    auto result = promise.get_future();
    JoinableThread opener("open-regular", [&] { promise.set_value(open_regular_file(c.path)); });
    const bool answered = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(answered) << c.path;
    if (!answered) {
      testkit::wait_until([&] {
        UniqueFd writer(::open((root / "pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return result.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
      });
    }
    auto opened = result.get();
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().not_regular, c.not_regular) << c.path;
    EXPECT_EQ(opened.error().text, c.text) << c.path;
  }
}


class KeptAppend : public testkit::HomeTest {
 protected:
  // One record through the kept descriptor, the path looked at just before as
  // a caller does.
  void append(const std::filesystem::path& path, const std::string& record) {
    auto done = file_.append(path.string(), file_state(path.string()), record);
    ASSERT_TRUE(done) << done.error();
  }
  KeptAppendFile file_;
};

TEST_F(KeptAppend, FollowsThePathThroughDeletionReplacementAndOtherWriters) {
  const auto path = home.root() / "a.log";
  const auto moved = home.root() / "a.log.1";
  append(path, "one\n");
  append(path, "two\n");
  EXPECT_EQ(testkit::slurp(path), "one\ntwo\n");

  // Another writer leaves a line without its end: the next record starts on a line of its own.
  ASSERT_TRUE(append_record(path.string(), "partial"));
  EXPECT_EQ(testkit::slurp(path), "one\ntwo\npartial");
  append(path, "three\n");
  EXPECT_EQ(testkit::slurp(path), "one\ntwo\npartial\nthree\n");

  // Renamed away (a rotation): the record goes to a new file at the path, not the old one.
  std::filesystem::rename(path, moved);
  append(path, "four\n");
  EXPECT_EQ(testkit::slurp(path), "four\n");
  EXPECT_EQ(testkit::slurp(moved), "one\ntwo\npartial\nthree\n");

  // Deleted and made again by someone else, also with the same size as before.
  std::filesystem::remove(path);
  { std::ofstream(path) << "xxxxx"; }
  append(path, "five\n");
  EXPECT_EQ(testkit::slurp(path), "xxxxx\nfive\n");

  // Another path: that file from then on.
  const auto other = home.root() / "b.log";
  append(other, "six\n");
  EXPECT_EQ(testkit::slurp(other), "six\n");
  EXPECT_EQ(testkit::slurp(path), "xxxxx\nfive\n");
}

TEST_F(KeptAppend, RefusesWhatIsNotARegularFile) {
  const auto root = home.root();
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(root / "dir");
  for (const auto& path : {root / "pipe", root / "dir", root / "missing" / "x.log"}) {
    EXPECT_FALSE(file_.append(path.string(), file_state(path.string()), "x\n")) << path;
  }
  // And still writes where it can afterwards.
  append(root / "ok.log", "x\n");
  EXPECT_EQ(testkit::slurp(root / "ok.log"), "x\n");
}

TEST_F(KeptAppend, LinesFromManyThreadsStayWhole) {
  const auto path = home.root() / "threads.log";
  std::vector<std::future<void>> writers;
  for (int t = 0; t < 4; ++t) {
    writers.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string p = path.string();
        (void)file_.append(p, file_state(p), "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      }
    }));
  }
  for (auto& w : writers) w.get();
  std::istringstream lines(testkit::slurp(path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.starts_with("thread ")) << line;
    ++count;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace kavio
