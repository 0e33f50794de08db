// The many-thread BLAKE3 tree against Debian's b3sum, across the sizes where
// chunks, blocks, batches and pieces begin and end, and the pool beneath it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "backup/blake3_tree.hpp"
#include "backup/work_pool.hpp"
#include "backup_fixture.hpp"

namespace kavio::backup_test {
namespace {

using Blake3TreeTest = BackupTest;

TEST_F(Blake3TreeTest, EveryBoundaryGivesB3sumsHash) {
  constexpr std::size_t K = 1024;
  // Chunk and block edges, the 64-chunk batch, pieces of 1, 2 and 8 KiB (so
  // small inputs already span many pieces and uneven tails), and one input
  // large enough for 1 MiB pieces.
  const std::size_t sizes[] = {0,         1,          63,         64,         65,         1023,     1024,
                               1025,      2047,       2048,       2049,       3 * K,      3 * K + 1, 4 * K - 1,
                               4 * K,     4 * K + 1,  8 * K,      8 * K + 1,  17 * K + 5, 63 * K,   64 * K - 1,
                               64 * K,    64 * K + 1, 65 * K,     127 * K + 1, 128 * K,  128 * K + 1,
                               3 * 1024 * K + 12345};
  WorkPool one(1), four(4);
  std::string all = random_bytes(sizes[std::size(sizes) - 1], 7);
  for (std::size_t size : sizes) {
    fs::path file = write(home.root() / "in" / std::to_string(size), all.substr(0, size));
    const std::string expected = b3sum(file);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(hash_hex(blake3_bytes(all.data(), size)), expected) << size;
    for (std::size_t leaf : {std::size_t{1024}, 2 * K, 8 * K, 1024 * K}) {
      EXPECT_EQ(hash_hex(blake3_parallel_bytes(all.data(), size, four, leaf)), expected) << size << " / " << leaf;
      EXPECT_EQ(hash_hex(blake3_parallel_bytes(all.data(), size, one, leaf)), expected) << size << " / " << leaf;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SlotBuffers buffers(four.size(), 2 * K);
    auto from_file = blake3_file(fd, size, four, buffers);
    ::close(fd);
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(hash_hex(*from_file), expected) << size;
    EXPECT_EQ(parse_hash_hex(expected), *from_file);
  }
}

TEST_F(Blake3TreeTest, FileShorterThanAskedIsAnError) {
  fs::path file = write(home.root() / "short", random_bytes(5000, 1));
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  WorkPool pool(3);
  SlotBuffers buffers(pool.size(), 1024);
  for (std::uint64_t asked : {5001u, 9000u}) {
    auto r = blake3_file(fd, asked, pool, buffers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "文件在读取时变短了");
  }
  ::close(fd);
}

TEST(HashHex, OnlyExactlySixtyFourHexDigitsParse) {
  Hash32 h{};
  h[0] = 0xab;
  h[31] = 0x01;
  std::string hex = hash_hex(h);
  EXPECT_EQ(hex, "ab" + std::string(60, '0') + "01");
  EXPECT_EQ(parse_hash_hex(hex), h);
  std::string upper = hex, not_hex = hex, colon = hex, backtick = hex, high = hex;
  upper[0] = 'A';
  not_hex[0] = 'g';
  colon[63] = ':';     // the byte after '9'
  backtick[31] = '`';  // the byte before 'a'
  high[62] = '\xe6';
  for (std::string bad : {hex.substr(1), hex + "0", not_hex, upper, colon, backtick, high, std::string()}) {
    EXPECT_FALSE(parse_hash_hex(bad)) << bad;
  }
}

TEST(WorkPool, NestedLoopsRunEveryItemOnceOnDistinctSlots) {
  WorkPool pool(4);
  constexpr std::size_t kOuter = 300, kInner = 500;
  std::vector<std::atomic<int>> outer(kOuter);
  std::atomic<std::size_t> inner_sum{0};
  // Which slot is busy right now: two threads must never hold one slot at once.
  std::vector<std::atomic<int>> busy(pool.size());
  auto enter = [&](unsigned slot) { EXPECT_EQ(busy.at(slot).fetch_add(1), 0) << "slot " << slot << " shared"; };
  auto leave = [&](unsigned slot) { busy.at(slot).fetch_sub(1); };
  pool.for_each(kOuter, [&](std::size_t i, unsigned slot) {
    enter(slot);
    outer[i].fetch_add(1);
    leave(slot);
    if (i % 30 == 0) {
      // A large file inside a loop over files: the other threads help.
      pool.for_each(kInner, [&](std::size_t j, unsigned inner_slot) {
        if (inner_slot != slot) enter(inner_slot);
        inner_sum.fetch_add(j + 1);
        if (inner_slot != slot) leave(inner_slot);
      });
    }
  });
  for (auto& n : outer) EXPECT_EQ(n.load(), 1);
  EXPECT_EQ(inner_sum.load(), 10 * kInner * (kInner + 1) / 2);
  pool.for_each(0, [](std::size_t, unsigned) { ADD_FAILURE() << "no items"; });
}

}  // namespace
}  // namespace kavio::backup_test
