// BLAKE3's tree, built on the library's compression functions.
//
// The input is cut into chunks of 1 KiB; each chunk gives a chaining value,
// and two neighbouring values give their parent's. A run of 2^k whole chunks
// whose start is a multiple of 2^k chunks is always one subtree of the whole
// tree, and so is the tail after the last such run; the tree above those
// subtrees has the shape BLAKE3 gives any number of leaves (the left side
// always takes the largest power of two that leaves something for the right).
// So the pieces can be hashed on separate threads and joined afterwards, and
// only the top node is marked as the root.
#include "backup/blake3_tree.hpp"

#include <immintrin.h>
#include <unistd.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <bit>
#include <cstring>
#include <mutex>

extern "C" {
#include <blake3_impl.h>
}

#include "backup/work_pool.hpp"
#include "lib/try.hpp"

namespace kavio {

namespace {

constexpr std::size_t kChunk = BLAKE3_CHUNK_LEN;
constexpr std::size_t kBlock = BLAKE3_BLOCK_LEN;
// Whole chunks hashed side by side in one call of the library's many-input
// function before they are joined; a power of two.
constexpr std::size_t kBatchChunks = 64;

Hash32 from_words(const std::uint32_t words[8]) {
  Hash32 out;
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return out;
}

// The chaining value of one chunk of `len` bytes (1 to 1024; 0 only for the
// empty input, which is its own root), or the root hash when it is the root.
Hash32 chunk_value(const std::uint8_t* data, std::size_t len, std::uint64_t counter, bool root) {
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  std::size_t blocks = len == 0 ? 1 : (len + kBlock - 1) / kBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t block[kBlock] = {};
    std::size_t n = std::min(kBlock, len - b * kBlock);
    if (n > 0) std::memcpy(block, data + b * kBlock, n);
    bool last = b + 1 == blocks;
    auto flags = static_cast<std::uint8_t>((b == 0 ? CHUNK_START : 0) | (last ? CHUNK_END : 0));
    if (last && root) {
      std::uint8_t out[2 * BLAKE3_OUT_LEN];
      blake3_compress_xof(cv, block, static_cast<std::uint8_t>(n), counter, flags | ROOT, out);
      Hash32 h;
      std::memcpy(h.data(), out, h.size());
      return h;
    }
    blake3_compress_in_place(cv, block, static_cast<std::uint8_t>(n), counter, flags);
  }
  return from_words(cv);
}

Hash32 parent_value(const Hash32& left, const Hash32& right, bool root) {
  std::uint8_t block[kBlock];
  std::memcpy(block, left.data(), 32);
  std::memcpy(block + 32, right.data(), 32);
  if (root) {
    std::uint8_t out[2 * BLAKE3_OUT_LEN];
    blake3_compress_xof(IV, block, kBlock, 0, PARENT | ROOT, out);
    Hash32 h;
    std::memcpy(h.data(), out, h.size());
    return h;
  }
  std::uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  blake3_compress_in_place(cv, block, kBlock, 0, PARENT);
  return from_words(cv);
}

// A subtree of `chunks` whole chunks (a power of two, at most kBatchChunks,
// at least 2): all chunks at once, then each level of parents at once.
Hash32 batch_value(const std::uint8_t* data, std::size_t chunks, std::uint64_t counter) {
  const std::uint8_t* inputs[kBatchChunks] = {};
  alignas(64) std::uint8_t values[2][kBatchChunks * 32];
  for (std::size_t i = 0; i < chunks; ++i) inputs[i] = data + i * kChunk;
  blake3_hash_many(inputs, chunks, kChunk / kBlock, IV, counter, true, 0, CHUNK_START, CHUNK_END, values[0]);
  int from = 0;
  for (; chunks > 1; chunks /= 2, from ^= 1) {
    for (std::size_t i = 0; i < chunks / 2; ++i) inputs[i] = values[from] + i * 64;
    blake3_hash_many(inputs, chunks / 2, 1, IV, 0, false, PARENT, 0, 0, values[from ^ 1]);
  }
  Hash32 h;
  std::memcpy(h.data(), values[from], h.size());
  return h;
}

std::size_t largest_power_of_two_below(std::size_t n) { return std::bit_floor(n - 1); }

// The value of the subtree over `len` bytes starting at chunk `counter`.
Hash32 tree_value(const std::uint8_t* data, std::size_t len, std::uint64_t counter, bool root) {
  std::size_t chunks = len == 0 ? 1 : (len + kChunk - 1) / kChunk;
  if (chunks == 1) return chunk_value(data, len, counter, root);
  if (!root && len == chunks * kChunk && std::has_single_bit(chunks) && chunks <= kBatchChunks) {
    return batch_value(data, chunks, counter);
  }
  std::size_t left_chunks = largest_power_of_two_below(chunks);
  std::size_t left_len = left_chunks * kChunk;
  Hash32 left = tree_value(data, left_len, counter, false);
  Hash32 right = tree_value(data + left_len, len - left_len, counter + left_chunks, false);
  return parent_value(left, right, root);
}

// Joins the values of consecutive pieces [lo, hi) into one.
Hash32 join(const std::vector<Hash32>& values, std::size_t lo, std::size_t hi, bool root) {
  if (hi - lo == 1) return values[lo];
  std::size_t mid = lo + largest_power_of_two_below(hi - lo);
  return parent_value(join(values, lo, mid, false), join(values, mid, hi, false), root);
}

}  // namespace

