// The controller feeder's loop: one pass (pending SDL events taken, every fed pad's buttons and
// axes read and its report sent) with four pads fed. The loop makes about 125 passes a second
// while it feeds, so the share of one core is the pass time x 125 / 1 s.
//   bench_feeder    SDL virtual joysticks as the pads; reports go to virtual pads that keep
//                   only the last report (the real bus's cost is one write or one driver call
//                   per pad on top)
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "lumetra/feeder/feeding_table.hpp"

namespace {

using namespace lumetra;

class LastReportPad : public platform::VirtualPad {
 public:
  void send(const platform::XusbReport& report) override { last_ = report; }

 private:
  platform::XusbReport last_;
};

class LastReportBus : public platform::VirtualPadBus {
 public:
  std::unique_ptr<platform::VirtualPad> add_pad() override { return std::make_unique<LastReportPad>(); }
};

std::vector<SDL_Joystick*> attach_pads(int count) {
  std::vector<SDL_Joystick*> pads;
  for (int i = 0; i < count; ++i) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "Bench Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) throw std::runtime_error(SDL_GetError());
    pads.push_back(SDL_JoystickOpen(index));
  }
  return pads;
}

void BM_FeederPassFourPads(benchmark::State& state) {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  {
    const auto pads = attach_pads(4);
    LastReportBus bus;
    feeder::FeedingTable table(bus);
    feeder::FeedingTable::drain_events();
    table.refresh();
    if (table.size() != 4) state.SkipWithError("the four pads are not all fed");
    int tick = 0;
    for (auto _ : state) {
      // the pads move between passes, as held sticks and pressed buttons do
      ++tick;
      SDL_JoystickSetVirtualAxis(pads[tick & 3], 0, static_cast<Sint16>(tick * 97));
      SDL_JoystickSetVirtualButton(pads[tick & 3], tick % 15, tick & 1);
      if (feeder::FeedingTable::drain_events()) table.refresh();
      table.feed();
    }
    // seconds of processor time per second at 125 passes a second (the pass time x 125):
    // 1ms here is 0.1% of one core
    state.counters["busy_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / 125.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto* pad : pads) SDL_JoystickClose(pad);
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
BENCHMARK(BM_FeederPassFourPads)->Unit(benchmark::kMicrosecond);

}  // namespace
