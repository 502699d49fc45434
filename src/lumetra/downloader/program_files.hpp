#pragma once
// Shared steps of the installers that unpack a whole program folder from a ZIP archive.
#include <filesystem>
#include <string>

#include "lumetra/downloader/packages.hpp"

namespace lumetra::downloader {

// True when path names a complete executable of this system: at least 500,000 bytes with the
// executable format's signature ("MZ" on Windows, ELF elsewhere). False on any file failure.
bool valid_program_file(const std::filesystem::path& path, const Packages& names = packages());

// Unpacks archive into a fresh staging folder beside folder, finds exe_name there and checks it;
// only then replaces folder by the staging folder, so a failed install leaves the previous
// program in place. Deletes the archive. Returns the executable's path inside folder.
// Throws "<display> not found after extraction" or
// "extracted <display> looks invalid (download may be corrupt)".
std::filesystem::path replace_program_folder(const std::filesystem::path& archive,
                                             const std::filesystem::path& folder,
                                             const std::string& exe_name,
                                             const std::string& display);

// True when path lies in folder or below it.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace lumetra::downloader
