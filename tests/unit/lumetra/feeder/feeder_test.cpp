// The controller feeder against SDL's virtual joysticks standing in for physical pads, feeding
// virtual Xbox 360 pads that record every report they get.
#include <gtest/gtest.h>

#include <SDL.h>

#include <nlohmann/json.hpp>

#include "fakes/platform/recording_virtual_pads.hpp"
#include "support/data_dir.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/downloader/driver.hpp"
#include "lumetra/feeder/feeder.hpp"
#include "util/json_text.hpp"

namespace lumetra::feeder {
namespace {

using platform::XusbReport;
using Pads = std::vector<fakes::RecordingVirtualPads::PadLog>;
using namespace std::chrono_literals;

// SDL counts down as positive on the y axes and the driver counts up as positive, so y is negated,
// and -32768 becomes 32767 because 32768 does not fit 16 signed bits. A trigger value v from 0 to
// 32767 gives v * 255 / 32767 rounded down: 16384 gives 127, 128 gives 0 and 129 gives 1. A plain
// division by 128 would give 128, 1 and 1.
TEST(FeederReport, ConvertsSticksAndTriggersToTheDriversRanges) {
  struct Case {
    const char* what;
    // In SDL's order: left x, left y, right x, right y, left trigger, right trigger.
    Axes axes;
    XusbReport want;
  } cases[] = {
      {"centred", {0, 0, 0, 0, 0, 0}, {}},
      {"left stick fully up", {0, -32768, 0, 0, 0, 0}, {.thumb_ly = 32767}},
      {"left stick fully down", {0, 32767, 0, 0, 0, 0}, {.thumb_ly = -32767}},
      {"right stick up left", {0, 0, -32768, -100, 0, 0}, {.thumb_rx = -32768, .thumb_ry = 100}},
      {"left stick right", {32767, 0, 0, 0, 0, 0}, {.thumb_lx = 32767}},
      {"triggers fully pressed", {0, 0, 0, 0, 32767, 32767}, {.left_trigger = 255, .right_trigger = 255}},
      {"triggers half pressed", {0, 0, 0, 0, 16384, 16383}, {.left_trigger = 127, .right_trigger = 127}},
      {"trigger barely touched", {0, 0, 0, 0, 128, 129}, {.left_trigger = 0, .right_trigger = 1}},
      {"negative trigger reads released", {0, 0, 0, 0, -32768, -1}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_report(0, c.axes), c.want) << c.what;
  EXPECT_EQ(_report(0xffff, {}).buttons, 0xffff);
}

TEST(FeederIsXbox, MatchesXboxAndXInputNamesInAnyCase) {
  EXPECT_TRUE(_is_xbox("Xbox 360 Controller"));
  EXPECT_TRUE(_is_xbox("XBOX ONE pad"));
  EXPECT_TRUE(_is_xbox("Controller (XInput STANDARD GAMEPAD)"));
  EXPECT_FALSE(_is_xbox("PS4 Controller"));
  EXPECT_FALSE(_is_xbox("Nintendo Switch Pro Controller"));
  EXPECT_FALSE(_is_xbox(""));
  // This check takes a pair of ids instead of a name, so it does not depend on what the system
  // calls the device.
  EXPECT_TRUE(_is_own_kind(0x045e, 0x028e));
  EXPECT_FALSE(_is_own_kind(0x054c, 0x09cc));
}

// A pad plugged into SDL as a virtual joystick with the game controller's 15 buttons (in
// SDL's button order) and 6 axes; its triggers start released.
class VirtualJoystick {
 public:
  explicit VirtualJoystick(const char* name, std::uint16_t vendor = 0, std::uint16_t product = 0) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) throw std::runtime_error(SDL_GetError());
    // A device index is valid only until the set of devices changes, so the joystick is opened at
    // once and then remembered by its instance id, which stays the same.
    joystick_ = SDL_JoystickOpen(index);
    if (!joystick_) throw std::runtime_error(SDL_GetError());
    id_ = SDL_JoystickInstanceID(joystick_);
    // An axis left at 0 would be in the middle of a trigger's joystick range and read as half
    // pressed.
    axis(4, -32768);
    axis(5, -32768);
  }
  ~VirtualJoystick() { unplug(); }

  void button(int index, bool down) { SDL_JoystickSetVirtualButton(joystick_, index, down ? 1 : 0); }
  void axis(int index, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, index, value); }
  // May run twice, once from a test and again from the destructor; the null handle marks a pad
  // that is already gone.
  void unplug() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    // The index may have moved since the pad was attached, so the pad is found again by its
    // instance id.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
  }

 private:
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

