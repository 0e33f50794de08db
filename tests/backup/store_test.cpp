// The store: machine folder names, hashing against b3sum, the hash cache,
// blobs and the manifest formats.
#include "backup/blob_store.hpp"
#include "backup/manifest_room.hpp"
#include "backup/work_pool.hpp"
#include "backup_fixture.hpp"
#include "lib/try.hpp"
#include "platform/fd.hpp"
#include "platform/host_name.hpp"

namespace kavio::backup_test {
namespace {

struct Stored {
  std::string hash;
  bool new_blob = false;
};

// The state of a file now, as a walk would see it.
FileStamp state_now(const fs::path& f) {
  struct stat st {};
  EXPECT_EQ(::lstat(f.c_str(), &st), 0) << f;
  return file_stamp_of(st);
}

// One file into the store as a snapshot run puts it there (the store listed
// afresh, the file as a walk finds it now); the cache learns what was read.
std::expected<Stored, std::string> store_one(const fs::path& blobs, const fs::path& f, FilesCache& cache,
                                             std::uint32_t mode = 0644) {
  fs::create_directories(blobs);
  BlobStore store(blobs);
  WorkPool pool(3);
  SlotBuffers buffers(pool.size(), kSnapshotBufferBytes);
  auto r = store_file(store, f.string(), mode, cache.find_unchanged(f.string(), state_now(f)), pool, buffers);
  if (!r) return std::unexpected(r.error().text);
  if (r->hashed && r->settled) cache.set(f.string(), CachedHash{r->state, r->hash});
  return Stored{hash_hex(r->hash), r->new_blob};
}

using SnapshotStoreTest = BackupTest;

TEST_F(SnapshotStoreTest, MachineNameTakesTheFirstVariableThenTheHostName) {
  std::string host = sanitize_machine_name(system_host_name().value_or(""));
  if (host.empty()) host = "this-pc";
  struct Case {
    std::optional<std::string> computername, hostname, name;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "MacBook-Pro.local", std::nullopt, "MacBook-Pro_local"},
      {"WORK-PC", "other", "third", "WORK-PC"},
      {std::nullopt, std::nullopt, "张三丰Mac", "___Mac"},
      // Nothing usable in the variables: the system's own host name.
      {std::nullopt, std::nullopt, std::nullopt, host},
      {"", "ignored-after-an-empty-one", std::nullopt, host},
  };
  for (const auto& c : cases) {
    env.set("COMPUTERNAME", c.computername);
    env.set("HOSTNAME", c.hostname);
    env.set("NAME", c.name);
    EXPECT_EQ(machine_name(), c.expected) << c.hostname.value_or("-") << " / " << c.name.value_or("-");
  }
}

TEST_F(SnapshotStoreTest, HashesAndBlobsMatchB3sum) {
  fs::path dir = home.root() / "files";
  std::vector<fs::path> files = {
      write(dir / "empty", ""),
      write(dir / "small.txt", "hello\n"),
      write(dir / "three-mib.bin", random_bytes(3 * 1024 * 1024 + 7, 1)),
  };
  // Larger than what is held in memory: hashed first, then copied.
  write_sparse(dir / "sparse.img", "head", 70ull * 1024 * 1024);
  files.push_back(dir / "sparse.img");

  fs::path blobs = home.root() / "blobs";
  for (const auto& f : files) {
    FilesCache cache;
    std::string expected = b3sum(f);
    auto plain = hash_file_blake3(f, cache);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, expected) << f;
    FilesCache fresh;
    auto stored = store_one(blobs, f, fresh);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->hash, expected);
    EXPECT_TRUE(stored->new_blob);
    fs::path blob = blob_path(blobs, expected);
    EXPECT_EQ(blob.parent_path().filename(), expected.substr(0, 2));
    EXPECT_EQ(b3sum(blob), expected) << "blob content differs from " << f;
  }
  EXPECT_EQ(blake3_hex(""), b3sum(files[0]));
}

