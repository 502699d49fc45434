/*
 * Turns the path of a request into an answer by trying rules in order: an empty path gives
 * index.html, then come the data folders, then emoji images, and whatever matches none is looked
 * up in the web directory.
 */
#include "lumetra/server/file_routes.hpp"

#include <array>

#include "lumetra/config/config.hpp"
#include "lumetra/server/emoji.hpp"
#include "lumetra/server/file_responder.hpp"
#include "lumetra/server/web_dir.hpp"

namespace lumetra::server {

namespace {

struct Prefix {
  std::string_view url;     // removed from the path
  std::string_view folder;  // below the data directory
};

// Checked in order; the URL prefix of widget images is singular, their folder plural.
constexpr std::array<Prefix, 5> kDataFolders = {{
    {"boxart/", "cache/boxart"},
    {"custom/", "cache/custom"},
    {"widget/", "cache/widgets"},
    {"media/", "media"},
    {"screenshots/", "screenshots"},
}};

constexpr std::string_view kEmojiPrefix = "emoji/";
constexpr std::string_view kSvg = ".svg";

}  // namespace

Response file_route(const Request& request) {
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return file_response(web_dir(), "index.html", request);

  // Each prefix ends in a slash, so a bare "media" matches none and goes on to the web directory.
  for (const auto& prefix : kDataFolders)
    if (path.starts_with(prefix.url))
      return file_response(config::data_dir() / prefix.folder, path.substr(prefix.url.size()),
                           request);
  // For emoji/1f600.svg, 15 characters less 6 and 4 leave the 5 of 1f600; emoji/.svg passes too,
  // with an empty name.
  if (path.starts_with(kEmojiPrefix) && path.ends_with(kSvg) &&
      path.size() >= kEmojiPrefix.size() + kSvg.size())
    return emoji_svg(path.substr(kEmojiPrefix.size(),
                                 path.size() - kEmojiPrefix.size() - kSvg.size()),
                     request);
  return file_response(web_dir(), path, request);
}

}  // namespace lumetra::server
