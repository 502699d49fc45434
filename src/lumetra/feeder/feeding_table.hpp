#pragma once
// The feeder's working parts, owned by the feeder's thread: which physical controllers are fed
// and the virtual pad each one feeds. SDL's controller layer must be running while a table
// exists.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual_pad.hpp"

struct _SDL_GameController;

namespace lumetra::feeder {

class FeedingTable {
 public:
  explicit FeedingTable(platform::VirtualPadBus& bus) : bus_(bus) {}
  // Sends every virtual pad a neutral report, unplugs it and closes its controller.
  ~FeedingTable();
  FeedingTable(const FeedingTable&) = delete;
  FeedingTable& operator=(const FeedingTable&) = delete;

  // Takes every pending SDL event; true when a controller or joystick came or went.
  static bool drain_events();
  // Feeds every controller SDL lists as a game controller that is not an Xbox pad and not yet
  // fed; drops the entries whose controller is gone.
  void refresh();
  // One pass: each fed controller's buttons and axes sent to its virtual pad. A controller whose
  // report fails is skipped for this pass.
  void feed();

  std::size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;

 private:
  struct Entry {
    _SDL_GameController* controller = nullptr;
    std::unique_ptr<platform::VirtualPad> pad;
    std::string name;
  };
  void drop(Entry& entry);

  platform::VirtualPadBus& bus_;
  // keyed by SDL's instance id, which stays with a device while it is connected (device
  // indices shift when an earlier device goes), so the map's order is the order of connection
  std::map<std::int32_t, Entry> entries_;
};

}  // namespace lumetra::feeder
