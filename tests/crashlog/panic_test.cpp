#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "lib/home.hpp"
#include "lib/version.hpp"
#include "platform/thread.hpp"
#include "testkit/processes.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;

TEST(PanicMessage, Table) {
  auto here = std::source_location::current();
  std::string at = fmt::format("{}:{}:{}", here.file_name(), here.line(), here.column());
  struct Case {
    std::string payload;
    bool located;
    std::string message;
  } cases[] = {
      {"boom", true, "panicked at " + at + ":\nboom"},
      {"", true, "panicked at " + at},
      {"boom", false, "panicked:\nboom"},
      {"", false, "panicked"},
  };
  for (const auto& c : cases) {
    PanicInfo info{c.payload, {}};
    if (c.located) info.location = here;
    EXPECT_EQ(panic_message(info), c.message);
  }
}

class PanicHook : public testkit::HomeTest {
 protected:
  struct Outcome {
    int status = 0;
    std::string err;
  };

  // Runs `body` in a forked child whose standard error goes to a file; the child
  // is expected to abort.
  Outcome run_child(const std::function<void()>& body) {
    fs::path err = home.root() / "child-stderr.txt";
    // The fork copies this thread alone: one forked while another thread held
    // a lock (the allocator's) would wait for it for ever. Threads an earlier
    // test left (a session's heartbeat after its end) are let go first.
    if (!testkit::wait_until([] { return testkit::threads_of_this_process() == 1; }, 20s)) {
      ADD_FAILURE() << "other threads keep running; a forked child could hang";
      return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {status, slurp(err)};
  }

  static bool aborted(const Outcome& o) { return WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGABRT; }

  // A reporter that leaves its calls in files of the home.
  CrashReporter file_reporter() const {
    fs::path events = home.root() / "events.txt", uploads = home.root() / "uploads.txt";
    return {
        .redact_text = [](const std::string& text) {
          std::string out = text;
          for (auto p = out.find("alice"); p != std::string::npos; p = out.find("alice")) out.replace(p, 5, "用户");
          return out;
        },
        .record_error_event = [events](const std::string& kind, const std::string& message) {
          std::ofstream(events, std::ios::app) << kind << "|" << message;
        },
        .upload_bug_report = [uploads](const std::string& kind, const std::string& summary,
                                       const std::string& detail) {
          std::ofstream(uploads, std::ios::app) << kind << "|" << summary << "|" << detail;
        },
    };
  }

  static std::vector<json> panics() {
    std::vector<json> out;
    for (auto& r : read_crash_history(logs_dir())) {
      if (r.at("kind") == "panic") out.push_back(r);
    }
    return out;
  }
};

TEST_F(PanicHook, ExceptionEscapingAThreadIsRecordedReportedAndAborts) {
  auto o = run_child([&] {
    install_panic_hook();
    set_crash_reporter(file_reporter());
    JoinableThread t("kv-test", [] { throw std::runtime_error("boom from alice"); });
    t.join();
  });
  ASSERT_TRUE(aborted(o)) << o.status;
  std::string message = "panicked:\nuncaught exception in thread 'kv-test': boom from alice";
  auto records = panics();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("summary"), "应用崩溃");
  EXPECT_EQ(records[0].at("detail"), "panicked:\nuncaught exception in thread 'kv-test': boom from 用户");
  EXPECT_EQ(records[0].at("version"), kAppVersion);
  EXPECT_NE(slurp(logs_dir() / "crash.log").find("] [panic] 应用崩溃\n"), std::string::npos);
  EXPECT_EQ(slurp(home.root() / "events.txt"),
            "panic|panicked:\nuncaught exception in thread 'kv-test': boom from 用户");
  EXPECT_EQ(slurp(home.root() / "uploads.txt"), "panic|应用崩溃|" + message);
  EXPECT_EQ(o.err, "panic: " + message + "\n");
}

