// Dolphin and Flycast Dojo sessions through the routes, against the real master server, with
// stand-in emulators (a real program padded to an installed build's size that exits at once).
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "live_master.hpp"
#include "lumetra/config/config.hpp"
#include "support/emulator_env.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::eventually;

class StandaloneNetplay : public testing::ServerFixture {
 protected:
  testing::EmulatorEnv env;
  // Has to stay above the accounts and master_url: members are built in declaration order, and
  // their initialisers call it.
  testing::LiveMaster master;
  testing::LiveMaster::Player me = master.sign_up("hoster");
  testing::LiveMaster::Player buddy = master.sign_up("buddy");
  // Both variables are set while the fixture is constructed, so they are in place before SetUp
  // runs.
  testing::ScopedEnv master_url{"LUMETRA_MASTER_URL", master.url()};
  testing::ScopedEnv screen{"LUMETRA_SCREEN_SIZE", "1920x1080"};
  fs::path dolphin, flycast, iso, cdi;

  // A runnable program of at least size bytes that ignores its arguments and exits.
  fs::path program(const fs::path& path, std::size_t size = 500000) {
    fs::create_directories(path.parent_path());
    std::string bytes = testing::read_file("/bin/true");
    // Grows but never cuts, so a /bin/true larger than size is copied whole. Zero bytes after the
    // end of the executable don't stop it from running.
    if (bytes.size() < size) bytes.resize(size, '\0');
    // The temporary stream closes at the end of this statement. The file is then complete and has
    // no open writer, which would make starting it fail with "text file busy".
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  void SetUp() override {
    ServerFixture::SetUp();
    master.befriend(me, buddy);
    dolphin = program(env.root() / "emu" / "Dolphin" / "dolphin-emu");
    // Next to the executable, this file makes Dolphin keep its User folder there too, which is
    // where dolphin_ini() looks.
    std::ofstream(dolphin.parent_path() / "portable.txt") << "";
    // Marks the program as the netplay build. MissingBuildsAskForSetup removes it, and the same
    // program then no longer counts as installed.
    std::ofstream(dolphin.parent_path() / "lumetra_netplay.txt") << "2";
    flycast = program(env.root() / "emu" / "flycast" / "flycast-dojo");
    iso = env.touch(env.root() / "roms" / "gc" / "Soccer Game (Europe).iso");
    cdi = env.touch(env.root() / "roms" / "dc" / "Fighter.cdi");
    config::update(Json{{"account", {{"token", me.token}, {"user", {{"username", "hoster"}}}}},
                        {"emulator_paths", {{"dolphin", dolphin.string()}, {"flycast_dojo", flycast.string()}}}});
    // The index is written by hand rather than scanned, so the ids the tests post as game_id are
    // fixed here. The title and rom_name of the GameCube game differ on purpose of the join test:
    // a host announces "Soccer Game (Europe)", which is the rom_name without its extension.
    const Json index{{"systems", Json::array()},
                     {"games", {{{"id", "gamecube:soccer"}, {"system", "gamecube"}, {"title", "Soccer Game"},
                                 {"rom_name", "Soccer Game (Europe).iso"}, {"file", iso.string()}, {"size", 0}},
                                {{"id", "dreamcast:fighter"}, {"system", "dreamcast"}, {"title", "Fighter"},
                                 {"rom_name", "Fighter.cdi"}, {"file", cdi.string()}, {"size", 0}}}}};
    write_data("library.json", util::dumps_file(index));
  }
  void TearDown() override {
    // Ends whatever session a test left behind, and has to come before the base TearDown while the
    // server can still answer. The reply is ignored, since there may be nothing to stop.
    call("POST", "/api/netplay/stop");
    ServerFixture::TearDown();
  }
  // Returns the HTTP status with the parsed body. Any method other than POST is sent as GET and
  // drops the body; a reply that isn't JSON becomes null, which equals none of the expected
  // objects.
  std::pair<int, Json> call(const std::string& method, const std::string& path,
                            const Json& body = Json::object()) {
    const auto reply = method == "POST" ? client().post(path, util::dumps_api(body)) : client().get(path);
    auto parsed = util::parse(reply.body);
    return {reply.status, parsed ? *parsed : Json()};
  }
  std::string log() const { return testing::read_file(data_dir() / "netplay.log"); }
  fs::path dolphin_ini() const { return dolphin.parent_path() / "User" / "Config" / "Dolphin.ini"; }
  // Announces a session as buddy. Calling it again changes what a join to buddy finds, which
  // JoinFlowsConnectTheEmulatorToTheLocalBridge relies on. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void buddy_hosts(const std::string& body) {
    ASSERT_EQ(master.client().send("POST", "/api/netplay/host", body,
                                   {{"Authorization", "Bearer " + buddy.token}}).status, 200);
  }
};

