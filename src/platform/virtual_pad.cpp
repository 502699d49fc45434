/*
 * Translates an XusbReport into the terms of the Linux input system: a description for creating
 * the device, and one batch of events per report. Both functions walk the same KEYS table, so a
 * button added there is declared and sent alike, while an axis has to be added in both. No state
 * is kept; each batch carries the full pad state, not just the changes.
 */
#include "platform/virtual_pad.hpp"

namespace lumetra::platform {

namespace {

// Linux input event types and codes (linux/input-event-codes.h, a stable interface).
constexpr std::uint16_t EV_SYN_ = 0x00, EV_KEY_ = 0x01, EV_ABS_ = 0x03, SYN_REPORT_ = 0;
constexpr std::uint16_t BTN_A_ = 0x130, BTN_B_ = 0x131, BTN_X_ = 0x133, BTN_Y_ = 0x134,
                        BTN_TL_ = 0x136, BTN_TR_ = 0x137, BTN_SELECT_ = 0x13a,
                        BTN_START_ = 0x13b, BTN_MODE_ = 0x13c, BTN_THUMBL_ = 0x13d,
                        BTN_THUMBR_ = 0x13e;
constexpr std::uint16_t ABS_X_ = 0x00, ABS_Y_ = 0x01, ABS_Z_ = 0x02, ABS_RX_ = 0x03,
                        ABS_RY_ = 0x04, ABS_RZ_ = 0x05, ABS_HAT0X_ = 0x10, ABS_HAT0Y_ = 0x11;
constexpr std::uint16_t BUS_USB_ = 0x03;

struct KeyFlag {
  std::uint16_t code;
  std::uint16_t flag;
};

// The buttons in the order the kernel's driver registers them.
constexpr KeyFlag KEYS[] = {
    {BTN_A_, XUSB_GAMEPAD_A},
    {BTN_B_, XUSB_GAMEPAD_B},
    {BTN_X_, XUSB_GAMEPAD_X},
    {BTN_Y_, XUSB_GAMEPAD_Y},
    {BTN_START_, XUSB_GAMEPAD_START},
    {BTN_SELECT_, XUSB_GAMEPAD_BACK},
    {BTN_THUMBL_, XUSB_GAMEPAD_LEFT_THUMB},
    {BTN_THUMBR_, XUSB_GAMEPAD_RIGHT_THUMB},
    {BTN_TL_, XUSB_GAMEPAD_LEFT_SHOULDER},
    {BTN_TR_, XUSB_GAMEPAD_RIGHT_SHOULDER},
    {BTN_MODE_, XUSB_GAMEPAD_GUIDE},
};

int pressed(const XusbReport& report, std::uint16_t flag) { return (report.buttons & flag) ? 1 : 0; }

// The driver's vertical stick axes grow downward: it reports the bitwise complement.
std::int32_t downward(std::int16_t upward) { return ~static_cast<std::int32_t>(upward); }

}  // namespace

UinputDescription xbox360_uinput_description() {
  UinputDescription d{"Microsoft X-Box 360 pad", BUS_USB_, XBOX360_VENDOR, XBOX360_PRODUCT, 0x0114, {}, {}};
  for (const auto& key : KEYS) d.keys.push_back(key.code);
  // Only the sticks get a fuzz (16) and a flat zone (128); triggers and hats use 0 for both.
  for (std::uint16_t stick : {ABS_X_, ABS_Y_, ABS_RX_, ABS_RY_})
    d.axes.push_back({stick, -32768, 32767, 16, 128});
  for (std::uint16_t trigger : {ABS_Z_, ABS_RZ_}) d.axes.push_back({trigger, 0, 255, 0, 0});
  for (std::uint16_t hat : {ABS_HAT0X_, ABS_HAT0Y_}) d.axes.push_back({hat, -1, 1, 0, 0});
  return d;
}

std::vector<UinputEvent> xbox360_uinput_events(const XusbReport& r) {
  std::vector<UinputEvent> events;
  // 11 keys, 8 axes and the closing sync event make 20, so the vector never has to grow.
  events.reserve(20);
  for (const auto& key : KEYS) events.push_back({EV_KEY_, key.code, pressed(r, key.flag)});
  events.push_back({EV_ABS_, ABS_X_, r.thumb_lx});
  // The complement stays in the declared range where negation would not: -32768 becomes 32767, not
  // 32768. A centred stick (0) is sent as -1.
  events.push_back({EV_ABS_, ABS_Y_, downward(r.thumb_ly)});
  events.push_back({EV_ABS_, ABS_RX_, r.thumb_rx});
  events.push_back({EV_ABS_, ABS_RY_, downward(r.thumb_ry)});
  events.push_back({EV_ABS_, ABS_Z_, r.left_trigger});
  events.push_back({EV_ABS_, ABS_RZ_, r.right_trigger});
  // Right gives 1, left -1, and both or neither 0.
  events.push_back({EV_ABS_, ABS_HAT0X_,
                    pressed(r, XUSB_GAMEPAD_DPAD_RIGHT) - pressed(r, XUSB_GAMEPAD_DPAD_LEFT)});
  // Up is -1 here, matching the downward-growing stick axes.
  events.push_back({EV_ABS_, ABS_HAT0Y_,
                    pressed(r, XUSB_GAMEPAD_DPAD_DOWN) - pressed(r, XUSB_GAMEPAD_DPAD_UP)});
  events.push_back({EV_SYN_, SYN_REPORT_, 0});
  return events;
}

}  // namespace lumetra::platform
