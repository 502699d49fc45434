// Broken downloads end the job in "error" with a readable reason, leave the configuration on
// the emulator that worked before, and the next attempt starts clean.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/downloader/packages.hpp"
#include "setup_world.hpp"

namespace dl = lumetra::downloader;
namespace fs = std::filesystem;
using lumetra::Json;
using namespace lumetra::testing;

namespace {

// The version has to be the one setup asks for, or the broken answers registered under this path
// would never be fetched.
std::string ra_path(const std::string& version = "1.21.0") {
  return dl::fill(dl::packages().ra_archive, "ver", version);
}

FakeResponse dropped(const std::string& bytes) {
  FakeResponse r = FakeResponse::bytes(bytes);
  // The response keeps its whole body but breaks off after a third: of 300 bytes, 100 are sent.
  r.drop_after = bytes.size() / 3;
  return r;
}

FakeResponse html_page() {
  FakeResponse r = FakeResponse::text("<html><body>Service temporarily unavailable</body></html>");
  // The status stays a success, so only the content type and the body show that this is not the
  // archive.
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  return r;
}

std::string truncated(std::string bytes) {
  // Takes its own copy, so the caller's archive stays whole. Of 300 bytes 200 remain, and they are
  // delivered completely: the damage shows only when the archive is unpacked, not during the
  // transfer.
  bytes.resize(bytes.size() * 2 / 3);
  return bytes;
}

// A Dolphin of the previous build, configured and working.
fs::path install_previous_dolphin(const SetupWorld& world) {
  const auto exe = world.emu_root() / "Dolphin" / "Dolphin-x64" / dl::packages().dolphin_exe;
  fs::create_directories(exe.parent_path());
  // Each temporary stream closes at the end of its statement, so both files are on disk before the
  // configuration names the program. The marker says build 1, which setup treats as out of date
  // and therefore downloads again.
  std::ofstream(exe, std::ios::binary) << fake_program();
  std::ofstream(exe.parent_path() / "lumetra_netplay.txt") << "build=1\r\n";
  lumetra::config::update(Json{{"emulator_paths", Json{{"dolphin", exe.string()}}}});
  return exe;
}

// The state that a failed job must end in, whatever the cause: finished, no longer running, and
// with a message made of "Setup failed: " and the error itself.
void expect_failed(const Json& done, const std::string& reason_part) {
  EXPECT_EQ(done["stage"], "error");
  EXPECT_TRUE(done["done"].get<bool>());
  EXPECT_FALSE(done["running"].get<bool>());
  // Fatal because get<std::string>() below would throw on a null. It leaves only this helper; the
  // calling test goes on.
  ASSERT_TRUE(done["error"].is_string());
  const std::string message = done["message"];
  EXPECT_EQ(message, "Setup failed: " + done["error"].get<std::string>());
  EXPECT_NE(message.find(reason_part), std::string::npos) << message;
}

}  // namespace

