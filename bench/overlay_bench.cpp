// The overlay controller's tick and the screenshot encoder.
//   bench_overlay                    tick on the simulated desktop and (with a display) on X11,
//                                    capture + scale + encode of a 3840x2160 frame
//   bench_overlay --dump-rows FILE   writes the raw PNG rows of that frame, for
//                                    bench/png_vs_zlib.py to compress in Python
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/platform/simulated_desktop.hpp"
#include "lumetra/overlay/capture.hpp"
#include "lumetra/overlay/controller.hpp"
#include "util/png.hpp"

namespace {

using namespace lumetra;

overlay::IngameLink quiet_link() {
  return {[] { return false; }, [](bool) {}, [] { return false; }, [](bool) {},
          [] { return std::set<std::string>{"myport"}; }, [] { return std::set<int>{}; }};
}

// A game-like frame: smooth gradients with a grain of noise, as rendered games look to deflate.
const platform::Frame& frame_4k() {
  static const platform::Frame frame = [] {
    platform::Frame f{3840, 2160, std::vector<std::uint8_t>(3840u * 2160u * 4u)};
    std::uint32_t seed = 12345;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int grain = static_cast<int>((seed >> 16) & 7);
        std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
        p[0] = static_cast<std::uint8_t>((x / 15 + grain) & 255);
        p[1] = static_cast<std::uint8_t>((y / 9 + grain) & 255);
        p[2] = static_cast<std::uint8_t>(((x + y) / 24) & 255);
        p[3] = 0;
      }
    return f;
  }();
  return frame;
}

void BM_TickSimulated(benchmark::State& state) {
  fakes::SimulatedDesktop ws;
  ws.add(1, "Lumetra", 100, "/usr/bin/lumetra-desktop");
  ws.add(2, "Lumetra Overlay", 100);
  ws.add(3, "RetroArch", 300, "/usr/bin/retroarch");
  ws.foreground = 3;
  overlay::OverlayTarget target;
  overlay::Controller c(ws, [](const std::string&) {}, overlay::linux_game_names(), quiet_link(), target);
  c.start();
  for (auto _ : state) {
    c.tick();
    ws.log.clear();
  }
}
BENCHMARK(BM_TickSimulated);

// The tick against the session's X server, with whatever window is in front (the overlay is
// not there, so nothing is shown; every query of a tick is made).
void BM_TickX11(benchmark::State& state) {
  auto ws = platform::open_window_system();
  if (!ws) {
    state.SkipWithError("no display");
    return;
  }
  overlay::OverlayTarget target;
  overlay::Controller c(*ws, [](const std::string&) {}, overlay::linux_game_names(), quiet_link(), target);
  for (auto _ : state) c.tick();
}
BENCHMARK(BM_TickX11)->Unit(benchmark::kMicrosecond);

void BM_ScaleEncode4K(benchmark::State& state) {
  const auto& f = frame_4k();
  std::size_t size = 0;
  for (auto _ : state) size = util::png_data_url(f.pixels, f.width, f.height).size();
  state.counters["data_url_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ScaleEncode4K)->Unit(benchmark::kMillisecond);

// The scaling step alone: the part of the encoding that zlib.compress of ready rows does not do.
void BM_ScaleRows4K(benchmark::State& state) {
  const auto& f = frame_4k();
  for (auto _ : state) benchmark::DoNotOptimize(util::png_raw_rows(f.pixels, f.width, f.height));
}
BENCHMARK(BM_ScaleRows4K)->Unit(benchmark::kMillisecond);

// Capture of the whole X screen plus scale and encode (run under a 3840x2160 display).
void BM_CaptureScaleEncodeX11(benchmark::State& state) {
  auto ws = platform::open_window_system();
  if (!ws) {
    state.SkipWithError("no display");
    return;
  }
  overlay::OverlayTarget target;
  std::size_t size = 0;
  for (auto _ : state) size = overlay::_capture_screen(*ws, target).size();
  const auto screen = ws->virtual_screen();
  state.counters["screen_w"] = screen.width;
  state.counters["data_url_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CaptureScaleEncodeX11)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dump-rows") == 0) {
    const auto& f = frame_4k();
    std::ofstream(argv[2], std::ios::binary) << util::png_raw_rows(f.pixels, f.width, f.height);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