// The cache names a file's bytes only while the file is in the state it was
// read in: the same size, time, identity and change time. A file rewritten
// with the same size and its time set back, or replaced by another with the
// same size and time, is read again.
TEST_F(SnapshotStoreTest, CacheIsTrustedOnlyForTheStateItWasMadeIn) {
  fs::path f = write(home.root() / "notes.md", "first");
  const auto mtime = fs::last_write_time(f);
  FilesCache cache;
  auto first = hash_file_blake3(f, cache);
  ASSERT_TRUE(first);
  ASSERT_TRUE(cache.find_unchanged(f.string(), state_now(f))) << "an untouched file's hash is kept";
  EXPECT_EQ(hash_file_blake3(f, cache).value(), *first);

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"rewritten in place, same size, time set back",
       [&] {
         write(f, "other");
         fs::last_write_time(f, mtime);
       }},
      {"replaced by another file of the same size and time",
       [&] {
         const fs::path other = write(home.root() / "other.md", "third");
         fs::last_write_time(other, mtime);
         fs::rename(other, f);
       }},
      {"mode changed only", [&] { fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_EQ(fs::file_size(f), 5u);
    ASSERT_EQ(fs::last_write_time(f), mtime);
    EXPECT_FALSE(cache.find_unchanged(f.string(), state_now(f)));
    EXPECT_EQ(hash_file_blake3(f, cache).value(), b3sum(f));
    fs::path blobs = home.root() / "blobs";
    auto stored = store_one(blobs, f, cache);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->hash, b3sum(f));
    EXPECT_EQ(testkit::slurp(blob_path(blobs, stored->hash)), testkit::slurp(f));
  }

  fs::create_directories(machine_dir());
  save_files_cache(machine_dir(), cache);
  auto loaded = load_files_cache(machine_dir());
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(loaded.find(f.string()));
  EXPECT_EQ(hash_hex(loaded.find(f.string())->hash), b3sum(f));
  EXPECT_EQ(loaded.find(f.string())->state, cache.find(f.string())->state);
}

TEST_F(SnapshotStoreTest, MalformedCacheIsEmpty) {
  fs::create_directories(machine_dir());
  const std::string h = blake3_hex("h");
  const std::string good = R"(["/a",1,2,")" + h + R"(",3,4,5])";
  const std::string cases[] = {
      good + "\n" + R"(["/b",1,")" + h + R"(",3,4,5])" + "\n",
      R"(["/a",-1,2,")" + h + R"(",3,4,5])",
      R"(["/a",1,2,"not a hash",3,4,5])",
      R"(["/a",1,2,")" + h + R"(",3,4,5,6])",
      R"(["/a",1,2,")" + h + R"(",3,-4,5])",
      R"([1,2,")" + h + R"(",3,4,5])",
      good + "\n" + good.substr(0, good.size() - 3),  // cut short
      good + "\ntrailing\n",
      good + "\n{}\n",
      "not json",
      "[]",
  };
  for (const std::string& text : cases) {
    write(machine_dir() / "files-cache.jsonl", text);
    EXPECT_TRUE(load_files_cache(machine_dir()).empty()) << text;
  }
  // An older version's cache, one object without the files' identities,
  // holds nothing to trust; the next save removes it.
  write(machine_dir() / "files-cache.jsonl", "");
  write(machine_dir() / "files-cache.json", R"({"/a":[1,2,")" + h + R"("]})");
  EXPECT_TRUE(load_files_cache(machine_dir()).empty());

  write(machine_dir() / "files-cache.jsonl",
        R"(["/a",1,-2,")" + h + R"(",3,4,-5])" + "\n" + R"(["/b \"q\" \u00fc\n",0,0,")" + h + R"(",0,0,0])" + "\n");
  auto loaded = load_files_cache(machine_dir());
  EXPECT_EQ(loaded.size(), 2u);
  ASSERT_TRUE(loaded.find("/b \"q\" ü\n"));
  EXPECT_EQ(loaded.find("/a")->state, (FileStamp{1, -2, 3, 4, -5}));
  EXPECT_FALSE(loaded.changed());

  // What is saved reads back the same, one line per file, and the older
  // cache is gone.
  save_files_cache(machine_dir(), loaded);
  EXPECT_FALSE(fs::exists(machine_dir() / "files-cache.json"));
  auto again = load_files_cache(machine_dir());
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again.find("/b \"q\" ü\n")->state, loaded.find("/b \"q\" ü\n")->state);
  EXPECT_EQ(again.find("/a")->hash, loaded.find("/a")->hash);
}

