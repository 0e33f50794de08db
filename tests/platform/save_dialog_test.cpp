// The desktop's save dialog: the real zenity on a virtual X display, answered
// by a key press, and the error that names what to install when there is no
// dialog program.
#include "platform/save_dialog.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SaveDialog : public testkit::HomeTest {};

TEST_F(SaveDialog, WithoutADialogProgramTheErrorSaysWhatToInstall) {
  fs::create_directories(home.root() / "empty-bin");
  testkit::ScopedEnv path("PATH", (home.root() / "empty-bin").string());
  testkit::ScopedEnv display("DISPLAY", ":0");
  auto chosen = choose_save_location({"kavio-qrmerge.png", "PNG 图片", "png"});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(),
            "找不到保存对话框程序（zenity 或 kdialog）：请先安装 zenity（Debian/Ubuntu：sudo apt install zenity）");
}

// A display of this test's own: Xvfb picks a free number and says which.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    auto started = spawn(Command("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"})
                             .stderr_mode(Stdio::Null));
    if (!started) return;
    server_.emplace(std::move(*started));
    std::string line;
    char buf[64];
    while (line.find('\n') == std::string::npos) {
      auto got = read_some(server_->stdout_fd(), buf, sizeof buf);
      if (!got || *got == 0) return;
      line.append(buf, *got);
    }
    name_ = ":" + line.substr(0, line.find('\n'));
  }
  ~VirtualDisplay() {
    if (!server_) return;
    server_->kill(SIGTERM);
    server_->wait();
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<Child> server_;
  std::string name_;
};

TEST_F(SaveDialog, TheSetUpsDialogProgramAsksAndAnswersThePlaceChosen) {
  const std::string path = env_raw("PATH").value_or("");
  for (const char* program : {"zenity", "Xvfb", "xdotool"}) {
    ASSERT_TRUE(find_in_path(program, path)) << program << " is missing: run scripts/setup.sh";
  }
  // Declared first so that it ends last: with the display gone, a dialog
  // nobody answered ends too.
  std::future<SaveDialogResult> answer;
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testkit::ScopedEnv on_display("DISPLAY", display.name());
  testkit::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);

  // The proposed name is a whole path here, so that accepting it saves into this home.
  const fs::path target = home.root() / "海报.png";
  answer = std::async(std::launch::async, [target] {
    return choose_save_location({target.string(), "PNG 图片", "png"});
  });
  // The user presses Return in the dialog once it shows.
  auto pressed = run_captured(
      Command("sh", {"-c", "w=$(xdotool search --sync --onlyvisible --class zenity | head -n 1) && "
                           "xdotool windowfocus --sync \"$w\" && xdotool key Return"}),
      60s);
  ASSERT_TRUE(pressed) << pressed.error();
  EXPECT_EQ(pressed->exit_code, 0) << pressed->err;
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  auto chosen = answer.get();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, std::optional<std::string>(target.string()));
}

}  // namespace
}  // namespace kavio
