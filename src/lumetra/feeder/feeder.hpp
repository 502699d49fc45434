#pragma once
// The controller feeder: every physical controller that is not an Xbox pad, read through
// SDL2's game-controller layer, mirrored about 125 times a second onto a virtual Xbox 360 pad
// of its own, so emulators that only understand Xbox pads see it.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual_pad.hpp"
#include "util/json.hpp"

namespace lumetra::feeder {

struct Status {
  bool running = false;                  // the loop is running
  int virtual_pads = 0;                  // virtual Xbox 360 pads now fed
  std::vector<std::string> controllers;  // names of the fed controllers, in feeding order
  std::string error;                     // why the feeder failed to start, else empty
};

// {running, virtual, controllers, error}
Json to_json(const Status& status);

// A copy of the status record.
Status status();
// The feeder can work: the virtual-pad client is usable and the driver is in place (SDL is
// linked in; a controller layer that fails to start shows as the status's error). Any failure
// answers false.
bool available();
// True when the feeder runs (already or newly), false when it is not available.
bool start();
// Asks the loop to end and returns at once; the loop unplugs its virtual pads as it ends.
void stop();
// Waits at most timeout for the loop to end; true when it is not running.
bool _wait_stopped(std::chrono::milliseconds timeout);

// Start-up and exit of the desktop program: start after delay when the configuration's
// controller_feeder (default true) is on; stop, giving the loop a moment to unplug its pads.
void start_later(std::chrono::milliseconds delay = std::chrono::seconds(6));
void shutdown();

// The name, lower-cased, contains "xbox" or "xinput".
bool _is_xbox(std::string_view name);
// A device with the virtual pad's own vendor and product ids: an Xbox 360 pad, possibly one of
// the feeder's own virtual pads seen again through the system.
bool _is_own_kind(std::uint16_t vendor, std::uint16_t product);

// The axes in the order they are read: left X, left Y, right X, right Y, left trigger, right
// trigger, with SDL's ranges (sticks -32768..32767 growing right and down, triggers 0..32767).
using Axes = std::array<std::int16_t, 6>;
// The report for the given button flags and axes.
platform::XusbReport _report(std::uint16_t buttons, const Axes& axes);

}  // namespace lumetra::feeder
