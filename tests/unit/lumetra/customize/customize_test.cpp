/*
 * Checks how the user's own names, covers, home widgets, music and background picture are stored
 * and found again. The bytes go into files under the cache folder, while names, framing, versions
 * and file names go into the configuration, so most tests call customize and then look at both
 * sides. Pictures and sound arrive as data URLs or as addresses, which a local fake service
 * answers. The fixture is built anew for each test with its own temporary data folder, so state
 * carries over only between the calls inside one test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/customize/apply.hpp"
#include "lumetra/customize/bg_image.hpp"
#include "lumetra/customize/customize.hpp"
#include "lumetra/customize/sources.hpp"
#include "support/data_dir.hpp"
#include "support/fake_service.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using lumetra::Json;
namespace customize = lumetra::customize;
namespace config = lumetra::config;
using namespace lumetra::testing;

namespace {

// The eight bytes of the PNG signature and then plain text: enough for a check of the first bytes,
// though no decoder could read it.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string WEBP = "RIFF\x10\0\0\0WEBPVP8 ";

// The type is not matched against the bytes, so a test can announce one thing and send another.
std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + lumetra::util::base64_encode(bytes);
}

// The helpers load the configuration on every call, so they show what the latest customize call
// has stored.
class Customize : public ::testing::Test {
 protected:
  TempDataDir dir;
  fs::path data() const { return dir.data(); }
  // The name ends in .png whatever the format of the bytes, so a new upload in another format
  // replaces the same file.
  fs::path cover(const std::string& id) const { return data() / "cache" / "custom" / (id + ".png"); }
  // Gives null when the game has no record and an empty object when the record exists but holds
  // nothing. Tests below rely on the difference.
  Json custom(const std::string& id) const {
    const Json cfg = config::load();
    return cfg["game_custom"].contains(id) ? cfg["game_custom"][id] : Json();
  }
  Json widgets() const { return config::load()["home_widgets"]; }
};

TEST_F(Customize, RenameSetsAndBlankNameRemoves) {
  customize::rename("snes-1", "  My Mario  ");
  EXPECT_EQ(custom("snes-1"), (Json{{"name", "My Mario"}}));
  Json game{{"id", "snes-1"}, {"title", "Super Mario World"}};
  EXPECT_EQ(customize::apply(game)["title"], "My Mario");

  // A name of blanks only is trimmed to nothing, which takes the name away instead of storing an
  // empty one.
  customize::rename("snes-1", "   ");
  EXPECT_EQ(custom("snes-1"), Json::object());  // kept, now empty
  Json again{{"id", "snes-1"}, {"title", "Super Mario World"}};
  // Comparing the whole object shows that an empty record adds no key and leaves the library's
  // title.
  EXPECT_EQ(customize::apply(again), (Json{{"id", "snes-1"}, {"title", "Super Mario World"}}));
}

TEST_F(Customize, SetArtFramingOnlyStartsFromDefaults) {
  // With neither address nor data, only the framing is saved. The given x is 30, y and scale take
  // 50 and 100, and v stays 0 because no picture has been stored.
  const Json result = customize::set_art("snes-1", "", "", Json(30));
  EXPECT_EQ(result, (Json{{"ok", true}, {"art", {{"x", 30}, {"y", 50}, {"scale", 100}, {"v", 0}}}}));
  EXPECT_EQ(custom("snes-1")["art"], result["art"]);
  EXPECT_FALSE(fs::exists(cover("snes-1")));
}

TEST_F(Customize, UploadsRaiseTheVersionAndTextIsNotStored) {
  // v counts stored pictures: 0 without one, 1 after this upload, 2 after the next.
  EXPECT_EQ(customize::set_art("snes-1", "", data_url("image/png", PNG))["art"]["v"], 1);
  EXPECT_EQ(lumetra::util::read_file(cover("snes-1")), PNG);
  // y is left out and keeps 50, while x and scale take the new 10 and 150.
  const Json second = customize::set_art("snes-1", "", data_url("image/webp", WEBP), Json(10),
                                         std::nullopt, Json(150));
  EXPECT_EQ(second["art"], (Json{{"x", 10}, {"y", 50}, {"scale", 150}, {"v", 2}}));
  EXPECT_EQ(lumetra::util::read_file(cover("snes-1")), WEBP);

  // a text file: ok, nothing written, version unchanged
  EXPECT_EQ(customize::set_art("snes-1", "", data_url("text/plain", "hello world"))["art"]["v"], 2);
  EXPECT_EQ(lumetra::util::read_file(cover("snes-1")), WEBP);
  // SVG is text, so it is treated like the text file above: the answer is ok, but v stays 0 and no
  // cover appears.
  const Json third = customize::set_art("gba-2", "", data_url("image/svg+xml", "<svg/>"));
  EXPECT_EQ(third, (Json{{"ok", true}, {"art", {{"x", 50}, {"y", 50}, {"scale", 100}, {"v", 0}}}}));
  EXPECT_FALSE(fs::exists(cover("gba-2")));
}

TEST_F(Customize, SetArtRefusals) {
  // ids that would name a file elsewhere, and Base64 with a wrong padding
  for (const std::string id : {"../config", "a/b", "snes 1", "x.png", ""}) {
    // The id becomes part of a file name, so a separator, a dot, a space or an empty id is refused
    // before anything is stored.
    const Json result = customize::set_art(id, "", data_url("image/png", PNG));
    EXPECT_EQ(result, (Json{{"ok", false}, {"error", "invalid game id"}})) << id;
  }
  // Six characters of Base64 need two padding signs to fill a group of four, and here there is
  // only one.
  EXPECT_EQ(customize::set_art("snes-1", "", "data:image/png;base64,iVBORw="),
            (Json{{"ok", false}, {"error", "invalid Base64 data"}}));
  // No refusal may leave even an empty record behind.
  EXPECT_EQ(config::load()["game_custom"], Json::object());
  EXPECT_FALSE(fs::exists(data() / "config.png"));
}

TEST_F(Customize, SetArtFromAddresses) {
  FakeService web;
  web.on("GET", "/cover.png", FakeResponse::bytes(PNG, "image/png"));
  web.on("GET", "/missing.png", FakeResponse::text("gone", 404));
  // 14 bytes of PNG and 4096 of filling make 4110, well above the cap of 1024 used further down.
  web.on("GET", "/huge.png", FakeResponse::bytes(PNG + std::string(4096, 'x'), "image/png"));
  const Json ok = customize::set_art("snes-1", web.url() + "/cover.png");
  EXPECT_EQ(ok["art"]["v"], 1);
  // The service is asked with a browser's User-Agent. at(0) throws if no request came in, so a
  // missing download fails here too.
  EXPECT_EQ(web.requests_to("/cover.png").at(0).header("User-Agent").rfind("Mozilla/5.0", 0), 0u);
  EXPECT_EQ(lumetra::util::read_file(cover("snes-1")), PNG);

  EXPECT_EQ(customize::set_art("snes-1", web.url() + "/missing.png"),
            (Json{{"ok", false}, {"error", "HTTP Error 404: Not Found"}}));
  // only the web's own schemes: a local file is never copied into the served folder
  const fs::path secret = dir.dir.path() / "secret.png";
  std::ofstream(secret, std::ios::binary) << PNG;
  for (const std::string& url : std::vector<std::string>{"file://" + secret.string(), "ftp://127.0.0.1/x.png", "gopher://x"}) {
    EXPECT_EQ(customize::set_art("gba-2", url),
              (Json{{"ok", false}, {"error", "only http and https addresses are allowed"}}))
        << url;
  }
  EXPECT_FALSE(fs::exists(cover("gba-2")));
  // The 404 above was for this game: a failed download does not raise the version.
  EXPECT_EQ(custom("snes-1")["art"]["v"], 1);

  // the size cap, with and without a Content-Length
  EXPECT_EQ(customize::download_bytes(web.url() + "/huge.png", data() / "cache", 1024).error,
            "larger than 0 MiB");
  // A chunked answer states no length beforehand, so the cap has to be enforced while the bytes
  // come in.
  FakeResponse chunked = FakeResponse::bytes(PNG + std::string(4096, 'x'), "image/png");
  chunked.chunked = true;
  web.on("GET", "/chunked.png", chunked);
  EXPECT_FALSE(customize::download_bytes(web.url() + "/chunked.png", data() / "cache", 1024).bytes);
  // Without the third argument the built-in cap applies, which lets the same 4110 bytes through.
  EXPECT_EQ(customize::download_bytes(web.url() + "/huge.png", data() / "cache").bytes->size(),
            PNG.size() + 4096);
  // download_bytes is given this folder, so neither a finished nor a broken-off download may leave
  // a file in it. The iterator does not enter subfolders, so the stored cover is not counted.
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(data() / "cache"))
    if (entry.is_regular_file()) leftovers.push_back(entry.path());
  EXPECT_TRUE(leftovers.empty());
}

TEST_F(Customize, ResetRemovesTheCoverAndKeepsTheVersion) {
  customize::rename("snes-1", "Mine");
  customize::set_art("snes-1", "", data_url("image/png", PNG), Json(20));
  // The framing returns to its defaults, but v stays 1. The upload further down therefore gets 2,
  // and two different covers never carry the same number.
  EXPECT_EQ(customize::reset_art("snes-1"),
            (Json{{"ok", true}, {"art", {{"x", 50}, {"y", 50}, {"scale", 100}, {"v", 1}}}}));
  EXPECT_FALSE(fs::exists(cover("snes-1")));
  EXPECT_EQ(custom("snes-1")["name"], "Mine");
  Json game{{"id", "snes-1"}, {"title", "T"}};
  EXPECT_FALSE(customize::apply(game).contains("custom_art"));
  EXPECT_EQ(customize::set_art("snes-1", "", data_url("image/png", PNG))["art"]["v"], 2);
  // nothing to reset
  EXPECT_EQ(customize::reset_art("gba-9")["ok"], true);
  // Resetting an unknown game succeeds without creating a record for it.
  EXPECT_FALSE(custom("gba-9").is_object());
  EXPECT_EQ(customize::reset_art("../x")["ok"], false);
}

TEST_F(Customize, ApplyNeedsTheCoverFile) {
  customize::set_art("snes-1", "", data_url("image/png", PNG), Json(5));
  Json game{{"id", "snes-1"}, {"title", "T"}};
  EXPECT_EQ(customize::apply(game)["custom_art"],
            (Json{{"x", 5}, {"y", 50}, {"scale", 100}, {"v", 1}}));
  // Removes the file behind the record's back: apply looks on disk, so a record alone does not
  // announce a cover.
  fs::remove(cover("snes-1"));
  Json again{{"id", "snes-1"}, {"title", "T"}};
  EXPECT_FALSE(customize::apply(again).contains("custom_art"));
  // fields missing from a stored record take their defaults
  Json partial{{"id", "gba-1"}};
  std::ofstream(cover("gba-1"), std::ios::binary) << PNG;
  // The second argument stands in for the stored records. apply changes the game it is given,
  // which is why the check reads partial and not a return value.
  customize::apply(partial, Json{{"gba-1", {{"art", {{"scale", 120}}}}}});
  EXPECT_EQ(partial["custom_art"], (Json{{"x", 50}, {"y", 50}, {"scale", 120}, {"v", 0}}));
}

TEST_F(Customize, Widgets) {
  // The three numbers are page, column and row. The spans and the border come from defaults.
  const Json widget = customize::add_widget("", data_url("image/webp", WEBP), 1, 2, 3);
  ASSERT_TRUE(widget.is_object());
  const std::string id = widget["id"];
  EXPECT_EQ(id.size(), 12u);
  // npos means that no character other than a hexadecimal digit was found.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(widget, (Json{{"id", id}, {"page", 1}, {"col", 2}, {"row", 3}, {"spanC", 1},
                          {"spanR", 1}, {"border", true}}));
  EXPECT_EQ(widgets(), Json::array({widget}));
  EXPECT_EQ(lumetra::util::read_file(data() / "cache" / "widgets" / (id + ".png")), WEBP);

  // an SVG text is no image: nothing made
  EXPECT_TRUE(customize::add_widget("", data_url("image/svg+xml", "<svg/>")).is_null());
  EXPECT_TRUE(customize::add_widget("", "").is_null());
  EXPECT_EQ(widgets().size(), 1u);

  // Only known fields are taken over. The id must not change, since it also names the picture
  // file, and extra is dropped, yet the call counts as a success.
  EXPECT_TRUE(customize::update_widget(id, Json{{"id", "other"}, {"spanC", 2}, {"extra", 1}}));
  Json expected = widget;
  expected["spanC"] = 2;
  EXPECT_EQ(widgets(), Json::array({expected}));
  EXPECT_FALSE(customize::update_widget("nope", Json{{"col", 5}}));

  // The new picture goes into the widget's existing file. A text or an id with a path in it is
  // refused, so the PNG bytes are still there afterwards.
  EXPECT_TRUE(customize::set_widget_image(id, "", data_url("image/png", PNG)));
  EXPECT_FALSE(customize::set_widget_image(id, "", data_url("text/plain", "x")));
  EXPECT_FALSE(customize::set_widget_image("../../config", "", data_url("image/png", PNG)));
  EXPECT_EQ(lumetra::util::read_file(data() / "cache" / "widgets" / (id + ".png")), PNG);

  // Deleting an unknown id also answers true, so the count is what proves that nothing was
  // removed.
  EXPECT_TRUE(customize::delete_widget("nope"));
  EXPECT_EQ(widgets().size(), 1u);
  EXPECT_TRUE(customize::delete_widget(id));
  EXPECT_EQ(widgets(), Json::array());
  EXPECT_FALSE(fs::exists(data() / "cache" / "widgets" / (id + ".png")));
}

// Each add reads the list, appends and stores it. If two could overlap, both would start from the
// same list and one widget would be lost, leaving fewer than eight.
TEST_F(Customize, ConcurrentWidgetAddsKeepEveryOne) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { customize::add_widget("", data_url("image/png", PNG), 0, i, 0); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(widgets().size(), 8u);
}

TEST_F(Customize, HomeMusic) {
  const fs::path media = data() / "cache" / "media";
  EXPECT_EQ(customize::set_home_music("", data_url("audio/mpeg", "ID3 one")), (Json{{"ok", true}}));
  EXPECT_TRUE(fs::exists(media / "home_music.mp3"));
  // The extension follows the announced type, so this track gets another file name, and the
  // earlier mp3 has to be removed separately.
  EXPECT_EQ(customize::set_home_music("", data_url("audio/x-m4a", "m4a bytes")), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(media / "home_music.mp3"));
  EXPECT_EQ(lumetra::util::read_file(media / "home_music.m4a"), "m4a bytes");
  Json cfg = config::load();
  EXPECT_EQ(cfg["home_music"], "home_music.m4a");
  EXPECT_GT(cfg["home_music_v"].get<long long>(), 1700000000);
  EXPECT_EQ(customize::home_music_path(), media / "home_music.m4a");

  // Three characters are no whole Base64 group. This and the file address below give the same
  // error, and the current track stays.
  EXPECT_EQ(customize::set_home_music("", "data:audio/ogg;base64,AB="),
            (Json{{"ok", false}, {"error", "invalid audio"}}));
  EXPECT_EQ(customize::set_home_music("file:///etc/passwd", ""),
            (Json{{"ok", false}, {"error", "invalid audio"}}));
  EXPECT_EQ(config::load()["home_music"], "home_music.m4a");

  EXPECT_EQ(customize::clear_home_music(), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(media / "home_music.m4a"));
  EXPECT_EQ(config::load()["home_music"], "");
  EXPECT_FALSE(customize::home_music_path());

  // a stored name with a folder part is never used
  std::ofstream(data() / "config.mp3") << "x";
  // Seen from the media folder, this name leads to the config.mp3 just created. The file exists,
  // so it is the name itself that gets refused.
  config::update(Json{{"home_music", "../../config.mp3"}});
  EXPECT_FALSE(customize::home_music_path());
}

TEST_F(Customize, AFailedStoreKeepsTheEarlierPictureAndTrack) {
  const fs::path media = data() / "cache" / "media";
  // Both must succeed first, otherwise the checks for surviving files would mean nothing.
  ASSERT_NE(customize::set_bg_image(data_url("image/jpeg", "\xFF\xD8old")), "");
  ASSERT_EQ(customize::set_home_music("", data_url("audio/mpeg", "ID3 old")), (Json{{"ok", true}}));
  // a folder in the new file's place: the new file cannot be written
  for (const char* taken : {"bg_image.png", "home_music.ogg"}) {
    // The file put inside keeps the folder from being removed or replaced like an empty one.
    fs::create_directories(media / taken);
    std::ofstream(media / taken / "keep") << "x";
  }
  EXPECT_EQ(customize::set_bg_image(data_url("image/png", PNG)), "");
  EXPECT_EQ(customize::set_home_music("", data_url("audio/ogg", "OggS new"))["ok"], false);
  // The old file may go only once the new one is stored. Here that step fails, so file and
  // configuration both still point to the old picture.
  EXPECT_EQ(lumetra::util::read_file(media / "bg_image.jpg"), "\xFF\xD8old");
  EXPECT_EQ(customize::bg_image_path(), media / "bg_image.jpg");
  EXPECT_EQ(lumetra::util::read_file(media / "home_music.mp3"), "ID3 old");
  EXPECT_EQ(customize::home_music_path(), media / "home_music.mp3");
}

// Upper case in the type makes no difference. An unknown or malformed type falls back to mp3 for
// sound and to png for pictures.
TEST_F(Customize, AudioAndImageExtensions) {
  const std::vector<std::pair<std::string, std::string>> audio = {
      {"audio/mpeg", "mp3"}, {"audio/MP3", "mp3"},  {"audio/ogg", "ogg"},   {"audio/wav", "wav"},
      {"audio/x-wav", "wav"}, {"audio/webm", "webm"}, {"audio/aac", "aac"}, {"audio/flac", "flac"},
      {"audio/mp4", "m4a"},  {"audio/x-m4a", "m4a"}, {"audio/opus", "mp3"}, {"noslash", "mp3"}};
  for (const auto& [type, ext] : audio)
    EXPECT_EQ(customize::_audio_ext("data:" + type + ";base64,AAAA"), ext) << type;
  const std::vector<std::pair<std::string, std::string>> image = {
      {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/jpg", "jpg"}, {"image/webp", "webp"},
      {"image/gif", "gif"}, {"image/bmp", "bmp"},  {"image/tiff", "png"}, {"", "png"}};
  for (const auto& [type, ext] : image)
    EXPECT_EQ(customize::_img_ext("data:" + type + ";base64,AAAA"), ext) << type;
}

// Only the first bytes decide and nothing is decoded. A GIF needs its full version mark, so GIF8
// alone is too short.
TEST_F(Customize, ImageCheck) {
  EXPECT_TRUE(customize::_is_image(PNG));
  EXPECT_TRUE(customize::_is_image("\xFF\xD8\xFF\xE0"));
  EXPECT_TRUE(customize::_is_image("GIF87a.."));
  EXPECT_TRUE(customize::_is_image("GIF89a.."));
  EXPECT_TRUE(customize::_is_image("RIFFxxxxWAVE"));  // any RIFF container passes
  EXPECT_FALSE(customize::_is_image("<svg xmlns=...>"));
  EXPECT_FALSE(customize::_is_image("GIF8"));
  EXPECT_FALSE(customize::_is_image(""));
}

TEST_F(Customize, BackgroundImageAndItsMoveOutOfTheConfiguration) {
  const std::string address = customize::set_bg_image(data_url("image/jpeg", "\xFF\xD8jpeg"));
  const Json cfg = config::load();
  EXPECT_EQ(address, "/api/bg_image?v=" + std::to_string(cfg["bg_image_v"].get<long long>()));
  EXPECT_EQ(cfg["bg_image_file"], "bg_image.jpg");
  EXPECT_EQ(customize::bg_image_path(), data() / "cache" / "media" / "bg_image.jpg");
  // An empty address is the sign of failure, here for a single character that is no valid Base64.
  EXPECT_EQ(customize::set_bg_image("data:image/png;base64,A"), "");

  const std::string inline_image = data_url("image/png", PNG);
  // Sets up a theme that carries its picture inside the configuration, beside another setting that
  // must survive the move.
  config::update(Json{{"theme", {{"accent", "#fff"}, {"bgImage", inline_image}}}});
  EXPECT_TRUE(customize::externalize_theme_bg());
  const Json moved = config::load();
  EXPECT_EQ(moved["theme"]["accent"], "#fff");
  EXPECT_EQ(moved["theme"]["bgImage"],
            "/api/bg_image?v=" + std::to_string(moved["bg_image_v"].get<long long>()));
  EXPECT_EQ(moved["bg_image_file"], "bg_image.png");
  // The move stores a png, so the jpg from the first upload must go as well.
  EXPECT_FALSE(fs::exists(data() / "cache" / "media" / "bg_image.jpg"));
  EXPECT_EQ(lumetra::util::read_file(data() / "cache" / "media" / "bg_image.png"), PNG);
  // Taken after the move, so the comparison below covers the second call alone. value() throws if
  // the file is missing.
  const std::string file_before = lumetra::util::read_file(config::config_path()).value();
  EXPECT_FALSE(customize::externalize_theme_bg());  // a second start changes nothing
  EXPECT_EQ(lumetra::util::read_file(config::config_path()).value(), file_before);
}

TEST_F(Customize, FailedMoveKeepsTheInlinePicture) {
  const std::string broken = "data:image/png;base64,iVBORw=";  // wrong padding
  config::update(Json{{"theme", {{"bgImage", broken}}}});
  EXPECT_FALSE(customize::externalize_theme_bg());
  // The inline text is the only copy of the picture, so it may be replaced by an address only
  // after the file has been stored.
  EXPECT_EQ(config::load()["theme"]["bgImage"], broken);

  // a media folder that cannot be written: the picture stays inline too
  const std::string good = data_url("image/png", PNG);
  config::update(Json{{"theme", {{"bgImage", good}}}});
  fs::create_directories(data() / "cache");
  // A plain file under this name makes it impossible to create the folder.
  std::ofstream(data() / "cache" / "media") << "a file where the folder belongs";
  EXPECT_FALSE(customize::externalize_theme_bg());
  EXPECT_EQ(config::load()["theme"]["bgImage"], good);
}

}  // namespace