// The listing a run starts from is the same whether the prefix folders are
// read one after the other or on a pool: every blob found, a killed run's
// temporary removed, names that are no blob of their folder kept aside.
TEST_F(SnapshotStoreTest, ListingOnAPoolFindsWhatAPlainListingFinds) {
  fs::path blobs = home.root() / "blobs";
  std::vector<Hash32> expected;
  for (int i = 0; i < 40; ++i) {
    std::string hex = blake3_hex("blob " + std::to_string(i));
    write(blobs / hex.substr(0, 2) / hex, "x");
    expected.push_back(*parse_hash_hex(hex));
  }
  std::sort(expected.begin(), expected.end());
  const std::string first = hash_hex(expected.front());
  std::vector<std::string> others = {(blobs / first.substr(0, 2) / "notes.txt").string(),
                                     (blobs / "zz" / first).string()};
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pool" : "plain");
    write(blobs / first.substr(0, 2) / (first + ".17.tmp"), "half");
    write(others[0], "odd");
    write(others[1], "odd");   // a blob's name in a folder of another prefix
    write(blobs / "stray", "");  // a file beside the prefix folders
    WorkPool pool(4);
    BlobStore store(blobs, pooled ? &pool : nullptr);
    EXPECT_EQ(store.all_blobs(), expected);
    for (const auto& h : expected) EXPECT_TRUE(store.has(h));
    EXPECT_FALSE(store.has(Hash32{}));
    std::vector<std::string> found;
    for (const auto& p : store.other_names()) found.push_back(p.string());
    std::sort(found.begin(), found.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(found, others);
    EXPECT_FALSE(fs::exists(blobs / first.substr(0, 2) / (first + ".17.tmp")));
  }
}

TEST_F(SnapshotStoreTest, SameContentIsStoredOnce) {
  fs::path a = write(home.root() / "a", "same bytes");
  fs::path b = write(home.root() / "b", "same bytes");
  fs::path blobs = home.root() / "blobs";
  std::string hash = b3sum(a);
  EXPECT_EQ(store_blob(blobs, hash, a).value(), true);
  EXPECT_EQ(store_blob(blobs, hash, b).value(), false);
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(blobs)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
  EXPECT_EQ(found, std::vector<fs::path>{blob_path(blobs, hash)});  // no temporary left
  // A source that cannot be read leaves no blob under the final name.
  std::string other = blake3_hex("x");
  auto failed = store_blob(blobs, other, home.root() / "missing");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写 blob 失败 ")) << failed.error();
  EXPECT_FALSE(fs::exists(blob_path(blobs, other)));
}

// A file the store could not take makes a snapshot incomplete; one that could
// not be read is the user's machine's affair: the failure says which.
TEST_F(SnapshotStoreTest, FailuresSayWhichEndFailed) {
  const fs::path blobs = home.root() / "blobs";
  const std::string small = "small file";
  const std::string large = random_bytes(kSnapshotBufferBytes + 5, 3);
  struct Case {
    const char* what;
    std::string content;  // empty: the file is gone
    bool prefix_blocked;  // a file where the blob's prefix folder goes
    FailedEnd end;
    const char* text_start;
  };
  const Case cases[] = {
      {"gone", "", false, FailedEnd::Gone, "打开失败 "},
      {"small, no folder for it", small, true, FailedEnd::Store, "建 blob 目录失败 "},
      {"large, no folder for it", large, true, FailedEnd::Store, "建 blob 目录失败 "},
  };
  for (const auto& c : cases) {
    fs::remove_all(blobs);
    fs::create_directories(blobs);
    fs::path f = home.root() / "file";
    fs::remove(f);
    if (!c.content.empty()) write(f, c.content);
    if (c.prefix_blocked) write(blobs / b3sum(f).substr(0, 2), "in the way");
    BlobStore store(blobs);
    WorkPool pool(2);
    SlotBuffers buffers(pool.size(), kSnapshotBufferBytes);
    auto r = store_file(store, f.string(), 0644, nullptr, pool, buffers);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().end, c.end) << c.what;
    EXPECT_TRUE(r.error().text.starts_with(c.text_start)) << c.what << ": " << r.error().text;
  }
}

