#include "lib/curl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/child_env.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_folders.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;

std::expected<CommandOutput, std::string> run_curl_output(const std::vector<std::string>& args) {
  Command cmd("curl", {"--ssl-no-revoke"});
  cmd.args(args);
  child_command_env(cmd);
  return run_command_output(std::move(cmd), "curl");
}

namespace {
std::string exit_code_error(int code, std::string_view detail) {
  return fmt::format("curl 退出码 {}：{}", code, detail);
}
}  // namespace

std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args) {
  CommandOutput out = KAVIO_TRY(run_curl_output(args));
  if (out.exit_code != 0) return std::unexpected(exit_code_error(out.exit_code, tail_with_ellipsis(out.text, 300)));
  return std::move(out.text);
}

bool curl_host_unreachable(std::string_view error) {
  // 6: the name did not resolve; 7: no connection; 28: out of time.
  for (int code : {6, 7, 28}) {
    if (error.starts_with(exit_code_error(code, ""))) return true;
  }
  return false;
}

bool url_answers(const std::string& url, std::chrono::seconds connect_limit, std::chrono::seconds limit) {
  return run_curl({"-sS", "-I", "-o", "/dev/null", "--connect-timeout", std::to_string(connect_limit.count()), "-m",
                   std::to_string(limit.count()), url})
      .has_value();
}

namespace {

constexpr std::string_view kFolderPrefix = "kavio-curl-";

// The folder for this call's private files: under the temporary folder, named
// "kavio-curl-<pid>-XXXXXX" (the pid lets a later call recognise the leftovers
// of a process that died mid-request), mode 0700, removed with everything in it
// when the object goes.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, std::string> create(const fs::path& base) {
    std::string tmpl = (base / fmt::format("{}{}-XXXXXX", kFolderPrefix, ::getpid())).string();
    if (!::mkdtemp(tmpl.data())) {
      return std::unexpected(fmt::format("准备 curl 请求失败: {}", std::strerror(errno)));
    }
    return PrivateFolder(fs::path(tmpl));
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

fs::path temp_base() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

// A process killed while curl ran leaves its folder, key file included, behind;
// the next request removes such folders of this user whose process is gone.
void remove_leftovers(const fs::path& base) { (void)remove_folders_of_ended_processes(base, kFolderPrefix); }

// Creates `path` (it must not exist yet, and a link in its place is not
// followed) with mode 0600 and writes `content` into it.
std::expected<void, std::string> write_secret_file(const fs::path& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(fmt::format("准备 curl 请求失败: {}", std::strerror(errno)));
  // The mode asked for passes through the umask: set it exactly.
  if (::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(fmt::format("准备 curl 请求失败: {}", std::strerror(errno)));
  }
  auto written = write_all(fd.get(), content);
  if (!written) return std::unexpected(fmt::format("准备 curl 请求失败: {}", written.error()));
  return {};
}

// The header lines as one file's text; a line holding a line break is refused.
std::expected<std::string, std::string> header_file_text(const std::vector<std::string>& headers) {
  std::string lines;
  for (const auto& header : headers) {
    if (header.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(std::string("curl 请求头不能包含换行"));
    }
    lines += header;
    lines += '\n';
  }
  return lines;
}

// Writes the secrets into `folder` and returns the arguments that hand them to
// curl, followed by the caller's.
std::expected<std::vector<std::string>, std::string> secret_args(const PrivateFolder& folder,
                                                                 const std::string& header_lines,
                                                                 const std::vector<std::string>& args,
                                                                 const CurlSecrets& secrets) {
  std::vector<std::string> full;
  // curl reads an argument "@<path>" from that file.
  auto from_file = [](const fs::path& file) {
    std::string arg(1, '@');
    arg.append(file.native());
    return arg;
  };
  if (!secrets.headers.empty()) {
    fs::path file = folder.path() / "headers";
    KAVIO_TRY(write_secret_file(file, header_lines));
    full.push_back("-H");
    full.push_back(from_file(file));
  }
  if (secrets.body) {
    fs::path file = folder.path() / "body";
    KAVIO_TRY(write_secret_file(file, *secrets.body));
    full.push_back("--data-binary");
    full.push_back(from_file(file));
  }
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

// The status of the last response in a header dump ("HTTP/1.1 100 Continue"
// may come before the real one); 0 when there is none.
int last_http_status(const fs::path& dump) {
  auto text = read_file_tail(dump, 65536);
  if (!text) return 0;
  int status = 0;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    if (line.starts_with("HTTP/")) {
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int value = 0;
        std::size_t i = sp + 1;
        for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) value = value * 10 + (line[i] - '0');
        if (i == sp + 4) status = value;
      }
    }
    pos = end + 1;
  }
  return status;
}

}  // namespace

