// Two Lumetra servers on one machine (separate data folders and ports) and one master server
// with its relays: the first hosts a NES game, the second joins it. Recording fake emulators
// stand in for RetroArch, and the test plays their netplay connections: the hosting game's
// listening port and the joining game's connection to its bridge, with bytes both ways.
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "live_master.hpp"
#include "lumetra/netplay/bridges.hpp"
#include "platform/process.hpp"
#include "support/emulator_env.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using std::chrono::milliseconds;
using testing::eventually;

using testing::free_port;

// One Lumetra server as its own program, with its own data folder, emulator and library.
class Player {
 public:
  // Prepares the folder, starts the server, waits until it answers, then configures it and scans
  // the ROM folder over HTTP. The order matters: the calls need a listening server, and the
  // account and emulator path must reach it through its API because it runs in another process.
  Player(const std::string& master_url, const testing::LiveMaster::Player& account) : port_(free_port()) {
    const fs::path root = dir_.path();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "home");
    retroarch_ = root / "bin" / "retroarch";
    // The script writes its arguments one per line to its own path plus ".log", so "--port 55435"
    // becomes "--port\n55435\n". The exec then turns the same pid into a sleep, which stands for a
    // game that keeps running and ends by itself after two minutes.
    std::ofstream(retroarch_) << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.log\"\n"
                                 "exec sleep 120\n";
    ::chmod(retroarch_.c_str(), 0755);
    dir_.write("cores/nestopia_libretro.so", "");
    dir_.write("roms/NES/Loop Test (World).nes", std::string(16400, '\0'));
    // Falls back to an empty string because a std::string can't be built from a null pointer. The
    // test below skips before creating a Player when the variable is unset.
    const std::string binary = std::getenv("LUMETRA_BINARY") ? std::getenv("LUMETRA_BINARY") : "";
    // env gives each server its own variables without touching those of the test process, which
    // starts two of them. It then replaces itself with the server, so the handle kept here refers
    // to the server and terminate() reaches it.
    process_ = platform::spawn({"/usr/bin/env", "APPDATA=" + (root / "appdata").string(),
                                "HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "xdg").string(),
                                "PATH=" + (root / "bin").string() + ":/usr/bin:/bin",
                                "LUMETRA_PORT=" + std::to_string(port_), "LUMETRA_MASTER_URL=" + master_url,
                                "LUMETRA_SYSTEM_CORE_DIR=" + (root / "cores").string(),
                                "LUMETRA_RETROARCH_SKELETON=" + (root / "etc" / "retroarch.cfg").string(), binary,
                                "--serve"})
                   .process;
    EXPECT_TRUE(process_) << "could not start " << binary;
    // Spawning returns before the server listens, so the first calls have to wait for this. EXPECT
    // is used because ASSERT can't be used in a constructor.
    up_ = eventually([&] { return client().get("/api/health").status == 200; });
    EXPECT_TRUE(up_);
    call("POST", "/api/config",
         Json{{"account", {{"token", account.token}, {"user", {{"username", account.name}}}}},
              {"emulator_paths", {{"retroarch", retroarch_.string()}}}});
    // The scan replies with the library index. The folder holds a single ROM, so the first game is
    // the one written above.
    const Json index = call("POST", "/api/scan", Json{{"folders", {(root / "roms").string()}}});
    game_id_ = index["games"][0]["id"].get<std::string>();
  }
  ~Player() {
    if (process_) {
      // Waiting after the terminate lets the server exit before the members, its data folder among
      // them, are destroyed.
      process_->terminate();
      process_->wait();
    }
  }
  testing::HttpClient client() const { return testing::HttpClient(port_); }
  // Like the server's own clients, it goes over HTTP with a new client for each call; a reply that
  // isn't JSON gives null.
  Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) const {
    const auto reply = method == "POST" ? client().post(path, util::dumps_api(body)) : client().get(path);
    return util::parse(reply.body).value_or(Json());
  }
  const std::string& game_id() const { return game_id_; }
  std::string netplay_log() const { return testing::read_file(dir_.path() / "appdata" / "Lumetra" / "netplay.log"); }
  // What the fake RetroArch was started with.
  std::string emulator_args() const { return testing::read_file(retroarch_.string() + ".log"); }

 private:
  // Declared first because the constructor's body works in it, and members are destroyed in
  // reverse, so it goes last.
  testing::TempDir dir_;
  int port_;
  fs::path retroarch_;
  platform::ProcessPtr process_;
  bool up_ = false;
  std::string game_id_;
};

