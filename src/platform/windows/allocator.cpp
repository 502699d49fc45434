#include "platform/allocator.hpp"

namespace lumetra::platform {

// The Windows heap keeps freed blocks for reuse by itself and decommits on its own schedule.
void keep_freed_memory(std::size_t) {}

}  // namespace lumetra::platform