std::expected<std::string, std::string> run_curl_with_headers(const std::vector<std::string>& args,
                                                              const CurlSecrets& secrets) {
  const std::string header_lines = KAVIO_TRY(header_file_text(secrets.headers));
  if (secrets.headers.empty() && !secrets.body) return run_curl(args);

  const fs::path base = temp_base();
  std::expected<std::string, std::string> result;
  {
    PrivateFolder folder = KAVIO_TRY(PrivateFolder::create(base));
    std::vector<std::string> full = KAVIO_TRY(secret_args(folder, header_lines, args, secrets));
    result = run_curl(full);
  }
  remove_leftovers(base);
  return result;
}

std::expected<CurlStreamEnd, std::string> run_curl_stream(const std::vector<std::string>& args,
                                                          const CurlSecrets& secrets,
                                                          const CurlStreamHooks& hooks) {
  // curl's messages are short; a cap keeps a runaway one bounded.
  constexpr std::size_t kStderrCap = 65536;
  const std::string header_lines = KAVIO_TRY(header_file_text(secrets.headers));
  const fs::path base = temp_base();
  CurlStreamEnd end;
  {
    PrivateFolder folder = KAVIO_TRY(PrivateFolder::create(base));
    std::vector<std::string> full = KAVIO_TRY(secret_args(folder, header_lines, args, secrets));
    const fs::path dump = folder.path() / "reply-headers";
    full.push_back("-D");
    full.push_back(dump.string());
    Command cmd("curl", {"--ssl-no-revoke"});
    cmd.args(full);
    child_command_env(cmd);
    cmd.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe).lifetime(ChildLifetime::EndsWithApp);
    auto spawned = spawn(cmd);
    KAVIO_TRY_CHECK(spawned);
    Child child = std::move(*spawned);
    if (hooks.started) hooks.started(child.pid());
    std::string err_bytes;
    {
      JoinableThread err_reader("curl-stderr", [fd = child.stderr_fd(), &err_bytes] {
        char chunk[4096];
        while (true) {
          auto got = read_some(fd, chunk, sizeof chunk);
          if (!got || *got == 0) return;
          if (err_bytes.size() < kStderrCap) err_bytes.append(chunk, *got);
        }
      });
      char chunk[8192];
      while (true) {
        auto got = read_some(child.stdout_fd(), chunk, sizeof chunk);
        if (!got || *got == 0) break;
        if (hooks.output) hooks.output(std::string_view(chunk, *got));
      }
      if (hooks.output_ended) hooks.output_ended();
      end.exit_code = child.wait();
      err_reader.join();
    }
    end.stderr_text = utf8_lossy(err_bytes);
    end.http_status = last_http_status(dump);
  }
  remove_leftovers(base);
  return end;
}

std::expected<std::string, std::string> run_curl_with_headers(const std::vector<std::string>& args,
                                                              const std::vector<std::string>& headers) {
  return run_curl_with_headers(args, CurlSecrets{headers, std::nullopt});
}

}  // namespace kavio
