// lumetra-desktop on a headless X display with a window manager: the real main window with the
// interface, the overlay over a real RetroArch game, Shift+T, the panel driven by the keyboard,
// a game that stays the running game behind the main window, and the main window coming back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/library/records.hpp"
#include "lumetra/overlay/capture.hpp"
#include "platform/console.hpp"
#include "platform/exe_search.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "platform/window_system.hpp"
#include "support/desktop_session.hpp"
#include "support/emulator_env.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "util/base64.hpp"
#include "util/json_text.hpp"
#include "util/png.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// the checks here capture the screen: a slower pace than the default
bool wait_until(const std::function<bool()>& check, std::chrono::seconds limit) {
  return testing::eventually(check, limit, 250ms);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::vector<std::string>& argv) { return platform::run_console(argv).output; }

std::string xprop(platform::WindowId w, const char* property) {
  return run({"/usr/bin/xprop", "-id", std::to_string(w), property});
}
bool mapped(platform::WindowId w) {
  return run({"/usr/bin/xwininfo", "-id", std::to_string(w)}).find("IsViewable") != std::string::npos;
}

// Share of pixels that differ from the colour b, g, r.
double share_unlike(const platform::Frame& f, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::size_t differ = 0, n = f.pixels.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = &f.pixels[i * 4];
    if (std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r) > 12) ++differ;
  }
  return n ? double(differ) / double(n) : 0.0;
}

// With LUMETRA_SAVE_SCREENSHOTS set, the pictures of the windows go to docs/screenshots.
void save_png(const platform::Frame& f, const std::string& name) {
  const char* source = std::getenv("LUMETRA_SOURCE_DIR");
  if (!source || !std::getenv("LUMETRA_SAVE_SCREENSHOTS")) return;
  const fs::path out = fs::path(source) / "docs" / "screenshots" / name;
  std::ofstream(out, std::ios::binary) << util::png_encode(f.pixels, f.width, f.height);
}

std::string looping_nes_rom() {
  std::string rom("NES\x1a\x01\x00\x00\x00", 8);
  rom.append(8, '\0');
  std::string prg(16384, '\xea');
  prg.replace(0, 3, "\x4c\x00\xc0");
  for (std::size_t vector : {0x3ffaU, 0x3ffcU, 0x3ffeU}) prg.replace(vector, 2, "\x00\xc0", 2);
  return rom + prg;
}

Json get_json(const testing::HttpClient& client, const std::string& path) {
  auto parsed = util::parse(client.get(path).body);
  return parsed ? *parsed : Json();
}

// The window that has the keyboard, as the X server says (not the window manager's idea).
platform::WindowId keyboard_window() {
  const std::string out = run({"/usr/bin/xdotool", "getwindowfocus"});
  try {
    return std::stoull(out);
  } catch (const std::logic_error&) {  // no number: nothing has the keyboard
    return 0;
  }
}

// Where the overlay panel's focus ring is on the screen: the middle of the pixels of the ring's
// colour in the panel (the right 420 pixels of a 1280 x 720 screen), and how many there are.
struct Ring {
  int count = 0;
  double x = 0, y = 0;
};
Ring focus_ring(const platform::Frame& f) {
  Ring r;
  for (int y = 0; y < f.height; ++y)
    for (int x = f.width - 420; x < f.width; ++x) {
      const auto* p = &f.pixels[(std::size_t(y) * f.width + x) * 4];
      if (std::abs(p[0] - 0xff) + std::abs(p[1] - 0x8c) + std::abs(p[2] - 0x6f) < 40) {
        ++r.count;
        r.x += x;
        r.y += y;
      }
    }
  if (r.count) r.x /= r.count, r.y /= r.count;
  return r;
}

