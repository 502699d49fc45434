// Dolphin and Flycast Dojo jobs against a fake master server and a fake GitHub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/downloader/flycast.hpp"
#include "lumetra/downloader/packages.hpp"
#include "lumetra/server/serve.hpp"
#include "setup_world.hpp"
#include "util/hash.hpp"
#include "util/http_client.hpp"

namespace dl = lumetra::downloader;
namespace fs = std::filesystem;
using lumetra::Json;
using namespace lumetra::testing;

namespace {

// Used both to register the fake answer and to look up the request afterwards, so the two cannot
// drift apart.
const std::string kLatest = "/repos/blueminder/flycast-dojo/releases/latest";

// The program sits one folder down, so setup has to search for it. The archive has no
// lumetra_netplay.txt; a marker found after the install was written by setup.
std::string dolphin_zip() {
  return make_zip({{"Dolphin-x64/" + dl::packages().dolphin_exe, fake_program()},
                   {"Dolphin-x64/Sys/GameSettings/GALE01.ini", "[Core]\n"}});
}

// Holds a program for Linux and one for Windows, so the same archive works on either system.
std::string flycast_zip() {
  return make_zip({{"flycast-dojo/flycast-dojo-x86_64.AppImage", fake_program()},
                   {"flycast-dojo/flycast.exe", fake_program()},
                   {"flycast-dojo/readme.txt", "Flycast Dojo"}});
}

// A release record like GitHub's, with the asset of each system.
Json release(const std::string& files_url, const std::string& digest) {
  // One digest is enough for all assets because the files host answers with the same archive
  // whatever the name.
  auto asset = [&](const std::string& name) {
    return Json{{"name", name}, {"browser_download_url", files_url + "/" + name}, {"digest", digest}};
  };
  // The second asset's name follows the system under test: no prefix for the Windows format,
  // "linux-" otherwise. The macOS asset in front has to be passed over.
  return Json{{"tag_name", "v0.6.9"},
              {"assets", Json::array({asset("macos-flycast-dojo-0.6.9.zip"),
                                      asset(dl::packages().exe_format == dl::ExeFormat::PE
                                                ? "flycast-dojo-0.6.9.zip"
                                                : "linux-flycast-dojo-0.6.9.zip")})}};
}

void serve_flycast(SetupWorld& world, const std::string& zip, const std::string& digest) {
  world.github.on("GET", kLatest, FakeResponse::json(release(world.files.url(), digest).dump()));
  // The archive is captured by value because the handler outlives this call. The prefix "/"
  // matches every GET path, so a BIOS file requested from this host also gets the archive's bytes.
  world.files.on_prefix("GET", "/", [zip](const FakeRequest&) { return FakeResponse::bytes(zip); });
}

fs::path stored(const char* key) {
  // Loads the configuration anew on each call, so it shows what the job has stored. The key is
  // checked first because reading a missing key of a const Json is not allowed; an empty path
  // means nothing is stored.
  const Json paths = lumetra::config::load()["emulator_paths"];
  return paths.contains(key) ? fs::path(paths[key].get<std::string>()) : fs::path();
}

}  // namespace

