// The pure parts of netplay: relay descriptors, handshake lines, codes, titles and core stems,
// and the Dolphin and Flycast Dojo set-up (INI files, command lines, display factors).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "lumetra/config/config.hpp"
#include "lumetra/master/master.hpp"
#include "lumetra/netplay/netplay.hpp"
#include "support/data_dir.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::netplay {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that CR LF reaches the comparisons unchanged on each platform.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The TCP and UDP addresses are checked part by part, each with its own fallback. Ports may be
// numbers or strings of digits. When the descriptor names a relay host but no UDP host, UDP goes
// to the master and not to that relay, as the row with "9100" shows.
TEST(RelayDescriptor, MissingOrUnusablePartsFallBackToTheMasterAndDefaultPorts) {
  const struct {
    const char* descriptor;
    const char* tcp_host;
    int tcp_port;
    const char* udp_host;
    int udp_port;
  } cases[] = {
      {R"({})", "master.test", 8900, "master.test", 8901},
      {R"(null)", "master.test", 8900, "master.test", 8901},
      {R"({"host": "", "port": null, "udp": {}})", "master.test", 8900, "master.test", 8901},
      {R"({"host": "relay.test", "port": 9000, "udp": {"host": "10.0.0.2", "port": 9001}})",
       "relay.test", 9000, "10.0.0.2", 9001},
      {R"({"host": "relay.test", "port": "9100", "udp": {"port": "9101"}})", "relay.test", 9100,
       "master.test", 9101},
      // unusable values: a host that is not a name, ports out of range or not digits
      {R"({"host": 42, "port": 70000, "udp": {"host": ["x"], "port": 0}})", "master.test", 8900,
       "master.test", 8901},
      {R"({"host": "../../etc", "port": "-5", "udp": {"host": "a b", "port": "12a"}})", "master.test",
       8900, "master.test", 8901},
      {R"({"host": "-bad", "port": 1.5, "udp": "nope"})", "master.test", 8900, "master.test", 8901},
  };
  for (const auto& c : cases) {
    const Json relay = Json::parse(c.descriptor);
    const auto tcp = relay_addr_from(relay, "master.test");
    const auto udp = udp_relay_addr_from(relay, "master.test");
    EXPECT_EQ(tcp.host, c.tcp_host) << c.descriptor;
    EXPECT_EQ(tcp.port, c.tcp_port) << c.descriptor;
    EXPECT_EQ(udp.host, c.udp_host) << c.descriptor;
    EXPECT_EQ(udp.port, c.udp_port) << c.descriptor;
  }
}

// The LF ends the line and is consumed but not stored, while a CR before it stays in the text. The
// limit of 64 keeps a peer that sends no LF from growing the line without end.
TEST(HandshakeLine, EndsAtLfOrSixtyFourBytes) {
  const struct {
    std::string bytes;
    std::string line;
    std::size_t used;
  } cases[] = {
      {"PAIR\nrest", "PAIR", 5},
      {"PAIR\r\n", "PAIR\r", 6},
      {std::string(100, 'x'), std::string(64, 'x'), 64},
      {"\n", "", 1},
      {"WAI", "WAI", 3},  // the stream ended first
  };
  for (const auto& c : cases) {
    // A reader holds one line, so each case needs a new one.
    LineReader reader;
    std::size_t used = 0;
    for (const char ch : c.bytes) {
      // Counted before feeding, so the byte that ends the line is included: "PAIR\n" uses 5. Bytes
      // after it, such as "rest", must be left for whatever reads the stream next.
      ++used;
      if (reader.feed(ch)) break;
    }
    EXPECT_EQ(reader.line(), c.line);
    EXPECT_EQ(used, c.used);
  }
}

TEST(SessionCode, SixUpperCaseHexDigitsThatVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string code = new_code();
    ASSERT_EQ(code.size(), 6u);
    for (const char c : code) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << code;
    seen.insert(code);
  }
  // Codes are random, so a rare repeat is allowed. Six hex digits give 16777216 values, which
  // makes ten repeats among 50 draws practically impossible for a working generator.
  EXPECT_GT(seen.size(), 40u);
}

