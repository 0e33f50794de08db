// The Codex single-file fall-back against a loopback mirror through the real
// curl: the archive is built here (a small program in the release's layout),
// its checksum pinned by the test; a failing mirror, a wrong checksum, a
// cut-off download and an archive without the program; the npm launcher that
// would shadow the new program; and the plan for this machine.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>

#include <fmt/format.h>

#include "installer/codex_fallback.hpp"
#include "runtimes/runtime_archive.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/shell_start.hpp"
#include "platform/crypto_lib.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HttpResponse;
using testkit::LoopbackServer;
using testkit::slurp;

// The fixture uses this name twice: for the entry inside the archive and for the program the plan
// asks for, so the two agree until a test changes one of them.
constexpr std::string_view kProgram = "codex-x86_64-unknown-linux-musl";

// Builds a gzipped tar with a single regular file in memory. libarchive hands its compressed
// blocks to the write callback, which appends them to `out`, so nothing touches the disk.
std::string tar_gz_with(const std::string& name, const std::string& body) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::string out;
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        // `data` is the `&out` given to archive_write_open. The callback must return the number of
        // bytes it took: libarchive treats fewer as a partial write and a negative value as an
        // error.
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0755);
  // The size belongs in the tar header, so it has to be set before archive_write_header; body
  // bytes beyond it would not be stored.
  archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
  archive_write_header(a, e);
  archive_write_data(a, body.data(), body.size());
  archive_entry_free(e);
  // Closing flushes the gzip filter and writes the end of the archive through the callback, so
  // `out` is complete only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Keeps the progress lines with their phases in the order they came. The sink captures `this`, so
// the object must stay in place and outlive the run that reports to it.
struct Recorded {
  std::vector<std::pair<std::string, std::string>> lines;
  InstallSink sink() {
    return [this](std::string_view phase, std::string_view line) { lines.emplace_back(phase, line); };
  }
  // A phase that reported nothing gives an empty list, which the tests use to show that a step
  // never began.
  std::vector<std::string> of(std::string_view phase) const {
    std::vector<std::string> out;
    for (const auto& [p, l] : lines) {
      if (p == phase) out.push_back(l);
    }
    return out;
  }
};

// Each test starts from a plan whose archive, checksum and size limit fit together, then changes
// one part or serves other bytes. Requests reach the loopback server under "/host/path", which is
// why the routes begin with the host name.
class CodexFallback : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // A successful install puts its folder on this process's PATH. TearDown sets the old value
    // again, or later tests would find the program installed here.
    saved_path_ = env_var("PATH").value_or("");
    home.route_https_to(server);
    // The program lies in a folder inside the archive while the plan gives only its file name, so
    // finding it cannot depend on the full entry path. The script's output is what the result
    // later reports as its version.
    archive_ = tar_gz_with(std::string("codex-bin/") + std::string(kProgram),
                           "#!/bin/sh\necho 'codex-cli 0.143.0'\n");
    plan_.sources = {{"国内镜像", "https://mirror.zeplon.test/kavio/runtimes/codex-linux-x64.tar.gz"},
                     {"GitHub", "https://releases.zeplon.test/rust-v0.143.0/codex-x86_64-unknown-linux-musl.tar.gz"}};
    plan_.archive_name = "codex-linux-x64.tar.gz";
    plan_.executable = kProgram;
    // Taken from the very bytes the tests serve; any other archive fails the check.
    plan_.sha256 = digest_hex(archive_).value();
    // Low enough for the tiny archive to count as a whole download.
    plan_.min_bytes = 100;
    // Pauses return at once, so a test that goes through every retry stays quick.
    services_.sleep = [](std::chrono::milliseconds) {};
    // Only notes the id, so a test can tell that configuring ran once after success and not at all
    // after a failure.
    services_.configure_tool = [this](const std::string& id, const InstallSink&) { configured_.push_back(id); };
    manifest_.tools["codex"].verify_cmd = "codex --version";
    // The failed result the fall-back starts from, with 2 attempts behind it. Success counts one
    // more, 2 + 1 = 3; a failure hands this result back as it was.
    previous_ = failed_install_result("codex", 2, "修复后仍未通过验证：退出码 127：codex: not found");
  }
  void TearDown() override { set_path_env(saved_path_); }

  InstallToolResult run(Recorded& rec) {
    return codex_binary_fallback(manifest_, "codex", previous_, rec.sink(), plan_, services_);
  }

  LoopbackServer server;
  std::string archive_;
  CodexFallbackPlan plan_;
  InstallEngineServices services_;
  std::vector<std::string> configured_;
  Skill manifest_;
  InstallToolResult previous_;
  std::string saved_path_;
};

