// The customisation routes over loopback: required fields, defaults, status codes, files
// served back, and the custom name and cover laid over the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/library/index_file.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/server/serve.hpp"
#include "support/fake_service.hpp"
#include "support/server_fixture.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;

namespace lumetra::testing {
namespace {

// Exercises the customisation routes through real HTTP requests and compares each answer with what
// is stored on disk and what the state route then shows. Malformed requests answer 400, while a
// well-formed request that can't be carried out answers 200 with ok false. Several tests go
// through one item's whole life, so their steps build on each other and can't be reordered. The
// last test starts servers itself, because it checks work done at startup. This sample image is
// the 8-byte PNG signature plus plain text: it can't be decoded, yet the routes must store it and
// serve it back byte for byte.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Packs bytes into the inline form the routes take in their data and bgImage fields.
std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + util::base64_encode(bytes);
}

class CustomizeRoutes : public ServerFixture {
 protected:
  // Keeps the status next to the body, since the tests tell a 400 from a 200 that carries an
  // error.
  struct Answer {
    int status;
    Json body;
  };
  Answer post(const std::string& path, const Json& body) {
    const auto reply = client().post(path, util::dumps_api(body));
    auto parsed = util::parse(reply.body);
    // A body that isn't JSON is kept as a JSON string, so a failed comparison prints what the
    // server really sent.
    return {reply.status, parsed ? *parsed : Json(reply.body)};
  }
  // Dereferences the parse result unchecked, so the state route has to answer with valid JSON.
  Json state() { return *util::parse(client().get("/api/state").body); }
  Json game_in_state(const std::string& id) {
    const Json games = state()["games"];
    for (const auto& game : games)
      if (game["id"] == id) return game;
    // An unknown id gives a null value, not an exception.
    return nullptr;
  }
  // A config file that doesn't exist reads as empty text, so comparing before and after also
  // catches a request that creates the file.
  std::string config_text() { return util::read_file(data_dir() / "config.json").value_or(""); }
};

TEST_F(CustomizeRoutes, RequiredFields) {
  const std::string before = config_text();
  // An absent, empty, false or null id is reported as missing. The id is checked first: the
  // set_art row with only x complains about game_id, not about the image or framing.
  const struct {
    const char* path;
    Json body;
    const char* error;
  } cases[] = {
      {"/api/rename", Json{{"name", "x"}}, "game_id required"},
      {"/api/rename", Json{{"game_id", ""}, {"name", "x"}}, "game_id required"},
      {"/api/rename", Json{{"game_id", false}}, "game_id required"},
      {"/api/set_art", Json{{"x", 3}}, "game_id required"},
      {"/api/widget_image", Json{{"data", data_url("image/png", PNG)}}, "id required"},
      {"/api/widget_update", Json{{"id", nullptr}, {"col", 2}}, "id required"},
      {"/api/widget_delete", Json::object(), "id required"},
      {"/api/widget_add", Json{{"data", data_url("image/svg+xml", "<svg/>")}}, "invalid image"},
      {"/api/widget_add", Json::object(), "invalid image"},
      {"/api/widget_add", Json{{"data", data_url("image/png", PNG)}, {"col", "left"}},
       "page, col and row must be whole numbers"},
      {"/api/home_music", Json{{"data", "data:audio/mpeg;base64,A"}}, "invalid audio"},
      {"/api/home_music", Json::object(), "invalid audio"},
      {"/api/set_art", Json{{"game_id", "g"}, {"x", "left"}}, "x, y and scale must be numbers"},
      {"/api/set_art", Json{{"game_id", "g"}, {"reset", true}, {"url", "http://x/y.png"}},
       "reset takes no url or data"},
  };
  for (const auto& c : cases) {
    const Answer a = post(c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(a.body, (Json{{"ok", false}, {"error", c.error}})) << c.path << " " << c.body;
  }
  // None of the refused requests may have changed the stored config, not even in part.
  EXPECT_EQ(config_text(), before);
}

TEST_F(CustomizeRoutes, NameAndCoverShowInStateAndSurviveARescan) {
  const fs::path roms = data_dir().parent_path().parent_path() / "roms";
  fs::create_directories(roms / "SNES");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // scan reads it.
  std::ofstream(roms / "SNES" / "Super Mario World (USA).sfc") << std::string(1024, 'x');
  std::ofstream(roms / "SNES" / "Zelda (USA).sfc") << std::string(1024, 'y');
  const auto scanned = post("/api/scan", Json{{"folders", Json::array({roms.string()})}});
  ASSERT_EQ(scanned.status, 200);
  // Relies on the scan listing Mario before Zelda; the index check further down confirms that
  // order.
  const std::string id = scanned.body["games"][0]["id"];

  // The spaces around the name are trimmed: the state shows "Mario".
  EXPECT_EQ(post("/api/rename", Json{{"game_id", id}, {"name", " Mario "}}).body, (Json{{"ok", true}}));
  const Answer art = post("/api/set_art", Json{{"game_id", id}, {"data", data_url("image/png", PNG)},
                                                {"x", 40}, {"scale", 130}});
  // y wasn't sent and gets its default of 50, while x and scale keep the values sent. The first
  // stored image gets version 1.
  EXPECT_EQ(art.body, (Json{{"ok", true}, {"art", {{"x", 40}, {"y", 50}, {"scale", 130}, {"v", 1}}}}));
  auto shown = game_in_state(id);
  EXPECT_EQ(shown["title"], "Mario");
  EXPECT_EQ(shown["custom_art"], art.body["art"]);
  // the answer is written game by game: the same text as the whole answer written at once
  const std::string text = client().get("/api/state").body;
  // Parsing and writing again must give the same bytes, which catches any difference in key order,
  // spacing or escaping.
  EXPECT_EQ(util::dumps_api(*util::parse(text)), text);
  const auto cover = client().get("/custom/" + id + ".png?v=1");
  EXPECT_EQ(cover.status, 200);
  EXPECT_EQ(cover.body, PNG);

  // a rescan keeps both; the stored index keeps the scanned title
  const auto rescanned = post("/api/scan", Json::object());
  // The scan request named no folders, so finding both games again shows that the folders of the
  // first scan were remembered.
  ASSERT_EQ(rescanned.body["games"].size(), 2u) << rescanned.body;
  shown = game_in_state(id);
  EXPECT_EQ(shown["title"], "Mario");
  EXPECT_EQ(shown["custom_art"]["v"], 1);
  // The custom name and cover are laid over the index when the state is built. Writing them into
  // the index would lose the scanned title that a cleared name falls back to.
  EXPECT_EQ(library::read_index_file()["games"][0]["title"], "Super Mario World");
  EXPECT_FALSE(library::read_index_file()["games"][0].contains("custom_art"));

  // framing only: image and version stay
  EXPECT_EQ(post("/api/set_art", Json{{"game_id", id}, {"x", 10}}).body["art"],
            (Json{{"x", 10}, {"y", 50}, {"scale", 130}, {"v", 1}}));
  // A request with only x leaves the image file untouched and keeps the scale of 130 set earlier.
  EXPECT_EQ(util::read_file(data_dir() / "cache" / "custom" / (id + ".png")), PNG);

  // a text file is silently not stored
  EXPECT_EQ(post("/api/set_art", Json{{"game_id", id}, {"data", data_url("text/plain", "hi")}}).body["art"]["v"], 1);

  // reset: back to the scraped art
  EXPECT_EQ(post("/api/set_art", Json{{"game_id", id}, {"reset", true}}).body,
            (Json{{"ok", true}, {"art", {{"x", 50}, {"y", 50}, {"scale", 100}, {"v", 1}}}}));
  // The reset answer shows the default framing (50, 50, 100) but keeps version 1. In the state the
  // whole entry is gone, and the image is no longer served.
  EXPECT_FALSE(game_in_state(id).contains("custom_art"));
  EXPECT_EQ(client().get("/custom/" + id + ".png").status, 404);

  // A name of only spaces is empty after trimming, which removes the custom name and brings the
  // scanned title back.
  EXPECT_EQ(post("/api/rename", Json{{"game_id", id}, {"name", "   "}}).body, (Json{{"ok", true}}));
  EXPECT_EQ(game_in_state(id)["title"], "Super Mario World");
}

// These requests have the right shape but fail while being carried out, so the status stays 200
// and the page has to look at ok.
TEST_F(CustomizeRoutes, SetArtFailuresAnswer200WithTheError) {
  FakeService web;
  web.on("GET", "/gone.png", FakeResponse::text("no", 404));
  const std::string before = config_text();
  EXPECT_EQ(post("/api/set_art", Json{{"game_id", "snes-1"}, {"url", web.url() + "/gone.png"}}).body,
            (Json{{"ok", false}, {"error", "HTTP Error 404: Not Found"}}));
  EXPECT_EQ(post("/api/set_art", Json{{"game_id", "snes-1"}, {"url", "file:///etc/hostname"}}).body,
            (Json{{"ok", false}, {"error", "only http and https addresses are allowed"}}));
  // The Base64 text has 7 characters, not a multiple of 4, so decoding fails before anything is
  // stored.
  EXPECT_EQ(post("/api/set_art", Json{{"game_id", "snes-1"}, {"data", "data:image/png;base64,iVBORw="}}).body,
            (Json{{"ok", false}, {"error", "invalid Base64 data"}}));
  // The id becomes part of a file name, so path steps, slashes, percent signs and spaces are all
  // refused.
  for (const char* id : {"../../config", "snes/1", "%2e%2e", "a b"}) {
    const Answer a = post("/api/set_art", Json{{"game_id", id}, {"data", data_url("image/png", PNG)}});
    EXPECT_EQ(a.status, 200) << id;
    EXPECT_EQ(a.body, (Json{{"ok", false}, {"error", "invalid game id"}})) << id;
  }
  EXPECT_EQ(config_text(), before);
  // The folder for custom covers must not even be created when every request failed.
  EXPECT_FALSE(fs::exists(data_dir() / "cache" / "custom"));
}

TEST_F(CustomizeRoutes, WidgetsThroughTheRoutes) {
  FakeService web;
  web.on("GET", "/w.gif", FakeResponse::bytes("GIF89a....", "image/gif"));
  // The column is sent as the text "2" and comes back as the number 2, whereas "left" is refused
  // with 400. The row is left out and defaults to 0.
  const Answer added = post("/api/widget_add", Json{{"url", web.url() + "/w.gif"}, {"page", 1}, {"col", "2"}});
  ASSERT_EQ(added.status, 200) << added.body;
  const Json widget = added.body["widget"];
  EXPECT_EQ(widget["page"], 1);
  EXPECT_EQ(widget["col"], 2);
  EXPECT_EQ(widget["row"], 0);
  const std::string id = widget["id"];
  // The address ends in .png whatever the image type; here it returns the GIF bytes.
  EXPECT_EQ(client().get("/widget/" + id + ".png").body, "GIF89a....");

  // x is not a field of a widget: the update succeeds, but the comparison with the expected widget
  // below shows that it isn't stored.
  EXPECT_EQ(post("/api/widget_update", Json{{"id", id}, {"spanC", 2}, {"border", false}, {"x", 1}}).body,
            (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/widget_update", Json{{"id", "nope"}, {"col", 3}}).body, (Json{{"ok", false}}));
  Json expected = widget;
  expected["spanC"] = 2;
  expected["border"] = false;
  EXPECT_EQ(state()["config"]["home_widgets"], Json::array({expected}));

  EXPECT_EQ(post("/api/widget_image", Json{{"id", id}, {"data", data_url("image/png", PNG)}}).body,
            (Json{{"ok", true}}));
  // The refused address must leave the picture set just before in place, as the next check shows.
  EXPECT_EQ(post("/api/widget_image", Json{{"id", id}, {"url", "file:///etc/hostname"}}).body,
            (Json{{"ok", false}}));
  EXPECT_EQ(client().get("/widget/" + id + ".png").body, PNG);
  EXPECT_EQ(post("/api/widget_delete", Json{{"id", id}}).body, (Json{{"ok", true}}));
  // Deleting a widget that is already gone still succeeds, unlike updating an unknown one.
  EXPECT_EQ(post("/api/widget_delete", Json{{"id", id}}).body, (Json{{"ok", true}}));
  EXPECT_EQ(state()["config"]["home_widgets"], Json::array());
  EXPECT_EQ(client().get("/widget/" + id + ".png").status, 404);
}

TEST_F(CustomizeRoutes, HomeMusic) {
  const auto none = client().get("/api/home_music");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(*util::parse(none.body), (Json{{"ok", false}, {"error", "no track"}}));
  // Clearing succeeds even when there is no track.
  EXPECT_EQ(post("/api/home_music", Json{{"clear", true}}).body, (Json{{"ok", true}}));

  EXPECT_EQ(post("/api/home_music", Json{{"data", data_url("audio/ogg", "OggS music")}}).body,
            (Json{{"ok", true}}));
  const auto track = client().get("/api/home_music");
  EXPECT_EQ(track.status, 200);
  EXPECT_EQ(track.body, "OggS music");
  // The type given in the data address is remembered and returned with the track.
  EXPECT_EQ(track.header("Content-Type"), "audio/ogg");
  // Both ends of a byte range are included, so 0-3 means four bytes: "OggS".
  const auto part = client().get("/api/home_music", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "OggS");

  EXPECT_EQ(post("/api/home_music", Json{{"clear", true}}).body, (Json{{"ok", true}}));
  EXPECT_EQ(client().get("/api/home_music").status, 404);
}

TEST_F(CustomizeRoutes, BackgroundImageCachedForAYear) {
  const auto none = client().get("/api/bg_image?v=1");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "");
  // The picture is sent inline within the theme, but the merged config that comes back holds an
  // address in its place.
  const auto merged = post("/api/config", Json{{"theme", {{"bgImage", data_url("image/png", PNG)}}}});
  const std::string address = merged.body["theme"]["bgImage"];
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  ASSERT_EQ(address.rfind("/api/bg_image?v=", 0), 0u);
  const auto picture = client().get(address);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, PNG);
  // One year in seconds: 365 × 24 × 3600 = 31536000.
  EXPECT_EQ(picture.header("Cache-Control"), "max-age=31536000");
  EXPECT_EQ(picture.header("Content-Type"), "image/png");
}

// The move of an inline picture runs when the program's server starts.
TEST(StartupMigration, MovesAnInlinePictureOnceAndKeepsABrokenOne) {
  TempDir temp;
  ::setenv("APPDATA", temp.path().c_str(), 1);
  const std::string inline_image = data_url("image/png", PNG);
  // Written before any server runs, so the inline picture is already in the config at the first
  // start.
  config::update(Json{{"theme", {{"accent", "#123456"}, {"bgImage", inline_image}}}});
  {
    // Port 0 lets the system pick a free port, read back through port(). The block's end destroys
    // the server, so the config is read only after it has stopped.
    auto server = server::serve("127.0.0.1", 0, false);
    const HttpReply state = HttpClient(server->port()).get("/api/state");
    const Json theme = (*util::parse(state.body))["config"]["theme"];
    EXPECT_EQ(theme["accent"], "#123456");
    const std::string address = theme["bgImage"];
    EXPECT_EQ(address.rfind("/api/bg_image?v=", 0), 0u);
    EXPECT_EQ(HttpClient(server->port()).get(address).body, PNG);
  }
  const std::string after = util::read_file(config::config_path()).value();
  // Looks through the whole file, so a leftover copy of the inline picture under any key would be
  // found.
  EXPECT_EQ(after.find("data:"), std::string::npos);
  {
    auto again = server::serve("127.0.0.1", 0, false);
    HttpClient(again->port()).get("/api/health");  // listening before it stops
  }
  // The second start must leave the file byte for byte the same: there is nothing left to move.
  EXPECT_EQ(util::read_file(config::config_path()).value(), after);

  const std::string broken = "data:image/png;base64,iVBORw=";
  config::update(Json{{"theme", {{"bgImage", broken}}}});
  {
    auto server = server::serve("127.0.0.1", 0, false);
    HttpClient(server->port()).get("/api/health");
  }
  // A picture that can't be decoded stays in the config as it was, so the user's setting isn't
  // lost.
  EXPECT_EQ(config::load()["theme"]["bgImage"], broken);
  ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace lumetra::testing
