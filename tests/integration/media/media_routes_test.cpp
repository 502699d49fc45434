// Screenshots, clips and the gallery's listing and deletion over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/ingame/ingame.hpp"
#include "lumetra/shell/hooks.hpp"
#include "support/server_fixture.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;

namespace lumetra::testing {
namespace {

// The PNG signature plus four filler bytes, so this is no decodable image. The tests ask only that
// the same bytes come back; a text-mode write could alter the line-ending bytes in it.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "shot";

// The hook and the in-game state are set through free functions, not on the fixture's server, so
// both are reset before and after a test to keep one test's title or hook out of the next.
class MediaRoutes : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    shell::set_screenshot_hook(nullptr);
    ingame::set_ingame_state(false, "");
  }
  void TearDown() override {
    // One test installs a hook that captures a local by reference. If an ASSERT ends that test
    // early, the hook is still installed here and its capture is already gone, so it has to be
    // dropped before anything can call it.
    shell::set_screenshot_hook(nullptr);
    ingame::set_ingame_state(false, "");
    ServerFixture::TearDown();
  }
  struct Answer {
    int status;
    Json body;
  };
  // A reply that is not JSON is wrapped as a JSON string, so a failed comparison prints the raw
  // text instead of reading an empty optional.
  Answer post(const std::string& path, const Json& body) {
    const auto reply = client().post(path, util::dumps_api(body));
    auto parsed = util::parse(reply.body);
    return {reply.status, parsed ? *parsed : Json(reply.body)};
  }
  Json media() { return (*util::parse(client().get("/api/media").body))["media"]; }
  // A file with a given modification time (Unix seconds).
  fs::path file_at(const std::string& relative, std::int64_t ts, const std::string& body = "x") {
    const fs::path path = write_data(relative, body);
    // The file clock's epoch is unspecified, so the stamp is set as a distance from now: with ts
    // 1700000100 and a Unix time of 1800000000, the offset is -99999900 s. The Unix time is cut to
    // whole seconds while the file clock keeps its fraction, so the stamp normally lands just
    // after ts, and rounding down gives ts back.
    fs::last_write_time(path, fs::file_time_type::clock::now() +
                                  std::chrono::seconds(ts - std::chrono::duration_cast<std::chrono::seconds>(
                                                                std::chrono::system_clock::now().time_since_epoch())
                                                                .count()));
    return path;
  }
};

// Takes the route through the hook's possible results in turn: no hook, a good image, one that
// does not decode, an empty string and an exception. The hook is replaced between requests on the
// same running server.
TEST_F(MediaRoutes, ScreenshotWithoutAndWithAHook) {
  EXPECT_EQ(post("/api/overlay_screenshot", Json::object()).status, 400);
  EXPECT_EQ(post("/api/overlay_screenshot", Json::object()).body,
            (Json{{"ok", false}, {"error", "screenshot unavailable"}}));

  const std::string image = "data:image/png;base64," + util::base64_encode(PNG);
  shell::set_screenshot_hook([&] { return image; });
  Answer a = post("/api/overlay_screenshot", Json::object());
  EXPECT_EQ(a.status, 200);
  // The reply's title stays empty when no game runs; the "Unknown" checked below is the name the
  // listing gives such a shot.
  EXPECT_EQ(a.body, (Json{{"ok", true}, {"image", image}, {"title", ""}, {"saved", true}}));
  const Json listed = media();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["game"], "Unknown");  // no game was started
  EXPECT_TRUE(std::regex_match(listed[0]["name"].get<std::string>(), std::regex(R"(\d{8}-\d{6}-\d{3}\.png)")));
  // The hook handed over a base64 data URL, but the stored file holds the decoded bytes.
  EXPECT_EQ(client().get(listed[0]["url"].get<std::string>()).body, PNG);

  ingame::set_ingame_state(true, "Street Fighter II: Turbo");
  a = post("/api/overlay_screenshot", Json::object());
  EXPECT_EQ(a.body["title"], "Street Fighter II: Turbo");
  // The reply keeps the title as it was set, while the folder name loses the colon.
  EXPECT_TRUE(fs::is_directory(data_dir() / "screenshots" / "Street Fighter II Turbo"));

  // One base64 character carries six bits, less than a byte, so there is nothing to decode. The
  // request still gets an answer, with saved false.
  shell::set_screenshot_hook([] { return std::string("data:image/png;base64,A"); });
  EXPECT_EQ(post("/api/overlay_screenshot", Json::object()).body["saved"], false);
  shell::set_screenshot_hook([] { return std::string(); });
  EXPECT_EQ(post("/api/overlay_screenshot", Json::object()).body,
            (Json{{"ok", false}, {"error", "capture failed"}}));
  // The exception's text becomes the error of a 500 reply, and the server goes on answering.
  shell::set_screenshot_hook([]() -> std::string { throw std::runtime_error("no display"); });
  a = post("/api/overlay_screenshot", Json::object());
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, (Json{{"ok", false}, {"error", "no display"}}));
}