TEST(BadDownload, BrokenRetroArchArchivesFailTheJobAndTheNextAttemptStartsClean) {
  const std::string good = make_7z({{"RetroArch-Linux-x86_64/" + dl::packages().ra_exe, "app"}});
  struct Case {
    const char* what;
    FakeResponse response;
    const char* reason;
  } cases[] = {
      {"dropped connection", dropped(good), "The connection to the download server broke off"},
      {"error page with 200", html_page(), "web page instead of the file"},
      {"truncated archive", FakeResponse::bytes(truncated(good)), "7-Zip extraction failed (code "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, so the leftovers of one failure cannot affect the next.
    SetupWorld world;
    world.serve_retroarch();
    // Registered after serve_retroarch so that it takes the place of the good archive, while
    // everything else setup needs stays available.
    world.buildbot.on("GET", ra_path(), c.response);
    const Json failed = world.run_setup(Json::object());
    expect_failed(failed, c.reason);
    EXPECT_FALSE(world.config()["emulator_paths"].contains("retroarch"));
    EXPECT_FALSE(fs::exists(world.emu_root() / "RetroArch.7z")) << "no archive is left behind";

    // Puts the good archive back in the same world, so the second run has to cope with whatever
    // the failed one left.
    world.serve_retroarch();
    const Json fixed = world.run_setup(Json::object());
    EXPECT_EQ(fixed["stage"], "done") << fixed["message"];
    // The error of the first run must not linger in the status of the second.
    EXPECT_EQ(fixed["error"], nullptr);
    EXPECT_TRUE(world.config()["emulator_paths"].contains("retroarch"));
  }
}

TEST(BadDownload, AFailedDolphinUpdateKeepsThePreviousDolphin) {
  const std::string good = make_zip({{"Dolphin-x64/" + dl::packages().dolphin_exe, fake_program()}});
  struct Case {
    const char* what;
    FakeResponse response;
    const char* reason;
  } cases[] = {
      {"dropped connection", dropped(good), "The connection to the download server broke off"},
      {"error page with 200", html_page(), "web page instead of the file"},
      {"truncated archive", FakeResponse::bytes(truncated(good)), "LumetraDolphin.zip could not be unpacked"},
      {"not found", FakeResponse::text("no such file", 404), "HTTP Error 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetupWorld world;
    // Installed before the job runs, so there is a working program to lose.
    const fs::path previous = install_previous_dolphin(world);
    world.master.on("GET", "/download/LumetraDolphin.zip", c.response);
    expect_failed(world.run_setup(Json{{"dolphin", true}}), c.reason);
    // The configuration changes only after a good install; until then it keeps naming the old
    // program, which must still be usable.
    EXPECT_EQ(world.config()["emulator_paths"]["dolphin"], previous.string());
    EXPECT_TRUE(dl::_valid_dolphin_exe(previous)) << "the previous program is untouched";
    EXPECT_FALSE(fs::exists(world.emu_root() / "Dolphin.partial"));
    EXPECT_FALSE(fs::exists(world.emu_root() / "LumetraDolphin.zip"));

    world.master.on("GET", "/download/LumetraDolphin.zip", FakeResponse::bytes(good));
    EXPECT_EQ(world.run_setup(Json{{"dolphin", true}})["stage"], "done");
    EXPECT_TRUE(dl::_is_lumetra_dolphin(world.config()["emulator_paths"]["dolphin"].get<std::string>()));
  }
}

TEST(BadDownload, AFullDiskFailsTheDownloadReadably) {
  SetupWorld world;
  world.serve_retroarch();
  // a file-size limit makes every write past 64 KiB fail, as a full disk does
  world.buildbot.on("GET", ra_path(), FakeResponse::bytes(std::string(1 << 20, 'x')));
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error that
  // the job can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // special rights.
  limit.rlim_cur = 65536;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Json done = world.run_setup(Json::object());
  // Restored before any check, since the limit and the signal setting apply to the whole test
  // process.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  expect_failed(done, "download of RetroArch.7z failed");
  EXPECT_FALSE(fs::exists(world.emu_root() / "RetroArch.7z"));
  EXPECT_FALSE(world.config()["emulator_paths"].contains("retroarch"));
}

TEST(BadDownload, ZipMembersNeverLandOutsideTheCoreFolder) {
  SetupWorld world;
  world.serve_retroarch();
  // Four names that try to leave the folder: by parent steps, from the root, with a drive letter
  // and from inside a subfolder. The real core comes last, so the job still has something to
  // install.
  world.serve_core("snes9x", {{"../../escaped_up.so", "x"},
                              {"/escaped_root.so", "x"},
                              {"C:\\Windows\\escaped_drive.so", "x"},
                              {"sub/../../escaped_mid.so", "x"},
                              {core_file("snes9x"), "core"}});
  const Json done = world.run_setup(Json{{"cores", Json::array({"snes9x"})}});
  EXPECT_EQ(done["installed"], Json::array({"snes9x"}));
  const fs::path cores = world.config()["core_dir"].get<std::string>();
  // The walk starts above the data folder, so a file that climbed out of the core folder is found
  // too.
  for (const auto& entry : fs::recursive_directory_iterator(world.data().parent_path())) {
    if (entry.path().filename().string().rfind("escaped_", 0) != 0) continue;
    const auto where = fs::relative(entry.path(), cores);
    // Relative to the core folder, "escaped_up.so" is inside and "../escaped_up.so" is outside.
    EXPECT_FALSE(where.empty() || *where.begin() == "..") << entry.path();
  }
  EXPECT_TRUE(fs::exists(cores / "escaped_up.so")) << "kept, with its name cleaned";
  // The file system root is not part of the walk above and needs its own check.
  EXPECT_FALSE(fs::exists("/escaped_root.so"));
}