// Ana hosts and Ben joins. Bytes travel from joining_game to Ben's bridge, through the master's
// relay to Ana's bridge and on to the socket accepted from hosting_game, then back the same way.
TEST(TwoServers, AFriendJoinsAHostedGameThroughTheRelayAndBothSessionsEnd) {
  if (!std::getenv("LUMETRA_BINARY")) GTEST_SKIP() << "LUMETRA_BINARY names the program";
  testing::LiveMaster master;
  const auto ana = master.sign_up("ana");
  const auto ben = master.sign_up("ben");
  master.befriend(ana, ben);
  // the hosting RetroArch listens here; a test socket plays it
  std::string error;
  const auto hosting_game = platform::tcp_listen("127.0.0.1", netplay::RA_HOST_PORT, 1, error);
  ASSERT_NE(hosting_game, platform::kNoSocket) << "port 55435 is taken: " << error;

  Player host(master.url(), ana), joiner(master.url(), ben);
  const Json hosted = host.call("POST", "/api/netplay/host", Json{{"game_id", host.game_id()}});
  ASSERT_EQ(hosted["ok"], true) << hosted.dump();
  const std::string code = hosted["code"].get<std::string>();
  // the stand-in emulator writes its arguments once it runs
  const std::string host_args = "--host\n--port\n55435\n--nick\nana\n";
  // Polled because the host route can answer before the script has written its log.
  EXPECT_TRUE(eventually([&] { return host.emulator_args().find(host_args) != std::string::npos; }))
      << host.emulator_args();

  // the joining game connects to its bridge once it has been started; the join answers after
  std::atomic<bool> answered{false};
  // Runs on its own thread because the main thread is held up in the join request until this
  // connection is made.
  auto connecting = std::async(std::launch::async, [&] {
    const std::string marker = "--connect\n127.0.0.1\n--port\n";
    std::string port;
    eventually([&] {
      const std::string args = joiner.emulator_args();
      // Takes the port only once the line break after it is there. With "--port\n501" in the log
      // so far it keeps waiting; with "--port\n50123\n" it takes "50123".
      const auto at = args.find(marker);
      if (at != std::string::npos && args.find('\n', at + marker.size()) != std::string::npos)
        port = args.substr(at + marker.size(), args.find('\n', at + marker.size()) - at - marker.size());
      // Also stops when the join attempts are over, so a refused join doesn't use up the whole 30
      // seconds.
      return !port.empty() || answered.load();
    }, std::chrono::seconds(30));
    std::string why;
    return port.empty() ? platform::kNoSocket
                        : platform::tcp_connect("127.0.0.1", std::stoi(port), milliseconds(3000), why);
  });
  Json joined;
  // Stops at the first success; otherwise the last refusal stays in joined for the failure
  // message. The pauses add up to at most 30 × 200 ms, or 6 seconds.
  for (int i = 0; i < 30; ++i) {  // the host's bridge registers within moments of hosting
    joined = joiner.call("POST", "/api/netplay/join", Json{{"host_uid", ana.id}});
    if (joined["ok"] == true) break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  // Must be set before get(), which would otherwise wait for the poll to time out when no emulator
  // was started.
  answered = true;
  const auto joining_game = connecting.get();
  ASSERT_EQ(joined["ok"], true) << joined.dump();
  ASSERT_NE(joining_game, platform::kNoSocket);
  EXPECT_EQ(joined["title"], "Loop Test");
  // Taken from its fixed place in the command and compared below with the port named in the join
  // log.
  const std::string bridge_port = joined["cmd"][8].get<std::string>();
  EXPECT_EQ(joiner.call("GET", "/api/netplay/status")["role"], "join");
  EXPECT_EQ(joiner.call("GET", "/api/ingame"), (Json{{"in_game", true}, {"title", "Loop Test"}}));

  // the host's bridge connects to the hosting game
  const auto host_side = platform::tcp_accept(hosting_game, milliseconds(10000));
  ASSERT_NE(host_side, platform::kNoSocket);
  testing::send_text(joining_game, "input from ben");
  EXPECT_EQ(testing::read_some(host_side), "input from ben");
  testing::send_text(host_side, "frame from ana");
  EXPECT_EQ(testing::read_some(joining_game), "frame from ana");

  // both stop: the sessions, bridges and announcement end; the connections close
  EXPECT_EQ(joiner.call("POST", "/api/netplay/stop"), (Json{{"ok", true}, {"was_active", true}}));
  EXPECT_EQ(host.call("POST", "/api/netplay/stop"), (Json{{"ok", true}, {"was_active", true}}));
  EXPECT_TRUE(testing::closed_by_peer(joining_game, 5000));
  EXPECT_TRUE(testing::closed_by_peer(host_side, 5000));
  // Read once, without polling: by the time stop has answered, the session must be inactive and,
  // as checked below, withdrawn from the master.
  EXPECT_EQ(host.call("GET", "/api/netplay/status"), (Json{{"active", false}}));
  EXPECT_EQ(joiner.call("GET", "/api/netplay/status"), (Json{{"active", false}}));
  EXPECT_TRUE(master.session_of(ana, ben).contains("error"));

  const std::string host_log = host.netplay_log();
  // The code in the log must be the one the host route returned.
  EXPECT_THAT(host_log, HasSubstr("(code " + code + "); relay 127.0.0.1:"));
  EXPECT_THAT(host_log, HasSubstr("host: paired; connecting to RetroArch :55435\r\n"));
  EXPECT_THAT(host_log, HasSubstr("host: bridged relay <-> RetroArch; game in progress\r\n"));
  const std::string join_log = joiner.netplay_log();
  EXPECT_THAT(join_log, HasSubstr("join: paired with host; RetroArch will --connect 127.0.0.1:" + bridge_port + "\r\n"));
  EXPECT_THAT(join_log, HasSubstr("join: RetroArch connected; bridging to relay\r\n"));

  for (const Json& result : {hosted, joined}) ::kill(result["pid"].get<int>(), SIGKILL);
  platform::close_socket(joining_game);
  platform::close_socket(host_side);
  platform::close_socket(hosting_game);
}

}  // namespace
}  // namespace lumetra
