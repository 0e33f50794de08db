// Large buffers on transparent huge pages; see big_buffer.hpp.
#include "imaging/big_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "platform/fd.hpp"
#include "platform/huge_pages.hpp"

namespace kavio::imaging_detail {

// Provides large memory and reads descriptors into it, asking for huge pages before the first
// write, while no small pages are in place yet. ScratchBytes owns either a mapping or a new[]
// array, and mapped_ tells release which one to give back. read_whole_fd grows its string by hand,
// so that each larger one is advised before bytes go in.
void advise_huge_pages(void* data, std::size_t size) {
  if (size >= kHugeBufferBytes) kavio::advise_huge_pages(data, size);
}

void resize_zeroed(std::vector<std::uint8_t>& bytes, std::size_t size) {
  // The swap frees the old memory before the new is reserved, so the two never exist together;
  // clear() would keep the old, already touched pages.
  std::vector<std::uint8_t>().swap(bytes);
  bytes.reserve(size);  // not written yet: the advice comes before the first fault
  advise_huge_pages(bytes.data(), size);
  bytes.resize(size);
}

ScratchBytes::ScratchBytes(std::size_t size) : size_(size) {
  if (size >= kHugeBufferBytes) {
    // A mapping of its own, starting on a huge-page boundary.
    const std::size_t length = (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes + kHugePageBytes;
    // The length is the size rounded up to whole huge pages plus one spare, which leaves room to
    // shift the start: with 2 MiB pages, 5 MiB asks for 8.
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) {
      const auto begin = reinterpret_cast<std::uintptr_t>(at);
      // The mask works because the page size is a power of two. A mapping that begins 1 MiB past a
      // boundary loses a 1 MiB head, and an 8 MiB length leaves mapped_ at 7.
      const std::uintptr_t aligned = (begin + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1);
      const std::size_t head = aligned - begin;
      if (head > 0) ::munmap(at, head);
      mapped_ = length - head;
      data_ = reinterpret_cast<std::uint8_t*>(aligned);
      kavio::advise_huge_pages(data_, mapped_);
      return;
    }
  }
  // Small sizes and a failed mmap both end here with mapped_ still 0, so release uses delete[].
  data_ = new std::uint8_t[size];
}

ScratchBytes::ScratchBytes(ScratchBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ScratchBytes& ScratchBytes::operator=(ScratchBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void ScratchBytes::release() {
  if (mapped_ > 0) {
    ::munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  // Clearing the fields makes a second release, or the destructor after it, do nothing.
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

std::expected<std::string, std::string> read_whole_fd(int fd, std::uint64_t size_hint, std::uint64_t limit) {
  std::string out;
  std::size_t have = 0;
  std::string error;
  bool end = false;
  // One byte more than expected: the end shows without growing the string.
  std::size_t room = static_cast<std::size_t>(std::min(size_hint, limit) + 1);
  for (;;) {
    if (out.capacity() < room) {
      std::string bigger;
      bigger.reserve(room);
      advise_huge_pages(bigger.data(), room);
      bigger.append(out);
      out = std::move(bigger);
    }
    // This skips the zero fill that resize would do. The first have bytes survive from the round
    // before, and the returned count becomes the string's length.
    out.resize_and_overwrite(room, [&](char* p, std::size_t n) {
      while (have < n) {
        auto got = read_some(fd, p + have, n - have);
        if (!got) {
          error = std::move(got.error());
          break;
        }
        if (*got == 0) {
          end = true;
          break;
        }
        have += *got;
      }
      return have;
    });
    if (!error.empty()) return std::unexpected(std::move(error));
    if (end || have > limit) return out;
    // Getting here means the room was filled, so doubling always grows it. With a hint of 100, a
    // limit of 1000 and 250 bytes to read, the rooms are 101, 202 and 404.
    room = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(have) * 2, limit + 1));
  }
}

}  // namespace kavio::imaging_detail
