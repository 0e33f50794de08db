// The portable runtimes, end to end against a loopback mirror through the real
// curl: archives built here from this machine's own node, npm and python3
// interpreter, unpacked into the test home and really run; the checks before an
// install, the three passes with their texts, the pip configuration, and two
// installs of one runtime at once.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <random>
#include <thread>

#include "runtimes/runtimes.hpp"
#include "lib/child_env.hpp"
#include "lib/shell_start.hpp"
#include "platform/file_lock.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::LoopbackServer;
using testkit::slurp;

// ---- archives built from this machine's programs

struct Member {
  std::string name;
  char type = 'f';  // f file, d folder
  std::string data;
  unsigned mode = 0644;
};

// Same seed, same bytes, and gzip cannot shrink them, so a payload of 5'200'000 keeps an archive
// above the 5'000'000 a download needs. The loop writes whole groups of eight; a remainder would
// stay zero.
std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// A tar.gz (fast compression) of the members, in memory.
std::string tar_gz(const std::vector<Member>& members) {
  // Entries go through libarchive's gzip and tar writers into a string by way of a callback, with
  // no file on disk. Filter, options and format are set before the open call.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  // Lets the last block have its real length. Padding to a full block would put extra bytes after
  // the gzip data.
  archive_write_set_bytes_in_last_block(a, 1);
  std::string out;
  // Reserves 64 MiB up front, so appending the chunks does not copy the growing string again and
  // again.
  out.reserve(64u << 20);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    archive_entry_set_mtime(e, 1'700'000'000, 0);
    if (m.type == 'd') {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      // The header carries the size, so it has to be set before the header is written and must
      // equal the number of data bytes that follow.
      archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    }
    archive_write_header(a, e);
    if (m.type == 'f' && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing flushes the compressor and the end of the archive through the callback; out is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Runs a program with arguments; its output, or "" when it did not start.
CommandOutput run(const std::string& program, const std::vector<std::string>& args) {
  auto r = run_command_output(Command(program, args), program);
  // Exit code -1 keeps a program that could not be started apart from one that ran and ended with
  // 0.
  return r ? *r : CommandOutput{-1, ""};
}

// Cuts line ends and blanks at the end only, so "v20.20.2\n" becomes "v20.20.2". Blanks at the
// front stay.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// This machine's node and npm as a portable Node.js layout. The node program is
// a launcher of the real one (the real program is 100 MB, which every
// download, checksum and unpack of every test would carry, and the part of
// the copy that matters is that what was unpacked starts and runs node); npm
// is a small script that runs this machine's npm package with the node
// beside it. A payload of random bytes keeps the archive above the smallest
// size a download may have.
// This machine's Node.js version ("v20.20.2") and the archive's top folder.
const std::string& node_version() {
  // Asked once per process and then kept. The full path is used because tests put a made-up node
  // first on PATH, and its answer must not end up here.
  static const std::string v = trimmed(run(fs::canonical("/usr/bin/node").string(), {"--version"}).text);
  return v;
}
// Only a name for the folder and the address. It does not have to agree with node_version(), which
// is what the unpacked program prints and what the manifest asks for.
constexpr std::string_view kNodeDirName = "node-v22.20.0-linux-x64";

struct NodeFixture {
  std::string version;
  std::string dir_name;
  std::string bytes;
};

// Built on the first call and shared by the tests after it, as packing the payload takes time. The
// initialisation of a function's static is safe when several threads arrive at once.
const NodeFixture& node_fixture() {
  static const NodeFixture fixture = [] {
    NodeFixture f;
    const fs::path node = fs::canonical("/usr/bin/node");
    f.version = node_version();
    f.dir_name = std::string(kNodeDirName);
    // npm's own script (the npm on PATH is a link to it).
    std::string npm_cli = "/usr/lib/node_modules/npm/bin/npm-cli.js";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Walks the entries of PATH. The condition is <= so that the last entry, which has no colon
    // after it, is still seen: for "a:b" the starts are 0 and 2, and the next one, 4, ends the
    // loop.
    for (std::size_t start = 0; start <= path.size();) {
      auto end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      const fs::path candidate = fs::path(path.substr(start, end - start)) / "npm";
      std::error_code ec;
      // An empty entry is skipped, as it would look for npm in the current folder. The error code
      // form keeps an unreadable folder from throwing.
      if (!path.substr(start, end - start).empty() && fs::exists(candidate, ec)) {
        // Resolves the link to the script itself, whose path is written into the launcher below.
        // The first match wins, as in a shell; without one the fixed path above is used.
        npm_cli = fs::canonical(candidate, ec).string();
        break;
      }
      start = end + 1;
    }
    const std::string d = f.dir_name + "/";
    // The launchers use exec and "$@", so the exit code and the arguments pass through unchanged.
    // The npm script starts the node that lies beside it, so an npm that runs also proves that the
    // unpacked node does.
    f.bytes = tar_gz({
        {d, 'd', "", 0755},
        {d + "bin/", 'd', "", 0755},
        {d + "bin/node", 'f', "#!/bin/sh\nexec '" + node.string() + "' \"$@\"\n", 0755},
        {d + "bin/npm", 'f', "#!/bin/sh\nexec \"$(dirname \"$0\")/node\" '" + npm_cli + "' \"$@\"\n", 0755},
        {d + "share/", 'd', "", 0755},
        {d + "share/payload.bin", 'f', random_bytes(5'200'000, 11), 0644},
    });
    return f;
  }();
  return fixture;
}

// This machine's python3 as a portable Python layout: a copy of the real
// interpreter program with a pyvenv.cfg naming this machine's standard library,
// so sys.prefix is the unpacked folder and pip reads its pip.conf from there.
const std::string& python_fixture() {
  static const std::string bytes = [] {
    // Prints two lines, the real path of the interpreter and its version. The path is resolved
    // because the program file itself is copied, not a link to it.
    auto info = run("python3", {"-c", "import os, sys; print(os.path.realpath(sys.executable)); "
                                      "print('%d.%d.%d' % sys.version_info[:3])"});
    std::string text = info.text;
    const auto nl = text.find('\n');
    // Splits the two lines at the first line end: "/usr/bin/python3.12\n3.12.3\n" would give the
    // path and, after trimming, "3.12.3".
    const std::string exe = text.substr(0, nl);
    const std::string version = trimmed(text.substr(nl + 1));
    // home names the folder of the original interpreter, from which the copy finds its standard
    // library. The system's site packages are included so that the copy can also import the pip
    // installed on this machine.
    const std::string cfg = "home = " + fs::path(exe).parent_path().string() +
                            "\ninclude-system-site-packages = true\nversion = " + version + "\n";
    return tar_gz({
        {"python/", 'd', "", 0755},
        {"python/bin/", 'd', "", 0755},
        {"python/bin/python3", 'f', slurp(exe), 0755},
        {"python/pyvenv.cfg", 'f', cfg, 0644},
        {"python/share/", 'd', "", 0755},
        {"python/share/payload.bin", 'f', random_bytes(5'200'000, 13), 0644},
    });
  }();
  return bytes;
}

// ---- the test's manifest and mirror

constexpr std::string_view kNodeUrl = "https://mirror.test/node/node-v22.20.0-linux-x64.tar.gz";
// The path as the loopback server sees it: the host of the address comes first, followed by the
// path.
constexpr std::string_view kNodePath = "/mirror.test/node/node-v22.20.0-linux-x64.tar.gz";
constexpr std::string_view kNodeFallbackPath = "/kavio.test/rt/node-v22.20.0-linux-x64.tar.gz";
constexpr std::string_view kPyUrl = "https://mirror.test/py/cpython-3.12-install_only.tar.gz";
constexpr std::string_view kPyPath = "/mirror.test/py/cpython-3.12-install_only.tar.gz";

// Fills the general fields and the ones for each platform with the same values, so the tests do
// not depend on which of them the machine picks. An empty checksum argument leaves the download
// checked by size alone.
Skill test_manifest(const std::string& node_sha, const std::string& py_sha) {
  Skill s;
  s.skill = "test";
  // The version the unpacked node will really print. A fixed number here would make the freshly
  // installed copy look too old, or hide that it is.
  s.node.version = node_version();
  for (auto* url : {&s.node.url, &s.node.url_mac_x64, &s.node.url_mac_arm64, &s.node.url_linux_x64,
                    &s.node.url_linux_arm64})
    *url = std::string(kNodeUrl);
  for (auto* dir : {&s.node.dir_name, &s.node.dir_name_mac_x64, &s.node.dir_name_mac_arm64,
                    &s.node.dir_name_linux_x64, &s.node.dir_name_linux_arm64})
    *dir = std::string(kNodeDirName);
  for (auto* sum : {&s.node.sha256, &s.node.sha256_mac_x64, &s.node.sha256_mac_arm64, &s.node.sha256_linux_x64,
                    &s.node.sha256_linux_arm64})
    *sum = node_sha;
  PySpec py;
  for (auto* url : {&py.url, &py.url_mac_x64, &py.url_mac_arm64, &py.url_linux_x64, &py.url_linux_arm64})
    *url = std::string(kPyUrl);
  for (auto* sum : {&py.sha256, &py.sha256_mac_x64, &py.sha256_mac_arm64, &py.sha256_linux_x64,
                    &py.sha256_linux_arm64})
    *sum = py_sha;
  s.python = py;
  s.pip_index = "https://pypi.kavio.test/simple/";
  return s;
}

// Progress lines, safe to collect from several threads.
struct Lines {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> lines;
  // The sink refers to this object and its mutex, so the object has to outlive every thread that
  // reports to it.
  RuntimeSink sink() {
    return [this](std::string_view phase, std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(std::string(phase), std::string(line));
    };
  }
  // Returns a copy made under the lock, so callers can go through it while other threads still add
  // lines.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [p, l] : lines) out.push_back(l);
    return out;
  }
  bool has(std::string_view text) {
    // The lock is taken inside texts() and not here as well: std::mutex is not recursive, and
    // locking it twice in one thread would hang or worse.
    for (auto& l : texts())
      if (l == text) return true;
    return false;
  }
  bool has_prefix(std::string_view text) {
    for (auto& l : texts())
      if (l.starts_with(text)) return true;
    return false;
  }
};

// Compares the path without its query, so repeated passes with kvcb=1 or kvcb=2 count for the same
// file.
std::size_t count_path(const std::vector<HttpRequest>& reqs, std::string_view path) {
  std::size_t n = 0;
  for (const auto& r : reqs)
    if (r.path == path) ++n;
  return n;
}

// Fixture for the installs: a test home, a mirror that receives its https requests, and zsh as the
// shell. An install puts its folder on the PATH of this very process, so PATH and SHELL are kept
// and written back afterwards.
class Runtimes : public testkit::HomeTest {
 protected:
  Runtimes()
      : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : ""),
        saved_shell_(std::getenv("SHELL") ? std::getenv("SHELL") : "") {
    home.route_https_to(server);
    ::setenv("SHELL", "/bin/zsh", 1);
  }
  ~Runtimes() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("SHELL", saved_shell_.c_str(), 1);
  }

  // The "system" Node.js: a program first on every child's PATH.
  void system_node(std::string_view version) {
    // The script prints the version whatever its arguments are, which is enough for a version
    // query but not for running JavaScript.
    home.write_program("node", "echo " + std::string(version));
  }
  // Hides the machine's real node. Exit code 127 is what a shell reports for a command it cannot
  // find, so the installer sees a machine without Node.js.
  void no_system_node() { home.write_program("node", "echo 'node: not found' >&2; exit 127"); }
  void serve_node() { server.route("GET", std::string(kNodePath), HttpResponse::text(node_fixture().bytes)); }
  // The checksum of the good archive; tests that serve damaged bytes still put this one in the
  // manifest.
  std::string node_sum() { return digest_hex(node_fixture().bytes).value(); }

  fs::path node_program() { return portable_node_dir() / "bin" / "node"; }

  LoopbackServer server;
  std::string saved_path_;
  std::string saved_shell_;
};

