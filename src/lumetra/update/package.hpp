#pragma once
// Stage one of an update, without any window: ask the master server for the current client
// version, then fetch, verify and unpack the package it points to into a temporary folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace lumetra::update {

// What the master server offers: a version and the address of its package.
struct Offer {
  std::string version;
  std::string url;
};

// The offer in a version reply, when there is one to install: `version` and `url` both
// non-empty strings and `version` not exactly equal to current (equality only: the master
// server decides which build is current, older or newer).
std::optional<Offer> offer_from_reply(const Json& reply, const std::string& current);

// GET <master>/api/client_version with a 6-second time-out and no headers of our own. Any
// failure (transport, status, a reply that is not a JSON object) gives nullopt; why goes to
// why_not when given.
std::optional<Offer> fetch_offer(const std::string& master, const std::string& current,
                                 std::string* why_not = nullptr);

// How the download reports to a splash; either may be empty.
struct DownloadHooks {
  std::function<void(int percent)> progress;     // whole percentage 0-100, when the size is known
  std::function<void(const std::string&)> status;  // "Extracting update…"
};

struct Download {
  bool ok = false;
  std::string error;            // why it failed, one line
  std::filesystem::path temp;   // the temporary folder (lumetra_upd_*), empty when none was made
  std::filesystem::path copy;   // the new copy's folder, holding the executable
};

// The percentage after blocks blocks of 8 KiB of a body of total bytes: rounded down, at most 100.
int progress_percent(std::uint64_t blocks, std::uint64_t total);

// The folder of extracted that holds the executable: extracted itself when it directly holds a
// file of that name, else its first direct subfolder (in name order) that does.
std::optional<std::filesystem::path> find_new_copy(const std::filesystem::path& extracted,
                                                   const std::string& executable_name);

// Downloads offer.url into "update.zip" of a new folder "lumetra_upd_*" in the system's
// temporary folder, fetches url + ".sig" and verifies the package against keys, and only then
// extracts it into "new" and finds the new copy. A failed download removes its folder.
Download download_package(const Offer& offer, const std::string& executable_name,
                          const std::vector<std::string>& keys, const DownloadHooks& hooks = {});

// Removes a temporary update folder; only folders named lumetra_upd_* are touched.
void remove_temp_folder(const std::filesystem::path& folder);

}  // namespace lumetra::update