// Closed groups are dropped first, then all but letters and digits, so that differently written
// titles compare equal. An unclosed bracket loses just the bracket, and its word stays.
TEST(Titles, NormalisedForMatching) {
  EXPECT_EQ(_norm("Super Mario World (USA)"), "supermarioworld");
  EXPECT_EQ(_norm("Street Fighter II' - Turbo (Rev 1) [!]"), "streetfighteriiturbo");
  EXPECT_EQ(_norm("(Unfinished"), "unfinished");
  EXPECT_EQ(_norm(""), "");
}

TEST(CoreStem, TakenFromTheArgumentAfterTheFirstL) {
  // The folder, the extension and "_libretro" are all cut. Windows paths must work on each
  // platform, so the backslash counts as a separator.
  EXPECT_EQ(_core_stem_from_cmd({"retroarch.exe", "-f", "-L", "C:\\RA\\cores\\snes9x_libretro.dll", "rom"}),
            "snes9x");
  EXPECT_EQ(_core_stem_from_cmd({"retroarch", "-L", "/usr/lib/libretro/nestopia_libretro.so", "-L", "x"}),
            "nestopia");
  EXPECT_EQ(_core_stem_from_cmd({"retroarch", "rom"}), "");
  // -L is the last argument, so there is nothing after it to read; the result is empty, as it is
  // without -L.
  EXPECT_EQ(_core_stem_from_cmd({"retroarch", "-L"}), "");
}

TEST(LogText, ControlCharactersFromOutsideAreEscaped) {
  // A raw CR LF would let outside text begin a line that looks like a log entry of its own. The
  // backslash is doubled too, so a real one can be told from an escape.
  EXPECT_EQ(master::log_safe("ERR\r\nforged 00:00:00 line\x1b[2J\\"),
            "ERR\\r\\nforged 00:00:00 line\\x1b[2J\\\\");
  // Bytes of UTF-8 characters are not control characters and pass unchanged.
  EXPECT_EQ(master::log_safe("plain \xe2\x80\x9ctext\xe2\x80\x9d"), "plain \xe2\x80\x9ctext\xe2\x80\x9d");
}

TEST(Dolphin, InternalResolutionFollowsTheDisplayHeight) {
  // The factor stays between 2 and 8, and an unknown height of 0 gives 2. The pair 1320 and 1440
  // fixes where 2 turns into 3.
  const std::pair<int, int> cases[] = {{720, 2}, {1080, 2}, {1320, 2}, {1440, 3},
                                       {2160, 4}, {4320, 8}, {8640, 8}, {0, 2}};
  for (const auto& [height, factor] : cases) EXPECT_EQ(_internal_resolution(height), factor) << height;
}

TEST(Dolphin, GamePathsUseForwardSlashesAndAnUpperCaseDrive) {
  EXPECT_EQ(_dolphin_game_path("c:\\Games\\GC\\game.iso"), "C:/Games/GC/game.iso");
  EXPECT_EQ(_dolphin_game_path("/home/ana/games/game.iso"), "/home/ana/games/game.iso");
  // Shorter than a drive prefix, so the check for a drive letter must not read past the end.
  EXPECT_EQ(_dolphin_game_path("x"), "x");
}

TEST(Flycast, CommandLineCarriesTheWholeNetplaySetup) {
  testing::TempDataDir data;
  // The data folder has no account, so the player name is the default nick. The server is the
  // loopback address, with the port given by the caller.
  const auto cmd = _flycast_cmd("/opt/flycast/flycast", "/roms/dc/game.cdi", false, 40123);
  EXPECT_EQ(cmd, (std::vector<std::string>{
                     "/opt/flycast/flycast", "-config", "network:GGPO=yes", "-config",
                     "dojo:EnableMatchCode=no", "-config", "network:ActAsServer=no", "-config",
                     "network:server=127.0.0.1", "-config", "network:GGPOPort=40123", "-config",
                     "dojo:PlayerName=Lumetra Player", "-config", "window:fullscreen=yes",
                     "/roms/dc/game.cdi"}));
  // Index 6 is the third setting, after the program and two full "-config" pairs; adding an option
  // before it moves it.
  EXPECT_EQ(_flycast_cmd("f", "r", true, FLYCAST_PORT)[6], "network:ActAsServer=yes");
}