TEST_F(SnapshotStoreTest, ManifestRoundTripAndRequiredMembers) {
  ManifestV2 m{2, "box", "me", 1700000000123, "0.9.90",
               {AppManifest{"claude-cli", "Claude Code CLI", "/h/.claude", 3,
                            {FileEntry{"a/b.txt", std::string(64, 'a'), 3, 17}}}}};
  std::string text = write_snapshot_manifest(m);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 2,\n  \"machine\": \"box\""));
  auto back = parse_manifest_v2(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->apps.at(0).files.at(0).rel, "a/b.txt");
  EXPECT_EQ(back->created_at, 1700000000123);
  // A complete snapshot says nothing of what it lacks; an incomplete one
  // lists it after the apps, and both read back.
  EXPECT_EQ(text.find("lacking"), std::string::npos);
  EXPECT_TRUE(back->lacking.empty());
  ManifestV2 short_of_room = m;
  short_of_room.lacking = {LackingApp{"claude-cli", "Claude Code CLI", "/h/.claude", 7, "写 blob 失败 x: No space left on device",
                                      {"a/c.txt", "项目/d.txt"}}};
  std::string lacking_text = write_snapshot_manifest(short_of_room);
  auto lacking_back = parse_manifest_v2(lacking_text);
  ASSERT_TRUE(lacking_back) << lacking_back.error();
  ASSERT_EQ(lacking_back->lacking.size(), 1u);
  EXPECT_EQ(lacking_back->lacking[0].files, short_of_room.lacking[0].files);
  EXPECT_EQ(lacking_back->lacking[0].bytes, 7u);
  EXPECT_EQ(lacking_back->lacking[0].error, short_of_room.lacking[0].error);
  EXPECT_EQ(write_snapshot_manifest(*lacking_back), lacking_text);

  // A source the drive had no room even to name: counted.
  short_of_room.lacking[0].unlisted = 1529;
  auto unlisted_back = parse_manifest_v2(write_snapshot_manifest(short_of_room));
  ASSERT_TRUE(unlisted_back) << unlisted_back.error();
  EXPECT_EQ(unlisted_back->lacking[0].unlisted, 1529u);
  EXPECT_EQ(lacking_items(unlisted_back->lacking)[0].files, 1531u);

  for (const char* pointer : {"/format", "/user", "/apps/0/root", "/apps/0/files/0/mtime", "/lacking/0/error"}) {
    auto doc = nlohmann::json::parse(lacking_text);
    doc[nlohmann::json::json_pointer(pointer).parent_pointer()].erase(
        nlohmann::json::json_pointer(pointer).back());
    EXPECT_FALSE(parse_manifest_v2(doc.dump())) << pointer;
  }
  EXPECT_TRUE(parse_manifest_v1(R"({"machine":"m","user":"u","created_at":1,"app_version":"v","extra":1,
                                   "items":[{"name":"clawx","label":"l","files":2,"bytes":3}]})"));
  EXPECT_FALSE(parse_manifest_v1(R"({"machine":"m","user":"u","created_at":1,"items":[]})"));
}