// Gives false while the pad is not plugged or has no report yet, so it can be polled from the
// start. It compares the whole report, so a stray button or axis fails too.
bool last_is(const Pads& pads, std::size_t pad, const XusbReport& want) {
  return pads.size() > pad && !pads[pad].reports.empty() && pads[pad].reports.back() == want;
}

// Runs the real feeder loop between SDL's virtual joysticks and the recorded pads. The loop works
// beside the test, so the tests wait for a condition and do not expect a change right after an
// action.
class FeederWithPads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    downloader::_use_virtual_pads(pads.ops());
  }
  // The order matters: the loop must have ended before the joysticks and SDL go away beneath it,
  // and the joysticks need SDL to detach themselves. The system's driver functions come back last.
  void TearDown() override {
    stop();
    EXPECT_TRUE(_wait_stopped(2s));
    EXPECT_EQ(pads.plugged_in(), 0u) << "a virtual pad was left behind";
    joysticks.clear();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    downloader::_use_virtual_pads(platform::system_virtual_pad_ops());
  }
  // The reference stays valid when more pads are plugged, since the vector holds pointers and only
  // those move.
  VirtualJoystick& plug(const char* name, std::uint16_t vendor = 0, std::uint16_t product = 0) {
    joysticks.push_back(std::make_unique<VirtualJoystick>(name, vendor, product));
    return *joysticks.back();
  }
  // Polls every 2 ms for up to 5 s; the check after the loop gives a slow machine one last chance
  // past the deadline.
  bool wait_status(const std::function<bool(const Status&)>& check) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check(status())) return true;
      std::this_thread::sleep_for(2ms);
    }
    return check(status());
  }

  fakes::RecordingVirtualPads pads;
  // Kept in the order of plugging. An unplugged pad keeps its slot, so indexes stay fixed during a
  // test.
  std::vector<std::unique_ptr<VirtualJoystick>> joysticks;
};

TEST_F(FeederWithPads, EveryButtonAndAxisReachesTheVirtualPadExactly) {
  auto& pad = plug("Wireless Controller");
  ASSERT_TRUE(start());
  // A neutral report comes without any input, so its arrival shows that the pad is plugged and the
  // status can be read.
  ASSERT_TRUE(pads.wait_for([](const Pads& p) { return last_is(p, 0, XusbReport{}); }));
  const Status fed = status();
  EXPECT_TRUE(fed.running);
  EXPECT_EQ(fed.virtual_pads, 1);
  EXPECT_EQ(fed.controllers, std::vector<std::string>{"Wireless Controller"});
  EXPECT_EQ(fed.error, "");

  // virtual button i is SDL's game-controller button i
  const std::uint16_t flags[] = {
      platform::XUSB_GAMEPAD_A,           platform::XUSB_GAMEPAD_B,
      platform::XUSB_GAMEPAD_X,           platform::XUSB_GAMEPAD_Y,
      platform::XUSB_GAMEPAD_BACK,        platform::XUSB_GAMEPAD_GUIDE,
      platform::XUSB_GAMEPAD_START,       platform::XUSB_GAMEPAD_LEFT_THUMB,
      platform::XUSB_GAMEPAD_RIGHT_THUMB, platform::XUSB_GAMEPAD_LEFT_SHOULDER,
      platform::XUSB_GAMEPAD_RIGHT_SHOULDER, platform::XUSB_GAMEPAD_DPAD_UP,
      platform::XUSB_GAMEPAD_DPAD_DOWN,   platform::XUSB_GAMEPAD_DPAD_LEFT,
      platform::XUSB_GAMEPAD_DPAD_RIGHT,
  };
  // Waiting for neutral after each release makes a bit that sticks show up at its own button and
  // not at the next one.
  for (int i = 0; i < 15; ++i) {
    pad.button(i, true);
    EXPECT_TRUE(pads.wait_for([&](const Pads& p) { return last_is(p, 0, {.buttons = flags[i]}); }))
        << "button " << i;
    pad.button(i, false);
    EXPECT_TRUE(pads.wait_for([](const Pads& p) { return last_is(p, 0, XusbReport{}); }));
  }
  pad.button(0, true);
  pad.button(14, true);
  EXPECT_TRUE(pads.wait_for([](const Pads& p) {
    return last_is(p, 0, {.buttons = platform::XUSB_GAMEPAD_A | platform::XUSB_GAMEPAD_DPAD_RIGHT});
  }));
  pad.button(0, false);
  pad.button(14, false);

  // virtual axes in SDL's order; the triggers' full joystick range maps onto 0..32767
  struct Move {
    int axis;
    Sint16 value;
    XusbReport want;
  } moves[] = {
      {0, -32768, {.thumb_lx = -32768}},
      {0, 32767, {.thumb_lx = 32767}},
      {1, -32768, {.thumb_ly = 32767}},
      {1, 20000, {.thumb_ly = -20000}},
      {2, -1234, {.thumb_rx = -1234}},
      {3, 32767, {.thumb_ry = -32767}},
      {3, -32768, {.thumb_ry = 32767}},
      {4, 32767, {.left_trigger = 255}},
      {4, 1, {.left_trigger = 127}},
      {5, 32767, {.right_trigger = 255}},
  };
  // Trace for axis 4 at 1: SDL maps -32768..32767 onto 0..32767, which gives 16384, and 16384 *
  // 255 / 32767 rounds down to 127. Stick y moves come out negated, such as 20000 to -20000.
  for (const auto& m : moves) {
    pad.axis(m.axis, m.value);
    EXPECT_TRUE(pads.wait_for([&](const Pads& p) { return last_is(p, 0, m.want); }))
        << "axis " << m.axis << " at " << m.value;
    // Rest is -32768 for the triggers and 0 for the sticks.
    pad.axis(m.axis, m.axis >= 4 ? -32768 : 0);
    EXPECT_TRUE(pads.wait_for([](const Pads& p) { return last_is(p, 0, XusbReport{}); }));
  }
  // The log also keeps pads that were unplugged, so a single entry means the pad was not replaced
  // on the way.
  EXPECT_EQ(pads.pads().size(), 1u);
}