TEST(DolphinJob, AWiiGameStartsTheDolphinJobWhateverCoresSay) {
  SetupWorld world;
  // Setup learns from this record that the game id belongs to a Wii game.
  world.write_library(Json::array({Json{{"id", "wii-1"}, {"system", "wii"}}}));
  world.master.on("GET", "/download/LumetraDolphin.zip", FakeResponse::bytes(dolphin_zip()));

  // The request names a core as well, but the game's system decides. The empty request list of the
  // buildbot below shows that the core was not fetched.
  const Json done = world.run_setup(Json{{"game_id", "wii-1"}, {"cores", Json::array({"snes9x"})}});
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["message"], "Dolphin ready — set up netplay in Dolphin's NetPlay window.");
  EXPECT_EQ(done["installed"], Json::array({"dolphin"}));
  EXPECT_TRUE(world.buildbot.requests().empty());

  const fs::path exe = stored("dolphin");
  EXPECT_EQ(exe, world.emu_root() / "Dolphin" / "Dolphin-x64" / dl::packages().dolphin_exe);
  EXPECT_TRUE(dl::_valid_dolphin_exe(exe));
  EXPECT_TRUE(dl::_is_lumetra_dolphin(exe));
  EXPECT_TRUE(fs::exists(exe.parent_path() / "portable.txt"));
  // Compared byte for byte, including the CRLF line ends. The build number in the first line is
  // what separates this install from the older "build=1" ones.
  EXPECT_EQ(read_file(exe.parent_path() / "lumetra_netplay.txt"),
            "build=2\r\nLumetra custom Dolphin — auto-netplay CLI flags + seamless (no lobby window).\r\n");
  EXPECT_FALSE(fs::exists(world.emu_root() / "LumetraDolphin.zip"));
  EXPECT_EQ(world.master.requests_to("/download/LumetraDolphin.zip")[0].header("User-Agent"),
            "Lumetra/0.1");

  // a current build is not fetched again
  world.master.clear_requests();
  EXPECT_EQ(world.run_setup(Json{{"dolphin", true}})["stage"], "done");
  // The list was cleared after the first run, so an empty one means that the second run did not
  // contact the master server at all.
  EXPECT_TRUE(world.master.requests().empty());
}

TEST(DolphinJob, AnOldBuildIsReplacedByTheCurrentOne) {
  SetupWorld world;
  // The folder "old" does not occur in the new archive, which unpacks to "Dolphin-x64". Unpacking
  // over the top would leave this file in place; it disappears only if the whole Dolphin folder is
  // replaced.
  const auto old_exe = world.emu_root() / "Dolphin" / "old" / dl::packages().dolphin_exe;
  fs::create_directories(old_exe.parent_path());
  std::ofstream(old_exe, std::ios::binary) << fake_program();
  std::ofstream(old_exe.parent_path() / "lumetra_netplay.txt") << "build=1\r\n";
  lumetra::config::update(Json{{"emulator_paths", Json{{"dolphin", old_exe.string()}}}});
  world.master.on("GET", "/download/LumetraDolphin.zip", FakeResponse::bytes(dolphin_zip()));

  EXPECT_EQ(world.run_setup(Json{{"dolphin", true}})["stage"], "done");
  EXPECT_FALSE(fs::exists(old_exe)) << "the whole program folder is replaced";
  EXPECT_TRUE(dl::_is_lumetra_dolphin(stored("dolphin")));
}

TEST(DolphinJob, AnArchiveWithoutDolphinFails) {
  SetupWorld world;
  world.master.on("GET", "/download/LumetraDolphin.zip",
                  FakeResponse::bytes(make_zip({{"Dolphin-x64/readme.txt", "x"}})));
  // The archive itself is valid and unpacks, so the failure comes from the search for the program
  // afterwards.
  const Json done = world.run_setup(Json{{"dolphin", true}});
  EXPECT_EQ(done["stage"], "error");
  EXPECT_EQ(done["message"], "Setup failed: " + dl::packages().dolphin_exe + " not found after extraction");
  EXPECT_EQ(done["error"], dl::packages().dolphin_exe + " not found after extraction");
  // The path is stored only for a program that was found and accepted.
  EXPECT_TRUE(stored("dolphin").empty());
}