// Builds a small portable Dolphin install with a signed-in player and a fixed screen size, as the
// written INI files depend on all three.
class DolphinConfig : public ::testing::Test {
 protected:
  testing::TempDataDir data;
  testing::TempDir install;
  testing::ScopedEnv screen{"LUMETRA_SCREEN_SIZE", "2560x1440"};
  fs::path exe;

  void SetUp() override {
    exe = install.path() / "Dolphin" / "dolphin-emu";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "x";
    // Dolphin takes this file beside the program as the sign to keep its User folder there, which
    // is where the tests look.
    std::ofstream(exe.parent_path() / "portable.txt") << "";
    Json config = config::load();
    config["account"] = {{"token", "t"}, {"user", {{"username", "Ana"}}}};
    config::save(config);
  }
  fs::path config_dir() const { return exe.parent_path() / "User" / "Config"; }
};

TEST_F(DolphinConfig, HostWritesDirectLoopbackPlayAndKeepsOtherSettings) {
  fs::create_directories(config_dir());
  // An existing configuration with two game folders, spaces around "=", a line that is no setting,
  // and a percent sign that must not be treated as a placeholder.
  std::ofstream(config_dir() / "Dolphin.ini")
      << "[General]\nISOPaths = 2\nISOPath0 = /a\nISOPath1 = /b\nRecursiveISOPaths = True\n"
         "garbage line\n[Interface]\nLanguage = de %s\n";
  // A host passes a port to listen on and 0 for the connect port; a joining player does the
  // reverse.
  const fs::path user = _write_dolphin_config(exe, "/roms/gc", DOLPHIN_PORT, 0);
  EXPECT_EQ(user, exe.parent_path() / "User");
  // Existing keys keep their place and new ones follow them, so ISOPath2 comes after
  // RecursiveISOPaths while the count goes from 2 to 3. The user's True for RecursiveISOPaths is
  // kept, and the garbage line is gone.
  EXPECT_EQ(read_file(config_dir() / "Dolphin.ini"),
            "[General]\r\nISOPaths=3\r\nISOPath0=/a\r\nISOPath1=/b\r\nRecursiveISOPaths=True\r\n"
            "ISOPath2=/roms/gc\r\n\r\n"
            "[Interface]\r\nLanguage=de %s\r\n\r\n"
            "[NetPlay]\r\nNickname=Ana\r\nTraversalChoice=direct\r\nHostPort=2626\r\n\r\n"
            "[Core]\r\nGFXBackend=OGL\r\n\r\n"
            "[Display]\r\nFullscreen=True\r\nFullscreenResolution=Auto\r\nRenderToMain=False\r\n"
            "KeepWindowOnTop=False\r\nRenderWindowWidth=2560\r\nRenderWindowHeight=1440\r\n\r\n");
  // The factor 3 follows from the fixture's screen height of 1440.
  EXPECT_EQ(read_file(config_dir() / "GFX.ini"),
            "[Settings]\r\nInternalResolution=3\r\nAspectRatio=0\r\nVSync=True\r\n\r\n"
            "[Hardware]\r\nVSync=True\r\n\r\n");
}

TEST_F(DolphinConfig, JoinSetsTheConnectPortAndAddsTheFolderOnlyOnce) {
  _write_dolphin_config(exe, "/roms/gc", DOLPHIN_PORT, 0);
  // The second run reads what the first one wrote, now as a joining player with the same game
  // folder.
  _write_dolphin_config(exe, "/roms/gc", 0, 40555);
  const std::string ini = read_file(config_dir() / "Dolphin.ini");
  // The count is still 1, so a folder already listed is recognised and not added again. Starting
  // without a file, RecursiveISOPaths becomes False.
  EXPECT_NE(ini.find("[General]\r\nISOPath0=/roms/gc\r\nISOPaths=1\r\nRecursiveISOPaths=False\r\n\r\n"),
            std::string::npos)
      << ini;
  // the host's key stays; the join keys come in
  EXPECT_NE(ini.find("HostPort=2626\r\nAddress=127.0.0.1\r\nConnectPort=40555\r\n"), std::string::npos)
      << ini;
}

}  // namespace
}  // namespace lumetra::netplay