// ---- Node.js

TEST_F(Runtimes, ASystemNodeIsAcceptedWithoutAMinimumAndNothingIsDownloaded) {
  system_node("v18.20.0");
  Lines out;
  // Without a minimum, any system version will do, even one older than the manifest's own. Neither
  // the mirror nor the runtime folder may be touched.
  auto r = ensure_portable_node(test_manifest(node_sum(), ""), std::nullopt, out.sink());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(out.texts(), std::vector<std::string>{"Node.js 已就绪：v18.20.0"});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(portable_node_dir()));
}

TEST_F(Runtimes, ATooOldSystemNodeGetsTheRealPortableNodeWhichRuns) {
  system_node("v18.20.0");
  serve_node();
  const Skill manifest = test_manifest(node_sum(), "");
  Lines out;
  // The minimum is above the system's 18.20.0, so the installer has to turn to its own copy and
  // leave the system's alone.
  auto r = ensure_portable_node(manifest, std::string("v20.0.0"), out.sink());
  ASSERT_TRUE(r) << r.error();

  const fs::path bin = portable_node_dir() / "bin";
  // The whole list is compared, which fixes the order as well: the reason first, then the
  // download, the unpacking, and success only after the self-test.
  EXPECT_EQ(out.texts(), (std::vector<std::string>{
                             "当前 Node.js v18.20.0 低于本工具要求的 v20.0.0，改用 Kavio 自带的便携版（不改动你自己的 Node）…",
                             "便携 Node.js 版本过旧（v18.20.0 < 需要 " + manifest.node.version + "），重新下载新版…",
                             "下载完成，解压中…",
                             "便携 Node 已装好并通过自检：" + bin.string() + "（已加入用户 PATH）",
                         }));
  // The unpacked node really runs, and npm beside it.
  auto printed = run(node_program().string(), {"-e", "console.log('hello from ' + process.version)"});
  // The script reads process.version, so the greeting shows that the launcher reached a real
  // Node.js and passed its arguments on.
  EXPECT_EQ(printed.exit_code, 0);
  EXPECT_EQ(trimmed(printed.text), "hello from " + manifest.node.version);
  EXPECT_EQ(run((bin / "npm").string(), {"--version"}).exit_code, 0);
  // Nothing of the unpacked folder's own name is left beside node/.
  EXPECT_FALSE(fs::exists(runtime_root_dir() / node_fixture().dir_name));
  // On PATH: this process's, and the shell start file's.
  EXPECT_TRUE(std::string(std::getenv("PATH")).starts_with(bin.string() + ":"));
  // Later shells learn of the folder from the start file, since a change to this process's
  // environment ends with the process.
  auto start = shell_start_file();
  ASSERT_TRUE(start);
  EXPECT_NE(slurp(*start).find(bin.string()), std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].query, "");

  // Asked again, the portable copy is current and passes its self-test.
  Lines again;
  // This minimum is written without the "v", unlike the first call; both spellings must be
  // understood. The request count below stays at 1.
  ASSERT_TRUE(ensure_portable_node(manifest, std::string("20.0.0"), again.sink()));
  EXPECT_EQ(again.texts(), std::vector<std::string>{"Node.js 已就绪（自检通过）：" + manifest.node.version});
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Runtimes, ABrokenOrOlderPortableNodeIsReplaced) {
  no_system_node();
  serve_node();
  const Skill manifest = test_manifest(node_sum(), "");
  // A first good install, so that the steps below have something to damage and to find outdated.
  // An empty sink is allowed.
  ASSERT_TRUE(ensure_portable_node(manifest, std::nullopt, {}));

  // npm damaged: the self-test fails and the runtime is installed again.
  home.write_file(".kavio/runtime/node/bin/npm", "#!/bin/sh\necho 'npm-cli.js: unexpected end of file' >&2\nexit 1\n");
  Lines out;
  ASSERT_TRUE(ensure_portable_node(manifest, std::nullopt, out.sink()));
  ASSERT_FALSE(out.texts().empty());
  // Only the beginning is compared; after it comes what the failing npm reported.
  EXPECT_TRUE(out.texts()[0].starts_with("便携 Node 已存在但自检未过（疑似上次解压损坏），清理后重装：npm 自检未过（解压不完整）："))
      << out.texts()[0];
  EXPECT_TRUE(node_self_test());

  // A recipe that wants a newer Node.js than the portable one.
  Skill newer = manifest;
  // The mirror still serves the same archive, so the new copy is no newer than before. The call
  // succeeds all the same: the version decides whether to download, while the self-test decides
  // whether the result is accepted.
  newer.node.version = "v99.1.0";
  Lines newer_out;
  ASSERT_TRUE(ensure_portable_node(newer, std::nullopt, newer_out.sink()));
  EXPECT_EQ(newer_out.texts().at(0),
            "便携 Node.js 版本过旧（" + manifest.node.version + " < 需要 v99.1.0），重新下载新版…");
  // First install, repair and version change took one download each, so none of them needed a
  // second pass.
  EXPECT_EQ(count_path(server.requests(), kNodePath), 3u);
}

