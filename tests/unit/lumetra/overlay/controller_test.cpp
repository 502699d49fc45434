// The overlay controller's decisions on a simulated desktop, tick by tick.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakes/platform/simulated_desktop.hpp"
#include "lumetra/overlay/controller.hpp"

namespace lumetra::overlay {
namespace {

using fakes::SimulatedDesktop;

// Window ids of the simulated desktop.
enum : platform::WindowId { MAIN = 1, OVERLAY = 2, RETROARCH = 3, BROWSER = 4, EXPLORER = 5,
                            STEAM_GAME = 6, OTHER_GAME = 7, LUMETRA_EXE = 8, LAUNCHED = 9 };

// One controller wired to a simulated desktop and to plain fields in place of the page and the
// game state. The controller must stay the last member: members are built in declaration order,
// and it is given the desktop, the target and callbacks into the other fields.
struct World {
  SimulatedDesktop ws;
  OverlayTarget target;
  // panel goes both ways: a test sets it to play the user, and the controller clears it through
  // the callback below. grab and running are inputs to the controller, in_game is its output.
  bool panel = false, grab = false, in_game = false, running = false;
  std::set<std::string> names;
  std::set<int> pids;
  bool names_fail = false;
  std::vector<std::string> scripts;
  Controller controller;

  World()
      : controller(ws, [this](const std::string& s) { scripts.push_back(s); }, linux_game_names(),
                   IngameLink{[this] { return panel; },
                              [this](bool open) {
                                // Closing through the callback drops the keyboard grab as well. A
                                // test that writes panel = false directly leaves grab as it was,
                                // which some scenarios rely on.
                                panel = open;
                                if (!open) grab = false;
                              },
                              [this] { return grab; }, [this](bool on) { in_game = on; },
                              [this] {
                                // Lets a test make the names query throw while the pid query goes
                                // on working.
                                if (names_fail) throw std::runtime_error("state unavailable");
                                return names;
                              },
                              [this] { return pids; }, [this] { return running; }},
                   target) {
    ws.add(MAIN, "Lumetra", 100, "/usr/bin/lumetra-desktop");
    ws.add(OVERLAY, "Lumetra Overlay", 100);
    ws.add(RETROARCH, "RetroArch", 300, "/usr/bin/retroarch");
    ws.add(BROWSER, "News - Browser", 400, "/usr/lib/firefox/firefox");
    // The capitals in Explorer.EXE are deliberate test data: the lists hold lower-case names, so
    // the comparison has to ignore case.
    ws.add(EXPLORER, "Explorer", 500, "C:\\Windows\\Explorer.EXE");
    // This window and the next share title and file name and differ in folder, so a different
    // answer for them can come only from the Steam folder or from the launched lists.
    ws.add(STEAM_GAME, "Some Game", 600, "D:\\SteamLibrary\\steamapps\\common\\SomeGame\\game.exe");
    ws.add(OTHER_GAME, "Some Game", 700, "D:\\Games\\SomeGame\\game.exe");
    ws.add(LUMETRA_EXE, "Lumetra helper", 800, "C:\\Program Files\\Lumetra\\lumetra.exe");
    ws.add(LAUNCHED, "My Port", 900, "/home/me/games/myport");
    // Hidden at first, so the first game in front has to produce a "show 2".
    ws.windows[OVERLAY].shown = false;
  }
  // Drops what start() logged, so that the first tick's log holds that tick's actions alone. A
  // failing ASSERT here leaves just this helper; the calling test goes on.
  void start() {
    ASSERT_TRUE(controller.start());
    ws.take_log();
  }
  // Taking the log also empties it, so each call returns the actions of one tick, in order.
  std::string tick() {
    controller.tick();
    return ws.take_log();
  }
};

TEST(OverlayStart, FindsTheOverlayHidesItClickThroughAndRaisesTheMainWindow) {
  World w;
  ASSERT_TRUE(w.controller.start());
  // The log is compared as one string, so the order counts too: the overlay is styled and hidden
  // before the main window is raised, which comes last.
  EXPECT_EQ(w.ws.take_log(),
            "style 2 through+noactivate+tool; hide 2; top 2; untab 2; raise 1");
  EXPECT_EQ(w.target.overlay, OVERLAY);
  EXPECT_EQ(w.ws.timer_ms, 220);
  // Both windows were found at the first look, so there was nothing to wait for.
  EXPECT_TRUE(w.ws.pauses.empty());
}

TEST(OverlayStart, GivesUpAfterEightyLooksAndTriesTheMainWindowThreeTimes) {
  World w;
  w.ws.windows.erase(OVERLAY);
  EXPECT_FALSE(w.controller.start());
  // Eighty pauses of 100 ms, about eight seconds in all, before start() reports failure. The
  // target keeps overlay 0, which the capture takes as nothing to park.
  EXPECT_EQ(w.ws.pauses, std::vector<int>(80, 100));
  EXPECT_EQ(w.target.overlay, 0u);

  World no_main;
  no_main.ws.windows.erase(MAIN);
  ASSERT_TRUE(no_main.controller.start());
  // A missing main window does not make start() fail. Three tries need two pauses, as none follows
  // the last one.
  EXPECT_EQ(no_main.ws.pauses, (std::vector<int>{100, 100}));
}

TEST(OverlayStart, RunHandlesTicksAndHotKeysUntilTheLoopEnds) {
  World w;
  w.ws.windows.erase(MAIN);  // raising it would take the foreground
  w.ws.foreground = RETROARCH;
  // The queue stands in for the message loop: the timer event runs one tick, which sets the
  // in-game flag, and each hot key sends one script. run() returns once the queue is used up.
  w.ws.events = {{platform::WindowEvent::Timer, 1}, {platform::WindowEvent::Hotkey, 1},
                 {platform::WindowEvent::Hotkey, 2}};
  w.controller.run();
  EXPECT_TRUE(w.in_game);
  // The second script tests for window.toggleClip before calling it, so a page that does not
  // define it raises no error.
  EXPECT_EQ(w.scripts, (std::vector<std::string>{"window.toggleOverlay()",
                                                 "window.toggleClip && window.toggleClip()"}));
}

// What counts as a game in front.
TEST(OverlayGameTest, ListsAndSteamFoldersDecide) {
  struct Case {
    const char* name;
    platform::WindowId fg;
    std::set<std::string> launched_names;
    std::set<int> launched_pids;
    bool game;
  };
  // The exclusions are asked before the launched lists: explorer.exe and lumetra.exe stay no game
  // although both their name and their pid are listed as launched. OTHER_GAME shows the reverse,
  // where a name or a pid alone is enough to make an otherwise unknown program a game.
  const Case cases[] = {
      {"known emulator", RETROARCH, {}, {}, true},
      {"browser", BROWSER, {}, {}, false},
      {"explorer even when launched", EXPLORER, {"explorer.exe"}, {500}, false},
      {"lumetra.exe even when launched", LUMETRA_EXE, {"lumetra.exe"}, {800}, false},
      {"own desktop window", MAIN, {}, {}, false},
      {"the overlay itself", OVERLAY, {}, {}, false},
      {"no foreground window", 0, {}, {}, false},
      {"program under steamapps\\common", STEAM_GAME, {}, {}, true},
      {"the same program elsewhere", OTHER_GAME, {}, {}, false},
      {"elsewhere but launched by name", OTHER_GAME, {"game.exe"}, {}, true},
      {"elsewhere but launched by pid", OTHER_GAME, {}, {700}, true},
      {"custom program by name", LAUNCHED, {"myport"}, {}, true},
  };
  for (const auto& c : cases) {
    World w;
    w.start();
    w.ws.foreground = c.fg;
    w.names = c.launched_names;
    w.pids = c.launched_pids;
    // The window comes back with the verdict, also when it is no game, so a caller can act on the
    // very window that was judged instead of asking the desktop a second time.
    const auto [game, fg] = w.controller.fg_is_game();
    EXPECT_EQ(game, c.game) << c.name;
    EXPECT_EQ(fg, c.fg) << c.name;
  }
}

TEST(OverlayGameTest, UnreadableProcessesAndFailingStateAreNoGame) {
  World w;
  w.start();
  // 300 is RetroArch's pid. Its window stays in front, but without a path there is no name to look
  // up, and the answer is false instead of an exception.
  w.ws.processes.erase(300);  // the image path cannot be read
  w.ws.foreground = RETROARCH;
  EXPECT_FALSE(w.controller.fg_is_game().first);

  // the names list fails: the pid list is still asked
  World f;
  f.start();
  f.names_fail = true;
  // 700 belongs to OTHER_GAME, which neither the emulator list nor its folder would accept, so a
  // true answer can come only from the pid list.
  f.pids = {700};
  f.ws.foreground = OTHER_GAME;
  EXPECT_TRUE(f.controller.fg_is_game().first);
}

TEST(OverlayGameTest, LinuxSteamLibrariesCount) {
  World w;
  w.start();
  // The file name is in none of the lists, so the steamapps/common folder decides. The same
  // profile accepts the backslash form for STEAM_GAME above.
  w.ws.add(20, "Linux game", 2000, "/home/me/.local/share/Steam/steamapps/common/Game/game.x86_64");
  w.ws.foreground = 20;
  EXPECT_TRUE(w.controller.fg_is_game().first);
}

// Scenarios of several ticks: each step changes the desktop, ticks once and says what the
// tick must have done to the windows (in order) and to the in-game flag.
struct Step {
  // act runs before the tick, so an EXPECT inside it sees what the previous tick left behind. An
  // empty windows string demands that the tick touched no window at all.
  std::function<void(World&)> act;
  std::string windows;
  bool in_game;
};
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// What a tick does when the overlay appears for a game on the first monitor. The placing comes
// before the show, so the overlay already covers the right monitor when it becomes visible.
const std::string SHOWN_FIRST =
    "hotkeys on; place 2 0,0 1920x1080; style 2 through+noactivate+tool; show 2; "
    "style 2 through+noactivate+tool; untab 2; top 2";

// Plays the user switching windows. Setting the field writes nothing to the log, whereas
// restore_and_raise does, which is why steps that use that call empty the log themselves.
void fg(World& w, platform::WindowId id) { w.ws.foreground = id; }

TEST(OverlayTick, Scenarios) {
  // The periodic re-place counts from the tick that showed the overlay: shown on tick 1, five
  // quiet ticks, re-placed on tick 7. Ticks during a capture do not count: in the capture scenario
  // ticks 2 to 8 are skipped and the next re-place comes on tick 14, the sixth with capturing off.
  // A change of the foreground window or of its monitor re-places the shown overlay without
  // waiting for the count.
  const Scenario scenarios[] = {
      {"a game in front shows the overlay on its monitor, once",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World&) {}, "", true}}},
      {"desktop, browser and own window keep it hidden",
       {{[](World& w) { fg(w, BROWSER); }, "style 2 through+noactivate+tool", false},
        {[](World& w) { fg(w, MAIN); }, "", false},
        {[](World& w) { fg(w, 0); }, "", false}}},
      {"every sixth tick re-places the shown overlay",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "place 2 0,0 1920x1080; style 2 through+noactivate+tool", true}}},
      {"a game on the second monitor gets that monitor, taskbar included",
       {{[](World& w) {
           // The game's corner at 2000,100 lies on the monitor that starts at x = 1920. The
           // overlay takes that monitor's whole 2560x1440, not the game's 1280x720.
           w.ws.monitors.push_back({1920, 0, 2560, 1440});
           w.ws.windows[RETROARCH].rect = {2000, 100, 1280, 720};
           fg(w, RETROARCH);
         },
         "hotkeys on; place 2 1920,0 2560x1440; style 2 through+noactivate+tool; show 2; "
         "style 2 through+noactivate+tool; untab 2; top 2",
         true}}},
      {"the game moves to another monitor: re-placed at once",
       {{[](World& w) {
           // The second monitor exists from the first tick, but the game is still on the first
           // one. The next step moves just the game, so the new placement comes from the game's
           // position and not from the added monitor.
           w.ws.monitors.push_back({1920, 0, 1920, 1080});
           fg(w, RETROARCH);
         },
         SHOWN_FIRST, true},
        {[](World& w) { w.ws.windows[RETROARCH].rect = {2000, 0, 800, 600}; },
         "place 2 1920,0 1920x1080; style 2 through+noactivate+tool", true}}},
      {"panel open, user switches to a browser: panel closed, overlay hidden",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) { w.panel = true; }, "style 2 noactivate+tool; top 2", true},
        {[](World& w) { fg(w, BROWSER); }, "hotkeys off; style 2 through+noactivate+tool; hide 2",
         false},
        {[](World& w) {
           // Looks at what the browser tick did: it closed the panel through the callback and also
           // told the page to close its side.
           EXPECT_FALSE(w.panel);
           EXPECT_EQ(w.scripts.back(), SCRIPT_FORCE_CLOSE);
         },
         "", false}}},
      {"typing: the overlay takes the focus and gives it back to the game",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) { w.panel = true; }, "style 2 noactivate+tool; top 2", true},
        {[](World& w) { w.grab = true; }, "style 2 tool; focus 2", true},
        // the overlay is in front now: no game, the panel stays open, the game is remembered
        {[](World&) {}, "place 2 0,0 1920x1080; style 2 tool", false},
        {[](World& w) {
           // The overlay itself was in front during the last tick, so that tick reported no game,
           // yet the remembered game must survive in both places: the controller needs it for the
           // "focus 3" expected below, and the capture reads target.hwnd.
           EXPECT_TRUE(w.panel);
           EXPECT_EQ(w.controller.state().last_game_fg, RETROARCH);
           EXPECT_EQ(w.target.hwnd, RETROARCH);
           w.grab = false;
         },
         "style 2 noactivate+tool; focus 3", false},
        {[](World&) {}, "place 2 0,0 1920x1080; style 2 noactivate+tool", true}}},
      {"panel open over the overlay itself (not typing) stays open",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) { w.panel = true; }, "style 2 noactivate+tool; top 2", true},
        {[](World& w) { fg(w, OVERLAY); }, "place 2 0,0 1920x1080; style 2 noactivate+tool", false},
        {[](World& w) { EXPECT_TRUE(w.panel); }, "", false}}},
      {"while capturing the overlay is left alone; afterwards re-placed only on a change",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) { w.target.capturing = true; }, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World& w) { w.target.capturing = false; }, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "", true},
        {[](World&) {}, "place 2 0,0 1920x1080; style 2 through+noactivate+tool", true}}},
      {"game exits: main window raised once, not again until another game",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) { w.ws.close(RETROARCH); }, "raise 1; hotkeys off; hide 2", false},
        {[](World& w) {
           // Forgetting the game is what limits the raise to one: the following ticks have no
           // remembered window left that could be found missing.
           EXPECT_EQ(w.controller.state().last_game_fg, 0u);
           fg(w, BROWSER);
         },
         "", false},
        {[](World&) {}, "", false},
        {[](World& w) {
           // A new window id and pid for the same program count as another game, so its exit
           // raises the main window again.
           w.ws.add(10, "RetroArch", 301, "/usr/bin/retroarch");
           fg(w, 10);
         },
         "hotkeys on; place 2 0,0 1920x1080; style 2 through+noactivate+tool; show 2; "
         "style 2 through+noactivate+tool; untab 2; top 2",
         true},
        {[](World& w) { w.ws.close(10); }, "raise 1; hotkeys off; hide 2", false}}},
      {"the main window in front of a launched game that still runs: it stays the game",
       {{[](World& w) {
           // While the launched game still runs, the in-game flag outlasts the loss of the
           // foreground. The overlay does not: the next step expects it hidden and the hot keys
           // off, with the flag still true.
           fg(w, RETROARCH);
           w.running = true;
         },
         SHOWN_FIRST, true},
        {[](World& w) { w.ws.restore_and_raise(MAIN); w.ws.take_log(); }, "hotkeys off; hide 2", true},
        {[](World& w) { fg(w, BROWSER); }, "", true},
        {[](World& w) { fg(w, MAIN); }, "", true},
        // its process ends and its window goes: over, and the main window is raised once
        {[](World& w) {
           // Both signs of life go at once. The overlay was hidden earlier in this scenario, so
           // "raise 1" is all that is left to do.
           w.running = false;
           w.ws.close(RETROARCH);
         },
         "raise 1", false},
        {[](World&) {}, "", false}}},
      {"the panel has the keyboard; Back to Lumetra raises the main window, which keeps it",
       {{[](World& w) {
           // running keeps the in-game flag true in the later steps, where the main window is in
           // front and not the game.
           fg(w, RETROARCH);
           w.running = true;
         },
         SHOWN_FIRST, true},
        {[](World& w) {
           // Both flags rise within one tick, and the log shows them handled in order: first the
           // style for an open panel, then the one that can take the keyboard, then the focus.
           w.panel = true;
           w.grab = true;
         },
         "style 2 noactivate+tool; top 2; style 2 tool; focus 2", true},
        {[](World& w) {
           // The user has already moved to the main window, so no "focus 3" may follow: handing
           // the keyboard to the game would take it away from the window just raised. Compare the
           // next scenario, where nothing else was raised and the game does get it back.
           w.panel = false;
           w.grab = false;
           w.ws.restore_and_raise(MAIN);
           w.ws.take_log();
         },
         "hotkeys off; style 2 through+tool; hide 2; style 2 through+noactivate+tool", true},
        {[](World& w) { EXPECT_EQ(w.ws.foreground, MAIN); }, "style 2 through+noactivate+tool", true}}},
      {"the panel closes while it has the keyboard: the game gets it back",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) {
           // The next step clears panel alone and leaves grab set. The expected "focus 3" shows
           // that a grab counts only while the panel is open. The show after that has no "place
           // 2", because the monitor is the one already covered.
           w.panel = true;
           w.grab = true;
         },
         "style 2 noactivate+tool; top 2; style 2 tool; focus 2", true},
        {[](World& w) { w.panel = false; },
         "hotkeys off; style 2 through+tool; hide 2; style 2 through+noactivate+tool; focus 3", false},
        // the same game on the same monitor: shown again where it was
        {[](World&) {},
         "hotkeys on; style 2 through+noactivate+tool; show 2; style 2 through+noactivate+tool; untab 2; top 2",
         true}}},
      {"game in the background but alive: no raise",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) { fg(w, BROWSER); }, "hotkeys off; hide 2", false},
        {[](World&) {}, "", false}}},
      {"a game gone while the panel is open waits for the panel",
       {{[](World& w) { fg(w, RETROARCH); }, SHOWN_FIRST, true},
        {[](World& w) {
           // With the panel open and the overlay in front, the game's window closes in the next
           // step and nothing happens. The raise is put off, not dropped: it comes in the tick
           // that finds the panel closed.
           w.panel = true;
           fg(w, OVERLAY);
         },
         "place 2 0,0 1920x1080; style 2 noactivate+tool; top 2", false},
        {[](World& w) { w.ws.close(RETROARCH); }, "", false},
        {[](World& w) { w.panel = false; },
         "raise 1; hotkeys off; style 2 through+noactivate+tool; hide 2", false}}},
      {"a failing query ends the tick; the next one goes on",
       {{[](World& w) {
           // The program's path is needed to judge the foreground window, so this tick ends before
           // it touches a window or the in-game flag.
           fg(w, RETROARCH);
           w.ws.failing = {"proc_path"};
         },
         "", false},
        {[](World& w) { w.ws.failing.clear(); }, SHOWN_FIRST, true},
        {[](World& w) {
           // Here the failure comes after a game was already shown, so the flag stays true. The
           // change of window must not be marked as handled by the failed tick: the next one still
           // places the overlay, well before the sixth-tick re-place would be due.
           w.ws.failing = {"monitor_rect"};
           w.ws.windows[RETROARCH].rect = {0, 0, 640, 480};
           fg(w, STEAM_GAME);
         },
         "", true},
        {[](World& w) { w.ws.failing.clear(); },
         "place 2 0,0 1920x1080; style 2 through+noactivate+tool", true}}},
  };
  for (const auto& scenario : scenarios) {
    // Each scenario gets a fresh world, while its steps share one, since remembered games and tick
    // counts have to carry over from step to step.
    World w;
    w.start();
    int n = 0;
    for (const auto& step : scenario.steps) {
      ++n;
      step.act(w);
      EXPECT_EQ(w.tick(), step.windows) << scenario.name << ", tick " << n;
      EXPECT_EQ(w.in_game, step.in_game) << scenario.name << ", tick " << n;
    }
  }
}

