// Discord presence against a fake Discord client listening on a Unix socket in a private
// XDG_RUNTIME_DIR: the exact frames, a launch showing the game, the end of the game and the
// switch clearing it, Discord restarting, and clients that misbehave.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/social/social.hpp"
#include "support/discord_fake.hpp"
#include "support/emulator_env.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Checks, byte for byte, what the social module writes to a Discord socket and how it copes when
// the other side restarts, stalls or is missing. The fixture points XDG_RUNTIME_DIR at a temporary
// folder in which the tests place fake endpoints. Tests then change settings over HTTP, launch a
// game or call social::set_playing, and wait until the fake has recorded a given number of frames.
// Expected frames are rebuilt as header plus JSON text, so key order and spacing count as well.
// The connection outlives single calls, which is why teardown closes it.
std::string header(std::uint32_t op, std::size_t size) {
  std::string h;
  // Both fields go out least significant byte first, whatever the host's own order: a size of 300
  // (0x012C) becomes 2C 01 00 00.
  for (std::uint32_t v : {op, static_cast<std::uint32_t>(size)})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return h;
}

std::string handshake(const std::string& client_id) {
  const std::string payload = R"({"v": 1, "client_id": ")" + client_id + R"("})";
  return header(0, payload.size()) + payload;
}

// The SET_ACTIVITY frame as it must be, with the time fields taken from what was sent.
void expect_activity(const FakeDiscord::Frame& frame, const std::string& title,
                     const std::string& system) {
  const Json sent = frame.json();
  // A fatal assertion returns from this helper only; the calling test goes on. It keeps the
  // lookups below from running on something that is not an object.
  ASSERT_TRUE(sent.is_object()) << frame.payload;
  const auto start = sent["args"]["activity"]["timestamps"]["start"].get<std::int64_t>();
  const auto nonce = sent["nonce"].get<std::string>();
  // Only the start time and the nonce are copied from the sent frame; every other byte is fixed
  // here. The pid is this process's own, because the server under test runs inside it.
  const std::string payload =
      R"({"cmd": "SET_ACTIVITY", "args": {"pid": )" + std::to_string(::getpid()) +
      R"(, "activity": {"details": "Playing )" + title + R"(", "state": "on )" + system +
      R"(", "timestamps": {"start": )" + std::to_string(start) +
      R"(}, "assets": {"large_image": "lumetra", "large_text": "Lumetra"}}}, "nonce": ")" + nonce +
      R"("})";
  EXPECT_EQ(frame.raw, header(1, payload.size()) + payload);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The start must be in Unix seconds; a value in milliseconds would miss the five-second margin
  // by far.
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(now), 5.0);
  EXPECT_NEAR(std::stod(nonce), static_cast<double>(now), 5.0);
  // The nonce is a time with a fraction: "1700000000.25" would pass here, "1700000000" would not.
  EXPECT_NE(nonce.find('.'), std::string::npos);
}

// A clear is the same command with no "activity" member under "args". The nonce is taken from the
// frame, and the rest must match to the byte.
bool is_clear(const FakeDiscord::Frame& frame) {
  const Json sent = frame.json();
  const std::string payload = R"({"cmd": "SET_ACTIVITY", "args": {"pid": )" +
                              std::to_string(::getpid()) + R"(}, "nonce": ")" +
                              sent.value("nonce", "") + R"("})";
  return frame.raw == header(1, payload.size()) + payload;
}

class DiscordPresence : public ServerFixture {
 protected:
  // Must stay declared before env, whose initialiser reads this path. Both exist before SetUp
  // runs, so the variable is already set when the server starts.
  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
  const std::string client_id = "1180000000000000042";

