/*
 * Brings a runtime archive onto the disk and unpacks it, treating both the network and the archive
 * as things that may be damaged. A download is fetched with curl, checked for size and checksum,
 * and tried once more from a fallback address before the file is given up and removed. Unpacking
 * goes through libarchive, loaded at run time, and checks each entry's name and link target before
 * anything of that entry is written. The functions share no state: a caller makes a DownloadSlot,
 * downloads into its path, unpacks while the slot still lives, and asks for a failure hint before
 * the slot removes the archive.
 */
#include "runtimes/runtime_archive.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "device/device.hpp"
#include "lib/curl.hpp"
#include "lib/shell_start.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/archive_lib.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAdvice =
    "请把 %TEMP% 和 ~/.kavio 加入杀毒软件（360 / 火绒 / Defender）信任区，或临时退出防护后重试；换网络、关代理都没用。";

// The result is a view into the caller's text, not a copy. Text of nothing but white space comes
// back empty, which verify_download takes as "no checksum given".
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::expected<std::string, std::string> fetch_to(const std::string& url, const fs::path& destination) {
  // curl follows redirects, stays quiet except for errors and gives up after 600 seconds in total.
  return run_curl({"-L", "-sS", "-m", "600", "-o", destination.string(), url});
}

std::expected<void, std::string> fetch_and_verify(const std::string& url, const fs::path& destination,
                                                  std::string_view expected) {
  auto fetched = fetch_to(url, destination);
  KAVIO_TRY_CHECK(fetched);
  return verify_download(destination, expected);
}

// The last non-empty path segment of a URL, "+" escaped; "file" when none.
std::string fallback_file_name(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string_view name = url;
  // The trailing slashes are gone by now, so "x/a+b.tgz/" gives "a+b.tgz" here and "a%2Bb.tgz"
  // after the loop.
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) name = url.substr(slash + 1);
  std::string out;
  for (char c : name) {
    if (c == '+') out += "%2B";
    else out += c;
  }
  return out.empty() ? std::string("file") : out;
}

}  // namespace

std::string with_cache_buster(std::string_view url, unsigned pass) {
  if (pass == 0) return std::string(url);
  // With pass 2, "a.zip" becomes "a.zip?kvcb=2" and "a.zip?x=1" becomes "a.zip?x=1&kvcb=2". The
  // changed address keeps a cache that stores by full URL from handing back the same damaged copy.
  return fmt::format("{}{}{}={}", url, url.find('?') != std::string_view::npos ? "&" : "?",
                     CACHE_BUSTER_KEY, pass);
}

std::expected<std::string, std::string> digest_hex(std::string_view bytes) { return sha256_hex(bytes); }

std::expected<void, std::string> verify_download(const fs::path& file, std::string_view expected_sha256,
                                                 std::uint64_t min_bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("读取下载文件失败: {}", std::strerror(errno)));
  // The whole file is held in memory, so the size and the checksum are taken from the same bytes.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(fmt::format("读取下载文件失败: {}", std::strerror(errno)));
  // The size is tested first: it catches an error page saved as the archive even when the recipe
  // gives no checksum, and its message says more than a mismatch would.
  if (content.size() < min_bytes) {
    return std::unexpected(fmt::format(
        "下载文件过小（{} 字节，应≥{} 字节），多半是被代理截断或返回了错误页", content.size(), min_bytes));
  }
  const std::string_view expected = trim_ascii(expected_sha256);
  if (expected.empty()) return {};
  const std::string actual = KAVIO_TRY(digest_hex(content));
  // The comparison is exact and digest_hex gives lower-case digits, so the expected text must be
  // lower-case too.
  if (actual != expected) {
    return std::unexpected(fmt::format(
        "文件校验失败（SHA-256 不符，可能被代理缓存损坏/篡改）：期望 {}，实得 {}", expected, actual));
  }
  return {};
}

std::expected<void, std::string> download_verified(const std::string& url, const fs::path& destination,
                                                   const std::optional<std::string>& fallback_base,
                                                   std::string_view expected_sha256, unsigned pass,
                                                   const ArchiveSink& sink) {
  // The attempts run inside a lambda so that each of its early returns ends up in one result, and
  // the removal below covers every failure.
  auto result = [&]() -> std::expected<void, std::string> {
    auto first = fetch_and_verify(with_cache_buster(url, pass), destination, expected_sha256);
    if (first) return {};
    const std::string e1 = first.error();
    if (!fallback_base || !fallback_base->starts_with("https://")) return std::unexpected(e1);

    std::string_view base = *fallback_base;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The name is taken from the plain URL, not the one with the cache-busting query, and the
    // query is added afterwards: "x/a.zip" with base "b/" and pass 2 gives "b/a.zip?kvcb=2".
    const std::string fallback_url =
        with_cache_buster(fmt::format("{}/{}", base, fallback_file_name(url)), pass);
    if (sink) sink("out", "公共镜像下载或校验未过，改用 Kavio 服务器备用源…");
    // The fallback writes to the same destination as the first try. Fetching and verifying are
    // separate calls here so that the message can tell a failed download from a failed check.
    auto fetched = fetch_to(fallback_url, destination);
    if (!fetched) return std::unexpected(fmt::format("主源失败({})；备用源下载也失败({})", e1, fetched.error()));
    auto verified = verify_download(destination, expected_sha256);
    if (!verified) {
      return std::unexpected(fmt::format("主源失败({})；备用源校验也未过({})", e1, verified.error()));
    }
    return {};
  }();
  if (!result) {
    // A truncated, replaced or half-written file must not be mistaken for the
    // archive by whoever looks at this place next.
    std::error_code ec;
    // A failed removal is ignored, so the caller still gets the download error, which is the one
    // that matters.
    fs::remove(destination, ec);
  }
  return result;
}

