// The virtual-controller driver's install job, driven through the route as the controls screen
// does, with virtual pads and an elevated runner of the test's own: nothing touches the real
// system, and no prompt is shown.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <future>

#include "fakes/platform/recording_virtual_pads.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/downloader/driver.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/feeder/feeder.hpp"
#include "setup_world.hpp"
#include "support/scoped_env.hpp"
#include "util/fs.hpp"

namespace dl = lumetra::downloader;
namespace fs = std::filesystem;
using lumetra::Json;
using namespace lumetra::testing;
using namespace std::chrono_literals;

namespace {

// Both are bare paths because the fakes listen on addresses of their own: the GitHub API fake
// answers this one, the download fake the next.
const std::string kLatest = "/repos/nefarius/ViGEmBus/releases/latest";
const std::string kFallback = "/nefarius/ViGEmBus/releases/download/v1.22.0/ViGEmBus_1.22.0_x64_x86_arm64.exe";

// A file that passes the Windows executable test.
std::string windows_program() { return "MZ" + std::string(600000, '\0'); }

// Swaps the job's three outside dependencies (virtual pads, elevated runner, install steps) for
// fakes held here and puts the system's own back afterwards. The hooks are global to the process,
// so one left in place would reach into a destroyed fixture.
class DriverJob : public ::testing::Test {
 protected:
  // Starts with the driver missing. The effect plays the approved install: it notes the message
  // shown at the prompt, then makes the driver present, which the job finds when it looks again.
  DriverJob() : site_env_("LUMETRA_GITHUB_URL", world.files.url()) {
    pads.driver_present = false;
    dl::_use_virtual_pads(pads.ops());
    dl::_use_elevation(elevation.runner());
    elevation.effect = [this] {
      prompt_message = dl::job_status().message;
      pads.driver_present = true;
    };
  }
  // The order matters: the job may still use the pads and the runner, and the feeder the pads, so
  // both must have ended before the hooks are put back and the members go.
  ~DriverJob() override {
    world.wait_done();
    lumetra::feeder::stop();
    EXPECT_TRUE(lumetra::feeder::_wait_stopped(2s));
    dl::_use_virtual_pads(lumetra::platform::system_virtual_pad_ops());
    dl::_use_elevation(nullptr);
    dl::_use_driver_install(lumetra::platform::current_profile().driver);
  }

  // The Windows steps: an installer from the driver's latest release.
  void use_windows_steps() {
    // The lookup handed in ignores the name it is asked for, so the host's own settings do not
    // enter through it. Just the driver part is swapped; the rest of the job keeps the host's
    // profile.
    dl::_use_driver_install(lumetra::platform::windows_profile([](const char*) { return std::string(); }).driver);
  }

  // POSTs the route, expects a started job and waits for its end.
  Json install() {
    // Checks here use EXPECT, since ASSERT cannot be used in a function that returns a value; a
    // failed check still goes on to wait for the job.
    const auto answer = world.post("/api/controls/vigembus", Json::object());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["ok"], true);
    EXPECT_EQ(answer.body["started"], true) << answer.body.dump();
    EXPECT_TRUE(answer.body["status"].is_object());
    return world.wait_done();
  }

  // Polls for up to 1000 × 2 ms, about 2 s, so the feeder need not be running at the very moment
  // the job's record says done.
  bool feeder_running() {
    for (int i = 0; i < 1000 && !lumetra::feeder::status().running; ++i) std::this_thread::sleep_for(2ms);
    return lumetra::feeder::status().running;
  }

  // Declared first because site_env_ reads its address. It is also destroyed last, after pads and
  // elevation, so its own wait for a running job would come too late for them; the fixture's
  // destructor waits itself.
  SetupWorld world;
  ScopedEnv site_env_;
  lumetra::fakes::RecordingVirtualPads pads;
  lumetra::fakes::RecordingElevation elevation;
  // Written by the default effect while the job runs, so read it after the job's end. A test that
  // replaces the effect leaves it empty.
  std::string prompt_message;
};

TEST_F(DriverJob, AnInstalledDriverAnswersAtOnceAndTheJobSaysSo) {
  pads.driver_present = true;
  const auto answer = world.post("/api/controls/vigembus", Json::object());
  EXPECT_EQ(answer.body, (Json{{"ok", true}, {"already", true}}));
  EXPECT_FALSE(dl::job_status().running);

  // Started directly, past the route's check, the job itself must notice the driver: it ends as a
  // success that lists the driver, without a prompt or a download.
  ASSERT_TRUE(dl::start_vigembus());
  const Json done = world.wait_done();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["pct"], 100);
  EXPECT_EQ(done["message"], "Controller driver already installed \u2713");
  EXPECT_EQ(done["installed"], Json::array({"vigembus"}));
  EXPECT_TRUE(elevation.calls.empty());
  EXPECT_TRUE(world.files.requests().empty());
}

