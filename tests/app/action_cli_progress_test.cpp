// Output streams of `action run` with an action that reports progress, run in
// this process so the action's function can be a stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "app/action_cli.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

// Runs the `action` command line inside the test process and captures its standard output and
// error as separate texts. Each test binds its own lambda to an action id, then calls
// run_redirected with a full argument list and checks the exit status and both texts. The binding
// has to come first, because the run finds the handler by that id.
class ActionCliStreams : public testkit::HomeTest {
 protected:
  // Runs the command line with descriptors 1 and 2 sent to files.
  int run_redirected(const std::vector<std::string>& args, std::string& out, std::string& err) {
    auto out_path = home.root() / "stdout.txt";
    auto err_path = home.root() / "stderr.txt";
    int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Empties the stdio buffers while 1 and 2 still lead to the original streams; text left from
    // before would otherwise end up in the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    int status = run_action_cli(args);
    // Flushes again before the descriptors are restored, or buffered output would miss the files
    // and the captured texts would come back short.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    for (int fd : {out_fd, err_fd, saved_out, saved_err}) ::close(fd);
    out = testkit::slurp(out_path);
    err = testkit::slurp(err_path);
    return status;
  }
};

TEST_F(ActionCliStreams, ProgressGoesToStderrAndTheResultToStdout) {
  bind_action("runtime.backup.create", [](const std::string&, json input, const ProgressSink& progress)
                                           -> ActionResult {
    progress("copying 1/2");
    progress("copying 2/2");
    return json{{"result", input.value("dest_root", "")}};
  });
  std::string out, err;
  int status = run_redirected({"kavio-mini", "action", "run", "runtime.backup.create", "--input",
                               R"({"dest_root": "/tmp/x"})", "--yes"},
                              out, err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "{\"result\":\"/tmp/x\"}\n");
  EXPECT_EQ(err, "[progress] copying 1/2\n[progress] copying 2/2\n");
}

TEST_F(ActionCliStreams, HandlerErrorIsClassified) {
  bind_action("runtime.backup.create", [](const std::string&, json, const ProgressSink& progress)
                                           -> ActionResult {
    progress("starting");
    // The handler returns just this text, so the code, blame and retriable flag checked below are
    // derived outside it.
    return std::unexpected("请求超时 (timed out)");
  });
  std::string out, err;
  int status = run_redirected(
      {"kavio-mini", "action", "run", "runtime.backup.create", "--input", R"({"dest_root": "/x"})", "--yes"}, out,
      err);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "");
  // Splits stderr at its first newline: "[progress] starting" is 19 characters, so nl is 19 and
  // the JSON starts at 20.
  auto nl = err.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(err.substr(0, nl), "[progress] starting");
  auto doc = json::parse(err.substr(nl + 1));
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["error"]["code"], "timeout");
  EXPECT_EQ(doc["error"]["blame"], "network");
  EXPECT_EQ(doc["error"]["retriable"], true);
  EXPECT_EQ(doc["error"]["message"], "请求超时 (timed out)");
}

}  // namespace
}  // namespace kavio
