// The netplay routes in a real server, against the real master server, with recording fake
// emulators: hosting, joining, stopping, the watcher, refusals, and 100 host/stop cycles that
// leave no descriptor or thread behind.
#include <gmock/gmock.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "live_master.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/netplay/bridges.hpp"
#include "platform/process.hpp"
#include "support/emulator_env.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using std::chrono::milliseconds;
using testing::eventually;

// The count includes "." and "..", and for /proc/self/fd also the descriptor opendir holds. That
// is harmless as long as two counts of the same folder are compared. A folder that cannot be
// opened counts as 0.
std::size_t entries_of(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

// Each test gets the server under test, a live master with two befriended accounts, and a library
// of one NES game, signed in as `me`. The tests drive the HTTP routes through call(), host() and
// join_as_game(); the last two note each emulator's pid so that TearDown can end it.
class NetplayRoutes : public testing::ServerFixture {
 protected:
  testing::EmulatorEnv env;
  // Members are built in this order: the master must be running before the two sign-ups and before
  // its URL is put in the environment.
  testing::LiveMaster master;
  testing::LiveMaster::Player me = master.sign_up("hoster");
  testing::LiveMaster::Player buddy = master.sign_up("buddy");
  // Tests that need another master put a second ScopedEnv over this one for their own scope.
  testing::ScopedEnv master_url{"LUMETRA_MASTER_URL", master.url()};
  fs::path retroarch;
  fs::path rom;
  std::string game_id;
  // the hosting RetroArch's netplay port: a hosting start counts only once something listens
  platform::SocketHandle hosting_game = platform::kNoSocket;

  void SetUp() override {
    ServerFixture::SetUp();
    std::string error;
    // The fake emulator opens no netplay port, so the fixture listens in its place. The port is
    // fixed, so a second run of these tests on the same machine at the same time would collide
    // here.
    hosting_game = platform::tcp_listen("127.0.0.1", netplay::RA_HOST_PORT, 4, error);
    // A fatal failure in SetUp skips the test body, but gtest still runs TearDown.
    ASSERT_NE(hosting_game, platform::kNoSocket) << "port 55435 is taken: " << error;
    master.befriend(me, buddy);
    // With true the fake records its start and keeps running, as a game would; with false it exits
    // after recording.
    retroarch = env.fake_emulator(env.bin() / "retroarch", true);
    // An empty file is enough, since the fake never loads the core. It has no information file
    // beside it, and such a core counts as able to play online.
    env.touch(env.system_cores() / "nestopia_libretro.so");
    // The file holds only zeros, so the title comes from its name: "Loop Test (World).nes" is
    // listed as "Loop Test".
    rom = env.root() / "roms" / "NES" / "Loop Test (World).nes";
    fs::create_directories(rom.parent_path());
    std::ofstream(rom, std::ios::binary) << std::string(16400, '\0');
    sign_in(me);
    config::update(Json{{"emulator_paths", {{"retroarch", retroarch.string()}}}});
    const auto [status, index] = call("POST", "/api/scan",
                                      Json{{"folders", Json::array({(env.root() / "roms").string()})}});
    ASSERT_EQ(status, 200);
    // Exactly one game, so that games[0] below is surely the ROM written above.
    ASSERT_EQ(index["games"].size(), 1u) << index.dump();
    game_id = index["games"][0]["id"].get<std::string>();
    config::update(Json{{"emulator_paths", {{"retroarch", retroarch.string()}}}});
  }
  void TearDown() override {
    call("POST", "/api/netplay/stop");
    // Stopping a session leaves its emulator running, so the fakes have to be killed here. Those
    // that end_emulator already reaped are no longer found and are skipped.
    for (int pid : started_) {
      if (auto child = platform::find_child(pid)) child->kill();
    }
    platform::close_socket(hosting_game);
    ServerFixture::TearDown();
  }

  void sign_in(const testing::LiveMaster::Player& p) {
    config::update(Json{{"account", {{"token", p.token}, {"user", {{"username", p.name}}}}}});
  }

  // A body that does not parse comes back as a null Json, so the caller's comparison fails instead
  // of throwing. Any method other than "POST" is sent as GET and the body is dropped.
  std::pair<int, Json> call(const std::string& method, const std::string& path,
                            const Json& body = Json::object()) {
    const auto reply = method == "POST" ? client().post(path, util::dumps_api(body)) : client().get(path);
    auto parsed = util::parse(reply.body);
    return {reply.status, parsed ? *parsed : Json()};
  }
  Json host() {
    auto [status, result] = call("POST", "/api/netplay/host", Json{{"game_id", game_id}});
    // A start that fails still answers 200 with "ok": false, so callers must check "ok". Requests
    // that are refused with 400 or 404 are posted directly instead.
    EXPECT_EQ(status, 200);
    if (result.contains("pid")) started_.push_back(result["pid"].get<int>());
    return result;
  }
  Json status() { return call("GET", "/api/netplay/status").second; }
  // Joins while playing the joining RetroArch: once the fake emulator has been started with
  // --connect, a socket connects to the bridge's port it was given. The join's answer and that
  // socket (kNoSocket when the emulator was never started).
  std::pair<Json, platform::SocketHandle> join_as_game(const Json& body) {
    const fs::path record = retroarch.string() + ".log";
    // A record left by an earlier start could hold an old --connect port, and the thread below
    // would connect to that.
    fs::remove(record);
    std::atomic<bool> answered{false};
    // The join route answers only once the game has connected, so the game must run beside it.
    // std::launch::async forces a real thread; a deferred call would not start before game.get(),
    // after the join had already given up.
    auto game = std::async(std::launch::async, [&] {
      std::string port;
      eventually([&] {
        const std::string text = testing::read_file(record);
        const std::string marker = "--connect\n127.0.0.1\n--port\n";
        const auto at = text.find(marker);
        if (at != std::string::npos) {
          const auto begin = at + marker.size();
          const auto end = text.find('\n', begin);
          // The port is taken only when its line end is there, because the file may be read while
          // it is being written: "412" could be the start of "41234".
          if (end != std::string::npos) port = text.substr(begin, end - begin);
        }
        // A refused join starts no emulator, so its answer ends the wait as well.
        return !port.empty() || answered.load();
      });
      if (port.empty()) return platform::kNoSocket;
      std::string error;
      return platform::tcp_connect("127.0.0.1", std::stoi(port), milliseconds(3000), error);
    });
    auto [code, result] = call("POST", "/api/netplay/join", body);
    EXPECT_EQ(code, 200);
    // Must come before game.get(): after a refusal the thread would otherwise poll until its
    // time-out.
    answered = true;
    if (result.contains("pid")) started_.push_back(result["pid"].get<int>());
    // The caller owns the returned socket and has to close it.
    return {result, game.get()};
  }
  std::string log() const { return testing::read_file(data_dir() / "netplay.log"); }
  void end_emulator(const Json& result) {
    if (auto child = platform::find_child(result["pid"].get<int>())) {
      child->kill();
      // Waiting reaps the child, so it leaves no zombie and find_child does not return it again.
      child->wait();
    }
  }

  std::vector<int> started_;
};

TEST_F(NetplayRoutes, HostingAnnouncesLaunchesRetroArchAndStopEndsOnlyTheSession) {
  const Json result = host();
  ASSERT_EQ(result["ok"], true) << result.dump();
  const std::string code = result["code"].get<std::string>();
  EXPECT_THAT(code, MatchesRegex("[0-9A-F]{6}"));
  const std::string core = (env.system_cores() / "nestopia_libretro.so").string();
  // The pid and code cannot be known in advance and are copied from the answer. Everything else
  // must match exactly, so an added or missing member fails too.
  EXPECT_EQ(result, (Json{{"ok", true}, {"role", "host"}, {"code", code}, {"title", "Loop Test"},
                          {"pid", result["pid"]},
                          {"cmd", {retroarch.string(), "-f", "-L", core, rom.string(), "--host", "--port",
                                   "55435", "--nick", "hoster"}}}));
  const auto run = testing::EmulatorEnv::fake_run(retroarch);
  EXPECT_EQ(run.cwd, retroarch.parent_path().string());
  EXPECT_EQ(status(), (Json{{"active", true}, {"role", "host"}, {"mode", "retroarch"}, {"code", code},
                            {"game", "Loop Test"}, {"game_id", game_id}, {"awaiting_code", false}}));
  EXPECT_EQ(call("GET", "/api/ingame").second, (Json{{"in_game", true}, {"title", "Loop Test"}}));
  // The buddy asks, not the host: this shows that the announcement reached the master and that a
  // friend can see it.
  const Json announced = master.session_of(me, buddy);
  EXPECT_EQ(announced["code"], code) << announced.dump();
  EXPECT_EQ(announced["game"], "Loop Test");
  EXPECT_EQ(announced["core"], "nestopia");
  const std::string cfg = testing::read_file(env.retroarch_cfg());
  // These three settings are RetroArch's own router mapping, public lobby and relay. Hosting turns
  // them off, since the session goes through the master's relay instead.
  for (const char* key : {"netplay_nat_traversal", "netplay_public_announce", "netplay_use_mitm_server"})
    EXPECT_THAT(cfg, HasSubstr(std::string(key) + " = \"false\"\r\n"));
  // MatchesRegex has to match the whole log, so the optional groups at both ends take up the lines
  // before and after this one.
  EXPECT_THAT(log(), MatchesRegex("(.*\r\n)?[0-9]{2}:[0-9]{2}:[0-9]{2} host: launched RetroArch --host on "
                                  ":55435 for \"Loop Test\" \\(code " + code + "\\); relay 127.0.0.1:" +
                                  std::to_string(master.port()) + "\r\n(.*\r\n)?"));

  EXPECT_EQ(call("POST", "/api/netplay/stop"), (std::pair<int, Json>{200, {{"ok", true}, {"was_active", true}}}));
  EXPECT_EQ(status(), (Json{{"active", false}}));
  EXPECT_TRUE(master.session_of(me, buddy).contains("error"));
  const auto child = platform::find_child(result["pid"].get<int>());
  // find_child has to succeed: stopping must neither end nor reap the emulator.
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->running());  // the game goes on
  // A second stop is not an error; was_active tells the caller that there was nothing to end.
  EXPECT_EQ(call("POST", "/api/netplay/stop").second, (Json{{"ok", true}, {"was_active", false}}));
}

