/*
 * Checks the Discord presence client against a fake IPC endpoint: the bytes of a frame, the JSON
 * commands, and connecting, failing and reconnecting. The fixture installs the fake's operations
 * and enables Discord in a temporary configuration, after which the public calls run as usual and
 * the fake records what was sent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/platform/discord_ipc.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/social/social.hpp"
#include "support/data_dir.hpp"
#include "util/json_text.hpp"

namespace lumetra::social {
namespace {

class Presence : public ::testing::Test {
 protected:
  testing::TempDataDir data;
  fakes::FakeDiscordIpc discord;
  // Built from the fake above, so the order of these members matters. The code under test gets a
  // pointer to it, which TearDown takes back before the fixture is destroyed.
  platform::DiscordIpc ops = discord.ops();

  void SetUp() override {
    use_ipc(&ops);
    config::update(Json{{"discord", {{"enabled", true}, {"client_id", "42"}}}});
  }
  void TearDown() override { use_ipc(nullptr); }
};

// The header is two little-endian 32-bit numbers, the opcode and the payload length: 120 is 78 00
// 00 00, and 70000 is 0x11170, so 70 11 01 00. The explicit length 8 keeps the NUL bytes in the
// expected string.
TEST_F(Presence, FrameHeader) {
  const std::string payload(120, 'x');
  const std::string frame = _frame(OP_FRAME, payload);
  EXPECT_EQ(frame.substr(0, 8), std::string("\x01\x00\x00\x00\x78\x00\x00\x00", 8));
  EXPECT_EQ(frame.substr(8), payload);
  EXPECT_EQ(_frame(OP_HANDSHAKE, std::string(70000, 'y')).substr(0, 8),
            std::string("\x00\x00\x00\x00\x70\x11\x01\x00", 8));
}

TEST_F(Presence, Payloads) {
  EXPECT_EQ(util::dumps_api(_activity_command(7, "Caf\xC3\xA9 \"Quest\"", "Super Nintendo", 1700000000,
                                              "1700000000.250000")),
            R"({"cmd": "SET_ACTIVITY", "args": {"pid": 7, "activity": {"details": "Playing Caf\u00e9 \"Quest\"", )"
            R"("state": "on Super Nintendo", "timestamps": {"start": 1700000000}, )"
            R"("assets": {"large_image": "lumetra", "large_text": "Lumetra"}}}, "nonce": "1700000000.250000"})");
  // Clearing is the same command without the "activity" key.
  EXPECT_EQ(util::dumps_api(_clear_command(7, "1.5")),
            R"({"cmd": "SET_ACTIVITY", "args": {"pid": 7}, "nonce": "1.5"})");
}

TEST_F(Presence, ConnectsToTheFirstEndpointThatOpens) {
  EXPECT_FALSE(connect());  // Discord not running
  EXPECT_EQ(_ipc_path(), "ipc-0");
  discord.present = {"ipc-1", "ipc-2"};
  // The path lookup still names ipc-1 because it exists, but connecting moves on to ipc-2 when
  // ipc-1 refuses.
  discord.refusing = {"ipc-1"};
  EXPECT_EQ(_ipc_path(), "ipc-1");
  EXPECT_TRUE(connect());
  ASSERT_EQ(discord.connections.size(), 1u);
  EXPECT_EQ(discord.connections[0]->endpoint, "ipc-2");
  const std::string hello = R"({"v": 1, "client_id": "42"})";
  EXPECT_EQ(discord.connections[0]->sent, _frame(OP_HANDSHAKE, hello));
  EXPECT_TRUE(connect());  // already connected: nothing new
  EXPECT_EQ(discord.connections.size(), 1u);
}

TEST_F(Presence, AFailedWriteClosesAndTheNextCallReconnects) {
  discord.present = {"ipc-0"};
  EXPECT_TRUE(set_playing("Tetris", "Game Boy"));
  EXPECT_TRUE(status()["connected"]);
  // Makes the next write fail. That call reports false and drops the connection, and the status
  // version changes with it; the retry is left to the following call.
  discord.write_results = {false};
  const auto version = status_version();
  EXPECT_FALSE(set_playing("Tetris", "Game Boy"));
  EXPECT_FALSE(status()["connected"]);
  EXPECT_NE(status_version(), version);
  EXPECT_TRUE(set_playing("Tetris", "Game Boy"));
  EXPECT_EQ(discord.connections.size(), 2u);

  // Discord closed its end: noticed before writing, so this very call reaches the new one
  discord.connections.back()->closed_by_discord = true;
  EXPECT_TRUE(set_playing("Tetris", "Game Boy"));
  EXPECT_EQ(discord.connections.size(), 3u);
  EXPECT_TRUE(clear_playing());
  EXPECT_FALSE(clear_playing());  // nothing shown any more
}

// Entries that aren't objects are skipped, and absent fields get "?", "offline" or an empty text.
// A value that isn't a list counts as no friends.
TEST_F(Presence, Friends) {
  config::update(Json{{"discord", {{"friends", Json::array({Json{{"name", "Kim"}}, 5,
                                                             Json{{"status", "online"}}})}}}});
  EXPECT_EQ(friends(), Json({{{"name", "Kim"}, {"status", "offline"}, {"playing", ""}},
                             {{"name", "?"}, {"status", "online"}, {"playing", ""}}}));
  config::update(Json{{"discord", {{"friends", "none"}}}});
  EXPECT_EQ(friends(), Json::array());
  EXPECT_EQ(status(), Json({{"enabled", true}, {"connected", false}, {"friends", Json::array()}}));
}

}  // namespace
}  // namespace lumetra::social
