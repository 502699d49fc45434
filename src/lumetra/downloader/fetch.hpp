#pragma once
// Downloads for the installers: streamed to disk with progress in the job record, checked
// against the source's published digest when there is one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/http_client.hpp"

namespace lumetra::downloader {

inline constexpr std::size_t DOWNLOAD_CHUNK = 262144;
inline constexpr std::uint64_t MEGABYTE = 1048576;

// Request options with the User-Agent and the given time-out.
util::http::Options request_options(double timeout_s);

// Fetches url into target (parents created), publishing label and progress after every chunk.
// digest, when not empty, is what the source publishes for the file ("sha256:<hex>"): a file
// that does not match is deleted. Throws std::runtime_error with a readable reason on failure.
std::filesystem::path _download(const std::string& url, const std::filesystem::path& target,
                                const std::string& label, const std::string& digest = "");

// Checks file against a published digest; throws (after deleting the file) when it differs.
// Digests of algorithms other than SHA-256 cannot be checked and are ignored.
void verify_digest(const std::filesystem::path& file, std::string_view digest);
// Lower-case hexadecimal SHA-256 of a file, read in chunks; empty when it cannot be read.
std::string sha256_file(const std::filesystem::path& file);

// The first file named name anywhere below root, depth first, each folder's own entries before
// its subfolders; nullopt when there is none. name may hold one '*' for any run of characters.
std::optional<std::filesystem::path> _find_exe(const std::filesystem::path& root,
                                               std::string_view name);

}  // namespace lumetra::downloader
