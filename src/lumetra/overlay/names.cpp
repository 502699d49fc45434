/*
 * Builds the tables of lower-case executable names and path fragments that tell a game window from
 * other windows, and cuts the file name out of an image path. The Linux table starts as a copy of
 * the Windows one and grows from there. Each call returns a fresh table by value, so nothing is
 * shared between callers. Set lookups are exact, so a path must be lower-cased before its file
 * name is looked up.
 */
#include "lumetra/overlay/names.hpp"

#include "platform/profile.hpp"

namespace lumetra::overlay {

GameNames windows_game_names() {
  GameNames names;
  names.emulator_exes = {
      "retroarch.exe", "dolphin.exe", "pcsx2-qt.exe", "pcsx2.exe", "ppsspp.exe",
      "ppssppwindows64.exe", "duckstation-qt-x64-releaseltcg.exe", "duckstation-qt.exe",
      "flycast.exe", "redream.exe", "cemu.exe", "rpcs3.exe", "xenia.exe", "xenia_canary.exe",
      "citra-qt.exe", "citra.exe", "lime3ds.exe", "azahar.exe", "melonds.exe", "desmume.exe",
      "ryujinx.exe", "ryujinx.ava.exe", "yuzu.exe", "suyu.exe", "eden.exe", "project64.exe",
      "mupen64plus.exe", "simple64-gui.exe", "rmg.exe", "snes9x-x64.exe", "snes9x.exe",
      "bsnes.exe", "higan.exe", "ares.exe", "mesen.exe", "fceux.exe", "nestopia.exe",
      "punes.exe", "mednafen.exe", "vbam.exe", "visualboyadvance-m.exe", "mgba.exe",
      "no$gba.exe", "kega fusion.exe", "fusion.exe", "gens.exe", "blastem.exe",
      "genesisplusgx.exe", "dosbox.exe", "dosbox-x.exe", "scummvm.exe", "supermodel.exe",
      "model2emu.exe", "demul.exe", "nulldc.exe", "vita3k.exe", "openmsx.exe", "mame.exe"};
  names.non_game_exes = {
      "sihost.exe", "msedgewebview2.exe", "explorer.exe", "searchui.exe",
      "shellexperiencehost.exe", "systemsettings.exe", "wesecurity.exe", "searchhost.exe",
      "lockapp.exe", "dwm.exe", "widgets.exe", "startmenuexperiencehost.exe",
      "applicationframehost.exe", "taskmgr.exe", "searchapp.exe", "textinputhost.exe",
      // the program itself: the server, the desktop build and its web-engine helper
      "lumetra.exe", "lumetra-desktop.exe", "qtwebengineprocess.exe"};
  // The trailing separator makes the marker match whole folder names: a path through
  // steamapps\common_old does not hold it.
  names.steam_markers = {"steamapps\\common\\"};
  return names;
}

// The two name sets are extended, but the marker list is replaced, which is why it repeats the
// backslash form for Wine paths.
GameNames linux_game_names() {
  GameNames names = windows_game_names();  // Windows builds run under Wine too
  names.emulator_exes.insert({
      "retroarch", "dolphin-emu", "dolphin-emu-nogui", "flycast", "flycast-dojo", "pcsx2-qt",
      "pcsx2", "duckstation-qt", "duckstation-nogui", "ppsspp", "ppssppsdl", "ppssppqt",
      "redream", "cemu", "rpcs3", "xenia_canary", "citra-qt", "citra", "lime3ds", "azahar",
      "melonds", "desmume", "desmume-cli", "ryujinx", "yuzu", "suyu", "eden", "mupen64plus",
      "simple64-gui", "rmg", "snes9x", "snes9x-gtk", "bsnes", "higan", "ares", "mesen",
      "fceux", "nestopia", "punes", "mednafen", "vbam", "visualboyadvance-m", "mgba",
      "mgba-qt", "blastem", "dosbox", "dosbox-x", "dosbox-staging", "scummvm", "supermodel",
      "vita3k", "openmsx", "mame"});
  names.non_game_exes.insert({"lumetra", "lumetra-desktop", "qtwebengineprocess",
                              "gnome-shell", "plasmashell", "xfdesktop", "nautilus",
                              "xdg-desktop-portal"});
  // every Steam library on Linux (~/.steam/steam, ~/.local/share/Steam, Flatpak, other
  // drives) keeps its games under steamapps/common
  names.steam_markers = {"steamapps/common/", "steamapps\\common\\"};
  return names;
}

// Any system other than exactly "windows" gets the Linux table.
GameNames current_game_names() {
  return platform::current_profile().os == "windows" ? windows_game_names() : linux_game_names();
}

// Both separators count on every platform. For "c:\games\mame.exe" the last one is at index 8, so
// the result is "mame.exe"; a path that ends in a separator gives an empty name.
std::string exe_name(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace lumetra::overlay
