/*
 * Asks the master server for a version, then turns the offered address into an unpacked copy in a
 * fresh temporary folder. Control runs one way through download_package: signature text, archive,
 * verification, extraction, search for the executable. Each step needs the one before it, and a
 * failure leaves through failed, which deletes the folder. The Download value carries the state
 * between the steps, and its ok flag is set only at the end.
 */
#include "lumetra/update/package.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "lumetra/update/signature.hpp"
#include "util/http_client.hpp"
#include "util/json_text.hpp"
#include "util/random.hpp"
#include "util/zip.hpp"

namespace lumetra::update {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBlock = 8192;
// far beyond any build of the program; a larger answer is not ours and would only fill the disk
constexpr std::uint64_t kMaxPackage = std::uint64_t{2} << 30;
// a signature file is a line of Base64; anything much longer is not one
constexpr std::size_t kMaxSignatureText = 4096;

// A value of another type counts as missing: a numeric version gives an empty string, and
// offer_from_reply then sees no offer.
std::string string_member(const Json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_http_url(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// Takes the result by value, removes its folder and clears both paths, so a caller never receives
// a path to something deleted. Before d.temp is set the removal does nothing, which lets the early
// checks use it too.
Download failed(Download d, std::string error) {
  remove_temp_folder(d.temp);
  d.temp.clear();
  d.copy.clear();
  d.ok = false;
  d.error = std::move(error);
  return d;
}

}  // namespace

std::optional<Offer> offer_from_reply(const Json& reply, const std::string& current) {
  if (!reply.is_object()) return std::nullopt;
  Offer offer{string_member(reply, "version"), string_member(reply, "url")};
  if (offer.version.empty() || offer.url.empty() || offer.version == current) return std::nullopt;
  return offer;
}

std::optional<Offer> fetch_offer(const std::string& master, const std::string& current,
                                 std::string* why_not) {
  // Stores the reason when the caller wants one and yields nullopt, so each failing check can
  // report and return in one statement.
  const auto say = [&](const std::string& text) {
    if (why_not) *why_not = text;
    return std::nullopt;
  };
  util::http::Options options;
  options.timeout_s = 6.0;
  options.total_timeout_s = 6.0;
  const auto result = util::http::get(master + "/api/client_version", options);
  if (!result.ok) return say("the version check failed: " + result.error);
  const auto reply = util::parse(result.body);
  if (!reply || !reply->is_object()) return say("the version reply is not a JSON object");
  auto offer = offer_from_reply(*reply, current);
  if (!offer) return say("no other version is offered");
  return offer;
}

int progress_percent(std::uint64_t blocks, std::uint64_t total) {
  if (total == 0) return 0;
  // With a total of 20000 bytes, 1 block gives 819200 / 20000 = 40, and 3 blocks give 122, which
  // the next line caps at 100. The last block is counted whole even when partly filled, hence the
  // cap.
  const std::uint64_t percent = blocks * kBlock * 100 / total;
  return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

std::optional<fs::path> find_new_copy(const fs::path& extracted, const std::string& executable_name) {
  std::error_code ec;
  if (fs::is_regular_file(extracted / executable_name, ec)) return extracted;
  std::vector<fs::path> folders;
  // Links to folders are skipped, so the search does not leave the extracted tree through one.
  for (const auto& entry : fs::directory_iterator(extracted, ec))
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) folders.push_back(entry.path());
  // Directory iteration has no defined order; sorting makes the choice repeatable when several
  // subfolders hold the executable.
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders)
    if (fs::is_regular_file(folder / executable_name, ec)) return folder;
  return std::nullopt;
}

void remove_temp_folder(const fs::path& folder) {
  // This guard stands before a recursive delete. An empty path, or one whose last component lacks
  // the prefix, is left alone, so the prefix here must match the one download_package uses.
  if (folder.empty() || !folder.filename().string().starts_with("lumetra_upd_")) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
}

Download download_package(const Offer& offer, const std::string& executable_name,
                          const std::vector<std::string>& keys, const DownloadHooks& hooks) {
  Download d;
  if (!is_http_url(offer.url)) return failed(d, "the package address is not an http(s) address");
  if (keys.empty()) return failed(d, "this build trusts no update key, so no package is installed");
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec) / ("lumetra_upd_" + util::random_hex(8));
  // create_directories also returns false for a folder that already exists, so a name collision
  // fails instead of sharing a folder. d.temp is still empty then, and failed does not delete the
  // other folder.
  if (ec || !fs::create_directories(temp, ec)) return failed(d, "no temporary folder: " + ec.message());
  d.temp = temp;

  // the detached signature first: without one there is no point in the package
  util::http::Options sig_options;
  sig_options.timeout_s = 15.0;
  sig_options.total_timeout_s = 30.0;
  const auto signature = util::http::get(offer.url + ".sig", sig_options);
  if (!signature.ok) return failed(d, "no signature for the package: " + signature.error);
  if (signature.body.size() > kMaxSignatureText) return failed(d, "the signature file is too long");

  const fs::path archive = temp / "update.zip";
  std::uint64_t blocks = 0;
  // No percentage equals -1, so the first one is shown; after that only changes reach the hook.
  int shown = -1;
  const auto show = [&](int percent) {
    if (!hooks.progress || percent == shown) return;
    shown = percent;
    hooks.progress(percent);
  };
  util::http::Options options;
  options.timeout_s = 30.0;  // a stalled transfer fails instead of stalling the start
  const auto result = util::http::download(
      offer.url, archive,
      [&](std::uint64_t done, std::uint64_t total) {
        // Both numbers are tested because total is 0 when the size is unknown, and then only done
        // can reveal an oversized body.
        if (done > kMaxPackage || total > kMaxPackage) return false;
        if (total == 0) return true;
        if (blocks == 0) show(0);
        // Rounds up, so a short final piece counts as a block: 10000 of 10000 bytes is 2 blocks
        // and shows 100, where rounding down would stop at 81.
        blocks = (done + kBlock - 1) / kBlock;
        show(progress_percent(blocks, total));
        return true;
      },
      options, kBlock);
  if (!result.ok) return failed(d, "the package download failed: " + result.error);

  // Must stay ahead of the extraction: the archive is unpacked only after its signature matched
  // one of the keys.
  const Verdict verdict = verify_file(archive, signature.body, keys);
  if (!verdict.ok) return failed(d, "the package was refused: " + verdict.error);

  if (hooks.status) hooks.status("Extracting update\u2026");
  const fs::path extracted = temp / "new";
  const auto unpacked = util::zip::extract(archive, extracted);
  if (!unpacked.ok) return failed(d, "the package cannot be extracted: " + unpacked.error);
  const auto copy = find_new_copy(extracted, executable_name);
  if (!copy) return failed(d, "the package holds no " + executable_name);
  // Adds the execute bits and keeps the other permissions, since a file unpacked from an archive
  // may come without them.
  fs::permissions(*copy / executable_name,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  d.ok = true;
  d.copy = *copy;
  return d;
}

}  // namespace lumetra::update