TEST_F(Runtimes, ABadMirrorFallsBackToTheMakersCopy) {
  no_system_node();
  const std::string& bytes = node_fixture().bytes;
  std::string wrong = bytes;
  // One byte in the middle differs while the length stays, so only the checksum can tell.
  wrong[wrong.size() / 2] ^= 0x5a;
  for (const auto& [what, primary] : std::vector<std::pair<std::string, std::string>>{
           {"truncated", bytes.substr(0, bytes.size() / 2)},
           {"wrong hash", wrong},
       }) {
    SCOPED_TRACE(what);
    // Removes the node installed by the case before, which would pass its self-test and make a
    // download unnecessary.
    fs::remove_all(runtime_root_dir());
    // A server of its own for each case keeps the request counts apart; the next line points the
    // https requests away from the fixture's server.
    LoopbackServer mirror;
    home.route_https_to(mirror);
    mirror.route("GET", std::string(kNodePath), HttpResponse::text(primary));
    mirror.route("GET", std::string(kNodeFallbackPath), HttpResponse::text(bytes));
    Skill manifest = test_manifest(node_sum(), "");
    manifest.mirror_fallback = "https://kavio.test/rt/";
    Lines out;
    auto r = ensure_portable_node(manifest, std::nullopt, out.sink());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(out.has("公共镜像下载或校验未过，改用 Kavio 服务器备用源…"));
    EXPECT_EQ(run(node_program().string(), {"-e", "console.log(6*7)"}).text, "42\n");
    // A single fallback request means that the first pass was enough. Had the fallback been
    // refused, later passes would have asked again.
    EXPECT_EQ(count_path(mirror.requests(), kNodeFallbackPath), 1u);
  }
}