std::string hash_hex(const Hash32& hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < hash.size(); ++i) {
    out[2 * i] = kHex[hash[i] >> 4];
    out[2 * i + 1] = kHex[hash[i] & 15];
  }
  return out;
}

namespace {
// Each byte's value as a lower-case hex digit, 0xff for any other byte.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();
}  // namespace

// Every listed blob and every cache entry goes through here: a table look per
// digit, and one test of all of them at the end.
std::optional<Hash32> parse_hash_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Hash32 out;
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = kHexValue[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t lo = kHexValue[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= (hi | lo) & 0xf0;
    out[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0f));
  }
  if (bad) return std::nullopt;
  return out;
}

Hash32 blake3_bytes(const void* data, std::size_t len) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data, len);
  Hash32 out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

SlotBuffers::SlotBuffers(unsigned slots, std::size_t bytes) : bytes_(bytes), buffers_(slots) {}

std::uint8_t* SlotBuffers::get(unsigned slot) {
  auto& b = buffers_.at(slot);
  // Not zero-filled: every use writes what it reads.
  if (!b) b.reset(new std::uint8_t[bytes_]);
  return b.get();
}

std::expected<Hash32, std::string> blake3_parallel(std::uint64_t len, const ReadAt& read, WorkPool& pool,
                                                   SlotBuffers& buffers) {
  // Pieces small enough that what was just read is still in the core's own
  // cache when it is hashed.
  const std::size_t leaf = std::min(buffers.bytes(), kHashPieceBytes);
  if (len <= leaf) {
    std::uint8_t* buf = buffers.get(pool.slot_of_caller());
    if (len > 0) {
      KAVIO_TRY(read(0, static_cast<std::size_t>(len), buf));
    }
    return blake3_bytes(buf, static_cast<std::size_t>(len));
  }
  const std::size_t pieces = static_cast<std::size_t>((len + leaf - 1) / leaf);
  std::vector<Hash32> values(pieces);
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::string error;
  pool.for_each(pieces, [&](std::size_t i, unsigned slot) {
    if (failed.load(std::memory_order_relaxed)) return;
    std::uint64_t offset = static_cast<std::uint64_t>(i) * leaf;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(leaf, len - offset));
    std::uint8_t* buf = buffers.get(slot);
    if (auto r = read(offset, n, buf); !r) {
      std::lock_guard lock(error_mutex);
      if (!failed.exchange(true)) error = r.error();
      return;
    }
    values[i] = tree_value(buf, n, offset / kChunk, false);
  });
  if (failed.load()) return std::unexpected(error);
  return join(values, 0, pieces, true);
}

std::expected<Hash32, std::string> blake3_file(int fd, std::uint64_t len, WorkPool& pool, SlotBuffers& buffers) {
  return blake3_parallel(
      len,
      [fd](std::uint64_t offset, std::size_t n, std::uint8_t* out) -> std::expected<void, std::string> {
        std::size_t got = 0;
        while (got < n) {
          ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
          if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
          }
          if (r == 0) return std::unexpected(std::string("文件在读取时变短了"));
          got += static_cast<std::size_t>(r);
        }
        return {};
      },
      pool, buffers);
}

Hash32 blake3_parallel_bytes(const void* data, std::size_t len, WorkPool& pool, std::size_t leaf_bytes) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (len <= leaf_bytes) return blake3_bytes(data, len);
  const std::size_t pieces = (len + leaf_bytes - 1) / leaf_bytes;
  std::vector<Hash32> values(pieces);
  pool.for_each(pieces, [&](std::size_t i, unsigned) {
    std::size_t offset = i * leaf_bytes;
    values[i] = tree_value(bytes + offset, std::min(leaf_bytes, len - offset), offset / kChunk, false);
  });
  return join(values, 0, pieces, true);
}

}  // namespace kavio
