#pragma once
// Text in this program (JSON, HTTP, the command line) is UTF-8; a path is the system's own form
// (UTF-16 on Windows, where a path made from a std::string reads it byte by byte in the ANSI
// code page and names another file). Every text that becomes a path goes through u8path, every
// path that becomes text through u8string, and files open through their paths (std::fstream,
// which opens them by their wide names on Windows) rather than through std::fopen of a text.
#include <filesystem>
#include <string>
#include <string_view>

namespace lumetra::util {

std::filesystem::path u8path(std::string_view text);
std::string u8string(const std::filesystem::path& path);

}  // namespace lumetra::util