TEST_F(MediaRoutes, SaveClip) {
  const std::string clip = "data:video/webm;base64," + util::base64_encode("webm bytes");
  // The accented letter is two bytes in UTF-8. The reply's game keeps them, while the folder in
  // the URL drops both, which gives "Pokmon".
  ingame::set_ingame_state(true, "Pok\xC3\xA9mon");
  Answer a = post("/api/save_clip", Json{{"data", clip}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["game"], "Pok\xC3\xA9mon");
  const std::string name = a.body["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}\.webm)")));
  EXPECT_EQ(a.body["url"], "/media/clips/Pokmon/" + name);
  EXPECT_EQ(client().get("/media/clips/Pokmon/" + name).body, "webm bytes");

  // A title in the request wins over the running game's. The slash is removed, not replaced, so
  // "A/B" is stored under "AB" and cannot make a second folder level.
  a = post("/api/save_clip", Json{{"data", clip}, {"title", "A/B"}});
  EXPECT_EQ(a.body["game"], "A/B");
  EXPECT_EQ(a.body["url"], "/media/clips/AB/" + a.body["name"].get<std::string>());
  // These titles leave no usable folder name, so the clip goes to "Unknown" instead of climbing
  // out of the clips folder. rfind with position 0 is a starts-with test.
  for (const char* title : {"..", "../..", "?"}) {
    a = post("/api/save_clip", Json{{"data", clip}, {"title", title}});
    EXPECT_EQ(a.body["url"].get<std::string>().rfind("/media/clips/Unknown/", 0), 0u) << title;
  }

  // Data that is missing, empty or without the data URL's comma counts as no clip. With a comma,
  // the base64 must be well formed: "QUJ" is not a multiple of four characters long, and "Q==="
  // has one character before its padding, too few for a byte.
  const struct {
    Json body;
    const char* error;
  } refusals[] = {
      {Json::object(), "no clip data"},
      {Json{{"data", ""}}, "no clip data"},
      {Json{{"data", "webm bytes without a comma"}}, "no clip data"},
      {Json{{"data", "data:video/webm;base64,QUJ"}}, "bad clip data"},
      {Json{{"data", "data:video/webm;base64,Q==="}}, "bad clip data"},
  };
  for (const auto& r : refusals) {
    a = post("/api/save_clip", r.body);
    EXPECT_EQ(a.status, 400) << r.body;
    EXPECT_EQ(a.body, (Json{{"ok", false}, {"error", r.error}})) << r.body;
  }
}

TEST_F(MediaRoutes, ListingNewestFirstClipsBeforeShotsOnTies) {
  // Nothing has been saved yet, and the listing is an empty array, not null or an error.
  EXPECT_EQ(media(), Json::array());
  // Four of the eight files are listed. The text file, the loose files and the one a folder too
  // deep have newer stamps than the rest, so if one slipped in it would come first. The expected
  // order is 1700000300, then the clip and the shot that share 1700000100, then 1700000000.
  // UPPER.WEBM shows that the extension's case does not matter.
  file_at("media/clips/Zelda/20240101-100000.webm", 1700000100, "clip-1");
  file_at("media/clips/Zelda/UPPER.WEBM", 1700000300, "clip-2");
  file_at("media/clips/Zelda/notes.txt", 1700000400);
  file_at("media/clips/loose.webm", 1700000500);
  file_at("media/clips/Zelda/deeper/x.webm", 1700000600);
  file_at("screenshots/Mario/20240101-100000-001.png", 1700000100, "shot-1");
  file_at("screenshots/Mario/old.png", 1700000000, "shot-22");
  file_at("screenshots/loose.png", 1700000700);
  const Json listed = media();
  ASSERT_EQ(listed.size(), 4u) << listed;
  EXPECT_EQ(listed[0], (Json{{"type", "clip"}, {"game", "Zelda"}, {"name", "UPPER.WEBM"},
                             {"url", "/media/clips/Zelda/UPPER.WEBM"}, {"ts", 1700000300}, {"size", 6}}));
  EXPECT_EQ(listed[1]["url"], "/media/clips/Zelda/20240101-100000.webm");
  EXPECT_EQ(listed[2], (Json{{"type", "shot"}, {"game", "Mario"}, {"name", "20240101-100000-001.png"},
                             {"url", "/screenshots/Mario/20240101-100000-001.png"}, {"ts", 1700000100},
                             {"size", 6}}));
  // "shot-22" is seven bytes long and the other three bodies are six, so the size alone identifies
  // the oldest shot.
  EXPECT_EQ(listed[3]["size"], 7);

  EXPECT_EQ(post("/api/media/delete", Json{{"url", "/media/clips/Zelda/UPPER.WEBM"}}).body, (Json{{"ok", true}}));
  EXPECT_EQ(media().size(), 3u);
  // Deleting a file that does not exist succeeds too, so a repeated request does no harm.
  EXPECT_EQ(post("/api/media/delete", Json{{"url", "/screenshots/Game/x.png"}}).body, (Json{{"ok", true}}));
}