TEST(OverlayTick, HotKeysAreWantedWhileAGameIsInFrontOrThePanelIsOpen) {
  World w;
  w.start();
  w.panel = true;  // opened over the desktop by the page
  // The overlay was never shown, so closing the panel needs no "hide 2" and the tick logs only a
  // style.
  fg(w, BROWSER);
  // the panel is closed at once: nothing in front is a game
  EXPECT_EQ(w.tick(), "style 2 through+noactivate+tool");
  EXPECT_FALSE(w.panel);
  // The panel was open when the tick began, but it is closed within that same tick, so the hot
  // keys are not switched on even for a moment that the next tick would have to undo.
  EXPECT_FALSE(w.ws.hotkeys);
  fg(w, RETROARCH);
  w.tick();
  EXPECT_TRUE(w.ws.hotkeys);
}

TEST(OverlayWindowsProfile, HoldsTheWindowsNames) {
  const auto names = windows_game_names();
  // The exact count makes an added or lost name fail here, so the number has to be changed
  // together with the list.
  EXPECT_EQ(names.emulator_exes.size(), 58u);
  EXPECT_TRUE(names.emulator_exes.contains("kega fusion.exe"));
  EXPECT_TRUE(names.non_game_exes.contains("lumetra.exe"));
  EXPECT_TRUE(names.non_game_exes.contains("textinputhost.exe"));
  // The closing backslash makes the marker match a whole folder name: a folder called common2
  // would not count.
  EXPECT_EQ(names.steam_markers, std::vector<std::string>{"steamapps\\common\\"});
  const auto linux_names = linux_game_names();
  // The Linux list also holds a name ending in .exe, next to the plain program names.
  for (const char* exe : {"retroarch", "dolphin-emu", "flycast", "pcsx2-qt", "duckstation-qt",
                          "ppsspp", "retroarch.exe"})
    EXPECT_TRUE(linux_names.emulator_exes.contains(exe)) << exe;
  // Both separators are cut whatever system the test runs on, and an empty path gives an empty
  // name.
  EXPECT_EQ(exe_name("c:\\games\\retroarch.exe"), "retroarch.exe");
  EXPECT_EQ(exe_name("/usr/bin/retroarch"), "retroarch");
  EXPECT_EQ(exe_name(""), "");
}

}  // namespace
}  // namespace lumetra::overlay
