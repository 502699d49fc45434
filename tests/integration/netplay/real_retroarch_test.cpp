// Online play end to end with nothing stood in: two `lumetra --serve` programs with new user
// profiles (no RetroArch configuration of their own), the `lumetra-master` program with its
// relay, and Debian's RetroArch with the mGBA core on a headless desktop. One player hosts a
// generated GBA game and the other joins it through the HTTP API; both RetroArch logs must show
// the join and the master must relay bytes both ways. A NES game, whose Debian core (Nestopia)
// RetroArch will not play online, is refused at once with the reason.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "gba_rom.hpp"
#include "integration/retroarch/nes_rom.hpp"
#include "platform/exe_search.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/desktop_session.hpp"
#include "support/emulator_env.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::eventually;

const char* const kOutsideServices[] = {
    "LUMETRA_BUILDBOT_URL", "LUMETRA_DOLPHIN_URL", "LUMETRA_EMOJI_URL", "LUMETRA_GITHUB_API_URL",
    "LUMETRA_GITHUB_RAW_URL", "LUMETRA_GITHUB_URL", "LUMETRA_IGDB_API_URL", "LUMETRA_IGDB_IMAGES_URL",
    "LUMETRA_RA_MEDIA_URL", "LUMETRA_RA_SITE_URL", "LUMETRA_STEAM_CDN_URL", "LUMETRA_TWITCH_URL",
    "LUMETRA_YOUTUBE_URL"};

Json parsed(const testing::HttpReply& reply) { return util::parse(reply.body).value_or(Json()); }

void end(const platform::ProcessPtr& process) {
  if (!process || !process->running()) return;
  process->terminate();
  if (!process->wait_for(seconds(5))) process->kill();
  process->wait();
}

// The master server as its own program on free loopback ports, its log in a file.
class MasterProgram {
 public:
  MasterProgram() : http_(testing::free_port()), udp_(testing::free_port()) {
    const char* binary = std::getenv("LUMETRA_MASTER_BINARY");
    if (!binary) return;
    log_ = dir_.path() / "master.log";
    process_ = platform::spawn({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + log_.string() + "'", binary,
                                "--data", (dir_.path() / "data").string(), "--bind", "127.0.0.1",
                                "--http-port", std::to_string(http_), "--udp-port", std::to_string(udp_),
                                "--open-signup", "--limit", "pbkdf2_iterations=1000"})
                   .process;
    up_ = process_ && eventually([&] { return client().get("/api/health").status == 200; });
  }
  ~MasterProgram() { end(process_); }
  bool up() const { return up_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_); }
  testing::HttpClient client() const { return testing::HttpClient(http_); }
  std::string log() const { return testing::read_file(log_); }
  const platform::ProcessPtr& process() const { return process_; }

  struct Account {
    std::string name, token;
    std::int64_t id = 0;
  };
  Account sign_up(const std::string& name) const {
    const Json body = parsed(client().post("/api/account/signup",
                                           R"({"username": ")" + name + R"(", "password": "password1"})"));
    return {name, util::text_member(body, "token"),
            body.contains("user") ? body["user"].value("id", std::int64_t{0}) : 0};
  }
  void befriend(const Account& a, const Account& b) const {
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}})
      EXPECT_EQ(client().send("POST", "/api/friends/add", R"({"username": ")" + to.name + R"("})",
                              {{"Authorization", "Bearer " + from.token}}).status, 200);
  }

 private:
  testing::TempDir dir_;
  int http_, udp_;
  fs::path log_;
  platform::ProcessPtr process_;
  bool up_ = false;
};

