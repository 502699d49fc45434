#pragma once
// Virtual Xbox 360 pads: a bus that pads are plugged into and the reports sent to each pad.
// Windows uses the ViGEmBus driver through its client library; Linux creates the same kind of
// device the kernel's Xbox 360 driver presents, through /dev/uinput.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::platform {

// The XUSB report flags of the buttons (the XInput values).
enum XusbButton : std::uint16_t {
  XUSB_GAMEPAD_DPAD_UP = 0x0001,
  XUSB_GAMEPAD_DPAD_DOWN = 0x0002,
  XUSB_GAMEPAD_DPAD_LEFT = 0x0004,
  XUSB_GAMEPAD_DPAD_RIGHT = 0x0008,
  XUSB_GAMEPAD_START = 0x0010,
  XUSB_GAMEPAD_BACK = 0x0020,
  XUSB_GAMEPAD_LEFT_THUMB = 0x0040,
  XUSB_GAMEPAD_RIGHT_THUMB = 0x0080,
  XUSB_GAMEPAD_LEFT_SHOULDER = 0x0100,
  XUSB_GAMEPAD_RIGHT_SHOULDER = 0x0200,
  XUSB_GAMEPAD_GUIDE = 0x0400,
  XUSB_GAMEPAD_A = 0x1000,
  XUSB_GAMEPAD_B = 0x2000,
  XUSB_GAMEPAD_X = 0x4000,
  XUSB_GAMEPAD_Y = 0x8000,
};

// The state of one pad as the driver takes it: button flags, two 8-bit triggers and four signed
// 16-bit thumb values whose vertical axes grow upward. A default report is the neutral one.
struct XusbReport {
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t thumb_lx = 0;
  std::int16_t thumb_ly = 0;
  std::int16_t thumb_rx = 0;
  std::int16_t thumb_ry = 0;

  bool operator==(const XusbReport&) const = default;
};

// One virtual pad on the bus. Destroying it unplugs it.
class VirtualPad {
 public:
  virtual ~VirtualPad() = default;
  // Sends the pad's new state; throws std::runtime_error when the bus refuses it.
  virtual void send(const XusbReport& report) = 0;
};

// A connection to the bus. It outlives every pad it added.
class VirtualPadBus {
 public:
  virtual ~VirtualPadBus() = default;
  // Plugs in a new virtual Xbox 360 pad; throws std::runtime_error with the reason on failure.
  virtual std::unique_ptr<VirtualPad> add_pad() = 0;
};

struct VirtualPadOps {
  // Connects to the bus; throws std::runtime_error with the reason when it cannot.
  std::function<std::unique_ptr<VirtualPadBus>()> connect;
  // The driver is in place: the ViGEmBus service is registered (Windows); /dev/uinput exists and
  // this user may write it (Linux). Any failure answers false.
  std::function<bool()> driver_present;
  // The client side can be used: ViGEmClient loads (Windows); always true on Linux.
  std::function<bool()> client_usable;
};

// The system's virtual pads.
const VirtualPadOps& system_virtual_pad_ops();

// How Linux presents the pad: the identity and the events of the kernel's Xbox 360 driver.
struct UinputAxis {
  std::uint16_t code;
  std::int32_t minimum, maximum, fuzz, flat;
};
struct UinputDescription {
  std::string name;
  std::uint16_t bustype, vendor, product, version;
  std::vector<std::uint16_t> keys;  // EV_KEY codes
  std::vector<UinputAxis> axes;     // EV_ABS codes with their ranges
};
struct UinputEvent {
  std::uint16_t type, code;
  std::int32_t value;
  bool operator==(const UinputEvent&) const = default;
};

inline constexpr std::uint16_t XBOX360_VENDOR = 0x045e;
inline constexpr std::uint16_t XBOX360_PRODUCT = 0x028e;

UinputDescription xbox360_uinput_description();
// The input events that carry report to the device, ending with the frame's synchronisation.
std::vector<UinputEvent> xbox360_uinput_events(const XusbReport& report);

}  // namespace lumetra::platform
