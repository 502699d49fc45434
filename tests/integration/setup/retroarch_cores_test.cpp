// Whole RetroArch-and-cores jobs, started with /api/setup and followed through /api/setup_status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/downloader/packages.hpp"
#include "platform/profile.hpp"
#include "setup_world.hpp"
#include "support/scoped_env.hpp"

namespace dl = lumetra::downloader;
namespace fs = std::filesystem;
using lumetra::Json;
using namespace lumetra::testing;

namespace {

// Filled from the same template the job uses, so the expected path follows the current system's
// package table.
std::string ra_path(const std::string& version) {
  return dl::fill(dl::packages().ra_archive, "ver", version);
}
std::string core_path(const std::string& stem) {
  return dl::fill(dl::packages().core_archive, "core", stem);
}

}  // namespace

// Follows one install from the library to a launch plan, then repeats it to show that the second
// run has nothing to fetch.
TEST(SetupJob, InstallsRetroArchAndExactlyTheCoresTheLibraryNeeds) {
  SetupWorld world;
  // Two snes games and one nes game need two cores: the shared one is listed once, and mesen comes
  // before snes9x although the snes game is first.
  world.write_library(Json::array({Json{{"id", "snes-1"}, {"system", "snes"}},
                                   Json{{"id", "nes-1"}, {"system", "nes"}},
                                   Json{{"id", "snes-2"}, {"system", "snes"}}}));
  world.serve_retroarch("1.21.0");
  world.serve_core("mesen");
  world.serve_core("snes9x");

  const auto needed = world.get("/api/needed_cores").body;
  EXPECT_EQ(needed, (Json{{"cores", Json::array({"mesen", "snes9x"})}, {"retroarch_installed", false}}));

  const Json done = world.run_setup(Json::object());
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["message"], "Done. RetroArch ready · 2 core(s) installed");
  EXPECT_EQ(done["pct"], 100);
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["installed"], Json::array({"mesen", "snes9x"}));

  const Json config = world.config();
  const fs::path exe = config["emulator_paths"]["retroarch"].get<std::string>();
  // The middle folder comes from inside the archive, so the job has to find the program there and
  // record where it landed.
  EXPECT_EQ(exe, world.emu_root() / "RetroArch" / "RetroArch-Linux-x86_64" / dl::packages().ra_exe);
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_EQ(fs::path(config["core_dir"].get<std::string>()), exe.parent_path() / "cores");
  // The text that serve_core puts into the archive, which shows that the unpacked file came from
  // the download.
  EXPECT_EQ(read_file(exe.parent_path() / "cores" / core_file("snes9x")), "core snes9x");
  EXPECT_FALSE(fs::exists(world.emu_root() / "RetroArch.7z")) << "archives are deleted";
  EXPECT_FALSE(fs::exists(exe.parent_path() / "cores" / "snes9x.zip"));
  EXPECT_TRUE(world.get("/api/needed_cores").body["retroarch_installed"].get<bool>());

  // the game now starts in the installed RetroArch with the installed core
  const Json plan = lumetra::emulators::to_json(lumetra::emulators::resolve_launch(
      Json{{"id", "snes-1"}, {"system", "snes"}, {"file", (world.data() / "roms" / "a.sfc").string()}}));
  EXPECT_TRUE(plan["ok"].get<bool>()) << plan.dump();
  EXPECT_EQ(plan["emulator"], "retroarch");
  ASSERT_GE(plan["cmd"].size(), 4u);
  EXPECT_EQ(plan["cmd"][0], exe.string());
  const auto& cmd = plan["cmd"];
  const auto l = std::find(cmd.begin(), cmd.end(), Json("-L"));
  // Must hold before the next line reads the argument after -L.
  ASSERT_NE(l, cmd.end());
  EXPECT_EQ(*(l + 1), (exe.parent_path() / "cores" / core_file("snes9x")).string());

  // every request carries the program's User-Agent; the listing chose the newest version
  for (const auto& request : world.buildbot.requests())
    EXPECT_EQ(request.header("User-Agent"), "Lumetra/0.1") << request.path;
  // The listing also offers 1.9.0, which would win a plain text comparison; 1.21.0 is chosen
  // because the parts are compared as numbers.
  EXPECT_EQ(world.buildbot.requests_to(ra_path("1.21.0")).size(), 1u);

  // a second run finds everything present and fetches nothing
  world.buildbot.clear_requests();
  // The message still counts two cores, since those already present count as installed; the empty
  // request log proves that nothing was fetched, not even the listing.
  const Json again = world.run_setup(Json::object());
  EXPECT_EQ(again["message"], "Done. RetroArch ready · 2 core(s) installed");
  EXPECT_TRUE(world.buildbot.requests().empty());
}