// The room a run takes for its manifest before any blob holds what the
// writer then writes: whatever the names (other scripts, quotes, control
// characters, bytes that are no UTF-8) and whichever of the files end up
// listed in full or only named as lacking. And it is not much more.
TEST_F(SnapshotStoreTest, ManifestRoomHoldsTheManifest) {
  const std::vector<std::string> rels = {"a.txt", "项目 ü/会话 1.jsonl", "quote\"back\\slash", "tab\there\x01",
                                         "bad\xff\xfe" "bytes", std::string(300, 'x') + "/deep.json"};
  const std::string error = "写 blob 失败 /media/usb/项目/\x02x.tmp: " + std::string(500, 'e') + " No space left on device";
  const ManifestHead head{2, "机器-box", "用户\"me", 1700000000123, "0.9.90"};
  std::vector<std::string> texts;
  for (std::size_t held = 0; held <= rels.size(); ++held) {
    SCOPED_TRACE(held);
    ManifestV2 m{2, std::string(head.machine), std::string(head.user), head.created_at, std::string(head.app_version), {}, {}};
    std::uint64_t bound = manifest_head_bytes(head);
    for (const auto& [name, label, root] : {std::tuple{"claude-cli", "Claude Code CLI", "/h/.claude"},
                                            std::tuple{"vault:笔记", "Obsidian 笔记库「笔记」", "/h/Documents/笔\"记"}}) {
      bound += manifest_source_bytes(name, label, root);
      AppManifest app{name, label, root, 123456789, {}};
      LackingApp lacks{name, label, root, 987654321, lacking_error(error), {}, 0};
      for (std::size_t i = 0; i < rels.size(); ++i) {
        const FileEntry f{rels[i], std::string(64, 'f'), 4'000'000'000ull, 1'700'000'000'123, 0100644};
        bound += manifest_listed_bytes(f.rel);
        if (i < held) {
          bound += manifest_file_bytes(ManifestFileFields{f.rel, f.hash, f.size, f.mtime, f.mode}) -
                   manifest_listed_bytes(f.rel);
          app.files.push_back(f);
        } else {
          lacks.files.push_back(f.rel);
        }
      }
      if (!app.files.empty()) m.apps.push_back(app);
      if (!lacks.files.empty()) m.lacking.push_back(lacks);
    }
    const std::string text = write_snapshot_manifest(m);
    EXPECT_GE(bound, text.size());
    EXPECT_LE(bound, text.size() + 8192);
    texts.push_back(text);
  }
  // A file's row is exact: listing one more in full (in both sources) and
  // naming it less as lacking grows the text by just that.
  for (std::size_t k = 1; k + 2 <= rels.size(); ++k) {
    const FileEntry f{rels[k], std::string(64, 'f'), 4'000'000'000ull, 1'700'000'000'123, 0100644};
    const std::uint64_t row = manifest_file_bytes(ManifestFileFields{f.rel, f.hash, f.size, f.mtime, f.mode});
    EXPECT_EQ(texts[k + 1].size() - texts[k].size(), 2 * (row - manifest_listed_bytes(f.rel))) << k;
  }
  EXPECT_LE(lacking_error(error).size(), kLackingErrorBytes + 3);
  EXPECT_TRUE(lacking_error(error).ends_with("No space left on device"));
  EXPECT_EQ(lacking_error("a\nb\tc"), "a b c");
}

// The room is a temporary that becomes the manifest; one not committed goes.
TEST_F(SnapshotStoreTest, ManifestRoomBecomesTheManifestOrGoes) {
  const fs::path snapshots = home.root() / "snapshots";
  fs::create_directories(snapshots);
  {
    auto room = ManifestRoom::open(snapshots / "1.json");
    ASSERT_TRUE(room) << room.error();
    ASSERT_TRUE((*room)->reserve(1000));
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE((*room)->promise(100));
    EXPECT_GE((*room)->reserved(), 201000u);
    ASSERT_TRUE((*room)->commit("{\"x\": 1}"));
  }
  EXPECT_EQ(testkit::slurp(snapshots / "1.json"), "{\"x\": 1}");
  EXPECT_EQ(testkit::file_mode(snapshots / "1.json"), 0644u);
  {
    auto room = ManifestRoom::open(snapshots / "2.json");
    ASSERT_TRUE(room) << room.error();
    ASSERT_TRUE((*room)->reserve(4096));
  }
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(snapshots)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"1.json"});
}

// A run that cannot keep its manifest takes away the blobs it wrote and only
// those: one that was there before it, also with the same content, stays.
TEST_F(SnapshotStoreTest, ARunTakesAwayOnlyTheBlobsItWrote) {
  const fs::path blobs = home.root() / "blobs";
  const fs::path before = write(home.root() / "before", "there before the run");
  ASSERT_TRUE(store_blob(blobs, b3sum(before), before));
  BlobStore store(blobs);
  WorkPool pool(2);
  SlotBuffers buffers(pool.size(), kSnapshotBufferBytes);
  std::vector<std::string> written;
  for (const char* content : {"there before the run", "new one", "new two", "new one"}) {
    const fs::path f = write(home.root() / "f", content);
    auto r = store_file(store, f.string(), 0644, nullptr, pool, buffers);
    ASSERT_TRUE(r) << r.error().text;
    if (r->new_blob) written.push_back(hash_hex(r->hash));
  }
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(store.remove_written(), 2u);
  for (const auto& hash : written) EXPECT_FALSE(fs::exists(blob_path(blobs, hash))) << hash;
  EXPECT_EQ(testkit::slurp(blob_path(blobs, b3sum(before))), "there before the run");
  EXPECT_EQ(store.remove_written(), 0u);
}

