// The three mini-apps built into the program, installed on first start and
// whenever the built-in version is newer than the installed one.
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace fs = std::filesystem;

// Turns the embedded files into a list of app packages and installs from it those the machine
// lacks or holds in an older version. Control starts in install_builtin_miniapps: it takes each
// app from builtin_miniapps, compares versions number by number, has write_builtin lay the files
// out in a temporary folder and hands that folder to install_miniapp_package. The list is built on
// the first call and shared unchanged afterwards, so pointers into it hold until the process ends.
const std::vector<BuiltinApp>& builtin_miniapps() {
  // The app's id and version, and its folder under resources/miniapp/builtin.
  struct Carried {
    std::string_view id;
    std::string_view version;
    std::string_view folder;
  };
  static constexpr Carried kCarried[] = {
      {"org.kavio.app.idcard", "0.1.1", "idcard"},
      {"org.kavio.app.imagefix", "0.1.2", "imagefix"},
      {"org.example.app.resize", "0.1.0", "resize"},
  };
  // Never destroyed: a start-up thread may still be installing from it while
  // the process ends.
  static const std::vector<BuiltinApp>& apps = *new std::vector<BuiltinApp>([] {
    std::vector<BuiltinApp> out;
    for (const Carried& app : kCarried) {
      BuiltinApp built{app.id, app.version, {}};
      // The slash keeps the match to whole folder names: "resize/" does not take in files of a
      // folder called "resize2".
      const std::string prefix = fmt::format("{}/", app.folder);
      for (const EmbeddedFile& file : builtin_miniapp_files()) {
        if (file.path.starts_with(prefix)) built.files.push_back({file.path.substr(prefix.size()), file.bytes});
      }
      // The manifest first, then the rest in path order.
      std::ranges::stable_partition(built.files, [](const BuiltinFile& f) { return f.path == "kavio-app.json"; });
      // Our own manifest, checked by the tests: it reads.
      const json manifest = parse_json(built.files.at(0).contents).value();
      built.slug = manifest.at("app").at("slug").get<std::string>();
      built.name = manifest.at("app").at("name").get<std::string>();
      out.push_back(std::move(built));
    }
    return out;
  }());
  return apps;
}

// Gives a pointer into the shared list, which the caller must not free, or null when no built-in
// app has the slug.
const BuiltinApp* builtin_app_of_slug(std::string_view slug) {
  for (const BuiltinApp& app : builtin_miniapps()) {
    if (app.slug == slug) return &app;
  }
  return nullptr;
}

// Never fails: a piece that is not a plain number counts as 0, so "1.x.3" gives {1, 0, 3}. There
// is one part more than there are dots, so an empty text gives {0} and "1." gives {1, 0}.
std::vector<std::uint32_t> builtin_version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  for (;;) {
    const auto dot = version.find('.');
    std::string_view piece = version.substr(0, dot);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    std::uint64_t value = 0;
    bool ok = !piece.empty();
    for (char c : piece) {
      // The bound is tested after each digit, so value is at most UINT32_MAX before the next
      // multiplication and the 64-bit sum cannot wrap. 4294967295 is kept; 4294967296 makes the
      // piece count as 0.
      if (c < '0' || c > '9' || (value = value * 10 + std::uint64_t(c - '0')) > UINT32_MAX) {
        ok = false;
        break;
      }
    }
    parts.push_back(ok ? static_cast<std::uint32_t>(value) : 0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

int compare_builtin_versions(std::string_view a, std::string_view b) {
  const auto pa = builtin_version_parts(a), pb = builtin_version_parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // The shorter version is filled up with zeros, so "1.2" equals "1.2.0". Parts compare as
    // numbers: 0.1.10 is newer than 0.1.2, which a text comparison would turn round.
    const std::uint32_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void stderr_line_sink(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

namespace {

std::expected<void, std::string> write_builtin(const BuiltinApp& app, const fs::path& dir) {
  std::error_code ec;
  // The folder name repeats when a process id is used again; files left there would otherwise end
  // up in the package.
  fs::remove_all(dir, ec);
  for (const auto& [relative, contents] : app.files) {
    const fs::path target = dir / relative;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("建目录失败: {}", ec.message()));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closed before the check, because closing flushes the buffer: a full disk may show only here.
    out.close();
    if (!out) return std::unexpected(fmt::format("写 {} 失败: {}", relative, std::strerror(errno)));
  }
  return {};
}

}  // namespace

void install_builtin_miniapps(const std::function<void(const std::string&)>& sink) {
  auto log = [&sink](const std::string& line) {
    topic_log("miniapp", line);
    if (sink) sink(line);
  };
  for (const BuiltinApp& app : builtin_miniapps()) {
    const std::string id(app.id);
    if (auto installed = miniapp_info_by_id(id)) {
      // An equal or newer installed version stays as it is, so an older program does not downgrade
      // it.
      if (compare_builtin_versions(installed->version, app.version) >= 0) continue;
      log(fmt::format("[bundled] {} 本机 v{} 比内置 v{} 旧，升级", id, installed->version, app.version));
    } else {
      log(fmt::format("[bundled] {} 首次安装", id));
    }
    std::error_code ec;
    // One folder per process: the desktop and a command line may install at once.
    const fs::path dir = fs::temp_directory_path(ec) / fmt::format("kavio-bundled-{}-{}", id, ::getpid());
    std::expected<void, std::string> done =
        ec ? std::unexpected(fmt::format("建目录失败: {}", ec.message())) : write_builtin(app, dir);
    if (done) {
      auto result = install_miniapp_package(dir, "bundled");
      // The package has been taken or refused by now, so the folder goes in both cases; the error
      // is still held in result.
      fs::remove_all(dir, ec);
      if (!result) done = std::unexpected(result.error());
    }
    // Logged rather than returned, so one app's failure does not keep the next from being
    // installed.
    if (!done) log(fmt::format("[bundled] {} 安装失败（跳过）：{}", id, done.error()));
  }
}

}  // namespace kavio
