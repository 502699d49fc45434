// The screen capture on a simulated desktop: the game window first, else the whole screen with
// the overlay parked; centring a window.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/platform/simulated_desktop.hpp"
#include "lumetra/overlay/capture.hpp"
#include "util/png.hpp"

namespace lumetra::overlay {
namespace {

using fakes::SimulatedDesktop;
using platform::Frame;

// Four bytes a pixel in the order b, g, r; the fourth keeps the vector's initial 0. The cast comes
// first so that the product is computed in std::size_t: 1920x1080 needs 8,294,400 bytes.
Frame solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  Frame f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) f.pixels[i] = b, f.pixels[i + 1] = g, f.pixels[i + 2] = r;
  return f;
}

// Encodes the source frame itself, so comparing against it tells which picture was captured, not
// just that there was one.
std::string url_of(const Frame& f) { return util::png_data_url(f.pixels, f.width, f.height); }

// The game's 256x240 picture and the 1920x1080 screen differ in size and colour, so the two
// answers cannot be mistaken for each other. Tests that want the game window captured set
// target.hwnd to 3.
struct Desk {
  SimulatedDesktop ws;
  OverlayTarget target;
  Desk() {
    ws.add(2, "Lumetra Overlay");
    ws.windows[2].rect = {0, 0, 1920, 1080};
    ws.add(3, "RetroArch", 300, "/usr/bin/retroarch");
    ws.windows[3].picture = solid(256, 240, 1, 2, 3);
    ws.screen = solid(1920, 1080, 9, 9, 9);
    target.overlay = 2;
  }
};

TEST(Capture, TheGameWindowFirstWithoutMovingTheOverlay) {
  Desk d;
  d.target.hwnd = 3;
  EXPECT_EQ(_capture_screen(d.ws, d.target), url_of(*d.ws.windows[3].picture));
  // An empty log proves that the overlay was never parked.
  EXPECT_EQ(d.ws.take_log(), "");
}

TEST(Capture, WhereWindowsShowWhatCoversThemTheOverlayIsParkedForTheGameToo) {
  Desk d;
  d.target.hwnd = 3;
  d.ws.sees_overlaps = true;
  platform::Rect during;
  // The parked position and the flag exist only while the capture runs; both are undone before
  // _capture_screen returns, so they have to be looked at from inside this hook.
  d.ws.during_capture = [&] {
    during = d.ws.windows[2].rect;
    EXPECT_TRUE(d.target.capturing);
  };
  EXPECT_EQ(_capture_screen(d.ws, d.target), url_of(*d.ws.windows[3].picture));
  EXPECT_EQ(during.x, -32000);
  EXPECT_EQ(d.ws.take_log(), "move 2 -32000,-32000; place 2 0,0 1920x1080");
  EXPECT_FALSE(d.target.capturing);
}

TEST(Capture, WholeScreenWithTheOverlayParkedAndPutBack) {
  struct Case {
    const char* name;
    platform::WindowId hwnd;
    bool game_closed, game_unreadable;
  };
  for (const auto& c : {Case{"no game remembered", 0, false, false},
                        Case{"game window closed", 3, true, false},
                        Case{"game window refuses", 3, false, true}}) {
    Desk d;
    d.target.hwnd = c.hwnd;
    if (c.game_closed) d.ws.close(3);
    if (c.game_unreadable) d.ws.windows[3].picture.reset();
    platform::Rect during;
    d.ws.during_capture = [&] { during = d.ws.windows[2].rect; };
    EXPECT_EQ(_capture_screen(d.ws, d.target), url_of(*d.ws.screen)) << c.name;
    if (!c.game_unreadable) {
      EXPECT_EQ(during.x, -32000) << c.name;
      EXPECT_EQ(during.y, -32000) << c.name;
    }
    EXPECT_EQ(d.ws.windows[2].rect, (platform::Rect{0, 0, 1920, 1080})) << c.name;
    // Comparing with a one-element vector demands exactly one pause, also when a refused try on
    // the game window came first.
    EXPECT_EQ(d.ws.pauses, std::vector<int>{60}) << c.name;
    EXPECT_FALSE(d.target.capturing) << c.name;
  }
}

TEST(Capture, FailuresPutTheOverlayBackAndReport) {
  Desk d;
  // The clean-up must run on the throwing path too: the controller leaves the overlay alone for as
  // long as capturing is set.
  d.ws.failing = {"capture_screen"};
  EXPECT_THROW(_capture_screen(d.ws, d.target), std::runtime_error);
  EXPECT_EQ(d.ws.windows[2].rect, (platform::Rect{0, 0, 1920, 1080}));
  EXPECT_FALSE(d.target.capturing);

  Desk unread;
  unread.ws.screen.reset();
  unread.ws.monitors = {{0, 0, 1920, 1080}};
  EXPECT_THROW(_capture_screen(unread.ws, unread.target), std::runtime_error);
  EXPECT_FALSE(unread.target.capturing);

  // a screen of no size: an empty answer
  Desk empty;
  empty.ws.screen = Frame{0, 0, {}};
  EXPECT_EQ(_capture_screen(empty.ws, empty.target), "");
  EXPECT_FALSE(empty.target.capturing);

  // the overlay's rectangle cannot be read: parked, not moved back by the capture
  Desk lost;
  // With no remembered rectangle there is nothing to put back, so the log ends after the parking
  // move.
  lost.ws.failing = {"window_rect"};
  EXPECT_EQ(_capture_screen(lost.ws, lost.target), url_of(*lost.ws.screen));
  EXPECT_EQ(lost.ws.take_log(), "move 2 -32000,-32000");
  EXPECT_FALSE(lost.target.capturing);
}

TEST(Capture, WithoutAnOverlayNothingIsMoved) {
  Desk d;
  // Id 0 stands for no overlay: no parking, and so no pause either.
  d.target.overlay = 0;
  EXPECT_EQ(_capture_screen(d.ws, d.target), url_of(*d.ws.screen));
  EXPECT_EQ(d.ws.take_log(), "");
  EXPECT_TRUE(d.ws.pauses.empty());
}

TEST(CenterXy, CentresOnThePrimaryScreen) {
  SimulatedDesktop ws;
  // (1920 - 340) / 2 = 790 and (1080 - 270) / 2 = 405. A width of 2000 would give -40 and a height
  // of 1200 would give -60; each is raised to 0 on its own axis.
  EXPECT_EQ(_center_xy(ws, 340, 270), (std::pair{790, 405}));
  EXPECT_EQ(_center_xy(ws, 2000, 270), (std::pair{0, 405}));
  EXPECT_EQ(_center_xy(ws, 340, 1200), (std::pair{790, 0}));
  // With no monitor to centre on, the answer is the fixed position 100,100.
  ws.monitors.clear();
  EXPECT_EQ(_center_xy(ws, 340, 270), (std::pair{100, 100}));
}

}  // namespace
}  // namespace lumetra::overlay
