// Folder listings and file previews for the page, pasted images, and the files
// an agent reports having produced: list_dir, read_text_file,
// read_file_data_url, save_pasted_image, produced_file_info,
// open_produced_file, reveal_produced_file. Paths are used as given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cwctype>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/try.hpp"
#include "shell/detail.hpp"
#include "lib/text.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/fd.hpp"
#include "platform/opener.hpp"

namespace kavio::shell_detail {
namespace fs = std::filesystem;

namespace {

// Lists folders, previews files, stores pasted images and hands produced files to the desktop,
// replying with JSON or an error text. Both previews go through one bounded reader that reports
// whether the file went past the limit: text is then cut and marked, an image is refused. File
// types are judged by the path's lower-cased extension alone, which picks the image type and
// decides what may be opened directly. Pasted images get fresh names in a temporary folder that is
// first cleared of old files. Nothing is kept in memory between calls.
constexpr std::string_view kProducedGone = "这个文件不在了 —— AI 可能把路径说错了，或者它还没真正写出来";

// Compared exactly, case included, and against files as well as folders: a plain file named
// "target" is hidden too unless showNoise is true.
constexpr std::array<std::string_view, 7> kNoiseNames = {".git", "node_modules", "target", ".cache",
                                                         ".next", "dist",         "__pycache__"};

// Entries are lower case without the dot, as lower_extension delivers them. The array size must
// equal the number of entries: a larger one would be filled up with empty views, and is_openable
// would then accept files without an extension.
constexpr std::array<std::string_view, 37> kOpenable = {
    "docx", "doc", "pptx", "ppt", "xlsx", "xls", "csv", "rtf", "odt", "ods", "odp", "pdf", "txt",
    "md",   "json", "xml", "yaml", "yml", "log", "srt", "vtt", "png", "jpg", "jpeg", "webp", "gif",
    "bmp",  "svg", "ico", "mp4", "webm", "mov", "mp3", "wav", "html", "htm", "zip"};

// An empty result means "not a supported image". The views point at literals, so they stay valid
// after the extension passed in is gone.
std::string_view image_mime(std::string_view lower_ext) {
  if (lower_ext == "png") return "image/png";
  if (lower_ext == "jpg" || lower_ext == "jpeg") return "image/jpeg";
  if (lower_ext == "webp") return "image/webp";
  if (lower_ext == "gif") return "image/gif";
  if (lower_ext == "bmp") return "image/bmp";
  return {};
}

// An extension that is not valid UTF-8 matches nothing.
std::string lower_extension(std::string_view path) {
  auto ext = path_extension(path);
  // No extension, an empty one ("name.") and an invalid one all become "", which matches no image
  // type and no openable entry.
  if (!ext || !is_valid_utf8(*ext)) return {};
  return ascii_lower(*ext);
}

bool is_openable(std::string_view lower_ext) {
  return std::find(kOpenable.begin(), kOpenable.end(), lower_ext) != kOpenable.end();
}

// The first `max_bytes` bytes of a file and whether it holds more; never
// reads further than one byte past the limit, however large the file is. Only
// a regular file is read: a named pipe, a device or a socket would hold up
// every command behind this one, so it is refused before any byte is read.
// The error is what follows "读取失败: ".
struct Prefix {
  std::string bytes;
  bool longer = false;
};

std::expected<Prefix, std::string> read_prefix(const std::string& path, std::uint64_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error().not_regular ? "不是普通文件: " + path : file.error().text);
  // One byte more than the limit is asked for, as proof that the file goes on. With a limit of 10
  // and a file of 25 bytes, 11 are read, longer is set and 10 are kept. The largest possible limit
  // is left as it is, since adding one would wrap to zero.
  const std::uint64_t wanted =
      max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  Prefix out;
  // The size only guides the reservation and is capped by the limit, so a huge file does not claim
  // huge memory. The loop below goes by the bytes really read, so a file that grows or shrinks
  // meanwhile does no harm.
  out.bytes.reserve(static_cast<std::size_t>(std::min(wanted, file->size)));
  std::array<char, 65536> chunk;
  while (out.bytes.size() < wanted) {
    std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), wanted - out.bytes.size()));
    auto n = read_some(file->fd.get(), chunk.data(), ask);
    KAVIO_TRY_CHECK(std::move(n));
    if (*n == 0) break;
    out.bytes.append(chunk.data(), *n);
  }
  if (out.bytes.size() > max_bytes) {
    out.longer = true;
    out.bytes.resize(static_cast<std::size_t>(max_bytes));
  }
  return out;
}

struct Entry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string key;  // the name in lower case, for sorting
};