// ---- per-run download place

std::expected<DownloadSlot, std::string> DownloadSlot::create(std::string_view file_name) {
  const fs::path name(file_name);
  // Only a bare name passes, so the file sits directly in the new folder; "a/b" and "/a" both have
  // a parent path and are refused.
  if (file_name.empty() || name.has_parent_path() || name == "." || name == "..") {
    return std::unexpected(fmt::format("下载文件名无效: {}", file_name));
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string tmpl = (tmp / "kavio-dl-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and tmpl
  // holds the real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) {
    return std::unexpected(fmt::format("创建下载临时目录失败: {}", std::strerror(errno)));
  }
  fs::path folder(tmpl);
  // Only the folder exists at this point; the file is created by whoever downloads to path().
  return DownloadSlot(folder, folder / name);
}

// An empty folder_ means "owns nothing". The source is cleared explicitly because a moved-from
// path has no guaranteed value, and its destructor would otherwise remove the folder that now
// belongs to the new object. The return in create relies on this, as its temporary is moved into
// the result.
DownloadSlot::DownloadSlot(DownloadSlot&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
  other.folder_.clear();
  other.file_.clear();
}

DownloadSlot& DownloadSlot::operator=(DownloadSlot&& other) noexcept {
  if (this != &other) {
    std::error_code ec;
    // The folder held so far is removed before the new one is taken over, since nothing would
    // refer to it afterwards.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    other.folder_.clear();
    other.file_.clear();
  }
  return *this;
}

DownloadSlot::~DownloadSlot() {
  std::error_code ec;
  // Errors are dropped because a destructor has nobody to report them to; a folder that will not
  // go stays in the temporary place.
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// ---- leftover runtime folders

fs::path broken_dir_candidate(const fs::path& folder, unsigned n) {
  const std::string name = folder.filename().string();
  const auto dot = name.rfind('.');
  // "node-v22.20.0-x64" with n 0 gives "node-v22.20.broken.0", as everything after the last dot
  // counts as the extension. ".cache" keeps its whole name and gives ".cache.broken.0".
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return folder.parent_path() / fmt::format("{}.broken.{}", stem, n);
}

namespace detail {

void clear_leftover_runtime_dir(const fs::path& folder, const ArchiveSink& sink,
                                const std::function<bool(const fs::path&)>& remove_tree,
                                const std::function<void(std::chrono::milliseconds)>& wait) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link in this place also counts as a
  // leftover.
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    // A removal that reports an error but leaves nothing behind counts as done.
    if (remove_tree(folder) || !fs::exists(fs::symlink_status(folder, ec))) return;
    // The waits are 500, 1000, 1500 and 2000 ms, the last one coming after the fourth try, so a
    // stuck folder blocks the caller for at least 5 seconds before the rename is tried.
    wait(std::chrono::milliseconds(500 * attempt));
  }
  for (unsigned n = 0; n < 50; ++n) {
    const fs::path candidate = broken_dir_candidate(folder, n);
    std::error_code probe;
    // Names used by earlier leftovers are skipped, because a rename can replace an existing empty
    // folder.
    if (fs::exists(fs::symlink_status(candidate, probe))) continue;
    std::error_code moved;
    // The candidate has the same parent folder, so this is a plain rename and copies no data. When
    // it fails the next number is tried, up to 49.
    fs::rename(folder, candidate, moved);
    if (!moved) {
      if (sink) sink("out", "已把残留的旧运行时目录挪开，改用干净目录重装");
      return;
    }
  }
  // Nothing is returned to the caller, so the folder may still be there after this call and the
  // sink is the only place that says so.
  if (sink) sink("out", "警告：残留目录清理失败（可能被占用），解压或仍失败");
}

}  // namespace detail

