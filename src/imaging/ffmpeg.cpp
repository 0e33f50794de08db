// What goes through ffmpeg: pictures in formats other than PNG, and the
// lookups of the program and of a Chinese font.
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <fmt/format.h>

#include "imaging/big_buffer.hpp"
#include "imaging/ffmpeg_steps.hpp"
#include "imaging/imaging.hpp"
#include "lib/home.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace imaging_detail {

// Turns pictures into PNG data or pixels, and finds the program and font this module needs.
// decode_any_picture decodes a PNG directly; other bytes go through decode_with_ffmpeg, which
// writes them into a fresh step folder, runs ffmpeg on them and reads the resulting PNG back with
// read_image_file. find_ffmpeg looks below the home folder before it walks PATH. Failures are
// returned as texts for the caller to pass on.
std::expected<fs::path, std::string> make_step_folder(std::string_view word) {
  // The process id names the folder; a per-call number keeps two calls of one
  // process apart.
  static std::atomic<std::uint64_t> calls{0};
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  // The atomic increment gives concurrent calls different numbers: process 812 with the word
  // "kv-img-" gets kv-img-812-1, then kv-img-812-2.
  fs::path dir = base / fmt::format("{}{}-{}", word, ::getpid(), ++calls);
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  return dir;
}

void remove_step_folder(const fs::path& dir) {
  std::error_code ec;
  // The error is dropped on purpose of the signature: a folder that cannot be removed does not
  // turn a finished step into a failure.
  fs::remove_all(dir, ec);
}

std::expected<Captured, std::string> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args) {
  Command cmd(ffmpeg.string(), args);
  // ffmpeg listens for key commands on its standard input, so it gets an empty one instead of
  // sharing ours.
  cmd.stdin_mode(Stdio::Null);
  return run_captured(std::move(cmd));
}

}  // namespace imaging_detail

std::optional<fs::path> find_ffmpeg() {
  const fs::path home = find_home_dir().value_or(fs::path());
  std::error_code ec;
  // The longer path has to come first: when it exists, the shorter one is its folder and would
  // pass the exists test as well.
  for (const fs::path& candidate : {home / ".kavio/tools/ffmpeg" / "ffmpeg", home / ".kavio/tools/ffmpeg"}) {
    if (fs::exists(candidate, ec)) return candidate;
  }
  const std::string path = env_raw("PATH").value_or("");
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // At the last entry colon is npos, so dir takes all that is left and rest becomes empty, which
    // ends the loop: "/a:/b" gives /a, then /b.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry, as in "/a::/b", traditionally means the current directory; skipping it keeps
    // an ffmpeg lying there from being picked up.
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / "ffmpeg";
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

bool passes_as_png(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Nine bytes means the signature plus at least one more. Only the start is compared, so a PNG
  // damaged further on still passes.
  return bytes.size() >= 9 && bytes.starts_with(kSignature);
}

std::expected<std::string, std::string> decode_with_ffmpeg(std::string_view bytes) {
  // A PNG comes back as an unchanged copy, so this case works without ffmpeg installed.
  if (passes_as_png(bytes)) return std::string(bytes);
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return std::unexpected(std::string(imaging_detail::kNoFfmpeg));
  const fs::path dir = KAVIO_TRY(imaging_detail::make_step_folder("kv-img-"));
  const fs::path in = dir / "in.bin";
  const fs::path out = dir / "out.png";
  {
    // The stream lives in its own block so that the file is closed before ffmpeg opens it.
    std::ofstream file(in, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) return std::unexpected(fmt::format("写不了临时文件 {}", in.string()));
  }
  auto ran = imaging_detail::run_ffmpeg(*ffmpeg, {"-v", "error", "-y", "-i", in.string(), "-pix_fmt", "rgba", out.string()});
  if (!ran) return std::unexpected(fmt::format("ffmpeg 起不来: {}", ran.error()));
  std::expected<std::string, std::string> result = std::unexpected(std::string("这张图解不开（格式不认识或文件损坏）"));
  // result starts out as the failure text and is replaced only after exit code 0. The PNG has to
  // be read before the folder is removed below.
  if (ran->exit_code == 0) result = read_image_file(out);
  imaging_detail::remove_step_folder(dir);
  return result;
}

std::expected<RgbaImage, std::string> decode_any_picture(std::string_view bytes) {
  if (passes_as_png(bytes)) return decode_png(bytes);  // no copy of a PNG on its way in
  return decode_png(KAVIO_TRY(decode_with_ffmpeg(bytes)));
}

std::expected<RgbaImage, std::string> decode_any_picture(std::string&& bytes) {
  if (passes_as_png(bytes)) return decode_png(std::move(bytes));
  return decode_png(KAVIO_TRY(decode_with_ffmpeg(bytes)));
}

std::optional<fs::path> find_cjk_font() {
  std::error_code ec;
  for (const char* system : {"/System/Library/Fonts/PingFang.ttc", "/System/Library/Fonts/STHeiti Medium.ttc"}) {
    if (fs::exists(system, ec)) return fs::path(system);
  }
  // Elsewhere the CJK font fontconfig picks for simplified Chinese; looked up
  // once, the answer does not change while we run.
  static const std::optional<fs::path> found = []() -> std::optional<fs::path> {
    // The format prints the bare path with no newline, so the output can be used as a path as it
    // is.
    Command cmd("fc-match", {"-f", "%{file}", "sans-serif:lang=zh-cn"});
    cmd.stdin_mode(Stdio::Null);
    auto ran = run_captured(std::move(cmd));
    if (!ran || ran->exit_code != 0 || ran->out.empty()) return std::nullopt;
    fs::path file = ran->out;
    std::error_code e;
    const std::string name = file.filename().string();
    // fc-match answers with its nearest font even when none covers Chinese, so the file name has
    // to contain "CJK", as NotoSansCJK-Regular.ttc does.
    if (!fs::is_regular_file(file, e) || name.find("CJK") == std::string::npos) return std::nullopt;
    return file;
  }();
  // A miss is remembered too: a font installed later is found only after a restart.
  return found;
}

std::expected<std::string, std::string> read_image_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_regular_file(status)) return std::unexpected(std::string("不是普通文件"));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  // Checking the size by path first refuses an oversized file before it is opened or read.
  if (size > kMaxImageFileBytes) {
    return std::unexpected(fmt::format("文件太大（{} 字节，最多 {}）", size, kMaxImageFileBytes));
  }
  auto file = open_regular_file(path.string());
  if (!file) {
    // Checked again at opening, because the path may point to something else since the status call
    // above.
    if (file.error().not_regular) return std::unexpected(std::string("不是普通文件"));
    return std::unexpected("cannot open " + path.string() + ": " + file.error().text);
  }
  // The size is only a hint here. Reading stops at one byte over the limit, which is what lets the
  // check below notice a file that is too long.
  auto bytes = imaging_detail::read_whole_fd(file->fd.get(), file->size, kMaxImageFileBytes);
  if (!bytes) return std::unexpected("cannot read " + path.string() + ": " + bytes.error());
  if (bytes->size() > kMaxImageFileBytes) {  // it grew since it was measured
    return std::unexpected(fmt::format("文件太大（超过 {} 字节）", kMaxImageFileBytes));
  }
  return bytes;
}

}  // namespace kavio