// Answers a blob's move may get from file systems other than this one.
int rename_refused(int, const char*, const char*) {
  errno = EINVAL;  // no RENAME_NOREPLACE (FUSE NTFS and exFAT, CIFS)
  return -1;
}
int rename_failed(int, const char*, const char*) {
  errno = EIO;
  return -1;
}
int rename_done_answer_lost(int dirfd, const char* from, const char* to) {
  if (::renameat(dirfd, from, dirfd, to) != 0) return -1;
  errno = EIO;
  return -1;
}

// A blob the run's listing missed (its prefix folder could not be listed)
// was not written by the run, whatever the file system answers when the run
// writes the same content again: a run that cannot keep its manifest leaves
// it to the snapshots that use it, and takes away only what it surely put
// there.
TEST_F(SnapshotStoreTest, ABlobTheListingMissedStaysWhenTheRunTakesItsOwnAway) {
  enum class NewOne { Placed, LeftUnclaimed, Failed };
  struct Case {
    const char* what;
    BlobRenameStep step;
    NewOne new_one;  // what becomes of content new to the store
  };
  const Case cases[] = {
      {"the kernel's move", nullptr, NewOne::Placed},
      {"a file system that cannot refuse to replace", rename_refused, NewOne::Placed},
      {"a move that fails", rename_failed, NewOne::Failed},
      // Perhaps the run's own blob, perhaps not: left for the retention pass.
      {"a move done whose answer was lost", rename_done_answer_lost, NewOne::LeftUnclaimed},
  };
  const std::string used = "a blob other snapshots use";
  const std::string hex = blake3_hex(used);
  const Hash32 hash = *parse_hash_hex(hex);
  const std::string fresh = "content new to the store";
  const std::string fresh_hex = blake3_hex(fresh);
  auto fill_with = [](const std::string& bytes) {
    return [&bytes](int fd) { return write_all(fd, bytes); };
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path blobs = home.root() / "blobs";
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::remove_all(blobs);
    fs::remove_all(elsewhere);
    // The listing does not follow a link, the writing does.
    write(elsewhere / hex.substr(0, 2) / hex, used);
    fs::create_directories(blobs);
    fs::create_directory_symlink(elsewhere / hex.substr(0, 2), blobs / hex.substr(0, 2));
    BlobStore store(blobs);
    ASSERT_FALSE(store.has(hash)) << "the listing saw the folder";

    const BlobRenameStep saved = set_blob_rename_for_tests(c.step);
    auto again = store.write(hash, 0644, fill_with(used));
    auto placed = store.write(*parse_hash_hex(fresh_hex), 0644, fill_with(fresh));
    set_blob_rename_for_tests(saved);

    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
    if (c.new_one == NewOne::Failed) {
      ASSERT_FALSE(placed);
      EXPECT_TRUE(placed.error().starts_with("blob 落位失败 ")) << placed.error();
    } else {
      ASSERT_TRUE(placed) << placed.error();
      EXPECT_EQ(*placed, c.new_one == NewOne::Placed);
    }
    const std::size_t ours = c.new_one == NewOne::Placed ? 1 : 0;
    EXPECT_EQ(store.written_count(), ours);
    EXPECT_EQ(store.remove_written(), ours);
    EXPECT_EQ(testkit::slurp(blob_path(blobs, hex)), used);
    EXPECT_EQ(fs::exists(blob_path(blobs, fresh_hex)), c.new_one == NewOne::LeftUnclaimed);
    for (const fs::path& dir : {blobs, elsewhere}) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
}

}  // namespace
}  // namespace kavio::backup_test