TEST_F(DriverJob, OnLinuxTheApprovedStepsMakeUinputAvailableAndStartTheFeeder) {
  const Json done = install();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["pct"], 100);
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["message"], "Controller driver installed \u2713 \u2014 any controller now works as Xbox.");
  EXPECT_EQ(done["installed"], Json::array({"vigembus"}));
  // Taken from inside the prompt; by now the job's record holds the final message instead.
  EXPECT_EQ(prompt_message, "Installing \u2014 approve the system's authentication prompt\u2026");
  ASSERT_EQ(elevation.calls.size(), 1u);
  EXPECT_EQ(elevation.calls[0].program, "/bin/sh");
  EXPECT_EQ(elevation.calls[0].args.at(0), "-c");
  // This udev tag gives the logged-in user access to the device. Looking for the tag alone leaves
  // the rest of the script free to change.
  EXPECT_NE(elevation.calls[0].args.at(1).find("TAG+=\"uaccess\""), std::string::npos);
  EXPECT_EQ(elevation.calls[0].timeout_s, 600);
  EXPECT_TRUE(world.github.requests().empty());  // nothing is downloaded on Linux
  EXPECT_TRUE(feeder_running());
  EXPECT_EQ(world.get("/api/controls").body["vigembus"], true);
}

TEST_F(DriverJob, ADeclinedPromptEndsTheJobNormallyWithoutTheFeeder) {
  // The job reads -1 from the runner as a declined prompt. The effect is cleared too, so the
  // driver stays missing, and the job ends as done with no error.
  elevation.code = -1;
  elevation.effect = nullptr;
  const Json done = install();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["pct"], 100);
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["message"], "Install cancelled \u2014 the authentication prompt was declined.");
  EXPECT_EQ(done["installed"], Json::array());
  EXPECT_FALSE(lumetra::feeder::status().running);
}

TEST_F(DriverJob, ASystemWithoutElevationEndsTheJobInError) {
  elevation.failure = "pkexec is not installed";
  const Json done = install();
  EXPECT_EQ(done["stage"], "error");
  // The error holds the bare reason; the message puts the job's prefix before it.
  EXPECT_EQ(done["error"], "pkexec is not installed");
  EXPECT_EQ(done["message"], "Controller driver install failed: pkexec is not installed");
  EXPECT_FALSE(lumetra::feeder::status().running);
}

TEST_F(DriverJob, StepsThatLeaveTheDriverMissingAskForAReboot) {
  // Success is judged by whether the driver is there after the steps, so a run that leaves it
  // missing is neither an error nor an install.
  elevation.effect = nullptr;
  elevation.code = 1;  // any exit code other than -1 is not interpreted
  const Json done = install();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["message"], "Installer finished. A reboot may be needed to finish setup.");
  EXPECT_EQ(done["installed"], Json::array());
  EXPECT_FALSE(lumetra::feeder::status().running);
}

TEST_F(DriverJob, TheFeederSwitchedOffStaysOffAfterTheInstall) {
  lumetra::config::update(Json{{"controller_feeder", false}});
  const Json done = install();
  EXPECT_EQ(done["installed"], Json::array({"vigembus"}));
  // An absence cannot be polled for, so the feeder gets a moment in which a wrong start would
  // show.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(lumetra::feeder::status().running);
}

TEST_F(DriverJob, ASecondJobIsRefusedWhileOneRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the job inside the prompt until the test releases it, so the requests below surely meet
  // a running job.
  elevation.effect = [&, released] {
    released.wait();
    pads.driver_present = true;
  };
  const auto first = world.post("/api/controls/vigembus", Json::object());
  EXPECT_EQ(first.body["started"], true);
  const auto second = world.post("/api/controls/vigembus", Json::object());
  EXPECT_EQ(second.body["ok"], true);
  EXPECT_EQ(second.body["started"], false);
  EXPECT_EQ(second.body["status"]["running"], true);
  EXPECT_EQ(second.body["status"]["stage"], "vigembus");
  // The setup route shares the same single job slot, so a driver install blocks it as well.
  EXPECT_EQ(world.post("/api/setup", Json::object()).body["started"], false);
  // Must come before the wait, which would otherwise run to its limit with the job still held.
  release.set_value();
  EXPECT_EQ(world.wait_done()["installed"], Json::array({"vigembus"}));
}