TEST_F(Runtimes, ThreeFailedDownloadsFailTheStepWithTheFinalText) {
  no_system_node();
  const std::string& bytes = node_fixture().bytes;
  // 4'000'000 bytes arrive without a transfer error but lie below the minimum, so each pass fails
  // in the size check. The manifest has no fallback base, so no second source is asked.
  server.route("GET", std::string(kNodePath), HttpResponse::text(bytes.substr(0, 4'000'000)));
  Lines out;
  auto r = ensure_portable_node(test_manifest(node_sum(), ""), std::nullopt, out.sink());
  ASSERT_FALSE(r);
  const std::string small =
      "下载 Node 失败: 下载文件过小（4000000 字节，应≥5000000 字节），多半是被代理截断或返回了错误页";
  // The final text wraps the error of the last pass, so the user sees the cause along with the
  // number of rounds.
  EXPECT_EQ(r.error(), "便携 Node 装好后自检始终未过（已重试 3 轮）：" + small +
                           "。多为下载被代理缓存损坏或本机 Windows 组件异常，请换网络/关代理后重试");
  // Each failed pass reports its error, and a pass after the first announces itself beforehand.
  // With three passes that makes the opening line, three errors and two announcements.
  EXPECT_EQ(out.texts(), (std::vector<std::string>{
                             "未检测到 Node.js，开始下载便携版（npmmirror 国内源）…",
                             small,
                             "便携 Node 未就绪，第 2/3 轮重新下载解压（绕开代理缓存）…",
                             small,
                             "便携 Node 未就绪，第 3/3 轮重新下载解压（绕开代理缓存）…",
                             small,
                         }));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The pass number starts at 0, so the first request is the plain address and the repeats carry 1
  // and 2 to get past a cached bad copy.
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[1].query, "kvcb=1");
  EXPECT_EQ(reqs[2].query, "kvcb=2");
  EXPECT_FALSE(fs::exists(portable_node_dir()));
}