void clear_leftover_runtime_dir(const fs::path& folder, const ArchiveSink& sink) {
  detail::clear_leftover_runtime_dir(
      folder, sink,
      [](const fs::path& p) {
        std::error_code ec;
        fs::remove_all(p, ec);
        // Removing a folder that is already gone raises no error and so counts as success.
        return !ec;
      },
      [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
}

// ---- unpacking

namespace {

// Only ever given what the loaded library made.
struct ReadCloser {
  void operator()(archive* a) const { (*archive_lib())->archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { (*archive_lib())->archive_write_free(a); }
};

// Every error of untar_into passes through here, so they all share one prefix.
std::string unpack_error(std::string_view detail) {
  return fmt::format("解压 Node 失败：{}", tail_with_ellipsis(detail, 300));
}

// An archive member name as a path inside the destination: relative, no ".."
// step, not empty once "." steps are dropped.
std::optional<fs::path> inside_name(std::string_view name) {
  // An empty name is refused, while "./" yields an empty path, which untar_into skips as the
  // destination itself.
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    // Refused even where the path would end up inside again, as in "a/../b", because "a" might be
    // a link.
    if (part == "..") return std::nullopt;
    // Doubled and trailing slashes and "." steps fall away, so "./a//b/" becomes "a/b".
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// Whether a symbolic link at `link` (relative to the destination) with target
// `target` stays inside the destination. Only leading ".." steps are taken: the
// folders they climb out of are real ones (nothing is unpacked through a link),
// so the count is exact; a ".." after a name could climb out of wherever a link
// of that name leads, so it is refused. Every link unpacked thus points inside,
// and so does every path through them.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The depth is the number of folders between the destination and the link. For "bin/npm" it is
  // 1, so "../lib/x" is accepted, "../../x" is refused at its second "..", and "lib/../x" is
  // refused because ".." follows a name.
  std::size_t depth = 0;
  for (const auto& part : link.parent_path()) {
    (void)part;
    ++depth;
  }
  bool descended = false;
  for (const auto& part : fs::path(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descended || depth == 0) return false;
      --depth;
    } else {
      descended = true;
    }
  }
  return true;
}

std::expected<void, std::string> copy_data(const ArchiveLib& lib, archive* in, archive* out) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // Each block comes with its offset in the file, which is passed on to the writer so that gaps
    // in a sparse file stay in place.
    int r = lib.archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    // libarchive's failure codes lie below ARCHIVE_WARN, so a mere warning lets the copy go on.
    // The error string may be null, hence the replacement text.
    if (r < ARCHIVE_WARN) return std::unexpected(std::string(lib.archive_error_string(in) ?: "读取失败"));
    if (lib.archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
      return std::unexpected(std::string(lib.archive_error_string(out) ?: "写入失败"));
    }
  }
}

}  // namespace

// An error stops at the entry concerned and leaves what was already unpacked in the destination;
// cleaning up is the caller's task.
std::expected<void, std::string> untar_into(const fs::path& archive_path, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(unpack_error(fmt::format("创建目录 {} 失败: {}", destination.string(), ec.message())));
  // The real folder, so that the link check below never trips over a link in
  // the path leading to it.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return std::unexpected(unpack_error(ec.message()));
  auto loaded = archive_lib();
  if (!loaded) return std::unexpected(unpack_error(loaded.error()));
  const ArchiveLib& lib = **loaded;

  std::unique_ptr<archive, ReadCloser> in(lib.archive_read_new());
  lib.archive_read_support_filter_gzip(in.get());
  lib.archive_read_support_filter_xz(in.get());
  lib.archive_read_support_format_tar(in.get());
  lib.archive_read_support_format_gnutar(in.get());
  lib.archive_read_support_format_zip(in.get());
  if (lib.archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(unpack_error(fmt::format("{}: {}", archive_path.string(),
                                                    lib.archive_error_string(in.get()) ?: "无法打开")));
  }

  std::unique_ptr<archive, WriteCloser> out(lib.archive_write_disk_new());
  // link_stays_inside counts on the symlink option, which refuses to write through a link. The
  // option against absolute paths must stay off, because the entry names set below are absolute.
  lib.archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  lib.archive_write_disk_set_standard_lookup(out.get());

  for (;;) {
    archive_entry* entry = nullptr;
    int r = lib.archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(unpack_error(lib.archive_error_string(in.get()) ?: "读取失败"));

    const char* raw = lib.archive_entry_pathname(entry);
    // Copied before the entry is renamed below, so error messages show the name as the archive has
    // it.
    const std::string name = raw ? raw : "";
    auto rel = inside_name(name);
    if (!rel) return std::unexpected(unpack_error(fmt::format("安装包里的 \"{}\" 会落到目标目录之外，已拒绝", name)));
    if (rel->empty()) continue;  // "./" itself
    if (lib.archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = lib.archive_entry_symlink(entry);
      if (!link_stays_inside(*rel, target ? target : "")) {
        return std::unexpected(unpack_error(fmt::format("安装包里的链接 \"{}\" -> \"{}\" 指向目标目录之外，已拒绝",
                                                        name, target ? target : "")));
      }
    }
    // A hard link names another member counted from the top of the archive, not from the link's
    // own folder. It is therefore checked like a member name and put under root, where that member
    // was unpacked.
    if (const char* hard = lib.archive_entry_hardlink(entry)) {
      auto hard_rel = inside_name(hard);
      if (!hard_rel || hard_rel->empty()) {
        return std::unexpected(unpack_error(fmt::format("安装包里的硬链接 \"{}\" -> \"{}\" 指向目标目录之外，已拒绝", name, hard)));
      }
      lib.archive_entry_set_hardlink(entry, (root / *hard_rel).c_str());
    }
    lib.archive_entry_set_pathname(entry, (root / *rel).c_str());
    // Drops the set-user-id, set-group-id and sticky bits: 04755 becomes 0755.
    lib.archive_entry_set_perm(entry, lib.archive_entry_perm(entry) & 0777);

    if (lib.archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return std::unexpected(unpack_error(fmt::format("{}: {}", name, lib.archive_error_string(out.get()) ?: "写入失败")));
    }
    // Some archives do not give a size in the entry header. Such an entry must still be read, or
    // its file would end up empty.
    if (lib.archive_entry_size(entry) > 0 || lib.archive_entry_size_is_set(entry) == 0) {
      if (auto copied = copy_data(lib, in.get(), out.get()); !copied) {
        return std::unexpected(unpack_error(fmt::format("{}: {}", name, copied.error())));
      }
    }
    if (lib.archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return std::unexpected(unpack_error(fmt::format("{}: {}", name, lib.archive_error_string(out.get()) ?: "写入失败")));
    }
  }
  // Closed explicitly because libarchive sets the final times and permissions of folders here, and
  // the deleter would lose an error.
  if (lib.archive_write_close(out.get()) < ARCHIVE_WARN) {
    return std::unexpected(unpack_error(lib.archive_error_string(out.get()) ?: "写入失败"));
  }
  return {};
}

