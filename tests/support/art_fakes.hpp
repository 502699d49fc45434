#pragma once
// Outside services of the art and metadata features as fakes on 127.0.0.1: one fake plays
// GitHub's API and raw-file host, Steam's CDN, Twitch and IGDB, each below its own path.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/scraper/listing.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {

inline const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body" +
                                     std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
inline const std::string JPEG_BYTES = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-body" + "\xFF\xD9";
inline const std::string HTML_PAGE = "<!DOCTYPE html><html><body>Rate limited</body></html>";

inline const std::string SNES_REPO = "Nintendo_-_Super_Nintendo_Entertainment_System";

// A git-trees answer holding Named_Boxarts/<name>.png for each name, plus other entries.
inline std::string tree_answer(const std::vector<std::string>& names) {
  Json tree = Json::array();
  tree.push_back(Json{{"path", "Named_Boxarts"}, {"type", "tree"}});
  for (const auto& name : names)
    tree.push_back(Json{{"path", "Named_Boxarts/" + name + ".png"}, {"type", "blob"}});
  tree.push_back(Json{{"path", "Named_Snaps/Other.png"}, {"type", "blob"}});
  tree.push_back(Json{{"path", "README.md"}, {"type", "blob"}});
  return util::dumps_api(Json{{"sha", "abc"}, {"tree", tree}, {"truncated", false}});
}

inline std::string tree_path(const std::string& repo) {
  return "/repos/libretro-thumbnails/" + repo + "/git/trees/master";
}
inline std::string raw_path(const std::string& repo, const std::string& encoded_file) {
  return "/libretro-thumbnails/" + repo + "/master/Named_Boxarts/" + encoded_file;
}

// A temporary data directory with every outside service pointed at one fake.
class ArtWorld {
 public:
  ArtWorld() {
    env.set("APPDATA", (tmp.path() / "appdata").string());
    env.set("HOME", (tmp.path() / "home").string());
    for (const char* name : {"LUMETRA_GITHUB_API_URL", "LUMETRA_GITHUB_RAW_URL", "LUMETRA_STEAM_CDN_URL",
                             "LUMETRA_IGDB_API_URL", "LUMETRA_IGDB_IMAGES_URL", "LUMETRA_TWITCH_URL",
                             "LUMETRA_YOUTUBE_URL"})
      env.set(name, fake.url());
    env.unset("LUMETRA_IGDB_CLIENT_ID");
    env.unset("LUMETRA_IGDB_CLIENT_SECRET");
    env.set("LUMETRA_NET_TIMEOUT_S", "3");
    scraper::clear_listing_cache();
  }
  std::filesystem::path data() const { return tmp.path() / "appdata" / "Lumetra"; }
  void write_index(const Json& games) const {
    tmp.write("appdata/Lumetra/library.json",
              util::dumps_file(Json{{"systems", Json::array()}, {"games", games}}));
  }

  TempDir tmp;
  ScopedEnv env;
  FakeService fake;
};

}  // namespace lumetra::testing