// Covers two kinds of bad host_uid: a missing or null one is "required", and one that is present
// but not a whole number gets its own message.
TEST_F(NetplayRoutes, RefusalsAnswerWithTheirStatus) {
  const struct {
    const char* path;
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {"/api/netplay/host", "{}", 400, "game_id required"},
      {"/api/netplay/host", R"({"game_id": "nes:nothing"})", 404, "game not found"},
      {"/api/netplay/join", "{}", 400, "host_uid required"},
      {"/api/netplay/join", R"({"host_uid": null})", 400, "host_uid required"},
      {"/api/netplay/join", R"({"host_uid": "abc"})", 400, "host_uid must be a whole number"},
      {"/api/netplay/join", R"({"host_uid": "12x"})", 400, "host_uid must be a whole number"},
      {"/api/netplay/join", R"({"host_uid": 4.5})", 400, "host_uid must be a whole number"},
      {"/api/netplay/join", R"({"host_uid": {"id": 1}})", 400, "host_uid must be a whole number"},
  };
  for (const auto& c : cases) {
    const auto reply = client().post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(util::parse(reply.body).value_or(Json()), (Json{{"ok", false}, {"error", c.error}})) << c.body;
  }
  EXPECT_EQ(call("GET", "/api/netplay/supports?game_id=" + game_id).second, (Json{{"supported", true}}));
  // An unknown game is simply not supported here, without an error member, while hosting it
  // answers 404.
  EXPECT_EQ(call("GET", "/api/netplay/supports?game_id=nes:nothing").second, (Json{{"supported", false}}));
  // None of the refused requests may have left a session behind.
  EXPECT_EQ(status(), (Json{{"active", false}}));
}