std::optional<std::string> unpack_failure_hint(const fs::path& archive_path, std::uint64_t verified_size) {
  std::error_code ec;
  if (!fs::exists(archive_path, ec)) {
    return fmt::format(
        "刚校验通过的安装包在解压前从磁盘上消失了（{}）—— 这是杀毒软件删除/隔离的典型表现，不是网络问题。{}",
        archive_path.string(), kAdvice);
  }
  const auto now = fs::file_size(archive_path, ec);
  // A size that cannot be read gives no hint, and neither does a change that keeps the size the
  // same.
  if (!ec && now != verified_size) {
    return fmt::format(
        "刚校验通过的安装包在解压前被改动了（校验时 {} 字节，解压时 {} 字节）—— 多为杀毒软件实时防护改写/截断，不是网络问题。{}",
        verified_size, now, kAdvice);
  }
  return std::nullopt;
}

std::optional<fs::path> find_file_named(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  const fs::path direct = folder / name;
  // A file directly in the folder wins over one in a subfolder, whatever the listing order; the
  // recursion applies the same rule at each level.
  if (fs::is_regular_file(direct, ec)) return direct;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const auto& entry = *it;
    std::error_code e;
    // A linked folder is not descended into: a link back up would never end.
    if (entry.is_directory(e) && !entry.is_symlink(e)) {
      if (auto hit = find_file_named(entry.path(), name)) return hit;
    } else if (entry.path().filename() == name && entry.is_regular_file(e)) {
      // is_regular_file follows links, so a link to a file is accepted here although linked
      // folders are not entered.
      return entry.path();
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> add_dir_to_shell_path(const fs::path& folder) {
  auto file = shell_start_file();
  if (!file) return std::unexpected(std::string("找不到 HOME"));
  // $PATH is written literally and expanded when the shell starts, so the folder goes in front of
  // whatever PATH holds then.
  const std::string line = fmt::format("export PATH=\"{}:$PATH\"", folder.string());
  {
    std::ifstream in(*file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text is compared exactly, so a repeated call with the same folder adds nothing. A start
    // file that does not exist reads as empty and is created below.
    if (text.find(line) != std::string::npos) return {};
  }
  const std::string name = file->filename().string();
  // O_APPEND puts the block after the user's own lines without touching them.
  int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("写 {} 失败: {}", name, std::strerror(errno)));
  // The leading newline keeps the block apart from a last line that has no line end of its own.
  const std::string block = fmt::format("\n{}\n{}\n", kShellPathComment, line);
  std::string_view rest = block;
  while (!rest.empty()) {
    // write may take only part of the block, so the loop goes on with the rest, and a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may change errno before the message is built.
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("写 {} 失败: {}", name, std::strerror(err)));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace kavio
