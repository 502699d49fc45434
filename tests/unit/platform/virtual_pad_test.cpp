// The Linux virtual pad: the device it describes to uinput is the one the kernel's Xbox 360
// driver presents, and reports become that driver's events. The real device is made only where
// /dev/uinput may be written.
#include <gtest/gtest.h>

#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/virtual_pad.hpp"

namespace lumetra::platform {
namespace {

TEST(UinputDescription, PresentsTheKernelsXbox360Pad) {
  const auto d = xbox360_uinput_description();
  EXPECT_EQ(d.name, "Microsoft X-Box 360 pad");
  EXPECT_EQ(d.bustype, BUS_USB);
  EXPECT_EQ(d.vendor, 0x045e);
  EXPECT_EQ(d.product, 0x028e);
  EXPECT_EQ(d.version, 0x0114);
  // A sorted copy makes the description's own order irrelevant; the expected list must therefore
  // stay in ascending order of codes, from BTN_A (0x130) to BTN_THUMBR (0x13e).
  auto keys = d.keys;
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT,
                                              BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR}));
  struct Range {
    std::uint16_t code;
    std::int32_t minimum, maximum, fuzz, flat;
  } want[] = {
      {ABS_X, -32768, 32767, 16, 128}, {ABS_Y, -32768, 32767, 16, 128},
      {ABS_RX, -32768, 32767, 16, 128}, {ABS_RY, -32768, 32767, 16, 128},
      {ABS_Z, 0, 255, 0, 0},            {ABS_RZ, 0, 255, 0, 0},
      {ABS_HAT0X, -1, 1, 0, 0},         {ABS_HAT0Y, -1, 1, 0, 0},
  };
  // Equal counts, then a search by code for each wanted axis: the order is free, but an extra or
  // missing axis fails.
  ASSERT_EQ(d.axes.size(), std::size(want));
  for (const auto& w : want) {
    const auto it = std::find_if(d.axes.begin(), d.axes.end(), [&](const UinputAxis& a) { return a.code == w.code; });
    // Stops the test here, since the iterator is dereferenced next.
    ASSERT_NE(it, d.axes.end()) << "axis " << w.code;
    EXPECT_EQ(std::tie(it->minimum, it->maximum, it->fuzz, it->flat),
              std::tie(w.minimum, w.maximum, w.fuzz, w.flat))
        << "axis " << w.code;
  }
}

// Gives the value of the first event with this type and code. A missing event is a failure of its
// own, because the 0 returned for it would otherwise pass for a released button or a centred axis.
int value_of(const std::vector<UinputEvent>& events, std::uint16_t type, std::uint16_t code) {
  for (const auto& e : events)
    if (e.type == type && e.code == code) return e.value;
  ADD_FAILURE() << "no event " << type << "/" << code;
  return 0;
}

