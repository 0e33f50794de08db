// The artifact inbox: ids and file names, the 60-item limit, pruning of items
// whose file is gone, damaged indexes, marking seen, and the two page commands.
#include <gtest/gtest.h>

#include "host/fake_page.hpp"
#include "lib/clock.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

// A PNG head with the given size in its IHDR, padded to `total` bytes.
std::string png_bytes(std::uint32_t w, std::uint32_t h, std::size_t total) {
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end. The 16 bytes are the 8-byte signature, the chunk length 13 and the chunk name.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    // PNG stores its sizes with the highest byte first: 640 becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  // total must be at least 24, the 16 bytes above plus two sizes of 4, or this cuts into the head
  // instead of padding it.
  b.resize(total, 'x');
  return b;
}

class ArtifactInbox : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    ::setenv("KAVIO_ARTIFACTS_ROOT", (home.root() / "inbox-home").c_str(), 1);
    // The clock reads now_ at each call, so a test moves time by changing that member. The clock
    // that was set before is kept for TearDown.
    previous_ = set_wall_clock([this] { return now_; });
  }
  void TearDown() override {
    // The installed clock refers to this fixture and must be gone before the fixture is destroyed.
    set_wall_clock(previous_);
    ::unsetenv("KAVIO_ARTIFACTS_ROOT");
    AppsRootTest::TearDown();
  }
  // The environment variable names the parent folder; the store adds "artifacts" to it.
  fs::path inbox() const { return home.root() / "inbox-home" / "artifacts"; }
  // Milliseconds since the epoch; in hex this is 18c471afc00, the middle part of the ids below.
  std::int64_t now_ = 1702000000000;
  WallClock previous_;
};

TEST_F(ArtifactInbox, IdsFileNamesAndSizesFollowTheBytes) {
  EXPECT_EQ(artifacts_root(), inbox());
  struct Case {
    std::string bytes;
    std::string id;
    std::string file;
    std::optional<std::uint32_t> w, h;
  };
  // An id is the time in hex followed by the low 16 bits of the byte count: 2623 is 0a3f, and
  // 65537 is 0x10001, which leaves 0001. The clock stands still here, so the different sizes alone
  // keep the ids apart. The extension follows the leading bytes and not the kind, which is "image"
  // throughout, and only the PNG cases give a width and height.
  const Case cases[] = {
      {png_bytes(640, 480, 2623), "art_18c471afc00_0a3f", "art_18c471afc00_0a3f.png", 640, 480},
      {png_bytes(1, 1, 65537), "art_18c471afc00_0001", "art_18c471afc00_0001.png", 1, 1},
      {std::string("\xff\xd8\xff\xe0", 4) + "jpg", "art_18c471afc00_0007", "art_18c471afc00_0007.jpg", {}, {}},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "art_18c471afc00_0010", "art_18c471afc00_0010.webp", {}, {}},
      {"%PDF-1.7", "art_18c471afc00_0008", "art_18c471afc00_0008.pdf", {}, {}},
      {"plain words", "art_18c471afc00_000b", "art_18c471afc00_000b.bin", {}, {}},
  };
  for (const Case& c : cases) {
    auto added = add_artifact(c.bytes, "image", "org.example.app.sizer", "app.sizer.image.fit", std::nullopt);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->id, c.id);
    EXPECT_EQ(added->w, c.w) << c.file;
    EXPECT_EQ(added->h, c.h) << c.file;
    EXPECT_EQ(testkit::slurp(inbox() / c.file), c.bytes);
    // New items go to the front of the index.
    EXPECT_EQ(load_artifact_index().items.front().file, c.file);
  }
  ArtifactIndex index = load_artifact_index();
  EXPECT_EQ(index.version, 1u);
  EXPECT_EQ(index.items.front().action, "app.sizer.image.fit");
  EXPECT_FALSE(index.items.front().seen);

  EXPECT_EQ(add_artifact("", "image", "x", {}, {}).error(), "产物是空的");
  // The limit is inclusive: exactly kMaxArtifactBytes is accepted below, and one byte more is
  // refused here.
  EXPECT_EQ(add_artifact(std::string(kMaxArtifactBytes + 1, 'a'), "image", "x", {}, {}).error(),
            "产物过大（上限 64MB）");
  EXPECT_TRUE(add_artifact(std::string(kMaxArtifactBytes, 'a'), "image", "x", {}, {}));
}