TEST(DolphinJob, ATruncatedExecutableIsRefused) {
  SetupWorld world;
  world.master.on("GET", "/download/LumetraDolphin.zip",
                  FakeResponse::bytes(make_zip({{dl::packages().dolphin_exe, fake_program(499999)}})));
  // The program lies at the top of this archive, without a folder, and is still found: the message
  // complains about its content, not its absence.
  const Json done = world.run_setup(Json{{"dolphin", true}});
  EXPECT_EQ(done["message"], "Setup failed: extracted " + dl::packages().dolphin_exe +
                                 " looks invalid (download may be corrupt)");
  EXPECT_TRUE(stored("dolphin").empty());
  // The unpacked files must go as well, so the next attempt does not meet a half-finished folder.
  EXPECT_FALSE(fs::exists(world.emu_root() / "Dolphin.partial"));
}

TEST(FlycastJob, InstallsTheVerifiedBuildAndItsBios) {
  SetupWorld world;
  world.write_library(Json::array({Json{{"id", "dc-1"}, {"system", "dreamcast"}}}));
  const std::string zip = flycast_zip();
  // Computed from the very bytes that the files host serves, in the "sha256:" form of a release
  // record, so the verification has to pass.
  serve_flycast(world, zip, "sha256:" + lumetra::util::sha256_hex(zip));
  // Signs an account in; its token is what the requests to the master server are checked for
  // below.
  lumetra::config::update(Json{{"account", Json{{"token", "tok-123"}, {"user", "ann"}}}});
  // Each of the four entries tests one rule: a normal file, a name that climbs out of the folder,
  // a file on another host, and an address that nothing answers.
  world.master.on("GET", "/api/bios/flycast",
                  FakeResponse::json(Json{{"files", Json::array({
                      Json{{"name", "dc_boot.bin"}, {"url", world.master.url() + "/bios/dc_boot.bin"}},
                      Json{{"name", "../escape.bin"}, {"url", world.master.url() + "/bios/dc_boot.bin"}},
                      Json{{"name", "dc_flash.bin"}, {"url", world.files.url() + "/bios/dc_flash.bin"}},
                      Json{{"name", "naomi.zip"}, {"url", world.master.url() + "/bios/missing"}},
                  })}}.dump()));
  // "../escape.bin" points here too, so its download would succeed; only its name can keep it from
  // being written.
  world.master.on("GET", "/bios/dc_boot.bin", FakeResponse::bytes("boot"));

  const Json done = world.run_setup(Json{{"game_id", "dc-1"}});
  // Two of the four BIOS entries are not installed, and the job still ends well.
  EXPECT_EQ(done["stage"], "done") << done["message"];
  EXPECT_EQ(done["message"], "Flycast Dojo ready.");
  EXPECT_EQ(done["installed"], Json::array({"flycast_dojo"}));

  const fs::path exe = stored("flycast_dojo");
  // The folder inside the archive is kept, so the program is one level below FlycastDojo.
  EXPECT_EQ(exe.parent_path(), world.emu_root() / "FlycastDojo" / "flycast-dojo");
  EXPECT_TRUE(dl::_valid_flycast_exe(exe));
  const fs::path data = exe.parent_path() / "data";
  EXPECT_EQ(read_file(data / "dc_boot.bin"), "boot");
  // Only its presence is checked, since the files host sends the archive's bytes under this name.
  EXPECT_TRUE(fs::exists(data / "dc_flash.bin")) << "served by the files host";
  EXPECT_FALSE(fs::exists(data / "naomi.zip")) << "a failed BIOS file leaves nothing";
  // This is where "data/../escape.bin" would have ended up.
  EXPECT_FALSE(fs::exists(exe.parent_path() / "escape.bin"));
  EXPECT_FALSE(fs::exists(world.emu_root() / "FlycastDojo.zip"));

  EXPECT_EQ(world.master.requests_to("/api/bios/flycast")[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(world.master.requests_to("/bios/dc_boot.bin")[0].header("Authorization"), "Bearer tok-123");
  // The empty string means that the header was not sent. The manifest may name any host, so the
  // token has to depend on the address and not on the manifest.
  EXPECT_EQ(world.files.requests_to("/bios/dc_flash.bin")[0].header("Authorization"), "")
      << "the account token stays with the master server";
  EXPECT_EQ(world.github.requests_to(kLatest)[0].header("User-Agent"), "Lumetra/0.1");
}

TEST(FlycastJob, AnUnreachableBiosManifestStillEndsReady) {
  SetupWorld world;
  const std::string zip = flycast_zip();
  serve_flycast(world, zip, "");  // no digest published: nothing to check
  // The BIOS list is optional: a 502 for it must not turn a finished Flycast install into an
  // error.
  world.master.on("GET", "/api/bios/flycast", FakeResponse::text("down", 502));
  const Json done = world.run_setup(Json{{"flycast", true}});
  EXPECT_EQ(done["message"], "Flycast Dojo ready.");
  EXPECT_FALSE(stored("flycast_dojo").empty());
}

TEST(FlycastJob, AnArchiveThatFailsItsDigestIsDeletedAndNamed) {
  SetupWorld world;
  // The right length and form for SHA-256, but not the digest of the archive served, so the
  // comparison itself has to fail.
  serve_flycast(world, flycast_zip(), "sha256:" + std::string(64, '0'));
  const Json done = world.run_setup(Json{{"flycast", true}});
  EXPECT_EQ(done["stage"], "error");
  const std::string message = done["message"];
  // rfind with position 0 tests only the start of the message, which leaves the rest of the
  // wording open.
  EXPECT_EQ(message.rfind("Setup failed: FlycastDojo.zip failed verification", 0), 0u) << message;
  EXPECT_FALSE(fs::exists(world.emu_root() / "FlycastDojo.zip"));
  // The missing folder shows that the digest is checked before anything is unpacked.
  EXPECT_FALSE(fs::exists(world.emu_root() / "FlycastDojo"));
  EXPECT_TRUE(stored("flycast_dojo").empty());
}

TEST(FlycastJob, NoBuildForThisSystemFails) {
  SetupWorld world;
  // The release exists but offers macOS only, so the job has to fail while choosing an asset, with
  // a message that names the system.
  world.github.on("GET", kLatest,
                  FakeResponse::json(R"({"assets": [{"name": "macos-x.zip", "browser_download_url": "x"}]})"));
  const Json done = world.run_setup(Json{{"flycast", true}});
  EXPECT_EQ(done["stage"], "error");
  EXPECT_EQ(done["message"], dl::packages().exe_format == dl::ExeFormat::PE
                                 ? "Setup failed: couldn't find a Windows Flycast Dojo build"
                                 : "Setup failed: couldn't find a Linux Flycast Dojo build");
}

TEST(DolphinAtStart, TheServerDropsAnOldBuildBeforeServing) {
  SetupWorld world;
  // An otherwise valid program without the lumetra_netplay.txt marker beside it, which is how the
  // server recognises an old install.
  const auto exe = world.emu_root() / "Dolphin" / dl::packages().dolphin_exe;
  fs::create_directories(exe.parent_path());
  std::ofstream(exe, std::ios::binary) << fake_program();
  lumetra::config::update(Json{{"emulator_paths", Json{{"dolphin", exe.string()}}}});
  // Capturing has to begin before serve, because the line about the removal is printed while the
  // server starts.
  testing::internal::CaptureStdout();
  // Port 0 takes any free port, and url() then gives the real address. The variable keeps the
  // server alive for the request below.
  auto server = lumetra::server::serve("127.0.0.1", 0, false);
  // the port answers at once; a route answers only once the tidy-up is done
  EXPECT_EQ(lumetra::util::http::get(server->url() + "/api/setup_status").status, 200);
  // Read only after the route has answered; taken earlier, the output might not yet hold the line.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[dolphin] removed an old Dolphin install; the netplay build installs on next use"),
            std::string::npos);
  // The entry in the configuration and the file go together, so no stored path is left pointing at
  // a missing program.
  EXPECT_TRUE(stored("dolphin").empty());
  EXPECT_FALSE(fs::exists(exe));
}
