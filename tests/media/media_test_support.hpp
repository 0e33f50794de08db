#pragma once
// What the video tests share: real small MP4 clips made with ffmpeg's test
// source, and the cloud's video addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::mediatest {

inline const std::string kSubmit = "https://api.zeplon.cn/v1/video/generations";
inline std::string status_url(const std::string& task) { return kSubmit + "/" + task; }

// An MP4 of one second of ffmpeg's test picture at the given size.
inline std::string make_mp4(const std::filesystem::path& folder, const std::string& size = "320x240") {
  const auto file = folder / ("clip-" + size + ".mp4");
  auto done = run_captured(Command("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc=duration=1:size=" + size + ":rate=10", "-pix_fmt", "yuv420p",
                                              "-c:v", "libx264", file.string()}));
  EXPECT_TRUE(done && done->exit_code == 0) << (done ? done->err : done.error());
  return testkit::slurp(file);
}

}  // namespace kavio::mediatest