TEST_F(CodexFallback, AFailingMirrorFallsThroughToTheReleaseAndTheProgramIsInstalled) {
  server.route("GET", "/mirror.zeplon.test/kavio/runtimes/codex-linux-x64.tar.gz", HttpResponse::text("gone", 404));
  server.route("GET", "/releases.zeplon.test/rust-v0.143.0/codex-x86_64-unknown-linux-musl.tar.gz",
               HttpResponse::text(archive_));
  // An npm launcher that would be found first, and a codex of the user's elsewhere.
  const fs::path npm_launcher = home.write_file(".npm-global/bin/codex", "#!/bin/sh\necho old\n");
  const fs::path other = home.write_file("tools/codex", "#!/bin/sh\necho mine\n");

  Recorded rec;
  auto r = run(rec);
  ASSERT_TRUE(r.ok) << fmt::format("{}", fmt::join(rec.of("error"), "\n"));
  EXPECT_EQ(r.attempts, 3u);
  EXPECT_EQ(r.tool, "codex");
  EXPECT_EQ(r.version, "codex-cli 0.143.0");
  EXPECT_EQ(configured_, std::vector<std::string>{"codex"});

  const fs::path dest = home.root() / ".local/bin/codex";
  EXPECT_EQ(rec.of("repair"), std::vector<std::string>{"codex 走 npm 仍未成功，启用官方二进制兜底（阿里云国内镜像，断点续传）…"});
  // The mirror's 404 uses up its four tries, one line each. The release answers the first time and
  // adds no retry line, so the next line is already the unpacking.
  EXPECT_EQ(rec.of("out"), (std::vector<std::string>{"国内镜像 下载重试 1/4（已续 0 MB）…", "国内镜像 下载重试 2/4（已续 0 MB）…",
                                                      "国内镜像 下载重试 3/4（已续 0 MB）…", "国内镜像 下载重试 4/4（已续 0 MB）…",
                                                      "下载完成，解压官方 codex 二进制…"}));
  EXPECT_EQ(rec.of("done"), std::vector<std::string>{fmt::format("Codex CLI 二进制兜底安装成功 · codex-cli 0.143.0（{}）",
                                                                 dest.string())});
  EXPECT_TRUE(fs::exists(dest));
  // Only the npm launcher goes, since it would be found before the new program; the user's own
  // codex in another folder stays.
  EXPECT_FALSE(fs::exists(npm_launcher));
  EXPECT_TRUE(fs::exists(other));
  // The folder is on PATH for this process and in the shell start file.
  EXPECT_TRUE(env_var("PATH").value_or("").starts_with((home.root() / ".local/bin").string()));
  auto start = shell_start_file();
  ASSERT_TRUE(start);
  EXPECT_NE(slurp(*start).find((home.root() / ".local/bin").string()), std::string::npos);
}

// Both sources serve a well-formed archive with the wrong bytes, so only the checksum can stop it.
// Its script would leave a file in the home folder when run, so the checks below cover both
// unpacking and running.
TEST_F(CodexFallback, AnArchiveThatDoesNotMatchThePinnedChecksumIsNeverUnpacked) {
  const std::string tampered = tar_gz_with(std::string(kProgram), "#!/bin/sh\necho 'codex-cli 6.6.6'\ntouch \"$HOME/pwned\"\n");
  server.route("GET", "/mirror.zeplon.test/kavio/runtimes/codex-linux-x64.tar.gz", HttpResponse::text(tampered));
  server.route("GET", "/releases.zeplon.test/rust-v0.143.0/codex-x86_64-unknown-linux-musl.tar.gz",
               HttpResponse::text(tampered));
  Recorded rec;
  auto r = run(rec);
  EXPECT_EQ(install_result_to_json(r), install_result_to_json(previous_));
  auto errors = rec.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("官方二进制兜底也失败：codex 二进制下载失败（OSS + GitHub 均未成功）：GitHub 下载的文件校验不符"))
      << errors[0];
  EXPECT_FALSE(fs::exists(home.root() / ".local/bin/codex"));
  EXPECT_FALSE(fs::exists(home.root() / "pwned"));
  EXPECT_TRUE(configured_.empty());
}

// The first half raises the size limit above the archive, so a complete answer looks cut off and
// each source is tried four times, 2 × 4 = 8 lines. The second half restores the limit, so the
// download passes and the search for the program fails instead.
TEST_F(CodexFallback, ACutOffDownloadAndAnArchiveWithoutTheProgramFailClearly) {
  plan_.min_bytes = 10'000'000;
  server.route("GET", "/mirror.zeplon.test/kavio/runtimes/codex-linux-x64.tar.gz", HttpResponse::text(archive_));
  server.route("GET", "/releases.zeplon.test/rust-v0.143.0/codex-x86_64-unknown-linux-musl.tar.gz",
               HttpResponse::text(archive_));
  Recorded rec;
  auto r = run(rec);
  EXPECT_FALSE(r.ok);
  auto errors = rec.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(fmt::format("（已下 {} 字节）", archive_.size())), std::string::npos) << errors[0];
  EXPECT_EQ(rec.of("out").size(), 8u);  // four tries at each source

  plan_.min_bytes = 100;
  // The archive still holds the x86_64 name, so the checksum matches but the wanted entry is
  // absent.
  plan_.executable = "codex-aarch64-unknown-linux-musl";
  Recorded rec2;
  r = run(rec2);
  EXPECT_EQ(r.attempts, previous_.attempts);
  EXPECT_EQ(rec2.of("error"),
            std::vector<std::string>{"官方二进制兜底也失败：压缩包里没找到 codex-aarch64-unknown-linux-musl"});
}