TEST_F(DriverJob, OnWindowsTheReleasesInstallerRunsElevatedAndSilently) {
  use_windows_steps();
  // The zip comes first and must be passed over; the second asset matches although its extension
  // is in capitals.
  world.github.on("GET", kLatest,
                  FakeResponse::json(Json{{"assets", Json::array({
                                              Json{{"browser_download_url", world.files.url() + "/ViGEmBus.zip"}},
                                              Json{{"browser_download_url", world.files.url() + "/ViGEmBus_1.23.EXE"}},
                                          })}}.dump()));
  world.files.on("GET", "/ViGEmBus_1.23.EXE", FakeResponse::bytes(windows_program()));
  const Json done = install();
  EXPECT_EQ(done["message"], "Controller driver installed \u2713 \u2014 any controller now works as Xbox.");
  EXPECT_EQ(prompt_message, "Installing \u2014 approve the Windows security prompt\u2026");
  // The download is saved under a fixed name, whatever the asset was called, and is still there
  // after the job.
  const fs::path installer = world.emu_root() / "ViGEmBus_setup.exe";
  EXPECT_EQ(lumetra::util::read_file(installer), windows_program());
  ASSERT_EQ(elevation.calls.size(), 1u);
  EXPECT_EQ(fs::path(elevation.calls[0].program), installer);
  EXPECT_EQ(elevation.calls[0].args, (std::vector<std::string>{"/quiet", "/norestart"}));
  EXPECT_EQ(elevation.calls[0].timeout_s, 600);
  ASSERT_EQ(world.github.requests_to(kLatest).size(), 1u);
  EXPECT_EQ(world.github.requests_to(kLatest)[0].header("User-Agent"), "Lumetra/0.1");
}

TEST_F(DriverJob, OnWindowsAFailedLookupFetchesTheFallbackAndADeclinedPromptCancels) {
  use_windows_steps();
  // A refused lookup does not end the job: it goes on to the fixed fallback address, and the
  // installer is fetched before the prompt is shown.
  world.github.on("GET", kLatest, FakeResponse::text("rate limited", 403));
  world.files.on("GET", kFallback, FakeResponse::bytes(windows_program()));
  elevation.code = -1;
  elevation.effect = nullptr;
  const Json done = install();
  EXPECT_EQ(world.files.requests_to(kFallback).size(), 1u);
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["message"], "Install cancelled \u2014 the Windows prompt was declined.");
  EXPECT_EQ(done["installed"], Json::array());
}

TEST_F(DriverJob, OnWindowsDownloadFailuresAndBrokenInstallersEndInError) {
  use_windows_steps();
  // Valid JSON of the wrong shape: assets is a string, not a list. The lookup yields nothing, the
  // fallback answers 404, and that failure ends the job.
  world.github.on("GET", kLatest, FakeResponse::json(R"({"assets": "none"})"));
  world.files.on("GET", kFallback, FakeResponse::text("gone", 404));
  Json done = install();
  EXPECT_EQ(done["stage"], "error");
  EXPECT_TRUE(done["message"].get<std::string>().starts_with("Controller driver install failed: "))
      << done["message"];
  EXPECT_EQ(done["error"].get<std::string>(),
            done["message"].get<std::string>().substr(std::string("Controller driver install failed: ").size()));

  // As long as the good installer but without the leading MZ, so the content and not the size gets
  // it refused. The file is then deleted and the runner is not called.
  world.files.on("GET", kFallback, FakeResponse::bytes(std::string(600000, 'x')));
  done = install();
  EXPECT_EQ(done["stage"], "error");
  EXPECT_EQ(done["error"], "ViGEmBus_setup.exe is not a valid installer (download may be corrupt)");
  EXPECT_FALSE(fs::exists(world.emu_root() / "ViGEmBus_setup.exe"));
  EXPECT_TRUE(elevation.calls.empty());
}

// Runs without the fixture, so it sets the Windows steps itself and restores them on its last
// line; the EXPECT checks let it get there after a failure.
TEST(DriverUrl, TheLatestReleasesFirstInstallerAssetElseTheFallback) {
  FakeService github, site;
  ScopedEnv api("LUMETRA_GITHUB_API_URL", github.url()), web("LUMETRA_GITHUB_URL", site.url());
  dl::_use_driver_install(lumetra::platform::windows_profile([](const char*) { return std::string(); }).driver);
  const std::string fallback = site.url() + kFallback;
  EXPECT_EQ(dl::vigembus_fallback_url(), fallback);
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"assets": [{"browser_download_url": "https://x/a.zip"}, {"browser_download_url": "https://x/b.Msi"}, {"browser_download_url": "https://x/c.exe"}]})",
       "https://x/b.Msi"},
      {R"({"assets": [{"browser_download_url": "https://x/a.zip"}]})", fallback},
      {R"({"assets": [{"name": "no url"}]})", fallback},
      {"not json", fallback},
  };
  for (const auto& c : cases) {
    github.on("GET", kLatest, FakeResponse::json(c.body));
    EXPECT_EQ(dl::resolve_vigembus_url(), c.want) << c.body;
  }
  dl::_use_driver_install(lumetra::platform::current_profile().driver);
}

}  // namespace