TEST(SetupJob, ACorePresentAlreadyIsSkippedWithoutAMessageOrRequest) {
  SetupWorld world;
  world.serve_retroarch();
  // the job's record at the moment each core is requested
  std::mutex seen_mutex;
  // Filled from the fake's request handler, hence the lock there. It is read without one below,
  // after the job has ended.
  std::vector<Json> seen;
  for (const std::string stem : {"gambatte", "snes9x"}) {
    const std::string bytes = make_zip({{core_file(stem), "core"}});
    // The archive is captured by copy because the loop's variables are gone by the time a request
    // arrives; the vector and the mutex outlive the job.
    world.buildbot.on("GET", core_path(stem), [&, bytes](const FakeRequest&) {
      std::lock_guard lock(seen_mutex);
      seen.push_back(dl::to_json(dl::job_status()));
      return FakeResponse::bytes(bytes);
    });
  }
  // RetroArch first, so the core folder exists and the middle core can be put there
  ASSERT_EQ(world.run_setup(Json{{"cores", Json::array()}})["stage"], "done");
  const fs::path cores = world.config()["core_dir"].get<std::string>();
  // Placed by hand with content of its own, so a download that replaced it would show in the last
  // check.
  std::ofstream(cores / core_file("mesen")) << "present";

  const Json done = world.run_setup(Json{{"cores", Json::array({"gambatte", "mesen", "snes9x"})}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["message"], "Core gambatte  (1/3)");
  // Progress is the share of cores already dealt with: 0 of 3 gives 0 for the first, and 2 of 3
  // gives 66 for the third. The skipped core counts in both the number and the percentage.
  EXPECT_EQ(seen[0]["pct"], 0);
  EXPECT_EQ(seen[1]["message"], "Core snes9x  (3/3)");
  EXPECT_EQ(seen[1]["pct"], 66);
  EXPECT_EQ(seen[1]["stage"], "cores");
  EXPECT_TRUE(world.buildbot.requests_to(core_path("mesen")).empty());
  // A core that was there already is reported as installed, in the order of the request.
  EXPECT_EQ(done["installed"], Json::array({"gambatte", "mesen", "snes9x"}));
  EXPECT_EQ(done["message"], "Done. RetroArch ready · 3 core(s) installed");
  EXPECT_EQ(read_file(cores / core_file("mesen")), "present");
}

TEST(SetupJob, FailedCoresAreNamedAndTheJobGoesOn) {
  SetupWorld world;
  world.serve_retroarch();
  // Two ways to fail: this archive arrives but holds no core file, while mgba cannot be downloaded
  // at all.
  world.serve_core("gambatte", {{"readme.txt", "this archive lacks the core"}});
  world.serve_core("snes9x");
  // mgba is not on the buildbot at all: 404
  const Json done =
      world.run_setup(Json{{"cores", Json::array({"gambatte", "mgba", "snes9x"})}});
  // the job goes on past a failed core, but a job with failed cores is no success
  EXPECT_EQ(done["stage"], "error");
  EXPECT_EQ(done["error"], "2 of 3 core(s) could not be installed (gambatte, mgba)");
  EXPECT_EQ(done["message"], "Setup failed: 2 of 3 core(s) could not be installed (gambatte, mgba)");
  // After failures the percentage is the share that was installed: 1 of 3 gives 33, not the 100 of
  // a finished job.
  EXPECT_EQ(done["pct"], 33);
  EXPECT_TRUE(done["done"].get<bool>());
  EXPECT_FALSE(done["running"].get<bool>());
  EXPECT_EQ(done["installed"], Json::array({"snes9x"}));
  ASSERT_EQ(done["failed"].size(), 2u);
  // Failures keep the order of the request, so gambatte is entry 0 and mgba entry 1.
  EXPECT_EQ(done["failed"][1]["core"], "mgba");
  EXPECT_NE(done["failed"][1]["reason"].get<std::string>().find("HTTP Error 404"), std::string::npos);
  EXPECT_FALSE(done["failed"][1].contains("package")) << "a download may work next time";
  const fs::path cores = world.config()["core_dir"].get<std::string>();
  // Neither a failed download nor an archive without its core leaves a zip behind.
  EXPECT_FALSE(fs::exists(cores / "mgba.zip"));
  EXPECT_FALSE(fs::exists(cores / "gambatte.zip"));
}

// With no library written and no cores in the request, nothing is needed beyond RetroArch; that is
// a success with an empty list, not an error.
TEST(SetupJob, AnEmptyLibraryEndsWithRetroArchOnly) {
  SetupWorld world;
  world.serve_retroarch();
  const Json done = world.run_setup(Json::object());
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["message"], "RetroArch ready. No cores needed yet — scan a library first.");
  EXPECT_EQ(done["pct"], 100);
  EXPECT_EQ(done["installed"], Json::array());
  EXPECT_TRUE(fs::is_regular_file(world.config()["emulator_paths"]["retroarch"].get<std::string>()));
}