CommandReply cmd_list_dir(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  auto show_noise = call.args.get_optional<bool>("showNoise");
  KAVIO_TRY_CHECK(show_noise);
  const bool noise = show_noise->value_or(false);

  std::error_code ec;
  // This test follows links, so a link to a folder can be listed itself, unlike the links found
  // inside it, which are not followed.
  if (!fs::is_directory(fs::path(*path), ec)) return std::unexpected("不是目录: " + *path);
  DIR* dir = ::opendir(path->c_str());
  if (!dir) return std::unexpected("读取目录失败: " + os_error_text(errno));

  std::vector<Entry> folders, files;
  // The limit counts kept entries, not skipped ones, and applies in the order the system returns
  // them, before sorting. In a larger folder the reply is therefore not the alphabetically first
  // 2000.
  while (folders.size() + files.size() < kListLimit) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) break;
    std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    // The reply is JSON and needs valid UTF-8, so it carries the converted name. The stat below
    // uses the raw bytes, which a converted name might no longer match.
    std::string name = utf8_lossy(raw);
    if (!noise && std::find(kNoiseNames.begin(), kNoiseNames.end(), name) != kNoiseNames.end()) continue;
    struct stat st {};
    // A link is described as itself: a link to a folder lands among the files, with the link's own
    // size. An entry that vanished since readdir is skipped and does not fail the listing.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Entry e;
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.path = utf8_lossy((fs::path(*path) / std::string(raw)).string());
    e.key = unicode_lower(name);
    e.name = std::move(name);
    (e.is_dir ? folders : files).push_back(std::move(e));
  }
  ::closedir(dir);

  // Sorting by the lower-case key puts "a.txt" before "B.txt", where plain byte order would put
  // "B" first. The stable sort leaves names that differ only in case in the order they were read.
  auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  std::stable_sort(folders.begin(), folders.end(), by_key);
  std::stable_sort(files.begin(), files.end(), by_key);
  // Each entry a record, its members in their declared order.
  ordered_json out = ordered_json::array();
  for (const auto* group : {&folders, &files}) {
    for (const Entry& e : *group) {
      ordered_json entry = ordered_json::object();
      entry["name"] = e.name;
      entry["path"] = e.path;
      entry["is_dir"] = e.is_dir;
      entry["size"] = e.size;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

CommandReply cmd_read_text_file(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  auto max_bytes = call.args.get_optional<std::uint64_t>("maxBytes");
  KAVIO_TRY_CHECK(max_bytes);

  auto prefix = read_prefix(*path, max_bytes->value_or(kTextPreviewDefault));
  if (!prefix) return std::unexpected("读取失败: " + prefix.error());
  // A zero byte marks the content as binary. Only the bytes read are searched, so one beyond the
  // limit goes unnoticed.
  if (prefix->bytes.find('\0') != std::string::npos) return std::unexpected(std::string("二进制文件，不支持预览"));
  // Converted after the cut, because the limit can fall in the middle of a multi-byte character.
  std::string text = utf8_lossy(prefix->bytes);
  if (prefix->longer) text += "\n\n…（文件过大，仅显示前 256KB）";
  return json(std::move(text));
}

CommandReply cmd_read_file_data_url(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  std::string_view mime = image_mime(lower_extension(*path));
  if (mime.empty()) return std::unexpected(std::string("只支持图片文件（png/jpg/jpeg/webp/gif/bmp）"));
  // The limit is 20 × 1024 × 1024 bytes: an image of exactly that size passes, one byte more sets
  // longer and is refused.
  auto prefix = read_prefix(*path, kImageLimit);
  if (!prefix) return std::unexpected("读取失败: " + prefix.error());
  if (prefix->longer) return std::unexpected(std::string("图片过大（>20MB）"));
  return json(fmt::format("data:{};base64,{}", mime, base64_encode(prefix->bytes)));
}

// Pastes older than a day go; anything unreadable, in the future or not a
// plain file stays.
void sweep_paste_dir(const fs::path& dir) {
  // The sweep reports nothing: a folder that cannot be opened just ends it, so cleaning up never
  // stops a paste.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const auto now = std::chrono::system_clock::now();
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Seconds and nanoseconds are added separately, and the latter cast, because the system
    // clock's unit may be coarser than a nanosecond.
    auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)) +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (modified > now) continue;
    // With flags 0, unlinkat removes files and links but fails on folders, which is how subfolders
    // survive.
    if (now - modified > std::chrono::seconds(86400)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

CommandReply cmd_save_pasted_image(const CommandCall& call) {
  auto bytes = call.args.get<std::vector<std::uint8_t>>("bytes");
  KAVIO_TRY_CHECK(bytes);
  auto ext = call.args.get_optional<std::string>("ext");
  KAVIO_TRY_CHECK(ext);
  if (bytes->empty()) return std::unexpected(std::string("空图片"));
  if (bytes->size() > kPasteLimit) return std::unexpected(std::string("图片过大（>30MB）"));
  // The extension comes from the caller and becomes part of a file name, so it is reduced to
  // letters and digits first; a "/" or "." in it cannot change the folder.
  const std::string clean = clean_paste_extension(ext->value_or(""));

  const fs::path dir = paste_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("建临时目录失败: " + ec.message());
  sweep_paste_dir(dir);

  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative number; it becomes 0, and the running number
  // below still keeps names apart.
  auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  // Two pastes in one millisecond get two files: the name is claimed with
  // O_EXCL, and a taken one gets a running number.
  fs::path file;
  int fd = -1;
  // The first try has no number: "paste-1000-42.png", then "paste-1000-42-1.png". Only a taken
  // name leads to another round; any other error ends the loop at once, as does a name still taken
  // at n = 10000.
  for (int n = 0; fd < 0; ++n) {
    file = dir / (n == 0 ? fmt::format("paste-{}-{}.{}", ms, ::getpid(), clean)
                         : fmt::format("paste-{}-{}-{}.{}", ms, ::getpid(), n, clean));
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || n >= 10000)) return std::unexpected("写图片失败: " + os_error_text(errno));
  }
  const char* data = reinterpret_cast<const char*>(bytes->data());
  std::size_t left = bytes->size();
  while (left > 0) {
    // write may take fewer bytes than offered, so the pointer and the rest move on by what was
    // taken. An interrupted call has written nothing and is repeated.
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close and unlink may overwrite errno. The partial file is removed so
      // that no broken image stays behind.
      int e = errno;
      ::close(fd);
      ::unlink(file.c_str());
      return std::unexpected("写图片失败: " + os_error_text(e));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so the path is returned only after
  // close succeeds.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(file.c_str());
    return std::unexpected("写图片失败: " + os_error_text(e));
  }
  return json(utf8_lossy(file.string()));
}