TEST_F(FeederWithPads, HotPlugAddsAndRemovesVirtualPadsAndLeavesXboxPadsAlone) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_status([](const Status& s) { return s.running; }));
  EXPECT_EQ(status().virtual_pads, 0);

  plug("Xbox Wireless Controller");
  // the kind of device the feeder itself presents on Linux, seen again through SDL
  plug("Microsoft X-Box 360 pad", platform::XBOX360_VENDOR, platform::XBOX360_PRODUCT);
  auto& dualshock = plug("PS4 Controller");
  auto& switch_pad = plug("Nintendo Switch Pro Controller");
  // Four joysticks but two virtual pads, as the two Xbox devices get none. If the feeder took its
  // own kind of device as a source, each virtual pad could call for another.
  ASSERT_TRUE(wait_status([](const Status& s) { return s.virtual_pads == 2; }));
  EXPECT_EQ(status().controllers,
            (std::vector<std::string>{"PS4 Controller", "Nintendo Switch Pro Controller"}));
  EXPECT_EQ(pads.pads().size(), 2u);

  // the first pad goes: its virtual pad gets a neutral report and is unplugged; the other
  // pad stays fed by its own virtual pad
  dualshock.button(0, true);
  // A is held when the pad goes, so the neutral report checked below cannot be one left over from
  // before.
  ASSERT_TRUE(pads.wait_for([](const Pads& p) { return last_is(p, 0, {.buttons = platform::XUSB_GAMEPAD_A}); }));
  // Index 2 is the PS4 pad, after the two Xbox devices.
  joysticks[2]->unplug();
  ASSERT_TRUE(wait_status([](const Status& s) { return s.virtual_pads == 1; }));
  EXPECT_EQ(status().controllers, std::vector<std::string>{"Nintendo Switch Pro Controller"});
  auto logs = pads.pads();
  EXPECT_TRUE(logs[0].unplugged);
  EXPECT_EQ(logs[0].reports.back(), XusbReport{});
  EXPECT_FALSE(logs[1].unplugged);
  switch_pad.button(1, true);
  EXPECT_TRUE(pads.wait_for([](const Pads& p) { return last_is(p, 1, {.buttons = platform::XUSB_GAMEPAD_B}); }));

  joysticks[3]->unplug();
  ASSERT_TRUE(wait_status([](const Status& s) { return s.virtual_pads == 0; }));
  EXPECT_TRUE(status().controllers.empty());
  EXPECT_EQ(pads.plugged_in(), 0u);
  EXPECT_TRUE(status().running);
}

TEST_F(FeederWithPads, StopUnplugsEveryVirtualPadAfterANeutralReport) {
  auto& pad = plug("Wireless Controller");
  plug("8BitDo Pro 2");
  ASSERT_TRUE(start());
  // Input is still held at the stop, so the last report would show Y and a full stick if no
  // neutral one followed.
  pad.button(3, true);
  pad.axis(0, 32767);
  ASSERT_TRUE(pads.wait_for([](const Pads& p) {
    return last_is(p, 0, {.buttons = platform::XUSB_GAMEPAD_Y, .thumb_lx = 32767});
  }));
  stop();
  ASSERT_TRUE(_wait_stopped(2s));
  for (const auto& log : pads.pads()) {
    EXPECT_TRUE(log.unplugged);
    EXPECT_EQ(log.reports.back(), XusbReport{});
  }
  const Status after = status();
  EXPECT_FALSE(after.running);
  EXPECT_EQ(after.virtual_pads, 0);
  EXPECT_TRUE(after.controllers.empty());
}