// Every escape tried: the answer, and nothing outside the roots deleted.
TEST_F(MediaRoutes, DeleteRefusesEveryEscape) {
  const fs::path config = write_data("config.json", "{}");
  const fs::path library = write_data("library.json", "{}");
  // The folder's name begins with "media", so a check that compared prefixes without the separator
  // would take it for part of the root.
  const fs::path sibling = write_data("media2/x.webm", "sibling");
  const fs::path secret = write_data("../secret.png", "secret");  // beside the data directory
  write_data("media/clips/Game/keep.webm", "keep");
  write_data("screenshots/Game/keep.png", "keep");
  fs::create_directories(data_dir() / "media" / "clips");
  // These three links have paths inside the roots but lead out of them: to the data directory, to
  // a single file and to the sibling folder. They can be caught only by resolving the path.
  fs::create_symlink(data_dir(), data_dir() / "media" / "clips" / "linked");
  fs::create_symlink(config, data_dir() / "screenshots" / "Game" / "link.png");
  fs::create_symlink(data_dir() / "media2", data_dir() / "screenshots" / "sib");

  // A null error stands for the plain ok reply. The NUL case gives its length, 27, because the
  // std::string would otherwise end at "/media/a" and lose the part that climbs.
  const struct {
    std::string url;
    int status;
    const char* error;
  } cases[] = {
      {"/media/../config.json", 400, "path escapes media dir"},
      {"/screenshots/../library.json", 400, "path escapes media dir"},
      {"/screenshots/Game/../../config.json", 400, "path escapes media dir"},
      {"/media/clips/../../config.json", 400, "path escapes media dir"},
      {"/media/../media2/x.webm", 400, "path escapes media dir"},
      {"/media/../../secret.png", 400, "path escapes media dir"},
      {"/media//" + config.string(), 400, "path escapes media dir"},
      {"/media/clips/linked/config.json", 400, "path escapes media dir"},
      {"/screenshots/Game/link.png", 400, "path escapes media dir"},
      {"/screenshots/sib/x.webm", 400, "path escapes media dir"},
      {"/other/x.png", 400, "bad path"},
      {"media/clips/Game/keep.webm", 400, "bad path"},
      {"/mediaclips/Game/keep.webm", 400, "bad path"},
      {"/media2/x.webm", 400, "bad path"},
      {"", 400, "bad path"},
      {"/media/clips/Game/keep.webm\n/../../../config.json", 400, "bad path"},
      {std::string("/media/a\0/../../config.json", 27), 400, "bad path"},
      // percent escapes are not decoded: a literal folder name inside the root, nothing there
      {"/media/%2e%2e/config.json", 200, nullptr},
      {"/media/%2E%2E%2Fconfig.json", 200, nullptr},
      {"/media/..%2fconfig.json", 200, nullptr},
      // the roots themselves are folders, not files
      {"/media/", 500, "Is a directory"},
      {"/screenshots/Game", 500, "Is a directory"},
  };
  for (const auto& c : cases) {
    const Answer a = post("/api/media/delete", Json{{"url", c.url}});
    EXPECT_EQ(a.status, c.status) << c.url;
    const Json expected = c.error ? Json{{"ok", false}, {"error", c.error}} : Json{{"ok", true}};
    EXPECT_EQ(a.body, expected) << c.url;
  }
  // This has to run before the last deletion below, which removes keep.png on purpose.
  for (const fs::path& kept : {config, library, sibling, secret, data_dir() / "media/clips/Game/keep.webm",
                               data_dir() / "screenshots/Game/keep.png"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(util::read_file(config), "{}");
  // exists() follows links and so says nothing about the link itself; a refused request must leave
  // that in place as well.
  EXPECT_TRUE(fs::is_symlink(data_dir() / "screenshots" / "Game" / "link.png"));

  // a link that stays inside: the file it points at goes
  fs::create_symlink(data_dir() / "screenshots" / "Game" / "keep.png", data_dir() / "media" / "inner.png");
  // The link lies under media and its target under screenshots, so a target in the other root is
  // accepted.
  EXPECT_EQ(post("/api/media/delete", Json{{"url", "/media/inner.png"}}).body, (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(data_dir() / "screenshots/Game/keep.png"));
  // the listing never follows links out of the folders
  for (const auto& item : media()) EXPECT_NE(item["game"], "linked") << item;
}

}  // namespace
}  // namespace lumetra::testing