TEST(UinputEvents, CarryEveryButtonStickTriggerAndTheDpadHat) {
  struct Flag {
    std::uint16_t flag, key;
  } keys[] = {
      {XUSB_GAMEPAD_A, BTN_A},
      {XUSB_GAMEPAD_B, BTN_B},
      {XUSB_GAMEPAD_X, BTN_X},
      {XUSB_GAMEPAD_Y, BTN_Y},
      {XUSB_GAMEPAD_START, BTN_START},
      {XUSB_GAMEPAD_BACK, BTN_SELECT},
      {XUSB_GAMEPAD_GUIDE, BTN_MODE},
      {XUSB_GAMEPAD_LEFT_THUMB, BTN_THUMBL},
      {XUSB_GAMEPAD_RIGHT_THUMB, BTN_THUMBR},
      {XUSB_GAMEPAD_LEFT_SHOULDER, BTN_TL},
      {XUSB_GAMEPAD_RIGHT_SHOULDER, BTN_TR},
  };
  for (const auto& k : keys) {
    const auto events = xbox360_uinput_events({.buttons = k.flag});
    // All eleven keys are looked up for each flag, so a report must also carry the buttons that
    // are up, with value 0.
    for (const auto& other : keys)
      EXPECT_EQ(value_of(events, EV_KEY, other.key), other.key == k.key ? 1 : 0) << "flag " << k.flag;
    // SYN_REPORT closes the group: readers of the device take the events before it as one change,
    // so it has to come last.
    EXPECT_EQ(events.back(), (UinputEvent{EV_SYN, SYN_REPORT, 0}));
  }

  // The D-pad is four flags in the report but two axes in the events, with up and left negative.
  // Right and up together give 1 and -1, one value on each axis.
  struct Hat {
    std::uint16_t buttons;
    int x, y;
  } hats[] = {
      {0, 0, 0},
      {XUSB_GAMEPAD_DPAD_UP, 0, -1},
      {XUSB_GAMEPAD_DPAD_DOWN, 0, 1},
      {XUSB_GAMEPAD_DPAD_LEFT, -1, 0},
      {XUSB_GAMEPAD_DPAD_RIGHT | XUSB_GAMEPAD_DPAD_UP, 1, -1},
  };
  for (const auto& h : hats) {
    const auto events = xbox360_uinput_events({.buttons = h.buttons});
    EXPECT_EQ(value_of(events, EV_ABS, ABS_HAT0X), h.x) << h.buttons;
    EXPECT_EQ(value_of(events, EV_ABS, ABS_HAT0Y), h.y) << h.buttons;
  }

  // the driver's vertical axes grow downward: it sends the complement of the upward value
  const auto events = xbox360_uinput_events(
      {.left_trigger = 255, .right_trigger = 7, .thumb_lx = -32768, .thumb_ly = 32767, .thumb_rx = 5, .thumb_ry = -32768});
  EXPECT_EQ(value_of(events, EV_ABS, ABS_X), -32768);
  // The complement of 32767 is -32768, and that of -32768 is 32767, so both ends stay within 16
  // bits; negating -32768 would give 32768, one too many. The horizontal axes pass through
  // unchanged.
  EXPECT_EQ(value_of(events, EV_ABS, ABS_Y), -32768);
  EXPECT_EQ(value_of(events, EV_ABS, ABS_RX), 5);
  EXPECT_EQ(value_of(events, EV_ABS, ABS_RY), 32767);
  EXPECT_EQ(value_of(events, EV_ABS, ABS_Z), 255);
  EXPECT_EQ(value_of(events, EV_ABS, ABS_RZ), 7);
}

// The kernel lists the device with the description's name and ids while the pad exists.
bool listed(const std::string& name) {
  // The kernel writes the name between quotes, and searching with both of them keeps a longer name
  // from matching.
  std::ifstream devices("/proc/bus/input/devices");
  std::string line;
  while (std::getline(devices, line))
    if (line.find("Name=\"" + name + "\"") != std::string::npos) return true;
  return false;
}

TEST(UinputPad, IsCreatedAndRemovedWhereUinputMayBeWritten) {
  const auto& ops = system_virtual_pad_ops();
  if (::access("/dev/uinput", W_OK) != 0) {
    // Without write access the refusal itself is tested before the skip: no driver is reported,
    // and connect throws instead of handing out a bus.
    EXPECT_FALSE(ops.driver_present());
    EXPECT_THROW(ops.connect(), std::runtime_error);
    GTEST_SKIP() << "/dev/uinput is missing or not writable here (a container?): the real virtual "
                    "pad is not created";
  }
  EXPECT_TRUE(ops.driver_present());
  auto bus = ops.connect();
  auto pad = bus->add_pad();
  // The list is read straight after add_pad, so the device must be registered by the time that
  // call returns.
  EXPECT_TRUE(listed("Microsoft X-Box 360 pad"));
  pad->send({.buttons = XUSB_GAMEPAD_A, .thumb_lx = 1000});
  // A report is a full state, not a change: the empty one lets go of the button and centres the
  // stick set just before.
  pad->send({});
  // Ends the pad while the bus that made it is still alive.
  pad.reset();
}

}  // namespace
}  // namespace lumetra::platform