  void SetUp() override {
    ServerFixture::SetUp();
    social::use_ipc(nullptr);
    // The launch test depends on these hooks, since it never calls set_playing itself. TearDown
    // removes them by name.
    social::add_launch_hooks();
  }
  void TearDown() override {
    launch_hooks::remove("discord presence");
    social::disconnect();
    ServerFixture::TearDown();
  }
  fs::path socket(const std::string& relative = "discord-ipc-0") const {
    return runtime.path() / relative;
  }
  void presence(bool enabled, const std::string& id) {
    // Goes through the route rather than config::update, because the reaction to a changed setting
    // is under test too: switching off must send a clear with no further call.
    client().post("/api/config", util::dumps_api(Json{{"discord", {{"enabled", enabled}, {"client_id", id}}}}));
  }
  // A game of the Super Nintendo whose "emulator" runs for the given seconds.
  void library_with_game(double seconds) {
    const fs::path program = runtime.path() / "bin" / "snes-emu";
    fs::create_directories(program.parent_path());
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is run; Linux refuses to execute a file that is still open for writing.
    std::ofstream(program) << "#!/bin/sh\nsleep " << seconds << "\n";
    fs::permissions(program, fs::perms::owner_all);
    const fs::path rom = runtime.path() / "Super Metroid.sfc";
    // Three bytes, matching the "size" of 3 in the library entry below.
    std::ofstream(rom) << "rom";
    config::update(Json{{"system_overrides", {{"snes", {{"emulator", program.string()}}}}}});
    write_data("library.json",
               util::dumps_file(Json{{"systems", Json::array()},
                                     {"games", Json::array({Json{{"id", "snes-1"}, {"system", "snes"},
                                                                 {"title", "Super Metroid"},
                                                                 {"rom_name", "Super Metroid"},
                                                                 {"file", rom.string()}, {"size", 3},
                                                                 {"boxart", nullptr}}})}}));
  }
  Json launch() {
    const auto reply = client().post("/api/launch", R"({"game_id": "snes-1"})");
    auto parsed = util::parse(reply.body);
    return parsed ? *parsed : Json();
  }
  bool connected() {
    auto state = util::parse(client().get("/api/state").body);
    return state && (*state)["social"]["connected"] == true;
  }
};

