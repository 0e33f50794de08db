#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "doc/doc.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoPdfText = "LibreOffice 没有产出 PDF（文件可能已加密或损坏）";

bool is_nonempty_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// The first non-empty "*.pdf" of a folder, in listing order.
std::optional<fs::path> first_pdf_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".pdf" && is_nonempty_file(it->path())) return it->path();
  }
  return std::nullopt;
}

std::string pdf_name_for(const std::string& source) {
  std::string stem = fs::path(source).stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "doc";
  return stem + ".pdf";
}

// LibreOffice's user installation as the URL it expects.
std::string profile_argument(const fs::path& profile) {
  std::string text = profile.string();
  std::string url;
  for (char c : text) {
    if (c == '\\') url += '/';
    else if (c == ' ') url += "%20";
    else url += c;
  }
  return "-env:UserInstallation=file:///" + url;
}

// A LibreOffice profile that no other conversion is using. Two LibreOffice
// runs on one profile do not convert side by side: the second hands its file
// to the first and exits without output. So each running conversion holds the
// lock of one profile folder ("_profile", then "_profile-2", …) and the folders
// are kept for reuse, since a fresh profile costs LibreOffice a slow first start.
struct HeldProfile {
  fs::path folder;
  std::optional<FileLock> lock;
};
HeldProfile take_profile(const fs::path& cache) {
  for (int slot = 1;; ++slot) {
    fs::path folder = cache / (slot == 1 ? std::string("_profile") : fmt::format("_profile-{}", slot));
    auto lock = try_lock_file(lock_path_for(folder));
    // A lock that cannot be had for another reason than a holder leaves the
    // profile unguarded rather than the preview unavailable.
    if (!lock) return HeldProfile{folder, std::nullopt};
    if (lock->has_value()) return HeldProfile{folder, std::move(*lock)};
  }
}

// A private folder for one run's output, beside the cache entries.
std::expected<fs::path, std::string> make_work_dir(const fs::path& cache) {
  std::error_code ec;
  fs::create_directories(cache / "_work", ec);
  std::string pattern = (cache / "_work" / "run-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(std::string(std::strerror(errno)));
  return fs::path(pattern);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

fs::path officepdf_cache_dir() { return kavio_home_dir() / "cache" / "officepdf"; }

bool needs_pdf_conversion(std::string_view path) {
  std::string ext = ascii_lower(fs::path(std::string(path)).extension().string());
  return ext == ".pptx" || ext == ".ppt" || ext == ".doc" || ext == ".odp" || ext == ".odt";
}

std::optional<fs::path> find_soffice() {
  std::vector<fs::path> dirs = tool_search_dirs();
  std::string path_value = env_raw("PATH").value_or("");
  for (std::size_t start = 0; start <= path_value.size();) {
    auto end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    if (end > start) dirs.emplace_back(path_value.substr(start, end - start));
    start = end + 1;
  }
  for (const char* fixed : {"/Applications/LibreOffice.app/Contents/MacOS", "/opt/homebrew/bin", "/usr/local/bin"}) {
    dirs.emplace_back(fixed);
  }
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (fs::is_regular_file(dir / "soffice", ec)) return dir / "soffice";
  }
  return std::nullopt;
}

std::string officepdf_cache_key(std::string_view path) {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = static_cast<std::int64_t>(st.st_mtime);
  }
  const std::string text = fmt::format("{}|{}|{}", path, size, mtime);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::expected<std::optional<fs::path>, std::string> convert_office_to_pdf(const std::string& path,
                                                                          const ConvertLimits& limits) {
  if (!needs_pdf_conversion(path)) return std::nullopt;
  // Handed to LibreOffice as an argument: a relative path would depend on our
  // working folder and one beginning with "-" would be read as an option.
  if (!fs::path(path).is_absolute()) return std::unexpected(fmt::format("文件路径必须是绝对路径：{}", path));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::unexpected(fmt::format("文件不存在：{}", path));
  auto soffice = find_soffice();
  if (!soffice) return std::nullopt;

  const fs::path cache = officepdf_cache_dir();
  const fs::path out_dir = cache / officepdf_cache_key(path);
  const fs::path expected = out_dir / pdf_name_for(path);
  // Only finished PDFs are ever moved into an entry's folder, so any PDF there
  // is a complete one.
  if (is_nonempty_file(expected)) return expected;
  if (auto other = first_pdf_in(out_dir)) return *other;

  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected(fmt::format("建缓存目录失败: {}", ec.message()));
  HeldProfile profile = take_profile(cache);
  fs::create_directories(profile.folder, ec);
  auto work = make_work_dir(cache);
  if (!work) return std::unexpected(fmt::format("建缓存目录失败: {}", work.error()));

  Command command(soffice->string(), {profile_argument(profile.folder), "--headless", "--norestore",
                                      "--nolockcheck", "--convert-to", "pdf", "--outdir", work->string(), path});
  command.stdin_mode(Stdio::Null).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  // soffice is a launcher of the real office process: the time limit ends both.
  command.group(ProcessGroup::Own).lifetime(ChildLifetime::EndsWithApp);
  auto child = spawn(command);
  if (!child) {
    remove_quietly(*work);
    return std::unexpected(fmt::format("启动 LibreOffice 失败: {}", child.error()));
  }
  // Woken by LibreOffice's end itself, so a conversion costs no more than
  // LibreOffice takes.
  if (!child->wait_for(limits.timeout)) {
    child->kill(SIGKILL);
    child->wait();
    // What it wrote so far is no PDF to keep.
    remove_quietly(*work);
    return std::unexpected(fmt::format(
        "LibreOffice 转换超时（{}s）", std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count()));
  }

  std::optional<fs::path> produced;
  if (fs::path named = *work / expected.filename(); is_nonempty_file(named)) produced = named;
  else produced = first_pdf_in(*work);
  if (!produced) {
    remove_quietly(*work);
    return std::unexpected(std::string(kNoPdfText));
  }
  fs::path target = out_dir / produced->filename();
  fs::rename(*produced, target, ec);
  remove_quietly(*work);
  if (ec) return std::unexpected(fmt::format("建缓存目录失败: {}", ec.message()));
  return target;
}

}  // namespace kavio
