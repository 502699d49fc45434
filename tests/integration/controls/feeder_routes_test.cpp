// The controller feeder's switch and the driver's presence over loopback, with virtual pads of
// the test's own and SDL's virtual joysticks as the physical pads.
#include <gtest/gtest.h>

#include <SDL.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/platform/recording_virtual_pads.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/downloader/driver.hpp"
#include "lumetra/feeder/feeder.hpp"
#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

// These tests switch the controller feeder on and off over HTTP and check three places against
// each other: the route's answer, the stored config and the status from the controls route. The
// fixture puts its own recording pads in place of the system's virtual pad driver, so a test can
// remove the driver or count the plugged-in pads. The feeder works in the background, so the tests
// poll or wait for it. At the end it has to stop while the recording pads still exist.
class FeederRoutes : public testing::ServerFixture {
 protected:
  // SDL starts before the pads are swapped in. If it fails, the assertion skips the test body, but
  // GoogleTest still runs TearDown.
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    downloader::_use_virtual_pads(pads.ops());
  }
  // The order matters: the feeder uses the operations of this fixture's pads, so it must have
  // ended before the pad count is checked, SDL is shut down and the system operations return.
  void TearDown() override {
    feeder::stop();
    EXPECT_TRUE(feeder::_wait_stopped(2s));
    EXPECT_EQ(pads.plugged_in(), 0u);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    downloader::_use_virtual_pads(platform::system_virtual_pad_ops());
    ServerFixture::TearDown();
  }
  Json post(const std::string& path, const std::string& body) {
    const auto reply = client().post(path, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // A body that isn't JSON becomes null, so the caller's checks fail on it.
    return util::parse(reply.body).value_or(Json());
  }
  Json controls() { return util::parse(client().get("/api/controls").body).value_or(Json()); }

  fakes::RecordingVirtualPads pads;
};

TEST_F(FeederRoutes, TheSwitchStoresTheChoiceAndStartsOrStopsTheFeeder) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "PS4 Controller";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();

  Json answer = post("/api/controls/feeder", "{}");  // enabled defaults to true
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["enabled"], true);
  EXPECT_EQ(answer["feeder"]["error"], "");
  EXPECT_EQ(config::load()["controller_feeder"], true);
  // Waits about 5 s at most (2500 rounds of 2 ms, plus the requests). Running out of time isn't
  // reported here but by the status check below.
  for (int i = 0; i < 2500 && controls()["feeder"]["virtual"] != 1; ++i) std::this_thread::sleep_for(2ms);
  Json shown = controls();
  EXPECT_EQ(shown["vigembus"], true);
  EXPECT_EQ(shown["feeder_enabled"], true);
  EXPECT_EQ(shown["feeder"],
            (Json{{"running", true}, {"virtual", 1}, {"controllers", Json::array({"PS4 Controller"})}, {"error", ""}}));

  answer = post("/api/controls/feeder", R"({"enabled": false})");
  EXPECT_EQ(answer["enabled"], false);
  EXPECT_EQ(config::load()["controller_feeder"], false);
  // The status is read only once the feeder has ended, otherwise the idle values below could race
  // with its shutdown.
  ASSERT_TRUE(feeder::_wait_stopped(2s));
  shown = controls();
  EXPECT_EQ(shown["feeder_enabled"], false);
  EXPECT_EQ(shown["feeder"], (Json{{"running", false}, {"virtual", 0}, {"controllers", Json::array()}, {"error", ""}}));
  EXPECT_EQ(pads.plugged_in(), 0u);
  SDL_JoystickDetachVirtual(index);
}

TEST_F(FeederRoutes, WithoutTheDriverTheSwitchIsStoredAndTheStatusStaysIdle) {
  pads.driver_present = false;
  // The number 1 counts as true here, and the answer gives it back as a boolean.
  const Json answer = post("/api/controls/feeder", R"({"enabled": 1})");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["enabled"], true);
  EXPECT_EQ(answer["feeder"], (Json{{"running", false}, {"virtual", 0}, {"controllers", Json::array()}, {"error", ""}}));
  EXPECT_EQ(config::load()["controller_feeder"], true);
  EXPECT_EQ(controls()["vigembus"], false);
  EXPECT_TRUE(pads.pads().empty());
}

}  // namespace
}  // namespace lumetra