TEST(SetupJob, AGameWhoseSystemHasNoCoreInstallsRetroArchOnly) {
  SetupWorld world;
  world.write_library(Json::array({Json{{"id", "steam-1"}, {"system", "steam"}},
                                   Json{{"id", "snes-1"}, {"system", "snes"}}}));
  world.serve_retroarch();
  world.serve_core("snes9x");
  // The game decides over the list in the same request: steam needs no core, so snes9x is not
  // fetched although it is asked for and served.
  const Json done = world.run_setup(Json{{"game_id", "steam-1"}, {"cores", Json::array({"snes9x"})}});
  EXPECT_EQ(done["message"], "RetroArch ready. No cores needed yet — scan a library first.");
  EXPECT_TRUE(world.buildbot.requests_to(core_path("snes9x")).empty());
}

TEST(SetupJob, AGameInstallsTheOneCoreItNeeds) {
  SetupWorld world;
  world.write_library(Json::array({Json{{"id", "snes-1"}, {"system", "snes"}},
                                   Json{{"id", "nes-1"}, {"system", "nes"}}}));
  world.serve_retroarch();
  world.serve_core("snes9x");
  world.serve_core("mesen");
  // The library also holds a nes game, but naming one game narrows the job to that game's core.
  const Json done = world.run_setup(Json{{"game_id", "snes-1"}, {"retroarch", true}});
  EXPECT_EQ(done["message"], "Done. RetroArch ready · 1 core(s) installed");
  EXPECT_EQ(done["installed"], Json::array({"snes9x"}));
  EXPECT_TRUE(world.buildbot.requests_to(core_path("mesen")).empty());
}

TEST(SetupJob, WithoutAListingTheFallbacksAreProbedThen1_20_0IsTried) {
  SetupWorld world;  // the buildbot answers 404 to everything
  const Json done = world.run_setup(Json::object());
  std::vector<std::string> seen;
  for (const auto& request : world.buildbot.requests()) seen.push_back(request.method + " " + request.path);
  // Compares the whole log, so an extra request or another order fails too. The listing is tried
  // first, then four versions from newest to oldest by HEAD; with no answer, 1.20.0 is still
  // requested once.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /stable/", "HEAD " + ra_path("1.21.0"), "HEAD " + ra_path("1.20.0"),
                      "HEAD " + ra_path("1.19.1"), "HEAD " + ra_path("1.19.0"),
                      "GET " + ra_path("1.20.0")}));
  EXPECT_EQ(done["stage"], "error");
  // With a start position of 0, rfind returns 0 just when the message begins with this prefix.
  EXPECT_EQ(done["message"].get<std::string>().rfind("Setup failed: ", 0), 0u) << done["message"];
}

TEST(SetupJob, TheFirstFallbackThatAnswersIsTaken) {
  SetupWorld world;
  world.serve_retroarch("1.19.1");
  // Must follow serve_retroarch, which sets up a working listing: this replaces that answer and
  // leaves the 1.19.1 archive served.
  world.buildbot.on("GET", "/stable/", FakeResponse::text("gone", 503));
  const Json done = world.run_setup(Json::object());
  EXPECT_EQ(done["stage"], "done") << done["message"];
  // Probing stops at the first version that answers, so the older one is not asked for.
  EXPECT_EQ(world.buildbot.requests_to(ra_path("1.19.0")).size(), 0u);
  EXPECT_EQ(world.buildbot.requests_to(ra_path("1.19.1")).size(), 2u) << "HEAD, then GET";
}

