#pragma once
// Transparent huge pages for large buffers. The first write to each fresh page
// of memory is what a large buffer costs most; advised memory is faulted in
// 2 MiB at a time where the kernel gives huge pages on request. The advice
// never changes what the memory holds, and without huge pages nothing changes.
#include <cstddef>

namespace kavio {

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Asks for huge pages on the 2 MiB-aligned part of [data, data + size); give
// it before anything is written there.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace kavio