TEST_F(ArtifactInbox, TheSixtyFirstItemPushesOutTheOldestWithItsFile) {
  for (int i = 0; i < 61; ++i) {
    // Time has to move, since texts such as "item 1" and "item 2" have the same length and would
    // otherwise get the same id.
    now_ += 1;
    ASSERT_TRUE(add_artifact(fmt::format("item {}", i), "text", "app", {}, {}));
  }
  ArtifactIndex index = load_artifact_index();
  ASSERT_EQ(index.items.size(), 60u);
  // The items have the times +1 to +61. The newest is in front, and with +1 pushed out the oldest
  // one left is +2.
  EXPECT_EQ(index.items.front().ts, 1702000000061);
  EXPECT_EQ(index.items.back().ts, 1702000000002);
  // The first text, "item 0", is 6 bytes long, hence the 0006 in the name of the file that must be
  // gone.
  EXPECT_FALSE(fs::exists(inbox() / fmt::format("art_{:x}_0006.bin", 1702000000001)));
  EXPECT_TRUE(fs::exists(inbox() / index.items.back().file));
}

TEST_F(ArtifactInbox, ListingPrunesGoneFilesAndFindsByIdOnly) {
  auto first = add_artifact("one", "text", "app", {}, {});
  now_ += 5;
  auto second = add_artifact("two!", "text", "app", {}, {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(find_artifact(first->id), inbox() / (first->id + ".bin"));
  EXPECT_EQ(find_artifact("art_nope"), std::nullopt);

  // The file is deleted behind the index's back; the next listing has to notice that.
  fs::remove(inbox() / (first->id + ".bin"));
  auto listed = list_artifact_records();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, second->id);
  EXPECT_EQ(load_artifact_index().items.size(), 1u);  // rewritten without it
  EXPECT_EQ(find_artifact(first->id), std::nullopt);
}

TEST_F(ArtifactInbox, DamagedIndexesReadEmptyAndMissingOptionalsReadNull) {
  fs::create_directories(inbox());
  // The file exists, so an empty listing below comes from the damaged index and not from pruning.
  write_text(inbox() / "a.bin", "a");
  // One item without its required ts makes the whole index read as empty.
  const std::string item_without_ts =
      R"({"version":1,"items":[{"id":"art_a","kind":"image","source":"x","file":"a.bin","bytes":1}]})";
  write_text(inbox() / "index.json", item_without_ts);
  EXPECT_TRUE(list_artifact_records().empty());
  // Marking saves what was read, so the damaged text is replaced by an empty index, with version 0
  // in place of the file's 1.
  mark_artifacts_seen({"art_a"});
  EXPECT_EQ(testkit::slurp(inbox() / "index.json"), "{\n  \"version\": 0,\n  \"items\": []\n}");

  write_text(inbox() / "index.json",
                      R"({"version":1,"items":[{"id":"art_a","kind":"image","source":"x","file":"a.bin",)"
                      R"("bytes":1,"ts":5,"extra":true}]})");
  auto listed = list_artifact_records();
  ASSERT_EQ(listed.size(), 1u);
  // The optional members missing from the file come out as null and seen as false, while the
  // unknown "extra" is not carried over.
  EXPECT_EQ(artifact_json(listed[0]).dump(),
            R"({"id":"art_a","kind":"image","source":"x","action":null,"file":"a.bin","w":null,"h":null,)"
            R"("bytes":1,"message":null,"ts":5,"seen":false})");
}

TEST_F(ArtifactInbox, PageCommandsListAndMarkSeen) {
  wire_miniapp();
  testkit::FakePage page;
  auto a = add_artifact("first", "text", "app", {}, "hello");
  now_ += 1;
  auto b = add_artifact("second", "text", "app", {}, {});
  ASSERT_TRUE(a && b);

  PageReply listed = page.call("list_artifacts");
  ASSERT_TRUE(listed.ok) << listed.value_text;
  ASSERT_EQ(listed.value().size(), 2u);
  EXPECT_EQ(listed.value()[0]["id"], b->id);
  EXPECT_EQ(listed.value()[1]["message"], "hello");

  // Gives the flags in index order, newest first: b, then a.
  auto seen = [&] {
    std::vector<bool> out;
    for (const auto& item : load_artifact_index().items) out.push_back(item.seen);
    return out;
  };
  // An id that is not in the index is ignored, and the call still succeeds.
  PageReply one = page.call("mark_artifacts_seen", json{{"ids", {a->id, "art_unknown"}}});
  ASSERT_TRUE(one.ok) << one.value_text;
  EXPECT_EQ(one.value_text, "null");
  EXPECT_EQ(seen(), (std::vector<bool>{false, true}));
  // An empty list means all items, unlike a missing one, which is an error.
  ASSERT_TRUE(page.call("mark_artifacts_seen", json{{"ids", json::array()}}).ok);
  EXPECT_EQ(seen(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(page.call("mark_artifacts_seen").ok);  // ids is required
}

}  // namespace
}  // namespace kavio