TEST_F(Runtimes, AWrongChecksumIsRefusedOnEveryPass) {
  no_system_node();
  serve_node();
  // Has the length and the letters of a real digest but does not match. The served archive is
  // intact, so the checksum alone stands in the way, and nothing may be unpacked.
  const std::string other(64, 'a');
  auto r = ensure_portable_node(test_manifest(other, ""), std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("下载 Node 失败: 文件校验失败（SHA-256 不符，可能被代理缓存损坏/篡改）：期望 " + other),
            std::string::npos)
      << r.error();
  EXPECT_EQ(count_path(server.requests(), kNodePath), 3u);
  EXPECT_FALSE(fs::exists(portable_node_dir()));
}

TEST_F(Runtimes, PreconditionsAreCheckedBeforeAnyDownload) {
  no_system_node();
  Skill no_url = test_manifest("", "");
  // Every address is cleared, the general one included, so that none is left for any platform to
  // use.
  no_url.node.url_linux_x64.clear();
  no_url.node.url_linux_arm64.clear();
  no_url.node.url_mac_x64.clear();
  no_url.node.url_mac_arm64.clear();
  no_url.node.url.clear();
  EXPECT_EQ(ensure_portable_node(no_url, std::nullopt, {}).error(), "skill 清单缺少 macOS Node 下载地址");

  Skill no_python = test_manifest("", "");
  no_python.python.reset();
  EXPECT_EQ(ensure_python(no_python, {}).error(), "skill 清单缺少 python 配置");
  // Here the Python section exists but its addresses are empty, which must give a different text
  // from the missing section above.
  Skill no_py_url = test_manifest("", "");
  *no_py_url.python = PySpec{};
  EXPECT_EQ(ensure_python(no_py_url, {}).error(), "skill 缺少 macOS Python 下载地址");
  EXPECT_TRUE(server.requests().empty());
}

// Two installs that need Node.js at once (two tools installed in parallel):
// one downloads and unpacks, the other waits and reuses what it made.
TEST_F(Runtimes, TwoInstallsAtOnceUnpackNodeOnce) {
  system_node("v18.20.0");
  // serving counts the answers in progress, and most keeps the highest number seen. Both are
  // atomic because the server may run the handler on several threads.
  std::atomic<int> serving{0};
  std::atomic<int> most{0};
  const std::string bytes = node_fixture().bytes;
  server.route("GET", std::string(kNodePath), [&](const HttpRequest&) {
    const int now = ++serving;
    int seen = most.load();
    // Raises most to now unless it is already as high. When another thread changes it in between,
    // the exchange fails and reloads seen, so a smaller number cannot overwrite a larger one.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds the answer back for 200 ms, so that a second download, if one were made, would very
    // likely overlap and push most to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --serving;
    return HttpResponse::text(bytes);
  });
  const Skill manifest = test_manifest(node_sum(), "");
  Lines a, b;
  std::expected<void, std::string> ra, rb;
  std::thread ta([&] { ra = ensure_portable_node(manifest, std::string("20"), a.sink()); });
  std::thread tb([&] { rb = ensure_portable_node(manifest, std::string("20"), b.sink()); });
  // Both threads are joined before their results are read and before the first ASSERT. Returning
  // with a thread still joinable would end the whole program.
  ta.join();
  tb.join();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(count_path(server.requests(), kNodePath), 1u);
  EXPECT_EQ(most.load(), 1);
  const std::string reused = "Node.js 已就绪（自检通过）：" + manifest.node.version;
  // Comparing two bools with "not equal" asks that exactly one of them is true: one install reused
  // the copy and the other, in the next line, unpacked it. Which thread is which depends on
  // timing.
  EXPECT_NE(a.has(reused), b.has(reused));
  EXPECT_NE(a.has("下载完成，解压中…"), b.has("下载完成，解压中…"));
  EXPECT_EQ(run(node_program().string(), {"-e", "console.log('ok')"}).text, "ok\n");
}

