#pragma once
// Random bytes from the operating system's secure source (for keys, nonces, tokens).
#include <cstddef>
#include <string>

namespace lumetra::util {

// count random bytes; throws std::runtime_error when the source fails.
std::string secure_random_bytes(std::size_t count);
// count random bytes as lower-case hexadecimal (2 * count characters).
std::string random_hex(std::size_t count);

}  // namespace lumetra::util
