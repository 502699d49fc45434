#pragma once
// Real archives built in tests: .7z by the distribution's 7-Zip, .zip by libzip.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

// relative path -> content
using ArchiveFiles = std::vector<std::pair<std::string, std::string>>;

// The bytes of a .7z archive holding the files (folders made from their paths).
std::string make_7z(const ArchiveFiles& files);
// The bytes of a .zip archive holding the files; names are stored exactly as given.
std::string make_zip(const ArchiveFiles& files);
// A file that passes the executable test of this system: the format's signature, then padding
// up to size bytes.
std::string fake_program(std::size_t size = 500000);

}  // namespace lumetra::testing
