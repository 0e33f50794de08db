// The driver of bench/blake3.sh: the BLAKE3 hash of one file, computed the
// way snapshots hash a large file (pieces read with pread on every core),
// printed as b3sum prints it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "backup/blake3_tree.hpp"
#include "backup/work_pool.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  kavio::WorkPool pool(kavio::WorkPool::default_threads());
  kavio::SlotBuffers buffers(pool.size(), 1 << 20);
  auto hash = kavio::blake3_file(fd, static_cast<std::uint64_t>(st.st_size), pool, buffers);
  if (!hash) {
    std::fprintf(stderr, "%s: %s\n", argv[1], hash.error().c_str());
    return 1;
  }
  std::printf("%s  %s\n", kavio::hash_hex(*hash).c_str(), argv[1]);
  return 0;
}
