// Runtime archives: the verified download (size, checksum, cache-busting query,
// the maker's copy as fallback) against a loopback server through the real curl,
// the per-run download place, clearing leftover folders, unpacking real tar.gz,
// tar.xz and zip archives (modes, links, and the entries that must be refused),
// and the PATH line in the shell start file.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "runtimes/runtime_archive.hpp"
#include "lib/shell_start.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::LoopbackServer;
using testkit::slurp;

// ---- building archives

enum class Kind { TarGz, TarXz, Zip, Tar };

// One archive entry for write_archive. Only type 'f' uses data and only 'l' and 'h' use link; the
// defaults let a test row stop early, as in {"../evil", 'f', "pwned"}, which gets mode 0644 and no
// link.
struct ArchiveMember {
  std::string name;
  char type = 'f';  // f file, d folder, l symbolic link, h hard link
  std::string data;
  unsigned mode = 0644;
  std::string link;
};

// Fills the string eight bytes at a time from a seeded generator, so a test can build the same
// bytes twice and compare them, and compression gains nothing. A length that is not a multiple of
// 8 would end in zero bytes; 5'200'000 is 650'000 whole steps.
std::string seeded_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failed
// assertion therefore ends only this helper: the test is marked failed but the calling code
// carries on.
void write_archive(const fs::path& path, Kind kind, const std::vector<ArchiveMember>& members) {
  archive* a = archive_write_new();
  // The compression filter and the format have to be chosen before the archive is opened. Zip
  // takes no outer filter, since it compresses each entry by itself.
  switch (kind) {
    case Kind::TarGz: archive_write_add_filter_gzip(a); archive_write_set_format_pax_restricted(a); break;
    case Kind::TarXz: archive_write_add_filter_xz(a); archive_write_set_format_pax_restricted(a); break;
    case Kind::Tar: archive_write_set_format_pax_restricted(a); break;
    case Kind::Zip: archive_write_set_format_zip(a); break;
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    archive_entry_set_mtime(e, 1'700'000'000, 0);
    switch (m.type) {
      case 'd': archive_entry_set_filetype(e, AE_IFDIR); archive_entry_set_size(e, 0); break;
      // Links and folders announce size 0, because no data follows their header. The text of a
      // symbolic link is stored as given, without a check, which lets a test store one that points
      // outside.
      case 'l': archive_entry_set_filetype(e, AE_IFLNK); archive_entry_set_symlink(e, m.link.c_str());
                archive_entry_set_size(e, 0); break;
      // In a tar a hard link is a regular entry that names an earlier entry. The name is counted
      // from the top of the archive, as in "node-v22/bin/node", and not from the folder of the
      // link as for a symbolic one.
      case 'h': archive_entry_set_filetype(e, AE_IFREG); archive_entry_set_hardlink(e, m.link.c_str());
                archive_entry_set_size(e, 0); break;
      default: archive_entry_set_filetype(e, AE_IFREG); archive_entry_set_size(e, m.data.size()); break;
    }
    // ARCHIVE_WARN is a negative number just below ARCHIVE_OK, so this accepts a success or a
    // warning and stops at the lower codes for a failed or fatal header.
    ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
    if (m.type == 'f' && !m.data.empty()) {
      ASSERT_EQ(archive_write_data(a, m.data.data(), m.data.size()), static_cast<la_ssize_t>(m.data.size()));
    }
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and flushes the compressor. Its result is checked here,
  // as a file whose close failed would be incomplete.
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// A runtime-like archive: a real program file of this machine, an incompressible
// payload that puts the archive above the download minimum, a private file and
// an inside link.
std::vector<ArchiveMember> runtime_members() {
  // The order matters for the link, which comes after its target. The folder etc/ has no entry of
  // its own, so unpacking secret.conf also needs the parent folder to be made. Curl's program
  // takes the name node because the unpack test starts it with --version.
  return {
      {"node-v22/", 'd', "", 0755, ""},
      {"node-v22/bin/", 'd', "", 0755, ""},
      {"node-v22/bin/node", 'f', slurp("/usr/bin/curl"), 0755, ""},
      {"node-v22/lib/", 'd', "", 0755, ""},
      {"node-v22/lib/payload.bin", 'f', seeded_bytes(5'200'000, 7), 0644, ""},
      {"node-v22/lib/npm-cli.js", 'f', "#!/usr/bin/env node\nconsole.log('npm')\n", 0755, ""},
      {"node-v22/etc/secret.conf", 'f', "private\n", 0600, ""},
      {"node-v22/bin/npm", 'l', "", 0777, "../lib/npm-cli.js"},
  };
}

std::string read_all(const fs::path& p) { return slurp(p); }

// Fixture for tests that touch the disk. The archives, unpack targets and "outside" folders made
// through work() lie below the test home, so even an entry that escaped its target by one level
// would land inside that home.
class RuntimeArchive : public testkit::HomeTest {
 protected:
  // Makes the folder on every call, which does no harm when it exists. Files written with
  // home.write_file("work/...") land in the same place.
  fs::path work() {
    fs::path w = home.root() / "work";
    fs::create_directories(w);
    return w;
  }
  // A real runtime archive in the home, its bytes returned.
  std::string runtime_archive(Kind kind = Kind::TarGz) {
    const fs::path p = work() / "src.archive";
    // The same path is written again on each call, so only the returned bytes are kept for use.
    // The download tests serve these bytes from the loopback server.
    write_archive(p, kind, runtime_members());
    return read_all(p);
  }
};

// ---- cache buster and checksum

TEST(RuntimeArchiveUrl, CacheBusterIsAddedFromTheSecondPassOn) {
  // Pass 0 leaves the address alone. Later passes add kvcb with the pass number, after "?" when
  // the address has no query and after "&" when it has one: pass 2 turns "?x=1" into
  // "?x=1&kvcb=2".
  struct Case { std::string url; unsigned pass; std::string want; };
  for (const auto& c : std::vector<Case>{
           {"https://m/node.tar.gz", 0, "https://m/node.tar.gz"},
           {"https://m/node.tar.gz", 1, "https://m/node.tar.gz?kvcb=1"},
           {"https://m/node.tar.gz?x=1", 2, "https://m/node.tar.gz?x=1&kvcb=2"},
           {"https://m/node.tar.gz?x=1", 0, "https://m/node.tar.gz?x=1"},
       }) {
    EXPECT_EQ(with_cache_buster(c.url, c.pass), c.want) << c.url << " pass " << c.pass;
  }
}

// The text "abc" has a well-known SHA-256 digest, so this checks the algorithm and the lower-case
// spelling without relying on a second implementation.
TEST(RuntimeArchiveUrl, DigestIsLowerCaseSha256) {
  EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The table fixes the order and the limits: the size is judged before the checksum, an empty
// expected checksum skips the comparison, and surrounding blanks are cut off. Letter case is not
// evened out, so the right digest in capitals is refused.
TEST_F(RuntimeArchive, VerifyChecksSizeThenTheTrimmedChecksum) {
  // Exactly the minimum size, so the rows with this file show that the limit itself is accepted.
  const std::string big = seeded_bytes(5'000'000, 1);
  const std::string sum = digest_hex(big).value();
  const fs::path exact = home.write_file("exact.bin", big);
  // One byte below the limit. Its digest differs from sum as well, yet its row expects the text
  // about the size, which proves that the size is checked first.
  const fs::path short_one = home.write_file("short.bin", big.substr(0, 4'999'999));
  const fs::path page = home.write_file("page.html", std::string(2000, 'x'));
  std::string upper = sum;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // An empty error means that the row must pass; otherwise the whole text must match, including
  // both digests or the byte counts.
  struct Case { fs::path file; std::string expected; std::string error; };
  for (const auto& c : std::vector<Case>{
           {exact, "", ""},
           {exact, "  " + sum + "\n", ""},
           {exact, upper, "文件校验失败（SHA-256 不符，可能被代理缓存损坏/篡改）：期望 " + upper + "，实得 " + sum},
           {exact, std::string(64, '0'), "文件校验失败（SHA-256 不符，可能被代理缓存损坏/篡改）：期望 " + std::string(64, '0') + "，实得 " + sum},
           {short_one, sum, "下载文件过小（4999999 字节，应≥5000000 字节），多半是被代理截断或返回了错误页"},
           {page, "", "下载文件过小（2000 字节，应≥5000000 字节），多半是被代理截断或返回了错误页"},
       }) {
    auto r = verify_download(c.file, c.expected);
    if (c.error.empty()) {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // result that holds no error.
      EXPECT_TRUE(r) << c.file << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.file;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Only the start is compared, as what follows it is left open here.
  auto missing = verify_download(home.root() / "nope.bin", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取下载文件失败: ")) << missing.error();
}

// ---- downloads through curl

struct ArchiveLines {
  std::vector<std::pair<std::string, std::string>> lines;
  // The sink keeps a pointer to this object, so the object must stay in place and outlive the
  // sink. The views are copied into strings, as they need not live longer than the call.
  ArchiveSink sink() {
    return [this](std::string_view p, std::string_view l) { lines.emplace_back(p, l); };
  }
};

TEST_F(RuntimeArchive, DownloadFetchesAndVerifiesARealArchive) {
  const std::string bytes = runtime_archive();
  // Guards the fixture: if the archive shrank below the minimum, the download would be refused for
  // its size and the test would say nothing about a good one.
  ASSERT_GE(bytes.size(), MIN_DOWNLOAD_BYTES);
  LoopbackServer server;
  home.route_https_to(server);
  server.route("GET", "/mirror.test/dist/node-v22.tar.gz", HttpResponse::text(bytes));
  auto slot = DownloadSlot::create("node-v22.tar.gz");
  ASSERT_TRUE(slot) << slot.error();
  ArchiveLines out;

  // Both passes use the same slot, so the second download also has to replace a file that is
  // already there. The requests are then checked for no query on pass 0 and kvcb=2 on pass 2.
  for (unsigned pass : {0u, 2u}) {
    auto r = download_verified("https://mirror.test/dist/node-v22.tar.gz", slot->path(), std::nullopt,
                               digest_hex(bytes).value(), pass, out.sink());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_all(slot->path()), bytes);
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[1].query, "kvcb=2");
  // A primary source that works reports nothing; a line appears only on the switch to the
  // fallback.
  EXPECT_TRUE(out.lines.empty());

  // And what came down unpacks into a runnable tree.
  const fs::path dest = work() / "runtime";
  // The archive is unpacked from the file curl wrote, not from the bytes in memory.
  ASSERT_TRUE(untar_into(slot->path(), dest));
  EXPECT_EQ(read_all(dest / "node-v22/lib/npm-cli.js"), "#!/usr/bin/env node\nconsole.log('npm')\n");
}

TEST_F(RuntimeArchive, ABadPrimaryFallsBackToTheMakersCopy) {
  const std::string bytes = runtime_archive();
  const std::string sum = digest_hex(bytes).value();
  // The "+" in the name matters. The primary address is used as it stands, while the name added to
  // the fallback base has to be percent-encoded, so the fallback request must carry %2B.
  const std::string name = "cpython-3.12.12+20260101-x86_64.tar.gz";
  const std::string fallback_path = "/kavio.test/rt/cpython-3.12.12%2B20260101-x86_64.tar.gz";
  std::string wrong = bytes;
  // Changes one byte in the middle and keeps the length, so the size check passes and only the
  // checksum can catch it.
  wrong[wrong.size() / 2] ^= 0x5a;

  // The primary answers badly in each way a proxy does; the maker's copy is good.
  struct Case { std::string what; HttpResponse primary; };
  // Announces the full length but sends only the first 1'000'000 bytes, so curl itself sees an
  // incomplete transfer. The other rows are answers that have to be caught by the checks after the
  // download.
  HttpResponse cut;
  cut.headers = {{"Content-Length", std::to_string(bytes.size())}};
  cut.stream = {bytes.substr(0, 1'000'000)};
  for (const auto& c : std::vector<Case>{
           {"error page", HttpResponse::text("<html>blocked by proxy</html>", 200)},
           {"truncated", HttpResponse::text(bytes.substr(0, 4'999'999))},
           {"wrong hash", HttpResponse::text(wrong)},
           {"cut off mid-transfer", cut},
       }) {
    SCOPED_TRACE(c.what);
    // Each case gets its own server, so the request count starts at zero and no answer of an
    // earlier case is left.
    LoopbackServer server;
    home.route_https_to(server);
    server.route("GET", "/mirror.test/py/" + name, c.primary);
    server.route("GET", fallback_path, HttpResponse::text(bytes));
    auto slot = DownloadSlot::create(name);
    ASSERT_TRUE(slot);
    ArchiveLines out;
    // The base ends in two slashes on purpose: the request path checked below has a single slash
    // before the file name. Pass 1 must put kvcb=1 on both requests, since a proxy could hold a
    // stale copy of either.
    auto r = download_verified("https://mirror.test/py/" + name, slot->path(),
                               std::string("https://kavio.test/rt//"), sum, 1, out.sink());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(digest_hex(read_all(slot->path())), sum);
    auto reqs = server.requests();
    // One request for each source: a failed primary is not tried again within the same pass.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "kvcb=1");
    EXPECT_EQ(reqs[1].path, fallback_path);
    EXPECT_EQ(reqs[1].query, "kvcb=1");
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].first, "out");
    EXPECT_EQ(out.lines[0].second, "公共镜像下载或校验未过，改用 Kavio 服务器备用源…");
  }
}

TEST_F(RuntimeArchive, WhenBothSourcesFailTheErrorNamesBothAndNoFileIsLeft) {
  const std::string bytes = runtime_archive();
  const std::string sum = digest_hex(bytes).value();
  // The page "<html>blocked by proxy</html>" is 29 bytes long, which is where the number comes
  // from. The primary gives this error in every row, and only the fallback's answer changes.
  const std::string small_error =
      "下载文件过小（29 字节，应≥5000000 字节），多半是被代理截断或返回了错误页";
  std::string wrong = bytes;
  // Flips a single bit. The size stays right, so the fallback gets as far as the checksum.
  wrong[10] ^= 1;
  HttpResponse cut;
  // More bytes are announced than sent. Curl ends with code 18 for a partial transfer, so this row
  // expects the text for a failed download and not the one for a failed check.
  cut.headers = {{"Content-Length", std::to_string(bytes.size())}};
  cut.stream = {bytes.substr(0, 100'000)};

  struct Case { std::string what; HttpResponse fallback; std::string prefix; std::string contains; };
  for (const auto& c : std::vector<Case>{
           {"fallback wrong hash", HttpResponse::text(wrong),
            "主源失败(" + small_error + ")；备用源校验也未过(文件校验失败（SHA-256 不符，可能被代理缓存损坏/篡改）：期望 " + sum,
            ""},
           {"fallback truncated", HttpResponse::text(bytes.substr(0, 3'000'000)),
            "主源失败(" + small_error + ")；备用源校验也未过(下载文件过小（3000000 字节", ""},
           {"fallback cut off", cut, "主源失败(" + small_error + ")；备用源下载也失败(curl 退出码 18：", ""},
       }) {
    SCOPED_TRACE(c.what);
    LoopbackServer server;
    home.route_https_to(server);
    server.route("GET", "/mirror.test/node.tar.gz", HttpResponse::text("<html>blocked by proxy</html>"));
    server.route("GET", "/kavio.test/rt/node.tar.gz", c.fallback);
    auto slot = DownloadSlot::create("node.tar.gz");
    ASSERT_TRUE(slot);
    // No sink is passed although the switch to the fallback has a line to report, so an empty sink
    // must be accepted.
    auto r = download_verified("https://mirror.test/node.tar.gz", slot->path(),
                               std::string("https://kavio.test/rt"), sum, 0, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();
    // The slot is still alive here, so the file is gone because the failed download removed it and
    // not because the slot cleaned up.
    EXPECT_FALSE(fs::exists(slot->path())) << "an unverified download was left behind";
  }
}

TEST_F(RuntimeArchive, WithoutAnHttpsFallbackTheFirstErrorIsTheResult) {
  LoopbackServer server;
  home.route_https_to(server);
  server.route("GET", "/mirror.test/node.tar.gz", HttpResponse::text("short"));
  auto slot = DownloadSlot::create("node.tar.gz");
  ASSERT_TRUE(slot);
  const std::string want = "下载文件过小（5 字节，应≥5000000 字节），多半是被代理截断或返回了错误页";
  // A missing base and a plain http base must behave alike: neither is used, no switch is
  // announced, and the error comes back without the wrapping that names two sources.
  for (const std::optional<std::string>& base :
       {std::optional<std::string>{}, std::optional<std::string>{"http://kavio.test/rt"}}) {
    ArchiveLines out;
    auto r = download_verified("https://mirror.test/node.tar.gz", slot->path(), base, "", 0, out.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
    EXPECT_TRUE(out.lines.empty());
  }
  EXPECT_EQ(server.requests().size(), 2u);  // no fallback request either time
}

// ---- per-run download place

TEST_F(RuntimeArchive, EveryRunGetsItsOwnPrivateDownloadPlace) {
  // Declared outside the block, so the path can still be looked at after the slots are destroyed.
  fs::path first_folder;
  {
    auto a = DownloadSlot::create("node.tar.gz");
    auto b = DownloadSlot::create("node.tar.gz");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(a->path().filename(), "node.tar.gz");
    EXPECT_EQ(a->path().parent_path(), a->folder());
    // Mode 0700 keeps other users of the machine from reading the download or exchanging it before
    // it is unpacked.
    EXPECT_EQ(testkit::file_mode(a->folder()), 0700u);
    first_folder = a->folder();
    // Leaves a file in the folder, so the cleanup has to remove a folder that is not empty.
    std::ofstream(a->path()) << "partial";
    // Ownership of the folder passes to moved. The slot it was taken from is destroyed at the end
    // of the block too, and the folder must be gone by then.
    DownloadSlot moved = std::move(*a);
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  EXPECT_FALSE(fs::exists(first_folder)) << "the download place outlived its run";
  // A name has to be one plain file name. Empty names, names with a slash and ".." are refused,
  // which keeps the download inside its private folder.
  for (const char* bad : {"", "../x", "a/b", ".."}) EXPECT_FALSE(DownloadSlot::create(bad)) << bad;
}

// ---- leftover folders

TEST(RuntimeArchiveLeftover, BrokenNameReplacesTheExtension) {
  // The last dot and what follows it are replaced. In "node-v22.20.0-darwin-x64" that is
  // ".0-darwin-x64", which gives "node-v22.20.broken.0". A leading dot does not begin an
  // extension, so ".node" is kept whole.
  EXPECT_EQ(broken_dir_candidate("/r/python", 0), fs::path("/r/python.broken.0"));
  EXPECT_EQ(broken_dir_candidate("/r/node-v22.20.0-darwin-x64", 0), fs::path("/r/node-v22.20.broken.0"));
  EXPECT_EQ(broken_dir_candidate("/r/.node", 3), fs::path("/r/.node.broken.3"));
}

TEST_F(RuntimeArchive, ALeftoverFolderIsRemoved) {
  const fs::path dir = work() / "node";
  home.write_file("work/node/bin/node", "x");
  ArchiveLines out;
  clear_leftover_runtime_dir(dir, out.sink());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(out.lines.empty());
  clear_leftover_runtime_dir(dir, out.sink());  // missing: nothing to do
  EXPECT_TRUE(out.lines.empty());
}

// A folder that will not go (held open elsewhere): the removal is made to fail.
TEST_F(RuntimeArchive, AFolderThatWillNotGoIsMovedAsideToTheNextFreeBrokenName) {
  struct Case { std::string name; int existing; std::string want; std::string line; };
  const std::string moved = "已把残留的旧运行时目录挪开，改用干净目录重装";
  // With "python", the names 0 to 2 are taken and 3 is the first free one. With "stuck", 0 to 49
  // are taken and the search gives up, so the folder stays where it is and a warning is sent.
  for (const auto& c : std::vector<Case>{
           {"python", 3, "python.broken.3", moved},
           {"node-v22.20.0-darwin-x64", 0, "node-v22.20.broken.0", moved},
           {"stuck", 50, "", "警告：残留目录清理失败（可能被占用），解压或仍失败"},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path dir = work() / c.name;
    home.write_file("work/" + c.name + "/bin/tool", "x");
    for (int n = 0; n < c.existing; ++n) fs::create_directories(broken_dir_candidate(dir, n));
    std::vector<long> waits;
    int tries = 0;
    ArchiveLines out;
    // This form takes the removal and the waiting as functions. The removal always fails, and the
    // waits are noted instead of slept, so the 5000 ms they add up to cost the test nothing.
    detail::clear_leftover_runtime_dir(
        dir, out.sink(), [&](const fs::path&) { ++tries; return false; },
        [&](std::chrono::milliseconds ms) { waits.push_back(ms.count()); });
    EXPECT_EQ(tries, 4);
    EXPECT_EQ(waits, (std::vector<long>{500, 1000, 1500, 2000}));
    if (!c.want.empty()) {
      EXPECT_FALSE(fs::exists(dir));
      // The folder was renamed with its contents, not emptied.
      EXPECT_EQ(slurp(work() / c.want / "bin/tool"), "x");
    } else {
      EXPECT_TRUE(fs::exists(dir / "bin/tool"));
    }
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], std::make_pair(std::string("out"), c.line));
  }
}

// ---- unpacking

TEST_F(RuntimeArchive, UnpacksTarGzTarXzAndZipKeepingModesAndLinks) {
  for (Kind kind : {Kind::TarGz, Kind::TarXz, Kind::Zip}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // One neutral file name serves all three kinds, so the format has to be recognised from the
    // content and not from the extension.
    const fs::path archive = work() / "rt.archive";
    auto members = runtime_members();
    if (kind != Kind::Zip) members.push_back({"node-v22/bin/node-hard", 'h', "", 0755, "node-v22/bin/node"});
    write_archive(archive, kind, members);
    ASSERT_GE(fs::file_size(archive), MIN_DOWNLOAD_BYTES);
    const fs::path dest = work() / "out";
    // Clears the tree of the kind before, which could otherwise satisfy the checks. The target
    // folder does not exist when unpacking starts.
    fs::remove_all(dest);
    auto r = untar_into(archive, dest);
    ASSERT_TRUE(r) << r.error();
    const fs::path root = dest / "node-v22";
    EXPECT_EQ(read_all(root / "bin/node"), slurp("/usr/bin/curl"));
    EXPECT_EQ(read_all(root / "lib/payload.bin"), seeded_bytes(5'200'000, 7));
    EXPECT_EQ(testkit::file_mode(root / "bin/node"), 0755u);
    EXPECT_EQ(testkit::file_mode(root / "lib/payload.bin"), 0644u);
    // The private file must stay readable by its owner alone, so a general default mode for
    // unpacked files would not do.
    EXPECT_EQ(testkit::file_mode(root / "etc/secret.conf"), 0600u);
    ASSERT_TRUE(fs::is_symlink(root / "bin/npm"));
    // The link text must stay relative, as stored. Seen from bin/ it leads to lib/npm-cli.js,
    // which the next check reads through the link.
    EXPECT_EQ(fs::read_symlink(root / "bin/npm"), fs::path("../lib/npm-cli.js"));
    EXPECT_EQ(read_all(root / "bin/npm"), "#!/usr/bin/env node\nconsole.log('npm')\n");
    if (kind != Kind::Zip) {
      // Two names for one file: the link count is 2 and both paths lead to the same file, so a
      // second copy would fail here.
      EXPECT_EQ(fs::hard_link_count(root / "bin/node"), 2u);
      EXPECT_TRUE(fs::equivalent(root / "bin/node", root / "bin/node-hard"));
    }
    // The unpacked program runs.
    std::string cmd = (root / "bin/node").string() + " --version >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST_F(RuntimeArchive, EntriesThatWouldLandOutsideTheFolderAreRefused) {
  struct Case { std::string what; std::vector<ArchiveMember> members; fs::path must_not_exist; };
  const fs::path outside = work() / "outside";
  fs::create_directories(outside);
  // Paths are seen from work()/dest. "a/../../evil2" enters a, returns, and climbs out to
  // work()/evil2. The climbing case needs care: read as text, "self/../outside" is a folder inside
  // dest, but self points to dest itself, so following it leads through dest's parent to the real
  // outside folder. The first row puts a good entry before the bad one, so an early success must
  // not hide the refusal.
  const std::vector<Case> cases = {
      {"dot-dot", {{"ok.txt", 'f', "fine"}, {"../evil", 'f', "pwned"}}, work() / "evil"},
      {"dot-dot deeper", {{"a/../../evil2", 'f', "pwned"}}, work() / "evil2"},
      {"absolute", {{(work() / "abs-evil").string(), 'f', "pwned"}}, work() / "abs-evil"},
      {"link out, then through it", {{"esc", 'l', "", 0777, "../outside"}, {"esc/evil", 'f', "pwned"}},
       outside / "evil"},
      {"absolute link, then through it", {{"abs", 'l', "", 0777, outside.string()}, {"abs/evil3", 'f', "pwned"}},
       outside / "evil3"},
      {"link climbing through an inside link", {{"self", 'l', "", 0777, "."}, {"up", 'l', "", 0777, "self/../outside"},
                                                {"up/evil4", 'f', "pwned"}},
       outside / "evil4"},
      {"hard link out", {{"h", 'h', "", 0644, "../outside/target"}}, outside / "target"},
  };
  for (Kind kind : {Kind::TarGz, Kind::Zip}) {
    for (const auto& c : cases) {
      if (kind == Kind::Zip && c.members.back().type == 'h') continue;  // zip has no hard links
      SCOPED_TRACE(c.what + (kind == Kind::Zip ? " (zip)" : " (tar.gz)"));
      const fs::path archive = work() / "bad.archive";
      write_archive(archive, kind, c.members);
      const fs::path dest = work() / "dest";
      // Links left by an earlier case could change the outcome of the next, so each case starts
      // without a target folder.
      fs::remove_all(dest);
      auto r = untar_into(archive, dest);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("解压 Node 失败：")) << r.error();
      // Looks at the name itself without following it, so a dangling link in that place would
      // count as something written.
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.must_not_exist))) << c.must_not_exist;
    }
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

// A leftover tree may hold links to elsewhere: unpacking over it never writes
// through them.
TEST_F(RuntimeArchive, ALinkAlreadyInTheFolderIsNotWrittenThrough) {
  const fs::path outside = work() / "outside";
  home.write_file("work/outside/target", "keep");
  const fs::path dest = work() / "dest";
  fs::create_directories(dest);
  // One link stands where the archive needs a folder and the other where it has a file. The first
  // must make unpacking fail; the second may only be replaced.
  fs::create_directory_symlink(outside, dest / "lib");
  fs::create_symlink(outside / "target", dest / "node");
  const fs::path archive = work() / "a.tar.gz";

  write_archive(archive, Kind::TarGz, {{"lib/evil", 'f', "pwned"}});
  auto r = untar_into(archive, dest);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("解压 Node 失败：")) << r.error();
  EXPECT_FALSE(fs::exists(outside / "evil"));

  // A file entry in the place of a link replaces the link, not its target.
  write_archive(archive, Kind::TarGz, {{"node", 'f', "new", 0755}});
  auto replaced = untar_into(archive, dest);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(slurp(outside / "target"), "keep");
  EXPECT_FALSE(fs::is_symlink(dest / "node"));
  EXPECT_EQ(slurp(dest / "node"), "new");
}

TEST_F(RuntimeArchive, ADamagedArchiveFailsWithTheUnpackText) {
  const std::string bytes = runtime_archive();
  // Half of a real archive starts like a good one and breaks off later, while the random bytes are
  // no archive from the start. Together with the missing file they cover failing late, at once,
  // and on opening.
  const fs::path cut = home.write_file("cut.tar.gz", bytes.substr(0, bytes.size() / 2));
  const fs::path junk = home.write_file("junk.tar.gz", seeded_bytes(10'000, 3));
  for (const auto& p : {cut, junk, home.root() / "missing.tar.gz"}) {
    auto r = untar_into(p, work() / "d");
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().starts_with("解压 Node 失败：")) << r.error();
    // size() counts bytes, not characters. At most 303 bytes may follow the prefix, which keeps a
    // long library message from filling the report.
    EXPECT_LE(r.error().size(), std::string("解压 Node 失败：").size() + 300 + 3);
  }
}

TEST_F(RuntimeArchive, UnpackFailureHintTellsGoneChangedOrNothing) {
  const std::string advice =
      "请把 %TEMP% 和 ~/.kavio 加入杀毒软件（360 / 火绒 / Defender）信任区，或临时退出防护后重试；换网络、关代理都没用。";
  const fs::path p = home.write_file("a.tar.gz", std::string(1000, 'a'));
  // The hint is given only when the file differs from what was verified. With the size still 1000
  // there is nothing to blame on another program, so it stays empty.
  EXPECT_EQ(unpack_failure_hint(p, 1000), std::nullopt);
  EXPECT_EQ(unpack_failure_hint(p, 5000000),
            "刚校验通过的安装包在解压前被改动了（校验时 5000000 字节，解压时 1000 字节）—— 多为杀毒软件实时防护改写/截断，不是网络问题。" + advice);
  fs::remove(p);
  EXPECT_EQ(unpack_failure_hint(p, 1000),
            "刚校验通过的安装包在解压前从磁盘上消失了（" + p.string() + "）—— 这是杀毒软件删除/隔离的典型表现，不是网络问题。" + advice);
}

TEST_F(RuntimeArchive, FindFileNamedSearchesDepthFirst) {
  home.write_file("work/t/a/b/python3", "x");
  home.write_file("work/t/c/other", "x");
  // A folder whose name merely begins with the wanted one; it must not be taken for a match.
  fs::create_directories(work() / "t/d/python3.d");
  EXPECT_EQ(find_file_named(work() / "t", "python3"), work() / "t/a/b/python3");
  // A match directly in the folder wins over the one already present two levels down.
  home.write_file("work/t/python3", "top");
  EXPECT_EQ(find_file_named(work() / "t", "python3"), work() / "t/python3");
  EXPECT_EQ(find_file_named(work() / "t", "nothing"), std::nullopt);
  EXPECT_EQ(find_file_named(work() / "missing", "python3"), std::nullopt);
  fs::create_directory_symlink(work() / "t", work() / "t/c/loop");  // never loops
  EXPECT_EQ(find_file_named(work() / "t", "nothing"), std::nullopt);
}

// ---- PATH in the shell start file

class ShellPath : public RuntimeArchive {
 protected:
  // The environment belongs to the whole process, so SHELL is kept and put back for later tests.
  // An unset variable is remembered as nullopt, which TearDown restores by unsetting it and not by
  // making it empty.
  void SetUp() override { saved_shell_ = std::getenv("SHELL") ? std::optional<std::string>(std::getenv("SHELL")) : std::nullopt; }
  void TearDown() override {
    if (saved_shell_) ::setenv("SHELL", saved_shell_->c_str(), 1);
    else ::unsetenv("SHELL");
  }
  std::optional<std::string> saved_shell_;
};

TEST_F(ShellPath, TheExportBlockIsAppendedOnce) {
  for (const char* shell : {"/bin/zsh", "/bin/bash"}) {
    ::setenv("SHELL", shell, 1);
    // The start file depends on SHELL, so it is asked for after the variable is set. Writing it by
    // its file name works because it lies directly in the test home.
    const fs::path file = *shell_start_file();
    home.write_file(file.filename(), "alias ll='ls -l'\n");
    const fs::path folder = home.root() / ".kavio/runtime/node/bin";
    ASSERT_TRUE(add_dir_to_shell_path(folder));
    // The second call must find the block and succeed without adding it again. The expected text
    // holds it once, after an empty line that separates it from the user's own lines.
    ASSERT_TRUE(add_dir_to_shell_path(folder));
    EXPECT_EQ(slurp(file), "alias ll='ls -l'\n\n# Kavio 便携 Node\nexport PATH=\"" + folder.string() + ":$PATH\"\n");
  }
  // A missing file is created.
  ::setenv("SHELL", "/bin/sh", 1);
  ASSERT_TRUE(add_dir_to_shell_path("/opt/x/bin"));
  EXPECT_EQ(slurp(home.root() / ".profile"), "\n# Kavio 便携 Node\nexport PATH=\"/opt/x/bin:$PATH\"\n");
}

TEST_F(ShellPath, WithoutHomeNothingIsWritten) {
  // HOME is put back before the first assertion, because a failed ASSERT returns at once and would
  // leave the rest of the process without it.
  const std::string saved = std::getenv("HOME");
  ::unsetenv("HOME");
  auto r = add_dir_to_shell_path("/opt/x/bin");
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "找不到 HOME");
}

}  // namespace
}  // namespace kavio
