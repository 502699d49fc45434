/*
 * Runs a real server thread on the loopback address and drives it with an HTTP client, checking
 * the JSON that the library, configuration, executable and page state routes answer. The server
 * shares the test's process and its data folder, so a test can change something over HTTP and read
 * it back through lumetra::config, lumetra::library or the files on disk, or go the other way
 * round. The fixture points the environment at a temporary directory before the server starts, and
 * the derived fixture then scans three small games into it. Many checks compare the whole body as
 * text, which makes key order, spacing and filled-in defaults part of what is tested.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/shell/hooks.hpp"
#include "lumetra/server/serve.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;
using lumetra::Json;

// What came back over the socket.
struct Response {
  // Stays 0 until a real answer fills it, and 0 is not an HTTP status.
  int status = 0;
  std::string content_type;
  std::string body;
};

namespace {

// Gives each test its own directory, environment, server and client, so nothing stored by one test
// is found by the next. Tests that only need the JSON use answer(), those that compare exact text
// use text(), and those that expect an error status use call().
class LibraryRoutes : public ::testing::Test {
 protected:
  // The environment has to be set first: the server and the direct config calls in the tests must
  // both resolve their folders inside tmp, not in the home of whoever runs the tests.
  void SetUp() override {
    env.set("APPDATA", (tmp.path() / "appdata").string());
    env.set("HOME", (tmp.path() / "home").string());
    lumetra::shell::set_pick_exe_hook(nullptr);
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // is known only after start(), which is why the client is built afterwards from
    // server->port().
    server = std::make_unique<lumetra::server::ServerThread>("127.0.0.1", 0);
    std::string error;
    // A fatal failure here leaves SetUp at once and the test body is skipped, so no test runs with
    // a null client.
    ASSERT_TRUE(server->start(&error)) << error;
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // Sixty seconds and zero microseconds, which leaves a slow scan room to finish on a loaded
    // machine.
    client->set_read_timeout(60, 0);
  }
  // The client goes before the server so that its connection is closed by the time the server
  // stops. The hook is not a member of the fixture, so it has to be cleared by hand or a picker
  // set by one test would still be there for the next.
  void TearDown() override {
    client.reset();
    server.reset();
    lumetra::shell::set_pick_exe_hook(nullptr);
  }

  // Anything other than "GET" is sent as a POST. The body is ignored for GET, and a POST without
  // one sends an empty JSON object. A transport failure throws, which gtest reports as a failed
  // test; an HTTP error status is returned like any other answer.
  Response call(const std::string& method, const std::string& path, Json body = Json::object()) {
    auto result = method == "GET"
                      ? client->Get(path)
                      : client->Post(path, lumetra::util::dumps_api(body), "application/json");
    if (!result) throw std::runtime_error("no answer from " + path);
    return {result->status, result->get_header_value("Content-Type"), result->body};
  }
  // Checks status and content type with non-fatal expectations, so the parsed body still reaches
  // the caller after a mismatch. The body has to be valid JSON, because the parse result is
  // dereferenced directly.
  Json answer(const std::string& method, const std::string& path, Json body = Json::object(),
              int status = 200) {
    const Response r = call(method, path, std::move(body));
    EXPECT_EQ(r.status, status) << path << " " << r.body;
    EXPECT_EQ(r.content_type, "application/json");
    return *lumetra::util::parse(r.body);
  }
  // Returns the body unparsed, for comparisons where key order and spacing matter. The status is
  // not checked here.
  std::string text(const std::string& method, const std::string& path, Json body = Json::object()) {
    return call(method, path, std::move(body)).body;
  }
  // Where the tests find library.json, added.json and cache/media, under the APPDATA value given
  // in SetUp.
  fs::path data() const { return tmp.path() / "appdata" / "Lumetra"; }

  // Members are destroyed in reverse order of declaration, so the directory declared first
  // outlives the environment, the server and the client that refer to it.
  lumetra::testing::TempDir tmp;
  lumetra::testing::ScopedEnv env;
  std::unique_ptr<lumetra::server::ServerThread> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(LibraryRoutes, SystemsAnswersTheWholeCatalog) {
  const Json a = answer("GET", "/api/systems");
  ASSERT_EQ(a["catalog"].size(), 35u);
  EXPECT_EQ(a["catalog"][0]["id"], "atari2600");
  EXPECT_EQ(a["catalog"][34]["id"], "other");
  // Compared as serialised text, because a comparison by key would not notice a change in the
  // order of the fields.
  EXPECT_EQ(lumetra::util::dumps_api(a["catalog"][11]),
            R"({"id": "snes", "name": "Super Nintendo", "manufacturer": "Nintendo", )"
            R"("extensions": ["sfc", "smc", "swc", "fig"], "libretro_name": "Nintendo - Super )"
            R"(Nintendo Entertainment System", "default_core": "snes9x", "icon": "cartridge", )"
            R"("year": 1990, "color": "#7c5cff"})");
}

TEST_F(LibraryRoutes, ScanStoresFoldersAndAnswersTheIndexWithoutCustomisation) {
  tmp.write("roms/GBA/Zelda.gba", "x");
  // The customisation is stored before the game is known. Its key is written out in full, so the
  // test also pins the id that a scan gives Zelda.gba: with another id the name would never be
  // applied and the last check would fail.
  lumetra::config::update(Json{{"game_custom", Json{{"gba-d746be8e4ef1", Json{{"name", "Mine"}}}}}});
  const Json folders = Json::array({(tmp.path() / "roms").string()});
  Json index = answer("POST", "/api/scan", Json{{"folders", folders}});
  EXPECT_EQ(lumetra::config::load()["rom_folders"], folders);
  // The scan answers the plain title "Zelda" although a custom name is already stored; the custom
  // name shows up in /api/state further down.
  ASSERT_EQ(index["games"].size(), 1u);
  EXPECT_EQ(index["games"][0]["title"], "Zelda");
  EXPECT_EQ(index["systems"][0]["count"], 1);

  tmp.write("roms/GBA/Metroid.gba", "x");
  index = answer("POST", "/api/scan", Json{{"folders", Json::array()}});  // rescans the stored ones
  // Two games prove that an empty folder list did not replace the stored one, since an empty scan
  // could not have found Metroid.
  EXPECT_EQ(index["games"].size(), 2u);
  EXPECT_EQ(lumetra::config::load()["rom_folders"], folders);

  const Json state = answer("GET", "/api/state");
  // Metroid holds index 0, so the customised Zelda is at 1. That position holds whether the order
  // follows "Zelda" or "Mine", as Metroid sorts before both.
  EXPECT_EQ(state["games"][1]["title"], "Mine");
}

TEST_F(LibraryRoutes, StateGathersEverythingTheInterfaceStartsWith) {
  // The first friend has only a name and the second lacks one, so that together they exercise each
  // default: "?" for the name, "offline" for the status and an empty string for the game being
  // played.
  lumetra::config::update(Json{{"emulator_paths", Json{{"retroarch", "/usr/bin/retroarch"}}},
                               {"discord", Json{{"enabled", true},
                                                {"friends", Json::array({Json{{"name", "Ann"}},
                                                                         Json{{"status", "online"}, {"playing", "Doom"}}})}}}});
  const Json state = answer("GET", "/api/state");
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  // The keys are collected by iteration and compared as a list, so their order counts as well as
  // their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "config", "systems", "games", "recently_added",
                                            "emulators", "retroachievements", "social"}));
  EXPECT_EQ(state["version"], "0.1.0");
  EXPECT_EQ(state["config"], lumetra::config::load());
  EXPECT_EQ(lumetra::util::dumps_api(state["emulators"]), R"({"retroarch": "/usr/bin/retroarch"})");
  EXPECT_EQ(lumetra::util::dumps_api(state["retroachievements"]), R"({"connected": false})");
  EXPECT_EQ(lumetra::util::dumps_api(state["social"]),
            R"({"enabled": true, "connected": false, "friends": [{"name": "Ann", "status": )"
            R"("offline", "playing": ""}, {"name": "?", "status": "online", "playing": "Doom"}]})");
  EXPECT_TRUE(state["games"].empty());
}

// The page's start-up state comes in two parts, each with a version: the session (the
// configuration, the accounts, the systems and the games Home shows) and the library.
class StateParts : public LibraryRoutes {
 protected:
  // The base SetUp must come first, since the scan needs the running server. It leaves three games
  // in two systems, and the counts in the tests below build on that.
  void SetUp() override {
    LibraryRoutes::SetUp();
    tmp.write("roms/GBA/Zelda.gba", "x");
    tmp.write("roms/GBA/Metroid.gba", "x");
    tmp.write("roms/SNES/Mario.sfc", "x");
    answer("POST", "/api/scan", Json{{"folders", Json::array({(tmp.path() / "roms").string()})}});
  }
  // Returns the whole result because these tests need the headers. With an empty if_none_match no
  // such header is sent, which makes the request unconditional.
  httplib::Result get(const std::string& path, const std::string& if_none_match = "") {
    httplib::Headers headers;
    if (!if_none_match.empty()) headers.emplace("If-None-Match", if_none_match);
    auto result = client->Get(path, headers);
    if (!result) throw std::runtime_error("no answer from " + path);
    return result;
  }
  // Asks without a condition, so a full 200 answer is expected along with the tag.
  std::string etag(const std::string& path) {
    auto result = get(path);
    EXPECT_EQ(result->status, 200) << path;
    return result->get_header_value("ETag");
  }
  // Looks up the title as the library currently shows it, so a custom name hides the original one.
  // Returns an empty string when nothing matches.
  std::string id_of(const std::string& title) {
    const Json library = answer("GET", "/api/library");
    for (const auto& game : library["games"])
      if (game["title"] == title) return game["id"];
    return "";
  }
};

TEST_F(StateParts, EachPartAnswers304ToTheVersionTheAskerHas) {
  for (const std::string path : {"/api/library", "/api/session", "/api/state"}) {
    SCOPED_TRACE(path);
    auto first = get(path);
    ASSERT_EQ(first->status, 200);
    const std::string tag = first->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
    auto again = get(path, tag);
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
    EXPECT_EQ(again->get_header_value("ETag"), tag);
    EXPECT_EQ(get(path, "\"other\", W/" + tag)->status, 304);  // a list, and a weak tag
    EXPECT_EQ(get(path, "\"other\"")->status, 200);
  }
}

TEST_F(StateParts, StateIsTheSessionAroundTheLibrary) {
  // The pin is written before the three reads below, so they all describe the same configuration
  // and can be compared.
  lumetra::config::update(Json{{"home_shortcuts", Json::array({id_of("Mario")})}});
  const Json library = answer("GET", "/api/library");
  const Json session = answer("GET", "/api/session");
  const Json state = answer("GET", "/api/state");
  EXPECT_EQ(state["games"], library["games"]);
  EXPECT_EQ(state["systems"], library["systems"]);
  EXPECT_EQ(state["recently_added"], library["recently_added"]);
  EXPECT_EQ(session["systems"], library["systems"]);
  EXPECT_EQ(session["recently_added"], library["recently_added"]);
  for (const char* key : {"version", "config", "emulators", "retroachievements", "social"})
    EXPECT_EQ(state[key], session[key]) << key;
  // The session carries the number of games in place of the full list.
  EXPECT_EQ(session["game_count"], 3);
  ASSERT_FALSE(session["home_games"].empty());
  // Whole records are compared, so a home game with a missing or altered field fails. The order of
  // the home games is not checked.
  for (const auto& game : session["home_games"]) {  // records as the library has them
    bool found = false;
    for (const auto& record : library["games"]) found = found || record == game;
    EXPECT_TRUE(found) << game;
  }
}

// Which changes reach the library's bytes: only the per-game customisation, a scan and the
// covers. Favourites, play times and settings change the session alone.
TEST_F(StateParts, OnlyLibraryChangesGiveTheLibraryANewVersion) {
  // Both ids are looked up before the cases run, because one of them renames Zelda and id_of()
  // would no longer find it by that title.
  const std::string mario = id_of("Mario");
  const std::string zelda = id_of("Zelda");
  // One change and whether it should give /api/library a new tag.
  struct Case {
    const char* what;
    std::function<void()> change;
    bool library_changes;
  };
  // The cases run in this order on the same server and their effects add up: the repeated name
  // means something only straight after the case that sets it. The lambdas capture the ids by
  // reference, so they must run while this test's locals are alive.
  const std::vector<Case> cases = {
      {"a favourite",
       [&] {
         answer("POST", "/api/shortcut", Json{{"game_id", mario}});
       },
       false},
      {"a play time written when a game ends",
       [&] {
         lumetra::config::update(Json{{"playtime", Json{{mario, 3600}}},
                                      {"last_played", Json{{mario, 1700000000}}},
                                      {"play_count", Json{{mario, 2}}}});
       },
       false},
      {"a setting",
       [&] {
         answer("POST", "/api/config", Json{{"theme", Json{{"accent", "#123456"}}}});
       },
       false},
      {"a custom name",
       [&] {
         answer("POST", "/api/config", Json{{"game_custom", Json{{zelda, Json{{"name", "Mine"}}}}}});
       },
       true},
      {"the same custom name again",
       [&] {
         answer("POST", "/api/config", Json{{"game_custom", Json{{zelda, Json{{"name", "Mine"}}}}}});
       },
       false},
      {"a rescan that finds a new game",
       [&] {
         tmp.write("roms/SNES/Kirby.sfc", "x");
         // Sent without folders, so it rescans the ones stored in SetUp and picks up Kirby there.
         answer("POST", "/api/scan");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tags are taken afresh for each case, so a 200 below can come only from this case's
    // change and not from an earlier one.
    const std::string library = etag("/api/library");
    const std::string session = etag("/api/session");
    const std::string state = etag("/api/state");
    c.change();
    EXPECT_EQ(get("/api/library", library)->status, c.library_changes ? 200 : 304);
    // The repeated name is recognised by its label, so the text here must match the one in the
    // table. It is left out because storing an equal value need not give the session a new
    // version; the cases that change the library are checked on the library alone.
    if (!c.library_changes && std::string(c.what) != "the same custom name again") {
      EXPECT_EQ(get("/api/session", session)->status, 200);
      EXPECT_EQ(get("/api/state", state)->status, 200);
    }
  }
  // Written in the second case, so this also shows that the later configuration posts and the
  // rescan kept the play time.
  EXPECT_EQ(answer("GET", "/api/session")["config"]["playtime"][mario], 3600);
  // The three games from SetUp plus Kirby.
  EXPECT_EQ(answer("GET", "/api/library")["games"].size(), 4u);
}

// A change answered with only what it changed, as stored: the other keys (every game's play
// time among them) stay out of the answer.
TEST_F(StateParts, ConfigAnswersOnlyTheChangedKeysWhenAsked) {
  lumetra::config::update(Json{{"playtime", Json{{"snes-1", 60}}}});
  const Json changed = answer("POST", "/api/config?answer=changed",
                              Json{{"theme", Json{{"accent", "#123456"}}},
                                   {"retroachievements", Json{{"password", "pw"}}},
                                   {"ui_scale", 1.25}});
  // The keys come back in the order they were sent, each with its full merged value: only accent
  // was posted for theme, yet wave and bg are there too. The play time stored above is absent.
  EXPECT_EQ(lumetra::util::dumps_api(changed),
            R"({"theme": {"accent": "#123456", "wave": true, "bg": "aurora"}, )"
            R"("retroachievements": {"username": "", "api_key": "", "password": "pw", "token": "", )"
            R"("hardcore": false, "enabled": false}, "ui_scale": 1.25})");
  EXPECT_EQ(lumetra::config::load()["theme"]["accent"], "#123456");
  // Without the query parameter the same route answers the whole configuration, play times
  // included.
  EXPECT_EQ(answer("POST", "/api/config", Json{{"sound", false}})["playtime"]["snes-1"], 60);
}

TEST_F(LibraryRoutes, PickExeNeedsTheDesktopHook) {
  // The raw string needs the delimiter j because the message itself contains a closing parenthesis
  // followed by a quote, which would end a plain R"( literal.
  EXPECT_EQ(text("POST", "/api/pick_exe"), R"j({"ok": false, "error": "no picker (run the desktop app)"})j");
  EXPECT_EQ(call("POST", "/api/pick_exe").status, 400);
  lumetra::shell::set_pick_exe_hook([] { return std::string("/games/tool"); });
  EXPECT_EQ(text("POST", "/api/pick_exe"), R"({"ok": true, "path": "/games/tool"})");
  // An empty path from the picker is still answered with ok true, so the page has to look at the
  // path to know whether something was chosen.
  lumetra::shell::set_pick_exe_hook([] { return std::string(); });
  EXPECT_EQ(text("POST", "/api/pick_exe"), R"({"ok": true, "path": ""})");
  // The return type is spelled out because a body that only throws would be deduced as void. The
  // exception's message becomes the error text of a 500 answer.
  lumetra::shell::set_pick_exe_hook([]() -> std::string { throw std::runtime_error("dialog broke"); });
  const Response r = call("POST", "/api/pick_exe");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"ok": false, "error": "dialog broke"})");
}

TEST_F(LibraryRoutes, AddExeTrimsQuotesAndDerivesTheName) {
  // The name is derived by dropping the extension and turning the underscore and the hyphen into
  // spaces: my_cool-game.exe becomes "my cool game".
  const std::string path = tmp.write("games/my_cool-game.exe", "MZ").string();
  // The path is wrapped in quotes with spaces before and a tab after. The outer whitespace has to
  // go first, or the quotes would not be at the ends.
  const Json a = answer("POST", "/api/add_exe", Json{{"path", "  \"" + path + "\"\t"}});
  const std::string id = lumetra::library::custom_exe_id(path);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(id.rfind("other-", 0), 0u);
  EXPECT_EQ(lumetra::util::dumps_api(a),
            R"({"ok": true, "id": ")" + id + R"(", "name": "my cool game"})");
  EXPECT_EQ(lumetra::util::dumps_api(lumetra::config::load()["custom_exes"]),
            R"([{"id": ")" + id + R"(", "name": "my cool game", "path": ")" + path + R"("}])");
  // The record is available at once, with no scan in between.
  const Json game = lumetra::library::get_game(id);
  EXPECT_EQ(game["title"], "my cool game");
  EXPECT_EQ(game["file"], path);
  EXPECT_EQ(game["launcher"], "exe");
}

TEST_F(LibraryRoutes, AddExeTwiceKeepsOneEntryWithTheNewName) {
  const std::string path = tmp.write("games/Tool.exe", "MZ").string();
  const std::string id = answer("POST", "/api/add_exe", Json{{"path", path}})["id"];
  EXPECT_EQ(lumetra::library::get_game(id)["title"], "Tool");
  // The same path gives the same id, so the second post updates the stored entry instead of adding
  // one. The given name is trimmed and takes the place of the derived one.
  answer("POST", "/api/add_exe", Json{{"path", path}, {"name", "  Better Tool "}});
  const Json exes = lumetra::config::load()["custom_exes"];
  ASSERT_EQ(exes.size(), 1u);
  EXPECT_EQ(exes[0]["name"], "Better Tool");
  EXPECT_EQ(lumetra::library::get_game(id)["title"], "Tool");  // until the next scan
  EXPECT_EQ(lumetra::library::load_index()["games"].size(), 1u);
}

TEST_F(LibraryRoutes, AddExeAcceptsFoldersAndRefusesMissingPaths) {
  fs::create_directories(tmp.path() / "Some Folder");
  // A folder's name is used as it stands, space included.
  EXPECT_EQ(answer("POST", "/api/add_exe", Json{{"path", (tmp.path() / "Some Folder").string()}})["name"],
            "Some Folder");
  // A missing file, a path that is empty once its quotes are removed, no path at all and a path
  // that is not a string all get the same 400 answer.
  for (const Json& body : {Json{{"path", (tmp.path() / "nope.exe").string()}}, Json{{"path", "\"\""}},
                           Json::object(), Json{{"path", 42}}}) {
    const Response r = call("POST", "/api/add_exe", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"ok": false, "error": "that file doesn't exist"})");
  }
}

TEST_F(LibraryRoutes, RemoveExeDropsEntryAndRecord) {
  const std::string path = tmp.write("games/Tool.exe", "MZ").string();
  const std::string id = answer("POST", "/api/add_exe", Json{{"path", path}})["id"];
  EXPECT_EQ(text("POST", "/api/remove_exe", Json{{"id", id}}), R"({"ok": true})");
  // Both places must be cleared: the entry in the configuration and the record in the library
  // index.
  EXPECT_TRUE(lumetra::config::load()["custom_exes"].empty());
  EXPECT_TRUE(lumetra::library::get_game(id).is_null());
  // Removing an unknown id, or sending no id, is answered like a successful removal, so the
  // request can be repeated.
  EXPECT_EQ(text("POST", "/api/remove_exe", Json{{"id", "other-none"}}), R"({"ok": true})");
  EXPECT_EQ(text("POST", "/api/remove_exe"), R"({"ok": true})");
}

TEST_F(LibraryRoutes, ShortcutPinsAndUnpins) {
  auto pin = [&](const Json& body) { return text("POST", "/api/shortcut", body); };
  // No game has been scanned in this test, so a pin is accepted without a matching library record.
  // With no action given, an unpinned game becomes pinned.
  EXPECT_EQ(pin(Json{{"game_id", "gba-1"}}), R"({"ok": true, "home_shortcuts": ["gba-1"], "pinned": true})");
  EXPECT_EQ(pin(Json{{"game_id", "gba-1"}, {"action", "toggle"}}),
            R"({"ok": true, "home_shortcuts": [], "pinned": false})");
  pin(Json{{"game_id", "gba-1"}, {"action", "add"}});
  // Adding a game that is already pinned leaves a single entry.
  EXPECT_EQ(pin(Json{{"game_id", "gba-1"}, {"action", "add"}}),
            R"({"ok": true, "home_shortcuts": ["gba-1"], "pinned": true})");
  // The list is written directly to get a duplicate into it, which adding through the route does
  // not produce.
  lumetra::config::update(Json{{"home_shortcuts", Json::array({"gba-1", "nes-2", "gba-1"})}});
  // An unrecognised action does not toggle: nes-2 stays pinned, and the duplicate gba-1 is left
  // alone.
  EXPECT_EQ(pin(Json{{"game_id", "nes-2"}, {"action", "other"}}),
            R"({"ok": true, "home_shortcuts": ["gba-1", "nes-2", "gba-1"], "pinned": true})");
  // Removing takes out both copies of gba-1, not just the first.
  EXPECT_EQ(pin(Json{{"game_id", "gba-1"}, {"action", "remove"}}),
            R"({"ok": true, "home_shortcuts": ["nes-2"], "pinned": false})");
  EXPECT_EQ(lumetra::config::load()["home_shortcuts"], Json::array({"nes-2"}));
  for (const Json& body : {Json::object(), Json{{"game_id", ""}}}) {
    const Response r = call("POST", "/api/shortcut", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"ok": false, "error": "game_id required"})");
  }
}

TEST_F(LibraryRoutes, ConfigPasswordEmptiesTheToken) {
  lumetra::config::update(Json{{"retroachievements",
                                Json{{"username", "ann"}, {"api_key", "K"}, {"token", "T"}}}});
  // Only the password is posted. The merge keeps the username and API key, while the token is
  // emptied because it belonged to the earlier login details. The key "mine" shows that a key
  // without a default is stored as well.
  const Json merged = answer("POST", "/api/config",
                             Json{{"retroachievements", Json{{"password", "pw"}}}, {"mine", 1}});
  EXPECT_EQ(merged["retroachievements"]["username"], "ann");
  EXPECT_EQ(merged["retroachievements"]["api_key"], "K");
  EXPECT_EQ(merged["retroachievements"]["password"], "pw");
  EXPECT_EQ(merged["retroachievements"]["token"], "");
  EXPECT_EQ(merged["mine"], 1);
  EXPECT_EQ(merged, lumetra::config::load());
  // no password: the token stays
  lumetra::config::update(Json{{"retroachievements", Json{{"token", "T2"}}}});
  EXPECT_EQ(answer("POST", "/api/config", Json{{"retroachievements", Json{{"hardcore", true}}}})
                ["retroachievements"]["token"], "T2");
}

TEST_F(LibraryRoutes, ConfigStoresAnInlineBackgroundAsAFile) {
  // a 1x1 PNG's first bytes are enough: the content is not examined
  const Json merged = answer("POST", "/api/config",
                             Json{{"theme", Json{{"bgImage", "data:image/jpeg;base64,/9j/4AAQ"}}}});
  const std::string address = merged["theme"]["bgImage"];
  ASSERT_EQ(address.rfind("/api/bg_image?v=", 0), 0u) << address;
  // The prefix "/api/bg_image?v=" is 16 characters long, so the rest is the version number, which
  // has to equal the stored bg_image_v.
  EXPECT_EQ(address.substr(16), std::to_string(merged["bg_image_v"].get<long long>()));
  EXPECT_EQ(merged["bg_image_file"], "bg_image.jpg");
  // The accent was not posted: sending one key of theme keeps the others at their stored or
  // default values.
  EXPECT_EQ(merged["theme"]["accent"], "#00b3ff");
  // Eight base64 characters decode to six bytes. The length is given explicitly because the fifth
  // byte is zero and would otherwise end the string after four.
  EXPECT_EQ(lumetra::testing::read_file(data() / "cache" / "media" / "bg_image.jpg"),
            std::string("\xff\xd8\xff\xe0\x00\x10", 6));

  // a new picture replaces the old file; a broken data URL stores nothing
  answer("POST", "/api/config", Json{{"theme", Json{{"bgImage", "data:image/png;base64,iVBORw=="}}}});
  // The extension follows the media type, so the png is written under another name and the jpg has
  // to be deleted separately.
  EXPECT_FALSE(fs::exists(data() / "cache" / "media" / "bg_image.jpg"));
  EXPECT_TRUE(fs::exists(data() / "cache" / "media" / "bg_image.png"));
  // A single base64 character holds six bits, too few for one byte, so the picture is refused and
  // the address is stored empty.
  EXPECT_EQ(answer("POST", "/api/config", Json{{"theme", Json{{"bgImage", "data:image/png;base64,A"}}}})
                ["theme"]["bgImage"], "");
  // An address that is not a data URL is stored unchanged, so the page can post back the theme it
  // received.
  EXPECT_EQ(answer("POST", "/api/config", Json{{"theme", Json{{"bgImage", "/api/bg_image?v=1"}}}})
                ["theme"]["bgImage"], "/api/bg_image?v=1");
}

}  // namespace

namespace {

TEST_F(LibraryRoutes, ScanThroughTheApiBuildsTheWholeLibrary) {
  tmp.write("roms/SNES/Super Mario World (USA).sfc", "abc");
  // The cue sheet and its track must become one game: the list of ids below has a single psx entry
  // for the two files.
  tmp.write("roms/PS1/Game/Game.cue", "c");
  tmp.write("roms/PS1/Game/Game (Track 1).bin", "b");
  // The Steam library is found through HOME, which SetUp points into tmp. The second manifest
  // describes a runtime and not a game, so 1070560 must not appear among the ids.
  tmp.write("home/.steam/steam/steamapps/appmanifest_400.acf",
            "\"AppState\" { \"appid\" \"400\" \"name\" \"Portal\" \"installdir\" \"Portal\" }");
  tmp.write("home/.steam/steam/steamapps/appmanifest_1070560.acf",
            "\"AppState\" { \"appid\" \"1070560\" \"name\" \"Steam Linux Runtime\" }");
  const std::string exe = tmp.write("games/Tool.exe", "MZ").string();
  // Added before the scan, so its id in the result shows that a scan keeps executables that lie
  // outside the ROM folders.
  answer("POST", "/api/add_exe", Json{{"path", exe}});

  // a body that is not JSON-typed counts as empty: the stored folders are scanned
  lumetra::config::update(Json{{"rom_folders", Json::array({(tmp.path() / "roms").string()})}});
  auto plain = client->Post("/api/scan", "{\"folders\": []}", "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);

  Json index = *lumetra::util::parse(plain->body);
  // the answer also names the scanned folders that are not there (none here)
  EXPECT_EQ(index["missing_folders"], Json::array());
  // The missing folders belong to the answer alone. Once they are taken out, the rest must equal
  // what was saved in library.json.
  index.erase("missing_folders");
  EXPECT_EQ(*lumetra::util::parse(lumetra::testing::read_file(data() / "library.json")), index);
  std::vector<std::string> ids, systems;
  for (const auto& g : index["games"]) ids.push_back(g["id"]);
  for (const auto& s : index["systems"]) systems.push_back(s["id"]);
  // The two orders differ: the games run other, psx, snes, steam, while the systems below run
  // snes, psx, steam, other.
  EXPECT_EQ(ids, (std::vector<std::string>{lumetra::library::custom_exe_id(exe), "psx-2f73822e2aee",
                                            "snes-5f072ae4d0d9", "steam-400"}));
  EXPECT_EQ(systems, (std::vector<std::string>{"snes", "psx", "steam", "other"}));
  EXPECT_EQ(lumetra::util::dumps_api(index["games"][3]),
            R"({"id": "steam-400", "system": "steam", "title": "Portal", "rom_name": "Portal", )"
            R"("file": "", "appid": "400", "launcher": "steam", "size": 0, "boxart": null})");

  EXPECT_EQ(call("GET", "/api/scan").status, 404);  // only POST has a route; GET falls to files
}

TEST_F(LibraryRoutes, ArrivalsKeepTheirTimeAcrossScansAndTheNewestComeFirst) {
  tmp.write("roms/SNES/Alpha (USA).sfc", "a");
  tmp.write("roms/SNES/Beta (USA).sfc", "b");
  const Json scan = Json{{"folders", Json::array({(tmp.path() / "roms").string()})}};
  const auto ids_of = [](const Json& index) {
    std::vector<std::string> ids;
    for (const auto& g : index["games"]) ids.push_back(g["id"]);
    return ids;
  };
  // Reads added.json again on each call. It maps a game's id to its arrival time.
  const auto record = [&] { return *lumetra::util::parse(lumetra::testing::read_file(data() / "added.json")); };
  const auto ids = ids_of(answer("POST", "/api/scan", scan));
  ASSERT_EQ(ids.size(), 2u);
  // Relies on the index listing Alpha ahead of Beta.
  const std::string alpha = ids[0], beta = ids[1];
  EXPECT_EQ(record().size(), 2u);

  // as if Alpha had arrived after Beta, long ago
  Json earlier = Json::object();
  // Both games arrived in the same scan, so their real times could be equal and would not settle
  // an order. 200 against 100 makes Alpha clearly the newer one.
  earlier[alpha] = 200;
  earlier[beta] = 100;
  tmp.write("appdata/Lumetra/added.json", lumetra::util::dumps_file(earlier));
  answer("POST", "/api/scan", scan);
  // A rescan must leave the times of known games as they are; stamping them again would replace
  // 200 and 100 with the current time.
  EXPECT_EQ(record(), earlier);
  EXPECT_EQ(answer("GET", "/api/state")["recently_added"], Json::array({alpha, beta}));

  // a new game arrives now and comes first; a game that is gone drops out
  tmp.write("roms/SNES/Gamma (USA).sfc", "c");
  fs::remove(tmp.path() / "roms/SNES/Beta (USA).sfc");
  const auto now_ids = ids_of(answer("POST", "/api/scan", scan));
  ASSERT_EQ(now_ids.size(), 2u);
  // Of the two ids left, the one that is not Alpha's is new, wherever the index puts it.
  const std::string gamma = now_ids[0] == alpha ? now_ids[1] : now_ids[0];
  const Json after = record();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after[alpha], 200);
  // A lower bound for the current time in seconds. It also explains the order checked below, as
  // such a value is far above Alpha's 200.
  EXPECT_GT(after[gamma].get<long long>(), 1700000000);
  EXPECT_FALSE(after.contains(beta));
  EXPECT_EQ(answer("GET", "/api/state")["recently_added"], Json::array({gamma, alpha}));
}

}  // namespace