// One player: a Lumetra server with a new profile in its own folder, Debian's RetroArch run
// with verbose logging into a file and without sound, and a ROM folder.
class Player {
 public:
  Player(const MasterProgram& master, const MasterProgram::Account& account) : port_(testing::free_port()) {
    const fs::path root = dir_.path();
    for (const char* folder : {"bin", "home", "xdg", "appdata"}) fs::create_directories(root / folder);
    // per run only, not in the profile: no sound, and RetroArch's own core list stays on loopback
    dir_.write("retroarch-run.cfg", "audio_enable = \"false\"\n"
                                    "core_updater_buildbot_cores_url = \"http://127.0.0.1:9/\"\n");
    retroarch_ = root / "bin" / "retroarch";
    std::ofstream(retroarch_) << "#!/bin/sh\nexec /usr/bin/retroarch --verbose --appendconfig='"
                              << (root / "retroarch-run.cfg").string() << "' \"$@\" 2>>'"
                              << (root / "retroarch.log").string() << "'\n";
    ::chmod(retroarch_.c_str(), 0755);
    dir_.write("roms/GBA/Loop Test (World).gba", testing::looping_gba_rom());
    dir_.write("roms/NES/Nes Loop (World).nes", testing::looping_nes_rom());

    std::vector<std::string> cmd{"/usr/bin/env", "APPDATA=" + (root / "appdata").string(),
                                 "HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "xdg").string(),
                                 "PATH=" + (root / "bin").string() + ":/usr/bin:/bin",
                                 "LUMETRA_PORT=" + std::to_string(port_), "LUMETRA_MASTER_URL=" + master.url(),
                                 // the distribution's core folders and RetroArch skeleton
                                 "LUMETRA_SYSTEM_CORE_DIR=", "LUMETRA_RETROARCH_SKELETON="};
    for (const char* name : kOutsideServices) cmd.push_back(std::string(name) + "=http://127.0.0.1:9");
    cmd.push_back(std::getenv("LUMETRA_BINARY"));
    cmd.push_back("--serve");
    process_ = platform::spawn(cmd).process;
    EXPECT_TRUE(process_ && eventually([&] { return client().get("/api/health").status == 200; }));
    call("POST", "/api/config", Json{{"account", {{"token", account.token}, {"user", {{"username", account.name}}}}},
                                     {"emulator_paths", {{"retroarch", retroarch_.string()}}}});
    const Json index = call("POST", "/api/scan", Json{{"folders", {(root / "roms").string()}}});
    for (const auto& game : util::member(index, "games"))
      games_[util::text_member(game, "system")] = util::text_member(game, "id");
  }
  ~Player() { end(process_); }

  testing::HttpClient client() const { return testing::HttpClient(port_); }
  Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) const {
    return parsed(method == "POST" ? client().post(path, util::dumps_api(body)) : client().get(path));
  }
  std::string game(const std::string& system) const {
    const auto it = games_.find(system);
    return it == games_.end() ? "" : it->second;
  }
  std::string retroarch_log() const { return testing::read_file(dir_.path() / "retroarch.log"); }
  std::string netplay_log() const { return testing::read_file(dir_.path() / "appdata" / "Lumetra" / "netplay.log"); }
  std::string retroarch_cfg() const { return testing::read_file(dir_.path() / "xdg" / "retroarch" / "retroarch.cfg"); }

 private:
  testing::TempDir dir_;
  int port_;
  fs::path retroarch_;
  platform::ProcessPtr process_;
  std::map<std::string, std::string> games_;
};

