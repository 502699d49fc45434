#pragma once
// How the process's memory allocator gives freed memory back to the system.
#include <cstddef>

namespace lumetra::platform {

// Keeps up to about bytes of freed memory with the process for the next large job (a scan
// builds and drops tens of megabytes of records) instead of handing it back at once and
// taking it again page by page. Large blocks come from the same pool up to that size.
void keep_freed_memory(std::size_t bytes);

}  // namespace lumetra::platform
