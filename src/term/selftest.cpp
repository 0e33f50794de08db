#include "term/selftest.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/home.hpp"
#include "lib/utf8.hpp"
#include "platform/desktop.hpp"
#include "platform/pty.hpp"
#include "platform/thread.hpp"
#include "term/sessions.hpp"
#include "term/terminal_env.hpp"

namespace kavio {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An onData channel made for the test: the text the session printed and
// whether its end-of-stream frame came.
struct Collector {
  std::mutex mutex;
  std::string text;
  bool ended = false;

  std::string snapshot() {
    std::lock_guard lock(mutex);
    return text;
  }
  void clear() {
    std::lock_guard lock(mutex);
    text.clear();
  }
  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

// Decodes a frame: raw bytes as they are, a JSON array of byte values, anything else empty.
std::string frame_bytes(const ChannelMessage& m) {
  if (m.is_bytes) return m.bytes;
  std::string out;
  if (!m.value || !m.value->is_array()) return out;
  for (const auto& b : *m.value) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return {};
    out += static_cast<char>(b.get<std::uint64_t>());
  }
  return out;
}

Channel selftest_collector(const std::shared_ptr<Collector>& collector) {
  return Channel(1, [collector](std::uint64_t, const ChannelMessage& m) {
    std::string bytes = frame_bytes(m);
    std::lock_guard lock(collector->mutex);
    if (bytes.empty()) collector->ended = true;
    else collector->text += utf8_lossy(bytes);
  });
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

bool wait_shell_ready(const std::string& id, Collector& collector) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    const std::string marker = fmt::format("KVREADY{}", attempt);
    if (!write_terminal(id, "echo " + marker + "\r")) return false;
    for (int check = 0; check < 10; ++check) {
      if (count_of(collector.snapshot(), marker) >= 2) return true;
      std::this_thread::sleep_for(200ms);
    }
  }
  return false;
}

}  // namespace

void pty_reader_loop(int master_fd, std::string& buffer, std::mutex& mutex, const WakeEvent* stop) {
  char chunk[4096];
  for (;;) {
    auto n = pty_read(master_fd, chunk, sizeof chunk, stop, PtyStop::AfterPending);
    if (!n || *n == 0) return;
    std::lock_guard lock(mutex);
    buffer.append(chunk, *n);
  }
}

TermSelftestResult term_selftest() {
  std::vector<std::string> fails;
  auto stopped = [](const std::string& error) { return TermSelftestResult{true, error}; };

  auto a_out = std::make_shared<Collector>();
  auto a = open_terminal_session(120, 30, selftest_collector(a_out), std::nullopt, std::nullopt, "selftest");
  if (!a) return stopped(a.error());
  if (!wait_shell_ready(*a, *a_out)) fails.push_back("shell 60s 内没能执行一条 echo（起不来？）");
  a_out->clear();
  for (int n = 1; n <= 6; ++n) {
    if (auto w = write_terminal(*a, fmt::format("echo KV{}\r", n)); !w) return stopped(w.error());
  }
  std::this_thread::sleep_for(2500ms);
  bool order_ok = true;
  {
    std::string text = a_out->snapshot();
    std::size_t from = 0;
    for (int n = 1; n <= 6 && order_ok; ++n) {
      std::size_t at = text.find(fmt::format("KV{}", n), from);
      if (at == std::string::npos) order_ok = false;
      else from = at + 3;
    }
  }
  if (!order_ok) fails.push_back("按键顺序：KV1..KV6 没有按序出现在回显里");
  if (auto w = write_terminal(*a, "exit\r"); !w) return stopped(w.error());
  for (int i = 0; i < 60 && !a_out->has_ended(); ++i) std::this_thread::sleep_for(100ms);
  if (!a_out->has_ended()) fails.push_back("EOF 哨兵：exit 之后没收到空帧（前端会一直以为终端还活着）");
  if (a_out->snapshot().find("进程已退出") == std::string::npos) {
    fails.push_back("退出说明行：没收到「[进程已退出…]」那一行");
  }
  if (write_terminal(*a, "x")) fails.push_back("会话自清：进程退出后 sessions() 里仍留着这条记录");

  auto b_out = std::make_shared<Collector>();
  auto b = open_terminal_session(120, 30, selftest_collector(b_out), std::nullopt, std::nullopt, "selftest");
  if (!b) return stopped(b.error());
  wait_shell_ready(*b, *b_out);
  const std::string big(1048576, 'A');
  auto started = Clock::now();
  if (auto w = write_terminal(*b, big); !w) return stopped(w.error());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  if (ms > 200) fails.push_back(fmt::format("写入阻塞：1MB 的 term_write 花了 {}ms（应当立刻返回）", ms));
  remove_terminal_session(*b, true);

  std::string fails_json = "[]";
  try {
    fails_json = nlohmann::json(fails).dump();
  } catch (const std::exception&) {
  }
  std::string report = fmt::format(R"({{"ok":{},"write_1mb_ms":{},"order_ok":{},"eof_sentinel":{},"fails":{}}})",
                                   fails.empty(), ms, order_ok, a_out->has_ended(), fails_json);
  return TermSelftestResult{!fails.empty(), report};
}

int run_term_test(const std::vector<std::string>& args) {
  std::string command = "node --version";
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--term-test") {
      command = args[i + 1];
      break;
    }
  }
  std::fputs("pty: backend=(none) buildNumber=null\n", stderr);
  auto fail = [](const std::string& error) {
    std::fprintf(stderr, "term-test 失败: %s\n", error.c_str());
    return 1;
  };
  auto pair = open_pty(PtySize{24, 100});
  if (!pair) return fail("openpty: " + pair.error());
  Command shell = login_shell_command();
  apply_terminal_env(shell);
  shell.cwd(home_dir());
  auto child = spawn_on_pty(shell, pair->slave.get());
  if (!child) return fail("spawn: " + child.error());
  pair->slave = UniqueFd();
  auto reader = clone_pty_fd(pair->master.get());
  if (!reader) {
    (*child)->signal(SIGKILL);
    return fail("reader: " + reader.error());
  }
  auto writer = clone_pty_fd(pair->master.get());
  if (!writer) {
    (*child)->signal(SIGKILL);
    return fail("writer: " + writer.error());
  }

  std::string buffer;
  std::mutex mutex;
  WakeEvent stop;
  JoinableThread collecting("term-test-reader", [&] { pty_reader_loop(reader->get(), buffer, mutex, &stop); });
  (void)pty_write_all(writer->get(), command + "\r\n" + "exit\r\n");

  auto sent = Clock::now();
  while (!(*child)->try_wait() && Clock::now() - sent <= 7999ms) std::this_thread::sleep_for(50ms);
  if (!(*child)->try_wait()) {
    (*child)->signal(SIGHUP);
    for (int i = 0; i < 5 && !(*child)->try_wait(); ++i) std::this_thread::sleep_for(50ms);
    if (!(*child)->try_wait()) {
      (*child)->signal(SIGKILL);
      (*child)->wait();
    }
  }
  *writer = UniqueFd();
  pair->master = UniqueFd();
  // What the shell printed is read first; a process it left holding the
  // terminal does not keep the reader waiting.
  stop.signal();
  collecting.join();
  {
    std::lock_guard lock(mutex);
    std::fputs((utf8_lossy(buffer) + "\n").c_str(), stdout);
  }
  return 0;
}

int run_term_session_test(const std::vector<std::string>&) {
  TermSelftestResult result = term_selftest();
  std::fputs((result.report + "\n").c_str(), stdout);
  if (result.failed) {
    std::fputs("term-session-test 有断言没过\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace kavio