TEST(RealNetplay, TwoNewUsersPlayAGbaGameOnlineThroughTheMasterAndANesCoreIsRefused) {
  const auto profile = platform::linux_profile([](const char*) { return std::string(); });
  const fs::path cores = profile.system_core_dirs.front();
  if (!std::getenv("LUMETRA_BINARY") || !std::getenv("LUMETRA_MASTER_BINARY"))
    GTEST_SKIP() << "LUMETRA_BINARY and LUMETRA_MASTER_BINARY name the programs";
  if (!platform::file_exists("/usr/bin/retroarch") || !platform::file_exists(cores / "mgba_libretro.so") ||
      !platform::file_exists(cores / "nestopia_libretro.so") || !platform::file_exists(profile.retroarch_skeleton_cfg))
    GTEST_SKIP() << "retroarch, libretro-mgba and libretro-nestopia are not installed";
  ASSERT_EQ(testing::crc16_modbus(testing::kGbaLogo, sizeof testing::kGbaLogo), 0xCF56);
  testing::DesktopSession desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();

  MasterProgram master;
  ASSERT_TRUE(master.up()) << master.log();
  const auto ana = master.sign_up("ana");
  const auto ben = master.sign_up("ben");
  ASSERT_FALSE(ana.token.empty());
  master.befriend(ana, ben);
  Player host(master, ana), joiner(master, ben);
  ASSERT_FALSE(host.game("gba").empty());
  ASSERT_FALSE(host.game("nes").empty());

  // Nestopia's save states are not exact enough for RetroArch's netplay: refused before
  // anything starts
  EXPECT_THAT(host.call("GET", "/api/netplay/supports?game_id=" + host.game("nes")).dump(),
              HasSubstr("this console's emulator core does not support online play"));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host.call("POST", "/api/netplay/host", Json{{"game_id", host.game("nes")}}),
            (Json{{"ok", false}, {"error", "this console's emulator core does not support online play"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(2));
  EXPECT_EQ(host.call("GET", "/api/netplay/status"), (Json{{"active", false}}));

  // the GBA game: hosting answers once RetroArch listens, joining once RetroArch connected
  const Json hosted = host.call("POST", "/api/netplay/host", Json{{"game_id", host.game("gba")}});
  ASSERT_EQ(hosted["ok"], true) << hosted.dump() << "\n" << host.retroarch_log();
  Json joined;
  for (int i = 0; i < 20; ++i) {  // the host's bridge registers at the relay within moments
    joined = joiner.call("POST", "/api/netplay/join", Json{{"host_uid", ana.id}});
    if (joined["ok"] == true || joined["error"] != "couldn't connect to the host (they may have left)") break;
    std::this_thread::sleep_for(milliseconds(250));
  }
  ASSERT_EQ(joined["ok"], true) << joined.dump() << "\n" << joiner.retroarch_log();
  EXPECT_EQ(joined["title"], "Loop Test");

  // both RetroArch programs see the second player join
  EXPECT_TRUE(eventually([&] { return host.retroarch_log().find("has joined as player 2") != std::string::npos; },
                         seconds(30)))
      << host.retroarch_log();
  EXPECT_TRUE(eventually([&] { return joiner.retroarch_log().find("joined as player 2") != std::string::npos; },
                         seconds(5)))
      << joiner.retroarch_log();
  EXPECT_EQ(host.call("GET", "/api/netplay/status")["role"], "host");
  EXPECT_EQ(joiner.call("GET", "/api/netplay/status")["role"], "join");
  // the new profiles kept the distribution's folders, which is how RetroArch found the core's
  // information file that netplay needs
  for (const Player* p : {&host, &joiner}) {
    EXPECT_THAT(p->retroarch_cfg(), HasSubstr("libretro_info_path = \"/usr/share/libretro/info/\""));
    EXPECT_THAT(p->retroarch_log(), ::testing::Not(HasSubstr("Core does not support netplay")));
    // nothing outside this machine was asked: no router mapping, no public lobby
    EXPECT_THAT(p->retroarch_log(), ::testing::Not(HasSubstr("UPnP")));
    EXPECT_THAT(p->retroarch_log(), ::testing::Not(HasSubstr("lobby server")));
  }

  // stop: the sessions end, the relay reports the bytes it carried each way
  EXPECT_EQ(joiner.call("POST", "/api/netplay/stop"), (Json{{"ok", true}, {"was_active", true}}));
  EXPECT_EQ(host.call("POST", "/api/netplay/stop"), (Json{{"ok", true}, {"was_active", true}}));
  // "tcp relay ended: session of user N after S s, H bytes from host, J bytes from joiner"
  unsigned long long from_host = 0, from_joiner = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string text = master.log();
    const auto at = text.find("tcp relay ended: session of user ");
    const auto comma = at == std::string::npos ? at : text.find(", ", at);
    return comma != std::string::npos &&
           std::sscanf(text.c_str() + comma, ", %llu bytes from host, %llu bytes from joiner", &from_host,
                       &from_joiner) == 2;
  }, seconds(15))) << master.log();
  EXPECT_GT(from_host, 0u);
  EXPECT_GT(from_joiner, 0u);
  EXPECT_THAT(master.log(), HasSubstr("tcp relay paired: session of user " + std::to_string(ana.id)));
  EXPECT_THAT(host.netplay_log(), HasSubstr("host: bridged relay <-> RetroArch; game in progress"));
  EXPECT_THAT(joiner.netplay_log(), HasSubstr("join: RetroArch connected; bridging to relay"));

  // the games end with their programs; nothing is left running
  EXPECT_EQ(host.call("POST", "/api/quit_game")["ended"], 1);
  EXPECT_EQ(joiner.call("POST", "/api/quit_game")["ended"], 1);
  for (const Json& started : {hosted, joined}) {
    const int pid = started["pid"].get<int>();
    EXPECT_TRUE(eventually([&] { return !platform::process_exists(pid); }, seconds(10)))
        << "RetroArch " << pid << " still runs";
  }
}

}  // namespace
}  // namespace lumetra