TEST_F(NetplayRoutes, AnUnreachableMasterLeavesNoSession) {
  // Nothing is expected to listen on port 1, so the connection is refused at once and no time-out
  // has to pass.
  testing::ScopedEnv nowhere("LUMETRA_MASTER_URL", "http://127.0.0.1:1");
  const Json result = host();
  EXPECT_EQ(result["ok"], false);
  // Only the start is compared, because the rest of the message gives the cause.
  EXPECT_THAT(result["error"].get<std::string>(), StartsWith("couldn't reach the master server: "));
  EXPECT_EQ(status(), (Json{{"active", false}}));
  EXPECT_EQ(call("GET", "/api/ingame").second["in_game"], false);
}

TEST_F(NetplayRoutes, ASecondHostEndsTheFirstAndOnlyItsOwnEmulatorEndsIt) {
  const Json first = host();
  ASSERT_EQ(first["ok"], true) << first.dump();
  const Json second = host();
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_NE(first["code"], second["code"]);
  // The master holds one session per host, so the second announcement has replaced the first.
  EXPECT_EQ(master.session_of(me, buddy)["code"], second["code"]);
  end_emulator(first);  // the first game's exit leaves the second session alone
  // That nothing happens cannot be polled for, so the watcher gets a fixed time in which it could
  // wrongly end the session.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(status()["code"], second["code"]);
  end_emulator(second);  // the hosting emulator's exit ends the session and un-announces it
  EXPECT_TRUE(eventually([&] { return status() == Json{{"active", false}}; }));
  // Polled separately, because the master may hear of the end a little after the local status
  // changes.
  EXPECT_TRUE(eventually([&] { return master.session_of(me, buddy).contains("error"); }));
}