TEST_F(StandaloneNetplay, DolphinHostWritesItsConfigurationAndHostsThroughTheUdpBridge) {
  const auto [status, result] = call("POST", "/api/netplay/host", Json{{"game_id", "gamecube:soccer"}});
  ASSERT_EQ(status, 200);
  ASSERT_EQ(result["ok"], true) << result.dump();
  // The pid can't be known beforehand, so it is copied from the reply; everything else must match
  // exactly, with no extra keys.
  EXPECT_EQ(result, (Json{{"ok", true}, {"role", "host"}, {"mode", "dolphin"}, {"title", "Soccer Game"},
                          {"pid", result["pid"]}, {"cmd", {dolphin.string()}},
                          {"instructions", "Dolphin is hosting automatically \xe2\x80\x94 the game starts the moment your friend joins."}}));
  // Read without polling: the configuration has to be on disk by the time the host route answers.
  const std::string ini = testing::read_file(dolphin_ini());
  // ISOPath0 is the folder that holds the image, not the image itself. The \r\n in the expected
  // text also pins the line endings.
  EXPECT_THAT(ini, HasSubstr("[General]\r\nISOPath0=" + iso.parent_path().string() + "\r\nISOPaths=1\r\n"));
  EXPECT_THAT(ini, HasSubstr("[NetPlay]\r\nNickname=hoster\r\nTraversalChoice=direct\r\nHostPort=2626\r\n"));
  EXPECT_THAT(ini, HasSubstr("GFXBackend=OGL\r\n"));
  EXPECT_THAT(testing::read_file(dolphin_ini().parent_path() / "GFX.ini"), HasSubstr("InternalResolution=2\r\n"));
  const std::string text = log();
  // MatchesRegex must cover the whole log, hence the wildcards with line breaks at both ends. The
  // code isn't known beforehand, so only its form is checked: six uppercase hex digits.
  EXPECT_THAT(text, MatchesRegex("(.|\r|\n)*dolphin-host: registered code=[0-9A-F]{6} relay=127.0.0.1:" +
                                 std::to_string(master.udp_port()) + "; HostPort=2626\r\n(.|\r|\n)*"));
  EXPECT_THAT(text, HasSubstr("dolphin-host: bridge up; launching Dolphin --netplay_host on :2626\r\n"));
  EXPECT_THAT(text, HasSubstr("dolphin-host: Dolphin launched pid=" + std::to_string(result["pid"].get<int>())));
  // the stand-in exits at once: the watcher ends the session and un-announces it
  EXPECT_TRUE(eventually([&] { return call("GET", "/api/netplay/status").second == Json{{"active", false}}; }));
  // Polled separately because the announcement lives on the master, which the local status says
  // nothing about.
  EXPECT_TRUE(eventually([&] { return master.session_of(me, buddy).contains("error"); }));
}

TEST_F(StandaloneNetplay, FlycastHostPassesItsSetupOnTheCommandLine) {
  const auto [status, result] = call("POST", "/api/netplay/host", Json{{"game_id", "dreamcast:fighter"}});
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["mode"], "flycast");
  // Compared as a whole, so the order counts too: each setting is a "-config" followed by
  // section:key=value, and the disc image comes last.
  EXPECT_EQ(result["cmd"], (Json{flycast.string(), "-config", "network:GGPO=yes", "-config",
                                 "dojo:EnableMatchCode=no", "-config", "network:ActAsServer=yes", "-config",
                                 "network:server=127.0.0.1", "-config", "network:GGPOPort=19713", "-config",
                                 "dojo:PlayerName=hoster", "-config", "window:fullscreen=yes", cdi.string()}));
}