TEST(SetupJob, OneJobAtATime) {
  SetupWorld world;
  world.serve_retroarch();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string core = make_zip({{core_file("snes9x"), "core"}});
  // Keeps the job running inside its download until the release. The handler refers to locals that
  // are destroyed before world, so the job has to finish within the test body.
  world.buildbot.on("GET", core_path("snes9x"), [&](const FakeRequest&) {
    released.wait();
    return FakeResponse::bytes(core);
  });
  const auto first = world.post("/api/setup", Json{{"cores", Json::array({"snes9x"})}});
  EXPECT_TRUE(first.body["started"].get<bool>());
  EXPECT_TRUE(first.body["status"]["running"].get<bool>());

  const auto second = world.post("/api/setup", Json{{"dolphin", true}});
  EXPECT_FALSE(second.body["started"].get<bool>());
  EXPECT_TRUE(second.body["status"]["running"].get<bool>());
  // The refusal is the job's own and not just the route's: a direct start fails as well.
  EXPECT_FALSE(dl::start_setup(dl::SetupRequest{}));

  release.set_value();
  const Json done = world.wait_done();
  EXPECT_EQ(done["installed"], Json::array({"snes9x"})) << "the running job, not the refused one";
  // The refused request asked for Dolphin; an untouched master server shows that it was not queued
  // for later either.
  EXPECT_TRUE(world.master.requests().empty());
}

TEST(SetupJob, CoreNamesFromTheRequestMustBePlainNames) {
  SetupWorld world;
  // A path that climbs out of its folder, an element that is not text, and a value that is not a
  // list: each is turned down with 400 before a job asks the buildbot for anything.
  for (const Json& cores : {Json::array({"../../evil"}), Json::array({1}), Json("snes9x")}) {
    const auto answer = world.post("/api/setup", Json{{"cores", cores}});
    EXPECT_EQ(answer.status, 400) << cores.dump();
  }
  EXPECT_TRUE(world.buildbot.requests().empty());
}

TEST(SetupJob, ADistributionRetroArchGetsNoDownloadsIntoSystemFolders) {
  SetupWorld world;
  // A program outside the folder for downloaded emulators, arranged as a distribution would
  // install it, but under the test's temporary directory.
  const auto exe = world.data().parent_path() / "usr" / "bin" / "retroarch";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\n";
  lumetra::config::update(Json{{"emulator_paths", Json{{"retroarch", exe.string()}}}});
  // the distribution's core folder, empty: neither core is installed
  const auto syscores = world.data().parent_path() / "syscores";
  fs::create_directories(syscores);
  ScopedEnv system_cores("LUMETRA_SYSTEM_CORE_DIR", syscores.string());
  // Both cores are on offer, so the empty request log at the end means the job chose not to
  // download them.
  world.serve_core("nosuchcore_x");
  world.serve_core("mgba");
  const Json done = world.run_setup(Json{{"cores", Json::array({"nosuchcore_x", "mgba"})}});
  // Systems without shared core folders have no such rule, so the checks below do not apply to
  // them.
  if (lumetra::platform::current_profile().system_core_dirs.empty()) GTEST_SKIP();
  // failed, not done, and each core names the package that brings it, or none
  EXPECT_EQ(done["stage"], "error");
  EXPECT_EQ(done["message"], "Setup failed: 2 of 2 core(s) could not be installed (nosuchcore_x, mgba)");
  // None of the 2 cores was installed, so the share is 0.
  EXPECT_EQ(done["pct"], 0);
  // The whole list is compared: a core that no package provides still carries the package field,
  // as null, while mgba names its package in both the reason and the field.
  EXPECT_EQ(done["failed"],
            Json::parse(R"([{"core": "nosuchcore_x", "reason": "this RetroArch takes its cores from the )"
                        R"(system's packages, and no package of the system provides this core", "package": null},)"
                        R"({"core": "mgba", "reason": "this RetroArch takes its cores from the system's )"
                        R"(packages: install libretro-mgba with the system's package manager", "package": "libretro-mgba"}])"));
  EXPECT_FALSE(fs::exists(exe.parent_path() / "cores"));
  EXPECT_TRUE(world.buildbot.requests().empty());
}