// A missing file is a normal reply here, not an error. Links are followed, and exists is true only
// for a regular file: a folder gives false, though size still holds what stat reported. openable
// depends on the name alone, even when nothing is there.
CommandReply cmd_produced_file_info(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  struct stat st {};
  const bool found = ::stat(path->c_str(), &st) == 0;
  ordered_json info = ordered_json::object();
  info["exists"] = found && S_ISREG(st.st_mode);
  info["openable"] = is_openable(lower_extension(*path));
  info["size"] = found ? static_cast<std::uint64_t>(st.st_size) : 0;
  return info;
}

CommandReply cmd_open_produced_file(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(*path), ec)) return std::unexpected(std::string(kProducedGone));
  const std::string ext = lower_extension(*path);
  if (!is_openable(ext)) {
    // Fetched again for the message, because lower_extension gives "" for an invalid extension as
    // well as for none.
    auto raw = path_extension(*path);
    return std::unexpected(fmt::format("为安全起见不能直接打开 .{} 文件。点「在文件夹中显示」，确认清楚再自己打开",
                                       raw ? utf8_lossy(ascii_lower(*raw)) : std::string()));
  }
  if (auto opened = open_with_default_app(*path); !opened) return std::unexpected("打开失败: " + opened.error());
  return json();
}

// Folders are accepted too and the extension is not tested, since the item is only shown in the
// file manager and not opened.
CommandReply cmd_reveal_produced_file(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  std::error_code ec;
  if (!fs::exists(fs::path(*path), ec)) return std::unexpected(std::string(kProducedGone));
  if (auto shown = reveal_in_file_manager(*path); !shown) return std::unexpected("定位失败: " + shown.error());
  return json();
}

}  // namespace

std::optional<std::string> path_extension(std::string_view path) {
  // The file name is the last component; trailing slashes do not make one.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The last dot counts, so "a.tar.gz" gives "gz". A dot in first place starts a hidden name and
  // no extension, while "name." gives an empty extension, not none.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

fs::path paste_dir() { return system_temp_dir() / "kavio-paste"; }

// The five are counted after filtering, and case is kept: "J.P-EG123" becomes "JPEG1", while "../"
// leaves nothing and becomes "png".
std::string clean_paste_extension(std::string_view ext) {
  std::string out;
  for (char c : ext) {
    if (out.size() == 5) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out.empty() ? std::string("png") : out;
}

// The names are stored as views, so they have to outlive the list, as these literals do.
void add_file_commands(BodyList& out) {
  out.emplace_back("list_dir", cmd_list_dir);
  out.emplace_back("read_text_file", cmd_read_text_file);
  out.emplace_back("read_file_data_url", cmd_read_file_data_url);
  out.emplace_back("save_pasted_image", cmd_save_pasted_image);
  out.emplace_back("produced_file_info", cmd_produced_file_info);
  out.emplace_back("open_produced_file", cmd_open_produced_file);
  out.emplace_back("reveal_produced_file", cmd_reveal_produced_file);
}

}  // namespace kavio::shell_detail