TEST_F(PanicHook, ExplicitPanicCarriesItsLocationAndCutsTheCopies) {
  const std::string payload(5000, 'x');
  unsigned line = 0;
  auto o = run_child([&] {
    install_panic_hook();
    set_crash_reporter(file_reporter());
    line = __LINE__ + 1;
    panic(payload);
  });
  line = __LINE__ - 2;
  ASSERT_TRUE(aborted(o));
  std::string head = fmt::format("panicked at {}:{}:", __FILE__, line);
  auto records = panics();
  ASSERT_EQ(records.size(), 1u);
  std::string detail = records[0].at("detail");
  EXPECT_TRUE(detail.starts_with(head)) << detail.substr(0, 200);
  EXPECT_TRUE(detail.ends_with("xxx…"));
  EXPECT_EQ(detail.size(), 1200 + 3u);  // 1200 ASCII characters and the ellipsis
  // The upload gets 2048 bytes, standard error the whole message.
  std::string upload = slurp(home.root() / "uploads.txt");
  EXPECT_EQ(upload.size(), std::string("panic|应用崩溃|").size() + 2048);
  EXPECT_TRUE(o.err.starts_with("panic: " + head));
  EXPECT_TRUE(o.err.ends_with(":\n" + payload + "\n"));
}

// Without a redactor of its own the hook masks with the shared filter: a key
// named in the panic text reaches neither the record, the crash log nor the
// error event.
TEST_F(PanicHook, AKeyNamedInThePanicTextStaysOutOfTheRecords) {
  auto o = run_child([&] {
    install_panic_hook();
    CrashReporter reporter = file_reporter();
    reporter.redact_text = nullptr;
    set_crash_reporter(reporter);
    panic("request failed: x-api-key: Pk7short\nnext line");
  });
  ASSERT_TRUE(aborted(o));
  auto records = panics();
  ASSERT_EQ(records.size(), 1u);
  const std::string detail = records[0].at("detail");
  EXPECT_TRUE(detail.ends_with(":\nrequest failed: x-api-key: ***\nnext line")) << detail;
  const std::string stored =
      slurp(logs_dir() / ".crash-history.json") + slurp(logs_dir() / "crash.log") + slurp(home.root() / "events.txt");
  EXPECT_EQ(stored.find("Pk7short"), std::string::npos) << stored;
}

TEST_F(PanicHook, TerminateGoesThroughTheHook) {
  auto o = run_child([] {
    install_panic_hook();
    try {
      throw std::logic_error("bad state");
    } catch (...) {
      std::terminate();
    }
  });
  ASSERT_TRUE(aborted(o));
  auto records = panics();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("detail"), "panicked:\nuncaught exception: bad state");
  EXPECT_EQ(o.err, "panic: panicked:\nuncaught exception: bad state\n");
}

TEST_F(PanicHook, APanicInsideTheHookAbortsAtOnce) {
  struct Case {
    const char* name;
    std::function<void(CrashReporter&)> spoil;
  } cases[] = {
      {"panic in upload", [](CrashReporter& r) {
         r.upload_bug_report = [](const std::string&, const std::string&, const std::string&) { panic("again"); };
       }},
      {"throw in error event", [](CrashReporter& r) {
         r.record_error_event = [](const std::string&, const std::string&) { throw std::runtime_error("again"); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_dir());
    auto o = run_child([&] {
      install_panic_hook();
      CrashReporter r = file_reporter();
      c.spoil(r);
      set_crash_reporter(r);
      panic("first");
    });
    ASSERT_TRUE(aborted(o));
    // The record came before the fault; the hook never ran a second time.
    auto records = panics();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].at("detail").get<std::string>().ends_with(":\nfirst"));
    EXPECT_EQ(o.err.find("panic: "), std::string::npos) << o.err;
  }
}

// A second thread that panics while the first one is still in the hook must not
// abort the process under it: the first record and report complete.
TEST_F(PanicHook, ASecondPanicWaitsForTheFirst) {
  auto o = run_child([&] {
    install_panic_hook();
    static std::atomic<bool> in_upload{false};
    CrashReporter r = file_reporter();
    auto upload = r.upload_bug_report;
    r.upload_bug_report = [upload](const std::string& k, const std::string& s, const std::string& d) {
      in_upload = true;
      std::this_thread::sleep_for(300ms);
      upload(k, s, d);
    };
    set_crash_reporter(r);
    spawn_detached_thread("second", [] {
      (void)testkit::wait_until([] { return in_upload.load(); });
      panic("second");
    });
    panic("first");
  });
  ASSERT_TRUE(aborted(o));
  auto records = panics();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].at("detail").get<std::string>().ends_with(":\nfirst"));
  EXPECT_TRUE(slurp(home.root() / "uploads.txt").ends_with(":\nfirst"));
  EXPECT_TRUE(o.err.starts_with("panic: panicked at ")) << o.err;
  EXPECT_TRUE(o.err.ends_with(":\nfirst\n")) << o.err;
}

}  // namespace
}  // namespace kavio
