// Downloads into a user's file through the real curl against the loopback
// server: only a 2xx answer of the right kind and size reaches the file's name.
#include "lib/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HttpResponse;
using testkit::slurp;

// The 8-byte PNG signature followed by 40 NUL bytes: enough to be recognised by its first bytes,
// though not a picture that could be shown.
const std::string kPngHead = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
// The length 4 is passed because the literal starts with NULs and would otherwise be empty. "ftyp"
// then stands at offset 4, where an MP4 has it, and the whole is 4 + 8 + 6000 = 6012 bytes, above
// the 4097 asked of videos.
const std::string kMp4Head = std::string("\0\0\0\x18", 4) + "ftypmp42" + std::string(6000, '\1');

// Each test downloads to out/file in its own home. SetUp creates the folder but not the file, so a
// test that needs an earlier file writes it itself.
class Download : public testkit::HomeTest {
 protected:
  DownloadRequest request(const std::string& path, DownloadKind kind, std::uintmax_t min_bytes = 1) const {
    DownloadRequest r;
    r.url = server.url(path);
    r.target = home.root() / "out" / "file";
    r.kind = kind;
    r.max_seconds = 10;
    r.min_bytes = min_bytes;
    return r;
  }
  // Everything in the target's folder: nothing but the file itself may stay.
  std::vector<std::string> folder_names() const {
    // Hidden files are listed too, so a partial download left under a dotted name would be
    // noticed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.root() / "out")) names.push_back(e.path().filename().string());
    return names;
  }
  void SetUp() override { fs::create_directories(home.root() / "out"); }
  testkit::LoopbackServer server;
};

TEST_F(Download, OnlyAWholeFileOfTheKindAskedForReachesItsName) {
  struct Case {
    const char* name;
    HttpResponse answer;
    DownloadKind kind;
    std::uintmax_t min_bytes;
    bool ok;
    std::string status;  // of a refused answer
  };
  HttpResponse html = HttpResponse::text("<!doctype html><title>404</title>not here");
  html.headers = {{"Content-Type", "text/html"}};
  // Replaces the headers that HttpResponse::text sets, so the given type is the one Content-Type
  // the answer names.
  auto typed = [](std::string body, const char* type) {
    HttpResponse r = HttpResponse::text(std::move(body));
    r.headers = {{"Content-Type", type}};
    return r;
  };
  // These bytes match no video signature, so the type decides: the same body is accepted as
  // video/mp2t and refused as application/octet-stream.
  const std::string binary(5000, '\x47');
  const std::string webm = std::string("\x1A\x45\xDF\xA3", 4) + std::string(5000, '\1');
  // The answers vary status, type, first bytes and size. A good PNG is refused with 502, and a
  // video/mp4 type does not save a body that begins as JSON or HTML, even after two spaces. With a
  // minimum of 4097, the 5000-byte bodies are long enough and the 100-byte cut of a good MP4 is
  // not.
  const Case cases[] = {
      {"a PNG", HttpResponse::text(kPngHead), DownloadKind::Image, 1, true, ""},
      {"a JPEG", HttpResponse::text(std::string("\xFF\xD8\xFF\xE0", 4) + "body"), DownloadKind::Image, 1, true, ""},
      {"a WebP", HttpResponse::text(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), DownloadKind::Image, 1, true, ""},
      {"a JSON error with 404", HttpResponse::json(R"({"error":{"message":"not found"}})", 404), DownloadKind::Image,
       1, false, "404"},
      {"a picture with a server error", HttpResponse::text(kPngHead, 502), DownloadKind::Image, 1, false, "502"},
      {"an error page as 200", html, DownloadKind::Image, 1, false, "200"},
      {"an empty 200", HttpResponse::text(""), DownloadKind::Image, 1, false, "200"},
      {"an MP4 by its bytes", HttpResponse::text(kMp4Head), DownloadKind::Video, 4097, true, ""},
      {"a WebM by its bytes", typed(webm, "application/octet-stream"), DownloadKind::Video, 4097, true, ""},
      {"a video by its type", typed(binary, "video/mp2t"), DownloadKind::Video, 4097, true, ""},
      {"unknown bytes without a video type", typed(binary, "application/octet-stream"), DownloadKind::Video, 4097,
       false, "200"},
      {"a JSON error sent as a video", typed("  " + std::string(R"({"error":"expired"})") + std::string(5000, ' '),
                                            "video/mp4"),
       DownloadKind::Video, 4097, false, "200"},
      {"an HTML page sent as a video", typed("<html>" + std::string(5000, 'x'), "video/mp4"), DownloadKind::Video,
       4097, false, "200"},
      {"a video that is too short", HttpResponse::text(kMp4Head.substr(0, 100)), DownloadKind::Video, 4097, false,
       "200"},
      {"JSON where a video should be", HttpResponse::json(R"({"error":{"message":"expired"}})" + std::string(5000, ' ')),
       DownloadKind::Video, 4097, false, "200"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a path of its own, /f1, /f2 and so on, so no answer replaces an earlier
    // route.
    const std::string path = "/f" + std::to_string(++n);
    server.route("GET", path, c.answer);
    DownloadRequest r = request(path, c.kind, c.min_bytes);
    // An earlier file at the target's place survives a refused download.
    home.write_file("out/file", "before");
    auto done = download_file(r);
    ASSERT_EQ(done.has_value(), c.ok) << (done ? "" : done.error().describe());
    if (c.ok) {
      EXPECT_EQ(slurp(r.target), c.answer.body);
      // The finished file has mode 0644, as an ordinary file of the user would, whatever mode it
      // had while being written.
      EXPECT_EQ(fs::status(r.target).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    } else {
      EXPECT_EQ(done.error().stage, DownloadFailure::Stage::Rejected);
      EXPECT_EQ(done.error().status, c.status);
      // A refusal carries at most the first 64 KiB of the body; the bodies here are all shorter,
      // so they are compared whole.
      EXPECT_EQ(done.error().body, c.answer.body.substr(0, 64 * 1024));
      EXPECT_EQ(slurp(r.target), "before");
    }
    // Holds after success and refusal alike: no partial file stays beside the target.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"file"});
  }
}

TEST_F(Download, AServerThatCannotBeReachedIsATransportFailure) {
  // The port is read before the server stops; afterwards nothing listens there and the connection
  // is refused, which curl reports as exit code 7.
  const int port = server.port();
  server.stop();
  DownloadRequest r = request("/gone", DownloadKind::Image);
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/gone";
  auto done = download_file(r);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().stage, DownloadFailure::Stage::Transport);
  EXPECT_TRUE(done.error().detail.starts_with("curl 退出码 7：")) << done.error().detail;
  // No earlier file was written in this test, so a failed transfer must leave the folder empty,
  // without even a zero-length target.
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(Download, HeaderLinesReachTheServerButNotTheCommandLine) {
  server.route("GET", "/keyed", HttpResponse::text(kPngHead));
  // A curl stand-in that records its command line before running the real one.
  const fs::path record = home.root() / "argv.txt";
  home.write_program("curl", "echo \"$@\" >> '" + record.string() + "'\nexec /usr/bin/curl \"$@\"");
  DownloadRequest r = request("/keyed", DownloadKind::Image);
  r.headers = {"Authorization: Bearer sk-secret"};
  ASSERT_TRUE(download_file(r));
  EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer sk-secret");
  EXPECT_EQ(slurp(record).find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace kavio