TEST_F(NetplayRoutes, JoiningPairsThroughTheRelayAndStartsRetroArchOnTheBridge) {
  // the friend hosts; a test socket plays the friend's bridge at the relay
  std::string code, ticket;  // the lobby's code for the friend's session, and its host ticket
  // The buddy announces straight to the master and sends no code, so the master picks one and
  // returns it with the ticket. The ASSERT leaves only this lambda, not the test.
  const auto announce = [&](const std::string& game) {
    const auto reply = master.client().send(
        "POST", "/api/netplay/host", R"({"game": ")" + game + R"(", "system": "nes", "core": "nestopia"})",
        {{"Authorization", "Bearer " + buddy.token}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = util::parse(reply.body).value_or(Json());
    code = util::text_member(answer, "code");
    ticket = util::text_member(answer, "ticket");
  };
  // The id goes as a string of digits here and as a number in other tests; the route takes both.
  const Json join_body{{"host_uid", std::to_string(buddy.id)}};

  // no host waiting at the relay yet
  announce("Loop Test (USA)");
  // The lobby knows the session but no host has registered at the relay, so the lookup succeeds
  // and the pairing fails.
  auto [s1, unpaired] = call("POST", "/api/netplay/join", join_body);
  EXPECT_EQ(unpaired, (Json{{"ok", false}, {"error", "couldn't connect to the host (they may have left)"}}));

  std::string error;
  // The relay listens on the same port as the master's HTTP API; the first line sent tells them
  // apart.
  const auto relay = platform::tcp_connect("127.0.0.1", master.port(), milliseconds(3000), error);
  testing::send_text(relay, "LUMNP1 HOST " + code + " " + ticket + "\n");
  // Reading WAIT first makes sure that the host is registered before the join asks for it.
  ASSERT_EQ(testing::read_line(relay), "WAIT");
  auto [result, game] = join_as_game(join_body);
  ASSERT_EQ(result["ok"], true) << result.dump();
  ASSERT_NE(game, platform::kNoSocket);
  EXPECT_EQ(testing::read_line(relay), "PAIR");
  EXPECT_EQ(result["role"], "join");
  // The title is the friend's, "Loop Test (USA)", while the local ROM is "Loop Test (World)":
  // matching ignores the region, and the local game's id is returned.
  EXPECT_EQ(result["title"], "Loop Test (USA)");
  EXPECT_EQ(result["game_id"], game_id);
  const Json cmd = result["cmd"];
  // The eleven are the program, -f, -L, the core, the ROM, --connect, the address, --port, the
  // port, --nick and the name. cmd[8], the port, is chosen at run time and so is not compared.
  ASSERT_EQ(cmd.size(), 11u);
  EXPECT_EQ(cmd[4], rom.string());
  EXPECT_EQ(Json({cmd[5], cmd[6], cmd[7]}), (Json{"--connect", "127.0.0.1", "--port"}));
  EXPECT_EQ(Json({cmd[9], cmd[10]}), (Json{"--nick", "hoster"}));
  EXPECT_EQ(status(), (Json{{"active", true}, {"role", "join"}, {"mode", "retroarch"}, {"code", code},
                            {"game", "Loop Test (USA)"}, {"game_id", game_id}, {"awaiting_code", false}}));
  // the joining game connected to the bridge before the join answered; bytes go both ways
  testing::send_text(game, "joiner says hi");
  EXPECT_EQ(testing::read_some(relay), "joiner says hi");
  testing::send_text(relay, "host says hi");
  EXPECT_EQ(testing::read_some(game), "host says hi");
  platform::close_socket(game);
  platform::close_socket(relay);
  EXPECT_EQ(call("POST", "/api/netplay/stop").second, (Json{{"ok", true}, {"was_active", true}}));

  // the friend's game is not in this library
  announce("Another Game");
  // The literal is split after \x9c because a hex escape runs on through hex digits, and the A of
  // "Another" is one.
  EXPECT_EQ(call("POST", "/api/netplay/join", join_body).second,
            (Json{{"ok", false},
                  {"error", "You need \xe2\x80\x9c" "Another Game\xe2\x80\x9d (Nintendo Entertainment System) in your library to join."}}));
  // the friend stopped hosting
  master.client().send("POST", "/api/netplay/stop", "{}", {{"Authorization", "Bearer " + buddy.token}});
  // With the session gone from the lobby the answer differs from the first join's, where the
  // session was still listed.
  EXPECT_EQ(call("POST", "/api/netplay/join", join_body).second,
            (Json{{"ok", false}, {"error", "that netplay session has ended"}}));
  EXPECT_EQ(status(), (Json{{"active", false}}));
  // Read once after all the joins, so the lines below come from different attempts.
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr(" join: requested for host uid " + std::to_string(buddy.id) + "\r\n"));
  EXPECT_THAT(text, HasSubstr(" join: matched local ROM \"Loop Test\"; core=nestopia\r\n"));
  EXPECT_THAT(text, HasSubstr(" join: no local ROM matching \"Another Game\" (nes)\r\n"));
  EXPECT_THAT(text, HasSubstr(" join: session ended/not found\r\n"));
}

TEST_F(NetplayRoutes, AHundredHostStopCyclesLeaveNoDescriptorOrThreadBehind) {
  const auto cycle = [&] {
    const Json result = host();
    ASSERT_EQ(result["ok"], true) << result.dump();
    ASSERT_EQ(call("POST", "/api/netplay/stop").second["was_active"], true);
    // Needed in each cycle: stop leaves the emulator running, and a hundred of them would pile up.
    end_emulator(result);
  };
  cycle();  // first use opens what stays open for the process's life
  std::this_thread::sleep_for(milliseconds(500));
  // The server and the master run in this process, so /proc/self covers the descriptors and
  // threads of both.
  const std::size_t fds = entries_of("/proc/self/fd");
  const std::size_t threads = entries_of("/proc/self/task");
  for (int i = 0; i < 100; ++i) cycle();
  // Polled, since sockets and threads may finish closing shortly after stop has answered. Fewer
  // than before is fine; only growth is a leak.
  EXPECT_TRUE(eventually([&] { return entries_of("/proc/self/fd") <= fds; }))
      << entries_of("/proc/self/fd") << " descriptors, " << fds << " before";
  EXPECT_TRUE(eventually([&] { return entries_of("/proc/self/task") <= threads; }))
      << entries_of("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_EQ(status(), (Json{{"active", false}}));
}

// A master server that misbehaves: slow, garbled, or naming odd relays and cores.
TEST_F(NetplayRoutes, WhatABrokenMasterSendsIsCheckedBeforeUse) {
  testing::FakeService fake;
  testing::ScopedEnv to_fake("LUMETRA_MASTER_URL", fake.url());
  // Ending a session calls the master's stop route, so the fake must know it in addition to the
  // routes under test.
  fake.on("POST", "/api/netplay/stop", testing::FakeResponse::json("{}"));

  fake.on("POST", "/api/netplay/host", testing::FakeResponse::text("<html>oops</html>"));
  Json result = host();
  // A reply that arrives but is not JSON is reported like a master that cannot be reached.
  EXPECT_THAT(result["error"].get<std::string>(), StartsWith("couldn't reach the master server: "));
  EXPECT_EQ(status(), (Json{{"active", false}}));

  // an empty reply is {}: the relay is the master's host on port 8900
  fake.on("POST", "/api/netplay/host", testing::FakeResponse::text(""));
  result = host();
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_THAT(log(), HasSubstr("); relay 127.0.0.1:8900\r\n"));
  call("POST", "/api/netplay/stop");

  // a relay given as garbage falls back the same way
  fake.on("POST", "/api/netplay/host",
          testing::FakeResponse::json(R"({"relay": {"host": {"evil": 1}, "port": 99999}})"));
  // The relay's host is an object instead of text, and 99999 is above 65535, the highest port.
  result = host();
  ASSERT_EQ(result["ok"], true) << result.dump();
  // The fake's reply holds no code, yet the result has one: the hosting side makes its own.
  EXPECT_THAT(log(), HasSubstr("(code " + result["code"].get<std::string>() + "); relay 127.0.0.1:8900\r\n"));
  call("POST", "/api/netplay/stop");

  // Each call replaces the fake's reply for session 7 and then joins it.
  const auto session = [&](const std::string& body) {
    fake.on("GET", "/api/netplay/session/7", testing::FakeResponse::json(body));
    return call("POST", "/api/netplay/join", Json{{"host_uid", 7}}).second;
  };
  EXPECT_EQ(session(R"({"error": "gone"})"), (Json{{"ok", false}, {"error", "that netplay session has ended"}}));
  // The code has characters outside the six hex digits, so the join is refused before any relay is
  // contacted.
  EXPECT_EQ(session(R"({"code": "zz'; rm", "game": "Loop Test", "system": "nes", "core": "nestopia"})")["error"],
            "that session is no longer available (it has no valid session code)");

  // a core named like a path is never looked up: the local game's own core is used
  std::string error, ip;
  // The test's own relay listens on a free port; local_address reads back which one, so that the
  // session reply can name it.
  const auto relay = platform::tcp_listen("127.0.0.1", 0, 1, error);
  int relay_port = 0;
  platform::local_address(relay, ip, relay_port);
  // Plays the relay for one joiner: it reads the joiner's line, answers PAIR and holds the
  // connection until the other side closes it. It needs its own thread, since the join below
  // blocks until it is paired.
  std::thread pairing([&] {
    const auto s = platform::tcp_accept(relay, milliseconds(5000));
    testing::read_line(s);
    testing::send_text(s, "PAIR\n");
    testing::closed_by_peer(s, 5000);
    platform::close_socket(s);
  });
  // "error": false must not count as an error, and the relay port is given as text, which is
  // accepted too.
  fake.on("GET", "/api/netplay/session/7",
          testing::FakeResponse::json(R"({"error": false, "code": "ABC123", "game": "Loop Test", "system": "nes", "core": "../../../tmp/evil",)"
                                      R"( "relay": {"host": "127.0.0.1", "port": ")" + std::to_string(relay_port) + R"("}})"));
  auto [joined, game] = join_as_game(Json{{"host_uid", 7}});
  ASSERT_EQ(joined["ok"], true) << joined.dump();
  // cmd[3] is the path after -L: it comes from the local core folder, not from the name the master
  // sent.
  EXPECT_EQ(joined["cmd"][3], (env.system_cores() / "nestopia_libretro.so").string());
  // Stop closes the bridge's connection, which ends closed_by_peer in the pairing thread; so it
  // comes before pairing.join().
  call("POST", "/api/netplay/stop");
  platform::close_socket(game);
  pairing.join();
  // Closed only after the thread has ended, because the thread accepts on this socket.
  platform::close_socket(relay);
  // The name still appears in the log as it was received.
  EXPECT_THAT(log(), HasSubstr("core=../../../tmp/evil\r\n"));
}

TEST_F(NetplayRoutes, AHostedSessionSendsAHeartbeatEveryFifteenSecondsUntilStopped) {
  testing::FakeService fake;
  testing::ScopedEnv to_fake("LUMETRA_MASTER_URL", fake.url());
  for (const char* path : {"/api/netplay/host", "/api/netplay/heartbeat", "/api/netplay/stop"})
    fake.on("POST", path, testing::FakeResponse::json("{}"));
  const Json result = host();
  ASSERT_EQ(result["ok"], true) << result.dump();
  // The beat is due 15 s after the start: none may have come after 14 s, and exactly one by 15.8
  // s. The margins absorb the delay between the session's start and host() returning.
  std::this_thread::sleep_for(milliseconds(14000));
  EXPECT_TRUE(fake.requests_to("/api/netplay/heartbeat").empty());
  std::this_thread::sleep_for(milliseconds(1800));
  const auto beats = fake.requests_to("/api/netplay/heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  // The body is empty, so the bearer token alone tells the master whose session to keep alive.
  EXPECT_EQ(beats[0].body, "{}");
  EXPECT_EQ(beats[0].header("Authorization"), "Bearer " + me.token);
  EXPECT_EQ(beats[0].header("Content-Type"), "application/json");
  call("POST", "/api/netplay/stop");
  EXPECT_EQ(fake.requests_to("/api/netplay/stop").size(), 1u);
  const auto announce = fake.requests_to("/api/netplay/host");
  ASSERT_EQ(announce.size(), 1u);
  // The announced code equals the one in the host's answer, so the code the player sees is the one
  // sent to the master.
  EXPECT_EQ(util::parse(announce[0].body).value_or(Json()),
            (Json{{"code", result["code"]}, {"game", "Loop Test"}, {"system", "nes"}, {"core", "nestopia"}}));
}

TEST_F(NetplayRoutes, AMasterThatNeverAnswersTimesOut) {
  testing::FakeService fake;
  testing::ScopedEnv to_fake("LUMETRA_MASTER_URL", fake.url());
  testing::FakeResponse slow = testing::FakeResponse::json("{}");
  // The reply comes after 12 s and the check below allows 11, so a pass means that the client gave
  // up by itself.
  slow.delay = std::chrono::seconds(12);
  fake.on("POST", "/api/netplay/host", slow);
  const auto asked = std::chrono::steady_clock::now();
  const Json result = host();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(11));
  EXPECT_THAT(result["error"].get<std::string>(), StartsWith("couldn't reach the master server: "));
  // Tells a time-out from a refused connection, which has the same start of message.
  EXPECT_THAT(result["error"].get<std::string>(), HasSubstr("timed out"));
  EXPECT_EQ(status(), (Json{{"active", false}}));
}

// Before anything is announced or started: a core whose information file says its save states
// are not exact enough is refused, unless another installed core of the kind plays online.
TEST_F(NetplayRoutes, ACoreThatCannotPlayOnlineIsRefusedUpFrontOrAnotherCoreIsOffered) {
  // "serialized" save states rule a core out for online play; the second core below declares
  // "deterministic" ones and is accepted.
  const std::string serialized = "display_name = \"Nintendo - NES / Famicom (Nestopia UE)\"\n"
                                 "supported_extensions = \"nes|fds\"\nsavestate = \"true\"\n"
                                 "savestate_features = \"serialized\"\n";
  // The temporary stream closes at the end of the statement, so the file is complete before host()
  // reads it.
  std::ofstream(env.system_cores() / "nestopia_libretro.info") << serialized;
  const auto asked = std::chrono::steady_clock::now();
  const Json refused = host();
  EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "this console's emulator core does not support online play"}}));
  // A quick answer shows that the refusal does not wait for an emulator to start.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(retroarch.string() + ".log"));  // RetroArch never started
  EXPECT_TRUE(master.session_of(me, buddy).contains("error"));  // nothing announced
  EXPECT_EQ(status(), (Json{{"active", false}}));
  // "supported" stays true although hosting is refused, so a caller must look at "error" as well.
  EXPECT_EQ(call("GET", "/api/netplay/supports?game_id=" + game_id).second,
            (Json{{"supported", true}, {"error", "this console's emulator core does not support online play"}}));

  // a second installed core runs NES games and allows online play: hosting uses it
  env.touch(env.system_cores() / "fceumm_libretro.so");
  std::ofstream(env.system_cores() / "fceumm_libretro.info")
      << "display_name = \"Nintendo - NES / Famicom (FCEUmm)\"\nsupported_extensions = \"fds|nes|unif|unf\"\n"
         "savestate = \"true\"\nsavestate_features = \"deterministic\"\n";
  // With a usable core installed the error is gone, and online_core names the one that hosting
  // will use.
  EXPECT_EQ(call("GET", "/api/netplay/supports?game_id=" + game_id).second,
            (Json{{"supported", true}, {"online_core", "fceumm"}, {"online_core_name", "Nintendo - NES / Famicom (FCEUmm)"}}));
  const Json hosted = host();
  ASSERT_EQ(hosted["ok"], true) << hosted.dump();
  EXPECT_EQ(hosted["cmd"][3], (env.system_cores() / "fceumm_libretro.so").string());
  // The announcement names the core actually launched, not the one that was refused.
  EXPECT_EQ(master.session_of(me, buddy)["core"], "fceumm");
}