// Another process (the page and the command line) holds the runtime's lock
// file: this install waits for it, then reuses what that process installed.
TEST_F(Runtimes, AnInstallWaitsForTheLockFileOfAnotherInstall) {
  no_system_node();
  serve_node();
  const Skill manifest = test_manifest(node_sum(), "");
  // The lock file lies in this folder, and in a fresh home the folder has to be made before the
  // file can be opened.
  fs::create_directories(runtime_root_dir());
  auto taken = lock_file(runtime_lock_path("node"));  // a descriptor of its own, as another process has
  ASSERT_TRUE(taken) << taken.error();
  // Kept in an optional so that the lock can be let go at a chosen moment, well before the end of
  // the test.
  std::optional<FileLock> other(std::move(*taken));

  std::atomic<bool> done{false};
  std::expected<void, std::string> result;
  Lines out;
  std::thread waiter([&] {
    result = ensure_portable_node(manifest, std::nullopt, out.sink());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // After 400 ms the waiter must still be held up, and it must not have reported anything: the
  // state of the runtime is looked at only once the lock is held.
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(out.texts().empty());
  // Meanwhile "the other process" finishes its install: unpacked by hand here.
  {
    auto slot = DownloadSlot::create("n.tar.gz");
    ASSERT_TRUE(slot);
    // Uses the same steps as an install but takes no lock, as this thread holds it already.
    ASSERT_TRUE(download_verified(std::string(kNodeUrl), slot->path(), std::nullopt, node_sum(), 0, {}));
    ASSERT_TRUE(untar_into(slot->path(), runtime_root_dir()));
    // The rename puts the finished tree at its final place in one step. It has to happen before
    // the lock is released, because the waiter then looks for a ready copy there.
    fs::rename(runtime_root_dir() / node_fixture().dir_name, portable_node_dir());
  }
  other.reset();  // the other install ends
  waiter.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(out.texts(), std::vector<std::string>{"Node.js 已就绪（自检通过）：" + manifest.node.version});
  // The one request came from the download made by hand above; the waiter made none.
  EXPECT_EQ(count_path(server.requests(), kNodePath), 1u);
}

// Two processes (the page and the command line) install Node.js at once: the
// lock file keeps them apart, so one unpacks and the other reuses its work.
TEST_F(Runtimes, TwoProcessesInstallNodeOnce) {
  system_node("v18.20.0");
  std::atomic<int> serving{0};
  std::atomic<int> most{0};
  const std::string bytes = node_fixture().bytes;
  server.route("GET", std::string(kNodePath), [&](const HttpRequest&) {
    const int now = ++serving;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // A longer hold than a quick answer needs, so that the two processes have time to meet at the
    // lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    --serving;
    return HttpResponse::text(bytes);
  });
  // Starts this same test program again, limited to one test. The link under /proc is read first
  // because the child would otherwise see itself behind it.
  Command child(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=RuntimesSecondProcess.EnsureNode"});
  // The two variables switch on a test that is otherwise skipped, and hand it this test's home, so
  // that both processes compete for the same runtime folder and lock file.
  child.set_env("KAVIO_RUNTIMES_CHILD_HOME", home.root().string());
  child.set_env("KAVIO_RUNTIMES_CHILD_SHA", node_sum());
  std::expected<CommandOutput, std::string> child_result;
  // The child runs from a thread of its own, so that this process can install at the same time.
  // Its result is read only after the join.
  std::thread second([&] { child_result = run_command_output(child, "second process"); });
  Lines out;
  auto r = ensure_portable_node(test_manifest(node_sum(), ""), std::string("20"), out.sink());
  second.join();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(child_result) << child_result.error();
  EXPECT_EQ(child_result->exit_code, 0) << child_result->text;
  // Exit code 0 is not enough, since a skipped test or a filter that matches nothing also ends
  // with 0. The count proves that the child's test really ran.
  ASSERT_NE(child_result->text.find("[  PASSED  ] 1 test"), std::string::npos) << child_result->text;
  EXPECT_EQ(count_path(server.requests(), kNodePath), 1u);
  EXPECT_EQ(most.load(), 1);
  const std::string reused = "LINE Node.js 已就绪（自检通过）：" + node_version();
  const bool child_reused = child_result->text.find(reused) != std::string::npos;
  // Exactly one of the two processes may report reuse; if both or neither did, the install was not
  // done once and shared.
  EXPECT_NE(child_reused, out.has("Node.js 已就绪（自检通过）：" + node_version()));
  EXPECT_EQ(run(node_program().string(), {"-e", "console.log('ok')"}).text, "ok\n");
}

// The second process of TwoProcessesInstallNodeOnce; skipped unless it starts it.
TEST(RuntimesSecondProcess, EnsureNode) {
  const char* home = std::getenv("KAVIO_RUNTIMES_CHILD_HOME");
  const char* sha = std::getenv("KAVIO_RUNTIMES_CHILD_SHA");
  // GTEST_SKIP returns from the test, so an ordinary run of the whole program does not reach the
  // environment changes below.
  if (!home || !sha) GTEST_SKIP() << "started only by Runtimes.TwoProcessesInstallNodeOnce";
  ::setenv("HOME", home, 1);
  ::setenv("KAVIO_TEST_HOME", home, 1);
  Lines out;
  auto r = ensure_portable_node(test_manifest(sha, ""), std::string("20"), out.sink());
  // Printed before the assertion, so the parent gets the lines even when the install fails. The
  // prefix lets it find them among the output of the test framework.
  for (const auto& line : out.texts()) std::printf("LINE %s\n", line.c_str());
  ASSERT_TRUE(r) << r.error();
}

// ---- Python

TEST_F(Runtimes, PythonIsInstalledFromARealArchiveWithItsPipConfiguration) {
  const std::string& bytes = python_fixture();
  // The interpreter and the random payload together have to exceed the minimum, or the download
  // would be refused for its size.
  ASSERT_GE(bytes.size(), MIN_DOWNLOAD_BYTES);
  server.route("GET", std::string(kPyPath), HttpResponse::text(bytes));
  const Skill manifest = test_manifest("", digest_hex(bytes).value());
  Lines out;
  auto r = ensure_python(manifest, out.sink());
  ASSERT_TRUE(r) << r.error();
  // The pip configuration is written before the self-test, so the test already runs with it in
  // place.
  EXPECT_EQ(out.texts(), (std::vector<std::string>{
                             "下载便携 Python（含 pip，npmmirror 国内源）…",
                             "下载完成，解压中…",
                             "已为便携 Python 配置 pip 国内源（https://pypi.kavio.test/simple/ + 兜底镜像）+ 本地 wheel 缓存",
                             "便携 Python 已装好并通过自检：" + portable_python_dir().string(),
                         }));
  auto py = run((portable_python_dir() / "bin/python3").string(), {"-c", "import sys; print(sys.prefix)"});
  // The prefix is the unpacked folder and not that of the system's Python. Pip looks for the
  // configuration of an environment there, so the check further down depends on it.
  EXPECT_EQ(trimmed(py.text), portable_python_dir().string());
  EXPECT_EQ(slurp(pip_config_path()), pip_mirror_config_text(manifest.pip_index, pip_cache_dir()).text);
  // pip itself reads that file as the portable Python's own configuration.
  auto pip = run((portable_python_dir() / "bin/python3").string(), {"-m", "pip", "config", "list"});
  // Asks pip itself what it read, as a file with the right text in the wrong place would pass the
  // comparison above.
  EXPECT_NE(pip.text.find("global.index-url='https://pypi.kavio.test/simple/'"), std::string::npos) << pip.text;
  EXPECT_TRUE(fs::is_directory(pip_cache_dir()));

  // Again: present and passing, nothing downloaded.
  Lines again;
  ASSERT_TRUE(ensure_python(manifest, again.sink()));
  // Only the last line is checked, so other lines may come before it on this path.
  EXPECT_EQ(again.texts().back(), "便携 Python 已就绪（自检通过）");
  EXPECT_EQ(count_path(server.requests(), kPyPath), 1u);
}

TEST_F(Runtimes, APipConfigurationPipCannotReadIsRemoved) {
  const std::string& bytes = python_fixture();
  server.route("GET", std::string(kPyPath), HttpResponse::text(bytes));
  const Skill manifest = test_manifest("", digest_hex(bytes).value());
  ASSERT_TRUE(ensure_python(manifest, {}));

  // Bytes that are not UTF-8: pip refuses the whole file.
  {
    std::ofstream f(pip_config_path(), std::ios::binary | std::ios::trunc);
    // The bytes ff and fe cannot occur in UTF-8, so decoding fails before any setting is read.
    f << "[global]\nindex-url = https://x.test/\xff\xfe\n";
  }
  auto test = python_self_test();
  // An unreadable configuration has a result of its own, apart from Failed: the interpreter and
  // its library are in order and only this file is at fault.
  EXPECT_EQ(test.result, PythonSelfTest::Result::PipConfigUnreadable);
  EXPECT_NE(test.message.find("Configuration file contains invalid"), std::string::npos) << test.message;

  // A broken interpreter is reinstalled; a missing one is reported.
  fs::remove(portable_python_dir() / "bin/python3");
  auto missing = python_self_test();
  EXPECT_EQ(missing.result, PythonSelfTest::Result::Failed);
  EXPECT_EQ(missing.message, "未找到 python.exe");
  Lines out;
  ASSERT_TRUE(ensure_python(manifest, out.sink()));
  EXPECT_EQ(out.texts().at(0), "下载便携 Python（含 pip，npmmirror 国内源）…");
  // Passing also shows that the unreadable configuration is gone, because with those bytes in
  // place the result would again be PipConfigUnreadable.
  EXPECT_EQ(python_self_test().result, PythonSelfTest::Result::Passed);
}

TEST_F(Runtimes, ABrokenStandardLibraryFailsThePythonSelfTest) {
  fs::create_directories(portable_python_dir() / "bin");
  home.write_file(".kavio/runtime/python/bin/python3", "#!/bin/sh\necho 'ModuleNotFoundError: encodings'\nexit 1\n");
  // The script needs the execute bit, or the self-test would fail at starting it and not reach the
  // message it prints.
  fs::permissions(portable_python_dir() / "bin/python3", fs::perms::owner_all);
  auto r = python_self_test();
  EXPECT_EQ(r.result, PythonSelfTest::Result::Failed);
  EXPECT_EQ(r.message, "标准库自检未过（解压不完整）：ModuleNotFoundError: encodings");
}

TEST(PipConfig, TextFollowsTheIndexAndTheCacheFolder) {
  const std::string mirrors = std::string(pip_fallback_mirrors[0]) + " " + std::string(pip_fallback_mirrors[1]) +
                              " " + std::string(pip_fallback_mirrors[2]);
  // The hosts are derived from the addresses in the same way as in the code under test, so a
  // changed mirror list needs no change here. Each mirror has to be an https address, as the
  // result is used without a check.
  const std::string mirror_hosts = *host_of_https_url(pip_fallback_mirrors[0]) + " " +
                                   *host_of_https_url(pip_fallback_mirrors[1]) + " " +
                                   *host_of_https_url(pip_fallback_mirrors[2]);
  const std::string default_host = *host_of_https_url(DEFAULT_PIP_INDEX);
  struct Case {
    std::string index;
    fs::path cache;
    std::string expected_index;
    std::string expected_host;
    bool cache_line;
  };
  // The first row keeps everything, the second has an http index that gives way to the default
  // one, and the third has a cache path outside ASCII that loses its line.
  for (const auto& c : std::vector<Case>{
           {"https://pypi.kavio.test/simple/", "/home/a/.kavio/cache/pip", "https://pypi.kavio.test/simple/",
            "pypi.kavio.test", true},
           {"http://plain.test/simple/", "/home/a/.kavio/cache/pip", std::string(DEFAULT_PIP_INDEX), default_host,
            true},
           {"https://pypi.kavio.test/simple/", "/home/张三/.kavio/cache/pip", "https://pypi.kavio.test/simple/",
            "pypi.kavio.test", false},
       }) {
    SCOPED_TRACE(c.index + " " + c.cache.string());
    auto text = pip_mirror_config_text(c.index, c.cache);
    // Built line by line in the exact order of the file. The host of the chosen index comes before
    // those of the mirrors, and the cache line, when there is one, closes the first section.
    std::string expected = "[global]\nindex-url = " + c.expected_index + "\nextra-index-url = " + mirrors +
                           "\ntrusted-host = " + c.expected_host + " " + mirror_hosts +
                           "\ndisable-pip-version-check = true\n";
    if (c.cache_line) expected += "cache-dir = " + c.cache.string() + "\n";
    expected += "\n[install]\nprefer-binary = true\n";
    EXPECT_EQ(text.text, expected);
    // Stays 0 even in the row without a cache line: leaving out the cache folder is a choice made
    // beforehand and is not counted as a dropped line.
    EXPECT_EQ(text.dropped, 0u);
  }
  // An index with characters outside ASCII is dropped, and counted.
  auto odd = pip_mirror_config_text("https://镜像.test/simple/", "/c");
  EXPECT_EQ(odd.dropped, 2u);  // index-url and trusted-host
  EXPECT_EQ(odd.text.find("镜像"), std::string::npos);
}

TEST(PipConfig, HostIsTheTextAfterTheSchemeUpToTheSlash) {
  EXPECT_EQ(host_of_https_url("https://a.b.test/simple/"), "a.b.test");
  EXPECT_EQ(host_of_https_url("https://a.test"), "a.test");
  EXPECT_EQ(host_of_https_url("http://a.test/"), std::nullopt);
  EXPECT_EQ(host_of_https_url("https:///x"), std::nullopt);
}

TEST_F(Runtimes, AChineseHomeGetsNoCacheLineAndNoCountLine) {
  fs::create_directories(portable_python_dir());
  const fs::path chinese = home.root() / "用户";
  fs::create_directories(chinese);
  ::setenv("HOME", chinese.c_str(), 1);
  // Asked for and made again after HOME has changed, as the configuration can only be written into
  // a folder that exists.
  fs::create_directories(portable_python_dir());
  Lines out;
  write_pip_mirror_config("https://pypi.kavio.test/simple/", out.sink());
  EXPECT_EQ(slurp(pip_config_path()).find("cache-dir"), std::string::npos);
  // The usual line is the only one: a cache path that cannot be written in ASCII must not look
  // like an error to the user.
  EXPECT_EQ(out.texts(), std::vector<std::string>{
                             "已为便携 Python 配置 pip 国内源（https://pypi.kavio.test/simple/ + 兜底镜像）+ 本地 wheel 缓存"});
}

TEST_F(Runtimes, APipConfigLinkIsReplacedAndItsTargetLeftAlone) {
  fs::create_directories(portable_python_dir());
  const fs::path theirs = home.write_file("elsewhere/pip.conf", "[global]\nindex-url = https://theirs.test/\n");
  // Writing straight to this path would follow the link and overwrite the user's own file. The
  // link has to be replaced by a new regular file, and the old target must keep its text.
  fs::create_symlink(theirs, pip_config_path());
  Lines out;
  write_pip_mirror_config("https://pypi.kavio.test/simple/", out.sink());
  EXPECT_EQ(slurp(theirs), "[global]\nindex-url = https://theirs.test/\n");
  EXPECT_FALSE(fs::is_symlink(pip_config_path()));
  EXPECT_NE(slurp(pip_config_path()).find("pypi.kavio.test"), std::string::npos);
}

TEST_F(Runtimes, AFailedPipConfigWriteIsOnlyReported) {
  Lines out;
  // The function returns nothing, so a failure shows only as a line in the "err" phase. An install
  // can go on without this file, and pip then uses its defaults.
  write_pip_mirror_config("https://pypi.kavio.test/simple/", out.sink());  // no python folder
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].first, "err");
  EXPECT_TRUE(out.lines[0].second.starts_with("写 pip 配置失败（不致命）：")) << out.lines[0].second;
}

}  // namespace
}  // namespace kavio