// Joins the same host three times with the same body, changing only what buddy announces: a
// Dolphin game, a Flycast game, then one the library lacks.
TEST_F(StandaloneNetplay, JoinFlowsConnectTheEmulatorToTheLocalBridge) {
  buddy_hosts(R"J({"code": "0A0B0C", "game": "Soccer Game (Europe)", "system": "gamecube", "core": "dolphin"})J");
  const Json body{{"host_uid", buddy.id}};
  auto [s1, dolphin_join] = call("POST", "/api/netplay/join", body);
  ASSERT_EQ(dolphin_join["ok"], true) << dolphin_join.dump();
  // The title is the name the host announced, while game_id is the id of the local library entry
  // it was matched to.
  EXPECT_EQ(dolphin_join, (Json{{"ok", true}, {"role", "join"}, {"mode", "dolphin"}, {"title", "Soccer Game (Europe)"},
                                {"game_id", "gamecube:soccer"}, {"pid", dolphin_join["pid"]},
                                {"instructions", "Connecting to the host automatically \xe2\x80\x94 the game boots when the host is ready."}}));
  // The port belongs to the local bridge and isn't known beforehand, so any digits will do.
  EXPECT_THAT(testing::read_file(dolphin_ini()), MatchesRegex("(.|\r|\n)*Address=127.0.0.1\r\nConnectPort=[0-9]+\r\n(.|\r|\n)*"));
  EXPECT_THAT(log(), HasSubstr("dolphin-join: launching Dolphin --netplay_connect=127.0.0.1:"));

  buddy_hosts(R"J({"code": "0D0E0F", "game": "Fighter", "system": "dreamcast", "core": "flycast"})J");
  auto [s2, flycast_join] = call("POST", "/api/netplay/join", body);
  ASSERT_EQ(flycast_join["ok"], true) << flycast_join.dump();
  EXPECT_EQ(flycast_join["mode"], "flycast");
  // Index 6 follows from the order checked in the host test: program at 0, then pairs whose values
  // sit at 2, 4 and 6, the third being ActAsServer. The host passes yes there, the joiner no.
  EXPECT_EQ(flycast_join["cmd"][6], "network:ActAsServer=no");
  EXPECT_EQ(flycast_join["cmd"].back(), cdi.string());

  buddy_hosts(R"J({"code": "0D0E0F", "game": "Racing", "system": "gamecube", "core": "dolphin"})J");
  EXPECT_EQ(call("POST", "/api/netplay/join", body).second,
            (Json{{"ok", false}, {"error", "You need \xe2\x80\x9cRacing\xe2\x80\x9d (Nintendo GameCube) to join."}}));
}

TEST_F(StandaloneNetplay, MissingBuildsAskForSetup) {
  fs::remove(dolphin.parent_path() / "lumetra_netplay.txt");  // an ordinary Dolphin release
  // One byte below the default of 500000 that the other tests use, so this program is too small to
  // count as a Flycast build. It needs a /bin/true smaller than that, as program() doesn't cut.
  program(flycast, 499999);
  const auto [s1, no_dolphin] = call("POST", "/api/netplay/host", Json{{"game_id", "gamecube:soccer"}});
  EXPECT_EQ(no_dolphin, (Json{{"ok", false}, {"needs_setup", true}, {"need_retroarch", false}, {"need_core", nullptr},
                              {"need_dolphin", true}, {"need_flycast", false}, {"title", "Soccer Game"}}));
  const auto [s2, no_flycast] = call("POST", "/api/netplay/host", Json{{"game_id", "dreamcast:fighter"}});
  EXPECT_EQ(no_flycast["need_flycast"], true);
  buddy_hosts(R"J({"code": "0A0B0C", "game": "Soccer Game", "system": "gamecube", "core": "dolphin"})J");
  // The join reply has its own shape: an error text and only the flag for the emulator in
  // question, without the other need_ fields of the host reply.
  EXPECT_EQ(call("POST", "/api/netplay/join", Json{{"host_uid", buddy.id}}).second,
            (Json{{"ok", false}, {"needs_setup", true}, {"need_dolphin", true}, {"title", "Soccer Game"},
                  {"error", "Dolphin isn't installed yet"}}));
  EXPECT_THAT(log(), HasSubstr("dolphin-join: no custom Dolphin (need the netplay build)\r\n"));
}

}  // namespace
}  // namespace lumetra