// Without libcrypto no download can be checked: the error names the library,
// and nothing is fetched, tried again or deleted (a checksum "mismatch" would
// send the user after the wrong fault).
TEST_F(CodexFallback, WithoutLibcryptoItNamesTheLibraryAndFetchesNothing) {
  server.route("GET", "/mirror.zeplon.test/kavio/runtimes/codex-linux-x64.tar.gz", HttpResponse::text(archive_));
  server.route("GET", "/releases.zeplon.test/rust-v0.143.0/codex-x86_64-unknown-linux-musl.tar.gz",
               HttpResponse::text(archive_));
  const fs::path npm_launcher = home.write_file(".npm-global/bin/codex", "#!/bin/sh\necho old\n");
  // Must come after SetUp, which needs libcrypto itself to compute the plan's checksum.
  detail::set_crypto_load_failure("libcrypto.so.3: cannot open shared object file: No such file or directory");
  // The simulated load failure is shared by the whole process. The destructor clears it however
  // the test ends, or later tests could compute no checksum.
  struct Restore {
    ~Restore() { detail::set_crypto_load_failure(std::nullopt); }
  } restore;
  Recorded rec;
  auto r = run(rec);
  EXPECT_EQ(install_result_to_json(r), install_result_to_json(previous_));
  EXPECT_EQ(rec.of("error"), std::vector<std::string>{"官方二进制兜底也失败：无法加载 libcrypto: libcrypto.so.3: "
                                                      "cannot open shared object file: No such file or directory"});
  EXPECT_TRUE(rec.of("out").empty()) << fmt::format("{}", fmt::join(rec.of("out"), "\n"));
  EXPECT_TRUE(server.requests().empty());
  // The launcher is still there: the old program is not removed before the download can be
  // checked.
  EXPECT_TRUE(fs::exists(npm_launcher));
  EXPECT_FALSE(fs::exists(home.root() / ".local/bin/codex"));
}

// No source answering at all ends the fall-back at once instead of eight tries
// that each wait out their time limit.
TEST_F(CodexFallback, WhenNoSourceAnswersItEndsAtOnce) {
  // Nothing normally listens on port 1, so the connection is refused at once. That differs from
  // the 404 above, where the server did answer and the retries went ahead.
  plan_.sources = {{"国内镜像", "http://127.0.0.1:1/codex-linux-x64.tar.gz"},
                   {"GitHub", "http://127.0.0.1:1/codex-x86_64-unknown-linux-musl.tar.gz"}};
  Recorded rec;
  auto r = run(rec);
  EXPECT_EQ(install_result_to_json(r), install_result_to_json(previous_));
  EXPECT_EQ(rec.of("error"), std::vector<std::string>{"官方二进制兜底也失败：下载源都连不上，请检查网络连接后重试"});
  EXPECT_TRUE(rec.of("out").empty());
}

// The plan depends only on the system and processor passed in, so both Linux plans can be checked
// on any machine.
TEST(CodexFallbackPlan, NamesThisSystemsReleaseArchivesWithTheirChecksums) {
  auto x64 = codex_fallback_plan({HostOs::Linux, HostArch::X64});
  ASSERT_TRUE(x64);
  ASSERT_EQ(x64->sources.size(), 2u);
  EXPECT_EQ(x64->sources[0].label, "国内镜像");
  EXPECT_TRUE(x64->sources[0].url.ends_with("/kavio/runtimes/codex-linux-x64.tar.gz"));
  EXPECT_EQ(x64->sources[1].label, "GitHub");
  EXPECT_EQ(x64->sources[1].url,
            "https://github.com/openai/codex/releases/download/rust-v0.143.0/codex-x86_64-unknown-linux-musl.tar.gz");
  EXPECT_EQ(x64->executable, "codex-x86_64-unknown-linux-musl");
  auto arm = codex_fallback_plan({HostOs::Linux, HostArch::Arm64});
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->executable, "codex-aarch64-unknown-linux-musl");
  for (const auto& plan : {*x64, *arm}) {
    // A SHA-256 digest is 32 bytes, so 64 hex digits.
    EXPECT_EQ(plan.sha256.size(), 64u);
    EXPECT_EQ(plan.tries_per_source, 4u);
  }
  // Catches one archive's checksum being pasted in for both processors.
  EXPECT_NE(x64->sha256, arm->sha256);
  // An unsupported system or processor gives no plan rather than one with empty fields.
  EXPECT_FALSE(codex_fallback_plan({HostOs::Windows, HostArch::X64}));
  EXPECT_FALSE(codex_fallback_plan({HostOs::Linux, HostArch::Other}));
}

}  // namespace
}  // namespace kavio
