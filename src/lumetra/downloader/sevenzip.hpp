#pragma once
// The 7-Zip console extractor, which unpacks the RetroArch archive (BCJ2 filter included).
#include <filesystem>

namespace lumetra::downloader {

// Path of a usable 7-Zip program. Where none is installed, the Windows build fetches the
// console extractor into the emulator root; elsewhere the call fails naming the package to install.
std::filesystem::path _sevenzip_exe();
// Unpacks archive into target (created). Throws with the extractor's exit code and the end of
// its output when it fails.
void _extract_7z(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace lumetra::downloader