TEST_F(FeederWithPads, StopThenStartAtOnceEndsTheOldLoopAndRunsANewOne) {
  plug("Wireless Controller");
  ASSERT_TRUE(start());
  // A second loop started here would show as a further pad in the logs below.
  ASSERT_TRUE(start());  // already running
  ASSERT_TRUE(wait_status([](const Status& s) { return s.virtual_pads == 1; }));
  // There is no wait between the two calls: start() has to begin a new loop even if the old one is
  // still ending.
  stop();
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_status([](const Status& s) { return s.running && s.virtual_pads == 1; }));
  const auto logs = pads.pads();
  ASSERT_EQ(logs.size(), 2u);  // the old loop's pad went, the new loop plugged its own
  EXPECT_TRUE(logs[0].unplugged);
  EXPECT_FALSE(logs[1].unplugged);
}

TEST_F(FeederWithPads, ControllersSkippedByTheBusAreTriedAgainAtTheNextHotPlug) {
  pads.refuse_pads = true;
  plug("Wireless Controller");
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_status([](const Status& s) { return s.running; }));
  EXPECT_EQ(status().virtual_pads, 0);
  // The test does not expect a retry from this alone; the new PS4 pad sets it off, after which the
  // count goes from 0 to 2 and not to 1.
  pads.refuse_pads = false;
  plug("PS4 Controller");
  ASSERT_TRUE(wait_status([](const Status& s) { return s.virtual_pads == 2; }));
}

TEST_F(FeederWithPads, AFailingReportSkipsThePassAndTheLoopGoesOn) {
  auto& pad = plug("Wireless Controller");
  pads.refuse_reports = true;
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_status([](const Status& s) { return s.virtual_pads == 1; }));
  // Gives the loop time for passes whose reports are refused; the recorder logs none of them.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(pads.pads()[0].reports.empty());
  pads.refuse_reports = false;
  pad.button(2, true);
  EXPECT_TRUE(pads.wait_for([](const Pads& p) { return last_is(p, 0, {.buttons = platform::XUSB_GAMEPAD_X}); }));
  EXPECT_TRUE(status().running);
}

TEST_F(FeederWithPads, MissingDriverOrClientMeansNotAvailableAndNothingRuns) {
  // Driver and client are switched off one at a time, as the lack of either must be enough to stop
  // start().
  pads.driver_present = false;
  EXPECT_FALSE(available());
  EXPECT_FALSE(start());
  pads.driver_present = true;
  pads.client_usable = false;
  EXPECT_FALSE(start());
  const Status s = status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.virtual_pads, 0);
  EXPECT_TRUE(pads.pads().empty());
}

TEST_F(FeederWithPads, ABusThatRefusesTheConnectionLeavesTheReasonInTheStatus) {
  pads.connect_failure = "permission refused on /dev/uinput";
  ASSERT_TRUE(start());  // available: the failure shows only when the loop connects
  ASSERT_TRUE(_wait_stopped(2s));
  const Status s = status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, "feeder unavailable: permission refused on /dev/uinput");
  pads.connect_failure.clear();
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_status([](const Status& st) { return st.running; }));
  // A start that succeeds clears the reason left by the earlier failure.
  EXPECT_EQ(status().error, "");
}

TEST_F(FeederWithPads, TheDelayedStartFollowsTheConfigurationAndShutdownUnplugsThePads) {
  testing::TempDataDir data;
  plug("Wireless Controller");
  config::update(Json{{"controller_feeder", false}});
  start_later(1ms);
  // Far longer than the 1 ms delay, so a start that ignored the setting would very likely have
  // shown by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(status().running);
  EXPECT_TRUE(pads.pads().empty());

  config::update(Json{{"controller_feeder", true}});
  start_later(1ms);
  ASSERT_TRUE(wait_status([](const Status& s) { return s.virtual_pads == 1; }));
  shutdown();  // returns once the loop has ended
  EXPECT_FALSE(status().running);
  EXPECT_EQ(pads.plugged_in(), 0u);
}

// The field virtual_pads is sent as "virtual", and an empty error is still sent; comparing the
// exact text also fixes the order of the fields.
TEST(FeederStatus, AnswersTheRouteFields) {
  Status s;
  s.running = true;
  s.virtual_pads = 2;
  s.controllers = {"PS4 Controller", "Pro Controller"};
  EXPECT_EQ(util::dumps_api(to_json(s)),
            R"({"running": true, "virtual": 2, "controllers": ["PS4 Controller", "Pro Controller"], "error": ""})");
}

}  // namespace
}  // namespace lumetra::feeder
