#pragma once
// BLAKE3 over many threads. The library hashes on one thread (several SIMD
// lanes at once); BLAKE3's tree lets the input be cut into whole subtrees that
// are hashed apart and joined afterwards, which is what this does for large
// inputs. The result is the hash the one-thread library (and b3sum) gives.
//
// Digests are kept as 32 raw bytes; hex only where they are written out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

class WorkPool;

using Hash32 = std::array<std::uint8_t, 32>;

std::string hash_hex(const Hash32& hash);
// Exactly 64 lower-case hex digits, as blobs are named; anything else gives
// nothing.
std::optional<Hash32> parse_hash_hex(std::string_view hex);

// The hash of bytes in memory, on the calling thread.
Hash32 blake3_bytes(const void* data, std::size_t len);

// One buffer per thread of a pool (indexed by slot), each made on first use
// and kept for the next file, so no file pays for a fresh allocation.
class SlotBuffers {
 public:
  // `bytes`: a power of two, at least 1 KiB.
  SlotBuffers(unsigned slots, std::size_t bytes);
  std::uint8_t* get(unsigned slot);
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
};

// Fills `out` with the `len` bytes at `offset`, all of them or an error text
// (a short read is an error: the input shrank while it was hashed).
using ReadAt = std::function<std::expected<void, std::string>(std::uint64_t offset, std::size_t len, std::uint8_t* out)>;

// The hash of an input of `len` bytes read through `read` in pieces of
// kHashPieceBytes (or of the buffers' size, when that is smaller), each piece
// hashed as a subtree of its own on a thread of the pool (`read` is called
// from several threads at once). An input of one piece or less is read and
// hashed on the calling thread.
inline constexpr std::size_t kHashPieceBytes = 256 * 1024;
std::expected<Hash32, std::string> blake3_parallel(std::uint64_t len, const ReadAt& read, WorkPool& pool,
                                                   SlotBuffers& buffers);

// The hash of the first `len` bytes of an open file, read with pread (the
// file's offset is left alone). A read error, or a file shorter than `len`,
// gives the reason alone; the caller names the file.
std::expected<Hash32, std::string> blake3_file(int fd, std::uint64_t len, WorkPool& pool, SlotBuffers& buffers);

// The same over bytes in memory, in subtrees of `leaf_bytes` (a power of two,
// at least 1 KiB).
Hash32 blake3_parallel_bytes(const void* data, std::size_t len, WorkPool& pool, std::size_t leaf_bytes);

}  // namespace kavio