TEST(DesktopApplication, MainWindowOverlayOverRetroArchHotKeyAndReturn) {
  const char* binary = std::getenv("LUMETRA_DESKTOP_BINARY");
  if (!binary || !fs::exists(binary)) GTEST_SKIP() << "lumetra-desktop is not built (no Qt 6 WebEngine)";
  const auto openbox = platform::find_on_path("openbox");
  if (!openbox || !fs::exists("/usr/bin/xprop") || !fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "openbox, xprop or xdotool is not installed";
  testing::DesktopSession desktop("1280x720x24");
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  auto wm = platform::spawn({openbox->string(), "--sm-disable"}, "/");
  ASSERT_TRUE(wm.process);
  std::this_thread::sleep_for(1s);

  // a library of one NES game that RetroArch really runs
  testing::EmulatorEnv home;
  const int port = 21000 + static_cast<int>(::getpid() % 9000);
  testing::ScopedEnv env;
  env.set("LUMETRA_PORT", std::to_string(port));
  env.set("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.set("LUMETRA_SYSTEM_CORE_DIR", "");  // the distribution's own core folder
  const auto profile = platform::linux_profile(platform::process_env);
  const fs::path core = fs::path(profile.system_core_dirs.front()) / "nestopia_libretro.so";
  const auto retroarch = platform::find_on_path("retroarch");
  const bool can_play = retroarch && fs::exists(core);
  const fs::path rom = home.root() / "roms" / "NES" / "Loop Test (World).nes";
  fs::create_directories(rom.parent_path());
  std::ofstream(rom, std::ios::binary) << looping_nes_rom();
  Json paths = Json::object();
  if (can_play) paths["retroarch"] = retroarch->string();
  home.configure(Json{{"onboarded", true}, {"emulator_paths", paths}});
  const Json games = Json::array({Json{{"id", "nes-loop-test"}, {"system", "nes"}, {"title", "Loop Test"},
                                       {"rom_name", "Loop Test (World)"}, {"file", rom.string()},
                                       {"size", 16400}, {"boxart", nullptr}}});
  std::ofstream(home.root() / "Lumetra" / "library.json") << util::dumps_file(library::make_index(games));
  const fs::path errors = home.root() / "stderr.txt";
  auto app = platform::spawn({"/bin/sh", "-c", std::string("exec '") + binary + "' 2>'" + errors.string() + "'"}, "/");
  ASSERT_TRUE(app.process);
  testing::HttpClient client(port);

  auto ws = platform::open_window_system();
  ASSERT_TRUE(ws);
  platform::WindowId main = 0;
  // the interface has drawn: most of the window is no longer the plain background colour
  std::optional<platform::Frame> shot;
  ASSERT_TRUE(wait_until([&] {
    main = ws->find_window("Lumetra");
    if (!main) return false;
    shot = ws->capture_window(main);
    return shot && share_unlike(*shot, 0x17, 0x0e, 0x0a) > 0.05;
  }, 60s)) << "the main window never showed the interface\n" << read_file(errors);
  // animations end: two pictures a second apart are the same
  std::optional<platform::Frame> settled;
  wait_until([&] {
    std::this_thread::sleep_for(1s);
    settled = ws->capture_window(main);
    const bool same = settled && shot && settled->pixels == shot->pixels;
    shot = settled;
    return same;
  }, 20s);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 720);
  save_png(*shot, "desktop-main.png");
  EXPECT_NE(xprop(main, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);

  platform::WindowId overlay = 0;
  wait_until([&] { return (overlay = ws->find_window("Lumetra Overlay")) != 0; }, 15s);
  ASSERT_NE(overlay, 0u) << read_file(errors) << run({"/usr/bin/xwininfo", "-root", "-tree"});
  ASSERT_TRUE(wait_until([&] { return !mapped(overlay); }, 15s)) << "the idle overlay stays shown";
  EXPECT_TRUE(wait_until([&] {
    return xprop(overlay, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
  }, 10s)) << xprop(overlay, "_NET_WM_STATE");
  EXPECT_EQ(get_json(client, "/api/ingame")["in_game"], false);

  // a second start hands over to the first and leaves
  auto second = platform::spawn({binary}, "/");
  ASSERT_TRUE(second.process);
  EXPECT_TRUE(second.process->wait_for(20s));
  EXPECT_EQ(second.process->exit_code(), 0);

  if (can_play) {
    // started the way the interface starts it
    const auto launched = util::parse(client.post("/api/launch", R"({"game_id": "nes-loop-test"})").body);
    ASSERT_TRUE(launched);
    ASSERT_EQ((*launched)["ok"], true) << launched->dump();
    platform::WindowId ra = 0;
    ASSERT_TRUE(wait_until([&] {
      ra = ws->foreground_window();
      return ra != 0 && ra != main && ws->proc_path(ws->window_pid(ra)).ends_with("retroarch");
    }, 30s)) << "RetroArch never came to the front";
    ASSERT_TRUE(wait_until([&] { return mapped(overlay); }, 10s)) << "the overlay did not show over the game";
    const std::string states = xprop(overlay, "_NET_WM_STATE");
    EXPECT_NE(states.find("_NET_WM_STATE_ABOVE"), std::string::npos) << states;
    EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;
    EXPECT_TRUE(wait_until([&] { return get_json(client, "/api/ingame")["in_game"] == true; }, 5s));

    // Shift+T opens the panel: the right side of the screen changes
    const auto before = ws->capture_screen();
    run({"/usr/bin/xdotool", "key", "shift+t"});
    std::optional<platform::Frame> after;
    const auto panel_shown = [&] {
      after = ws->capture_screen();
      if (!before || !after) return false;
      std::size_t differ = 0;
      for (int y = 0; y < 720; y += 8)
        for (int x = 1280 - 400; x < 1280; x += 8) {
          const std::size_t i = (std::size_t(y) * 1280 + x) * 4;
          if (std::abs(before->pixels[i] - after->pixels[i]) > 20) ++differ;
        }
      return differ > 200;
    };
    // one press: a press that comes while the overlay's page still loads waits for it
    EXPECT_TRUE(wait_until(panel_shown, 20s))
        << "Shift+T did not open the panel\nforeground: " << ws->foreground_window() << " game: " << ra
        << "\noverlay: " << run({"/usr/bin/xwininfo", "-shape", "-id", std::to_string(overlay)})
        << "\nprogram's output:\n" << read_file(errors);
    std::this_thread::sleep_for(800ms);  // the panel has slid in
    after = ws->capture_screen();
    if (after) save_png(*after, "desktop-overlay.png");

    // the open panel has the keyboard: its first button is ringed, the arrows move the ring
    EXPECT_TRUE(wait_until([&] { return keyboard_window() == overlay; }, 30s))
        << "the keyboard stayed with " << keyboard_window() << " (game " << ra << ", overlay " << overlay << ")"
        << read_file(errors);
    Ring ring;
    EXPECT_TRUE(wait_until([&] {
      const auto frame = ws->capture_screen();
      ring = frame ? focus_ring(*frame) : Ring{};
      return ring.count > 100;
    }, 30s)) << "no focus ring on the panel";
    const auto ring_moves = [&](const char* key, const std::function<bool(const Ring&, const Ring&)>& moved) {
      const Ring from = ring;
      run({"/usr/bin/xdotool", "key", key});
      return wait_until([&] {
        const auto frame = ws->capture_screen();
        ring = frame ? focus_ring(*frame) : Ring{};
        return ring.count > 100 && moved(from, ring);
      }, 20s);
    };
    EXPECT_TRUE(ring_moves("Right", [](const Ring& a, const Ring& b) { return b.x > a.x + 50; }))
        << "Right did not move the ring";
    EXPECT_TRUE(ring_moves("Down", [](const Ring& a, const Ring& b) { return b.y > a.y + 20; }))
        << "Down did not move the ring";
    EXPECT_TRUE(ring_moves("Up", [](const Ring& a, const Ring& b) { return b.y < a.y - 20; }))
        << "Up did not move the ring";

    // the screenshot route, where it exists, gives the game's picture
    const auto reply = client.post("/api/overlay_screenshot", "{}");
    if (reply.status != 404 && reply.status != 405) {
      auto answer = util::parse(reply.body);
      ASSERT_TRUE(answer);
      EXPECT_EQ((*answer)["ok"], true) << reply.body;
      const auto image = (*answer).value("image", std::string());
      EXPECT_EQ(image.rfind("data:image/png;base64,", 0), 0u);
    }

    EXPECT_EQ(get_json(client, "/api/ingame")["title"], "Loop Test");
    run({"/usr/bin/xdotool", "key", "shift+t"});
    // closed: the keyboard is the game's again
    EXPECT_TRUE(wait_until([&] { return keyboard_window() == ra; }, 30s))
        << "the keyboard did not go back to the game: " << keyboard_window();
    std::this_thread::sleep_for(1s);  // the panel has closed
    // the capture behind the screenshot button: the game window's own pixels, the overlay (a
    // window over it) moved away meanwhile and put back
    overlay::OverlayTarget target;
    target.hwnd = ra;
    target.overlay = overlay;
    const auto overlay_at = ws->window_rect(overlay);
    const std::string picture = overlay::_capture_screen(*ws, target);
    const auto game_frame = ws->capture_window(ra);
    ASSERT_TRUE(game_frame);
    // a running game changes from frame to frame (its on-screen messages come and go), so the
    // picture is checked for the window's size, not pixel by pixel
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(picture.rfind(prefix, 0), 0u);
    const auto png = util::base64_decode(picture.substr(prefix.size()));
    ASSERT_TRUE(png && png->size() > 24);
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t(std::uint8_t((*png)[at])) << 24) | (std::uint32_t(std::uint8_t((*png)[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t((*png)[at + 2])) << 8) | std::uint32_t(std::uint8_t((*png)[at + 3]));
    };
    const int f = util::png_scale_factor(game_frame->width);
    EXPECT_EQ(be32(16), std::uint32_t(game_frame->width / f));
    EXPECT_EQ(be32(20), std::uint32_t(game_frame->height / f));
    EXPECT_FALSE(target.capturing);
    EXPECT_EQ(ws->window_rect(overlay), overlay_at);

    // "Back to Lumetra" by keyboard: the main window comes forward, the game still runs and
    // stays the running game
    run({"/usr/bin/xdotool", "key", "shift+t"});
    EXPECT_TRUE(wait_until([&] { return keyboard_window() == overlay; }, 30s)) << "the panel did not take the keyboard: " << keyboard_window();
    // each key waits for the ring to move: on a busy machine the panel's page takes a moment
    // to ring its first button, and a key sent before that is lost
    EXPECT_TRUE(wait_until([&] {
      const auto frame = ws->capture_screen();
      ring = frame ? focus_ring(*frame) : Ring{};
      return ring.count > 100;
    }, 30s)) << "no focus ring on the reopened panel";
    EXPECT_TRUE(ring_moves("Right", [](const Ring& a, const Ring& b) { return b.x > a.x + 50; }));
    EXPECT_TRUE(ring_moves("Down", [](const Ring& a, const Ring& b) { return b.y > a.y + 20; }));
    run({"/usr/bin/xdotool", "key", "Return"});
    EXPECT_TRUE(wait_until([&] { return ws->foreground_window() == main; }, 30s))
        << "Back to Lumetra did not bring the main window forward: " << ws->foreground_window();
    EXPECT_TRUE(wait_until([&] { return !mapped(overlay); }, 10s)) << "the overlay stays over the main window";
    for (int tick = 0; tick < 8; ++tick) {  // the overlay controller looks every 220 ms
      const Json now = get_json(client, "/api/now_playing");
      ASSERT_EQ(now["in_game"], true) << "the running game was forgotten: " << now.dump();
      EXPECT_EQ(now["game_id"], "nes-loop-test");
      std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(ws->foreground_window(), main) << "the game took the front back";
    // Resume brings the game's window back
    const auto resumed = util::parse(client.post("/api/resume_game", "{}").body);
    ASSERT_TRUE(resumed);
    EXPECT_EQ((*resumed)["resumed"], true) << resumed->dump();
    EXPECT_TRUE(wait_until([&] { return ws->foreground_window() == ra; }, 10s)) << "Resume did not bring the game back";
    EXPECT_TRUE(wait_until([&] { return mapped(overlay); }, 10s));

    // the overlay's "quit game" ends it
    EXPECT_EQ(client.post("/api/quit_game", "{}").status, 200);
    EXPECT_TRUE(wait_until([&] { return ws->foreground_window() == main; }, 10s))
        << "the main window did not come back";
    EXPECT_TRUE(wait_until([&] { return !mapped(overlay); }, 10s));
  }

  // quit from the interface ends the program
  client.post("/api/quit", "{}");
  EXPECT_TRUE(app.process->wait_for(20s));
  if (app.process->running()) app.process->kill();
  const std::string log = read_file(errors);
  EXPECT_EQ(log.find("[page]"), std::string::npos) << "the pages reported errors:\n" << log;
  wm.process->terminate();
  wm.process->wait_for(5s);
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

TEST(DesktopApplication, WithoutADisplayRunsTheServerHeadlessAndSaysSo) {
  const char* binary = std::getenv("LUMETRA_DESKTOP_BINARY");
  if (!binary || !fs::exists(binary)) GTEST_SKIP() << "lumetra-desktop is not built (no Qt 6 WebEngine)";
  testing::EmulatorEnv home;
  const int port = 31000 + static_cast<int>(::getpid() % 9000);
  testing::ScopedEnv env;
  env.set("LUMETRA_PORT", std::to_string(port));
  env.set("DISPLAY", "");
  env.unset("WAYLAND_DISPLAY");
  const fs::path out = home.root() / "stdout.txt";
  auto app = platform::spawn({"/bin/sh", "-c", std::string("exec '") + binary + "' >'" + out.string() + "'"}, "/");
  ASSERT_TRUE(app.process);
  testing::HttpClient client(port);
  EXPECT_TRUE(wait_until([&] { return client.get("/api/health").status == 200; }, 20s));
  EXPECT_NE(read_file(out).find("No display found: running the server headless"), std::string::npos)
      << read_file(out);
  client.post("/api/quit", "{}");
  EXPECT_TRUE(app.process->wait_for(10s));
  if (app.process->running()) app.process->kill();
}

}  // namespace
}  // namespace lumetra
