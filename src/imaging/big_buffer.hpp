#pragma once
// Memory for whole pictures and their streams. What a large picture costs most
// is the first write to each fresh page of memory, so large buffers ask the
// kernel for transparent huge pages (2 MiB, where it gives them on request)
// before anything is written to them: a 48 MB picture then takes a few dozen
// page faults instead of about twelve thousand. The advice never changes what
// the memory holds.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kavio::imaging_detail {

// From this size on a buffer is worth huge pages.
inline constexpr std::size_t kHugeBufferBytes = std::size_t(4) << 20;

// Asks for huge pages on the 2 MiB-aligned part of [data, data + size);
// nothing below kHugeBufferBytes.
void advise_huge_pages(void* data, std::size_t size);

// `bytes` sized to `size` zero bytes, its memory advised for huge pages first
// when it is new. Anything it held is dropped.
void resize_zeroed(std::vector<std::uint8_t>& bytes, std::size_t size);

// Bytes that start with no particular contents: every byte is written before
// it is read. Large ones are a mapping of their own on huge pages.
class ScratchBytes {
 public:
  ScratchBytes() = default;
  explicit ScratchBytes(std::size_t size);
  ScratchBytes(ScratchBytes&& other) noexcept;
  ScratchBytes& operator=(ScratchBytes&& other) noexcept;
  ScratchBytes(const ScratchBytes&) = delete;
  ScratchBytes& operator=(const ScratchBytes&) = delete;
  ~ScratchBytes() { release(); }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  void release();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // the mapping's length; 0 when data_ came from new[]
};

// What is left to read from `fd`, read straight into the string's own memory
// (advised for huge pages when large). `size_hint` is what it is expected to
// hold; more is still read to the end, but never more than `limit` + 1 bytes,
// so a caller sees that the limit was passed. The error is the system's text.
std::expected<std::string, std::string> read_whole_fd(int fd, std::uint64_t size_hint, std::uint64_t limit);

}  // namespace kavio::imaging_detail