TEST_F(DiscordPresence, ALaunchShowsTheGameAndItsEndClearsIt) {
  FakeDiscord discord(socket());
  presence(true, client_id);
  library_with_game(3);
  // Enabling presence opens nothing by itself; the launch below makes the connection.
  EXPECT_FALSE(connected());

  const Json launched = launch();
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  ASSERT_TRUE(discord.wait_frames(2));
  const auto frames = discord.frames();
  EXPECT_EQ(frames[0].raw, handshake(client_id));
  expect_activity(frames[1], "Super Metroid", "Super Nintendo");
  EXPECT_TRUE(connected());

  // the game ends: the activity goes away instead of staying until the program exits
  ASSERT_TRUE(discord.wait_frames(3));
  EXPECT_TRUE(is_clear(discord.frames()[2])) << discord.frames()[2].payload;
  // The handshake, the activity and the clear all travelled over a single connection.
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(DiscordPresence, DiscordRestartingIsFollowed) {
  FakeDiscord discord(socket());
  presence(true, client_id);
  EXPECT_TRUE(social::set_playing("Super Metroid", "Super Nintendo"));
  ASSERT_TRUE(discord.wait_frames(2));

  discord.stop();
  discord.start();
  // This one call has to notice the dead connection, reconnect and still succeed. Frames are
  // counted across connections: two from before, then a new handshake and activity, make four.
  EXPECT_TRUE(social::set_playing("Mega Man 2", "Nintendo Entertainment System"));
  ASSERT_TRUE(discord.wait_frames(4));
  const auto frames = discord.frames();
  EXPECT_EQ(frames[2].connection, 2);
  EXPECT_EQ(frames[2].raw, handshake(client_id));
  expect_activity(frames[3], "Mega Man 2", "Nintendo Entertainment System");

  // Discord gone for good: quiet failures, then back again
  discord.stop();
  EXPECT_FALSE(social::set_playing("Metroid", "Nintendo Entertainment System"));
  EXPECT_FALSE(connected());
  discord.start();
  EXPECT_TRUE(social::set_playing("Metroid", "Nintendo Entertainment System"));
  // The failed call added no frame, so the third connection brings the count from four to six and
  // its handshake is at index 4.
  ASSERT_TRUE(discord.wait_frames(6));
  EXPECT_EQ(discord.frames()[4].connection, 3);
}

TEST_F(DiscordPresence, SwitchingOffClearsAndCloses) {
  FakeDiscord discord(socket());
  presence(true, client_id);
  EXPECT_TRUE(social::set_playing("Super Metroid", "Super Nintendo"));
  ASSERT_TRUE(discord.wait_frames(2));
  EXPECT_TRUE(connected());
  presence(false, client_id);
  ASSERT_TRUE(discord.wait_frames(3));
  EXPECT_TRUE(is_clear(discord.frames()[2]));
  EXPECT_FALSE(connected());
  EXPECT_FALSE(social::set_playing("Super Metroid", "Super Nintendo"));

  // another client id: a new handshake with it
  presence(true, client_id);
  EXPECT_TRUE(social::set_playing("Super Metroid", "Super Nintendo"));
  presence(true, "77");
  EXPECT_TRUE(social::set_playing("Super Metroid", "Super Nintendo"));
  // Three frames came before; switching on again adds a handshake and an activity (five), the
  // changed id clears the old connection (six), and the new one brings its own two (eight).
  ASSERT_TRUE(discord.wait_frames(8));
  // each connection has a thread in the fake, so frames of the old and the new connection may
  // be recorded in either order: the newest connection opens with the new id's handshake
  const auto frames = discord.frames();
  int newest = 0;
  for (const auto& frame : frames) newest = std::max(newest, frame.connection);
  const auto first = std::find_if(frames.begin(), frames.end(),
                                  [&](const auto& frame) { return frame.connection == newest; });
  ASSERT_NE(first, frames.end());
  EXPECT_EQ(first->raw, handshake("77"));
}

TEST_F(DiscordPresence, NothingIsOpenedWithoutAClientId) {
  FakeDiscord discord(socket());
  presence(true, "");
  EXPECT_FALSE(social::connect());
  EXPECT_FALSE(social::set_playing("Super Metroid", "Super Nintendo"));
  presence(false, client_id);
  EXPECT_FALSE(social::set_playing("Super Metroid", "Super Nintendo"));
  EXPECT_FALSE(connected());
  // The fake was listening all the time, so zero connections shows that the settings alone held
  // every attempt back.
  EXPECT_EQ(discord.connections(), 0);
}

TEST_F(DiscordPresence, TheFirstEndpointThereIsTaken) {
  presence(true, client_id);
  EXPECT_EQ(social::_ipc_path(), socket().string());  // none there: number 0
  FakeDiscord flatpak(socket("app/com.discordapp.Discord/discord-ipc-0"));
  EXPECT_EQ(social::_ipc_path(), flatpak.path().string());
  FakeDiscord snap(socket("snap.discord/discord-ipc-1"));
  FakeDiscord two(socket("discord-ipc-2"));
  // The folder outranks the number: number 2 directly in the runtime folder wins over number 0 and
  // number 1 in subfolders.
  EXPECT_EQ(social::_ipc_path(), two.path().string());
  EXPECT_TRUE(social::connect());
  EXPECT_TRUE(two.wait_frames(1));
  EXPECT_EQ(flatpak.connections(), 0);

  // a socket file left by a Discord that crashed is passed over
  social::disconnect();
  two.stop();
  std::ofstream(socket("discord-ipc-1")) << "";
  EXPECT_TRUE(social::connect());
  // With number 2 stopped and number 1 a plain file, the search moves on to the subfolders, where
  // this endpoint comes before the snap one.
  EXPECT_TRUE(flatpak.wait_frames(1));
}

TEST_F(DiscordPresence, MisbehavingClientsCostLittle) {
  presence(true, client_id);
  {
    FakeDiscord closing(socket(), FakeDiscord::Mode::close_at_once);
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      // The result is left open, since a write may still succeed before the close is noticed; only
      // the time taken is checked.
      social::set_playing("Super Metroid", "Super Nintendo");
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    }
  }
  FakeDiscord deaf(socket(), FakeDiscord::Mode::never_read);
  // Nobody reads, yet small frames succeed because they fit in the kernel's socket buffer.
  EXPECT_TRUE(social::set_playing("Super Metroid", "Super Nintendo"));
  const auto start = Clock::now();
  // a frame far larger than the socket holds: given up after the write time-out
  EXPECT_FALSE(social::set_playing(std::string(8 << 20, 'x'), "Super Nintendo"));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_FALSE(connected());
  // and the next one connects afresh
  EXPECT_TRUE(social::set_playing("Super Metroid", "Super Nintendo"));
  // The first connection was dropped after the failed write; the second belongs to the call just
  // made.
  EXPECT_TRUE(eventually([&] { return deaf.connections() == 2; }));
}

TEST_F(DiscordPresence, FriendsPanel) {
  config::update(Json{{"discord", {{"enabled", true},
                                   {"friends", Json::array({Json{{"name", "Kim"}},
                                                            Json{{"name", "Lee"}, {"status", "online"}, {"playing", "Tetris"}},
                                                            "junk"})}}}});
  auto state = util::parse(client().get("/api/state").body);
  ASSERT_TRUE(state);
  // Missing fields are filled in as "offline" and an empty string, and the entry that is not an
  // object is left out.
  EXPECT_EQ((*state)["social"],
            Json({{"enabled", true}, {"connected", false},
                  {"friends", {{{"name", "Kim"}, {"status", "offline"}, {"playing", ""}},
                               {{"name", "Lee"}, {"status", "online"}, {"playing", "Tetris"}}}}}));
}

}  // namespace
}  // namespace lumetra::testing