// RetroArch that ends before it hosts or joins: the route says so, and no session, announcement
// or in-game state is left.
TEST_F(NetplayRoutes, ARetroArchThatClosesAtOnceFailsTheStartAndLeavesNoSession) {
  platform::close_socket(hosting_game);  // nothing listens on the netplay port
  // Keeps TearDown from closing the old descriptor number again, which might belong to something
  // else by then.
  hosting_game = platform::kNoSocket;
  // Replaces the script at the same path, so the configured emulator path stays valid.
  env.fake_emulator(retroarch, false);   // records its start, then exits
  const Json hosted = host();
  EXPECT_EQ(hosted["ok"], false) << hosted.dump();
  EXPECT_THAT(hosted["error"].get<std::string>(), StartsWith("RetroArch closed before the online game could start"));
  EXPECT_EQ(status(), (Json{{"active", false}}));
  EXPECT_TRUE(master.session_of(me, buddy).contains("error"));
  EXPECT_EQ(call("GET", "/api/ingame").second["in_game"], false);

  // the friend hosts and waits at the relay; the joining RetroArch ends before it connects
  const auto announced = master.client().send(
      "POST", "/api/netplay/host", R"({"game": "Loop Test", "system": "nes", "core": "nestopia"})",
      {{"Authorization", "Bearer " + buddy.token}});
  ASSERT_EQ(announced.status, 200) << announced.body;
  const Json answer = util::parse(announced.body).value_or(Json());
  std::string error;
  const auto relay = platform::tcp_connect("127.0.0.1", master.port(), milliseconds(3000), error);
  // Registers the friend's side as a host would, with the code and ticket from the announcement.
  testing::send_text(relay, "LUMNP1 HOST " + util::text_member(answer, "code") + " " +
                                util::text_member(answer, "ticket") + "\n");
  ASSERT_EQ(testing::read_line(relay), "WAIT");
  // A plain call instead of join_as_game: this emulator exits at once, so no game may connect to
  // the bridge.
  const auto [code, joined] = call("POST", "/api/netplay/join", Json{{"host_uid", buddy.id}});
  EXPECT_EQ(code, 200);
  EXPECT_EQ(joined["ok"], false);
  EXPECT_THAT(joined["error"].get<std::string>(),
              StartsWith("RetroArch closed before it could connect to your friend's game"));
  EXPECT_EQ(status(), (Json{{"active", false}}));
  // Had the bridge kept its relay connection, this would time out and be false. The PAIR line
  // still unread on the socket is dropped on the way.
  EXPECT_TRUE(testing::closed_by_peer(relay, 5000));  // the bridge let go of the pairing
  platform::close_socket(relay);
  // The log keeps the cause for each role, so a failed start can be traced after the answer is
  // gone.
  EXPECT_THAT(log(), HasSubstr(" host: RetroArch did not start hosting \"Loop Test\": RetroArch closed"));
  EXPECT_THAT(log(), HasSubstr(" join: RetroArch did not join \"Loop Test\": RetroArch closed"));
}

}  // namespace
}  // namespace lumetra
