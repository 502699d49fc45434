#include "platform/allocator.hpp"

#include <malloc.h>

#include <algorithm>
#include <climits>

namespace lumetra::platform {

void keep_freed_memory(std::size_t bytes) {
  // glibc takes at most 32 MiB as the size from which blocks are mapped on their own
  const int size = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
  ::mallopt(M_MMAP_THRESHOLD, std::min(size, 32 << 20));
  ::mallopt(M_TRIM_THRESHOLD, size);
}

}  // namespace lumetra::platform
