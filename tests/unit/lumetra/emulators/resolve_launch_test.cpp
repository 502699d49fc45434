/*
 * Table test of resolve_launch(), which turns a game and the configuration into a command line,
 * the emulator's key and the reason for the choice, followed by a check of the plain routing from
 * system to emulator. The cases show the order of choice: a per-system override that names an
 * emulator comes first, then the system's standalone emulator, then RetroArch with a core. A plan
 * that cannot be launched has ok false and says why. Each case builds its own folder and
 * configuration, so no case depends on another.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/emulators/emulators.hpp"
#include "support/emulator_env.hpp"
#include "support/json_paths.hpp"
#include "util/json_text.hpp"

namespace lumetra::emulators {
namespace {

using testing::EmulatorEnv;
using testing::json_under;

// One launch plan to check. In the JSON texts $ stands for the test root, which is known only when
// the test runs.
struct PlanCase {
  // Used as the end of the test's name, where gtest accepts letters, digits and underscores and
  // refuses duplicates.
  const char* name;
  std::vector<std::string> files;  // created empty, below the test folder
  const char* config;              // configuration patch
  // Spliced unescaped into the game's JSON, so it must not hold a quote or a backslash.
  const char* system;
  // Compared whole, so the order of the arguments in cmd counts. The J in the raw string marks is
  // needed: a reason such as native standalone (pcsx2) puts a closing parenthesis right before a
  // quote, which would end a plain raw string.
  const char* plan;                // expected launch plan
};

class ResolveLaunch : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ResolveLaunch, GivesTheExactPlan) {
  EmulatorEnv env;
  const auto& c = GetParam();
  // An entry with a slash at its end, such as RetroArch/cores/, asks for an empty folder, which
  // changes where cores are looked for.
  for (const auto& f : c.files) env.touch(env.root() / f);
  env.configure(json_under(env.root(), c.config));
  // No case creates roms/game.bin, so the plans also show that the game's file need not exist for
  // a command to be built.
  const Json game = json_under(
      env.root(), std::string(R"J({"id":"g","system":")J") + c.system + R"J(","file":"$/roms/game.bin"})J");
  EXPECT_EQ(util::dumps_api(to_json(resolve_launch(game))), util::dumps_api(json_under(env.root(), c.plan)));
}

// Sets RetroArch and nothing else, so a system whose standalone emulator is not set has to fall
// back to a core.
const char* kRetroArch = R"J({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"}})J";

// An override that names an emulator gets no -f of its own: the args " --verbose  --log-file=x "
// are split at the spaces into two arguments between the core and the game file, and a core that
// is not found is left out while ok stays true. An override with only a core changes nothing, so
// snes keeps snes9x. On the default route a missing core gives ok false although cmd is filled.
// core_dir wins over the folder beside RetroArch, which hides syscores even when empty. GameCube
// without Dolphin's program does not fall back to RetroArch.
INSTANTIATE_TEST_SUITE_P(
    Rules, ResolveLaunch,
    ::testing::Values(
        PlanCase{"override_with_core_and_args",
                 {"RetroArch/retroarch", "RetroArch/cores/mgba_libretro.so"},
                 R"J({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"},
                     "system_overrides":{"snes":{"emulator":"retroarch","core":"mgba","args":" --verbose  --log-file=x "}}})J",
                 "snes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-L","$/RetroArch/cores/mgba_libretro.so",
                     "--verbose","--log-file=x","$/roms/game.bin"],"emulator":"retroarch","why":"per-system override"})J"},
        PlanCase{"override_core_missing_adds_no_core",
                 {"RetroArch/retroarch", "RetroArch/cores/"},
                 R"J({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"},
                     "system_overrides":{"snes":{"emulator":"retroarch","core":"mgba"}}})J",
                 "snes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","$/roms/game.bin"],"emulator":"retroarch","why":"per-system override"})J"},
        PlanCase{"override_naming_a_path_is_used_untested",
                 {},
                 R"J({"system_overrides":{"gba":{"emulator":"$/missing/mgba-qt","args":"-f"}}})J",
                 "gba",
                 R"J({"ok":true,"cmd":["$/missing/mgba-qt","-f","$/roms/game.bin"],"emulator":"$/missing/mgba-qt","why":"per-system override"})J"},
        PlanCase{"override_beats_dolphin",
                 {"Dolphin/dolphin-emu"},
                 R"J({"emulator_paths":{"dolphin":"$/Dolphin/dolphin-emu","other":"$/x/other-emu"},
                     "system_overrides":{"gamecube":{"emulator":"other"}}})J",
                 "gamecube",
                 R"J({"ok":true,"cmd":["$/x/other-emu","$/roms/game.bin"],"emulator":"other","why":"per-system override"})J"},
        PlanCase{"dolphin",
                 {"Dolphin/dolphin-emu"},
                 R"J({"emulator_paths":{"dolphin":"$/Dolphin/dolphin-emu","retroarch":"$/RetroArch/retroarch"}})J",
                 "wii",
                 R"J({"ok":true,"cmd":["$/Dolphin/dolphin-emu","-b","-e","$/roms/game.bin"],"emulator":"dolphin","why":"Dolphin"})J"},
        PlanCase{"dolphin_missing_file",
                 {"RetroArch/retroarch"},
                 R"J({"emulator_paths":{"dolphin":"$/Dolphin/dolphin-emu","retroarch":"$/RetroArch/retroarch"}})J",
                 "gamecube",
                 R"J({"ok":false,"cmd":[],"emulator":"dolphin","why":"GameCube/Wii need Dolphin \u2014 installing","need_dolphin":true})J"},
        PlanCase{"native_path_set_is_used_even_when_missing",
                 {},
                 R"J({"emulator_paths":{"pcsx2":"$/PCSX2/pcsx2-qt"}})J",
                 "ps2",
                 R"J({"ok":true,"cmd":["$/PCSX2/pcsx2-qt","$/roms/game.bin"],"emulator":"pcsx2","why":"native standalone (pcsx2)"})J"},
        PlanCase{"native_unset_falls_to_retroarch",
                 {"RetroArch/retroarch", "RetroArch/cores/swanstation_libretro.so"},
                 kRetroArch,
                 "psx",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-f","-L","$/RetroArch/cores/swanstation_libretro.so","$/roms/game.bin"],
                     "emulator":"retroarch","why":"RetroArch + swanstation"})J"},
        PlanCase{"flycast",
                 {},
                 R"J({"emulator_paths":{"flycast_dojo":"$/Flycast/flycast","retroarch":"$/RetroArch/retroarch"}})J",
                 "dreamcast",
                 R"J({"ok":true,"cmd":["$/Flycast/flycast","-config","window:fullscreen=yes","$/roms/game.bin"],
                     "emulator":"flycast_dojo","why":"Flycast Dojo"})J"},
        PlanCase{"flycast_unset_falls_to_retroarch",
                 {"RetroArch/retroarch", "RetroArch/cores/flycast_libretro.so"},
                 kRetroArch,
                 "dreamcast",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-f","-L","$/RetroArch/cores/flycast_libretro.so","$/roms/game.bin"],
                     "emulator":"retroarch","why":"RetroArch + flycast"})J"},
        PlanCase{"retroarch_core_in_core_dir",
                 {"RetroArch/retroarch", "RetroArch/cores/snes9x_libretro.so", "mycores/snes9x_libretro.so"},
                 R"J({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"},"core_dir":"$/mycores"})J",
                 "snes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-f","-L","$/mycores/snes9x_libretro.so","$/roms/game.bin"],
                     "emulator":"retroarch","why":"RetroArch + snes9x"})J"},
        PlanCase{"retroarch_core_from_the_distribution_folder",
                 {"RetroArch/retroarch", "syscores/snes9x_libretro.so"},
                 kRetroArch,
                 "snes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-f","-L","$/syscores/snes9x_libretro.so","$/roms/game.bin"],
                     "emulator":"retroarch","why":"RetroArch + snes9x"})J"},
        PlanCase{"a_cores_folder_beside_retroarch_hides_the_distribution_folder",
                 {"RetroArch/retroarch", "RetroArch/cores/", "syscores/snes9x_libretro.so"},
                 kRetroArch,
                 "snes",
                 R"J({"ok":false,"cmd":["$/RetroArch/retroarch","-f","$/roms/game.bin"],
                     "emulator":"retroarch","why":"core 'snes9x_libretro.so' not found in cores dir"})J"},
        PlanCase{"override_core_alone_keeps_the_default_core",
                 {"RetroArch/retroarch", "RetroArch/cores/snes9x_libretro.so", "RetroArch/cores/mgba_libretro.so"},
                 R"J({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"},"system_overrides":{"snes":{"core":"mgba"}}})J",
                 "snes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-f","-L","$/RetroArch/cores/snes9x_libretro.so","$/roms/game.bin"],
                     "emulator":"retroarch","why":"RetroArch + snes9x"})J"},
        PlanCase{"a_distribution_substitute_stands_in_for_the_usual_core",
                 {"RetroArch/retroarch", "syscores/nestopia_libretro.so"},
                 kRetroArch,
                 "nes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-f","-L","$/syscores/nestopia_libretro.so","$/roms/game.bin"],
                     "emulator":"retroarch","why":"RetroArch + nestopia"})J"},
        PlanCase{"the_usual_core_beats_its_substitute",
                 {"RetroArch/retroarch", "syscores/nestopia_libretro.so", "syscores/mesen_libretro.so"},
                 kRetroArch,
                 "nes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","-f","-L","$/syscores/mesen_libretro.so","$/roms/game.bin"],
                     "emulator":"retroarch","why":"RetroArch + mesen"})J"},
        PlanCase{"an_override_core_has_no_substitute",
                 {"RetroArch/retroarch", "syscores/nestopia_libretro.so"},
                 R"J({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"},
                     "system_overrides":{"nes":{"emulator":"retroarch","core":"mesen"}}})J",
                 "nes",
                 R"J({"ok":true,"cmd":["$/RetroArch/retroarch","$/roms/game.bin"],"emulator":"retroarch","why":"per-system override"})J"},
        PlanCase{"system_not_in_catalog",
                 {"RetroArch/retroarch"},
                 kRetroArch,
                 "no-such-console",
                 R"J({"ok":false,"cmd":[],"emulator":null,"why":"no suitable emulator detected \u2014 add one in Settings"})J"},
        PlanCase{"nothing_installed",
                 {},
                 "{}",
                 "snes",
                 R"J({"ok":false,"cmd":[],"emulator":null,"why":"no suitable emulator detected \u2014 add one in Settings"})J"}),
    [](const auto& info) { return std::string(info.param.name); });

// The function gets only the system's key, and no program is set up here, so the answer is the
// preferred emulator and not what would be launched.
TEST(EmulatorForSystem, FollowsRoutingOnly) {
  EXPECT_EQ(emulator_for_system("gamecube"), "dolphin");
  EXPECT_EQ(emulator_for_system("wii"), "dolphin");
  // These three share one emulator. resolve_launch differs for dreamcast when no Flycast path is
  // set: it then answers retroarch with the flycast core.
  EXPECT_EQ(emulator_for_system("dreamcast"), "flycast_dojo");
  EXPECT_EQ(emulator_for_system("naomi"), "flycast_dojo");
  EXPECT_EQ(emulator_for_system("atomiswave"), "flycast_dojo");
  EXPECT_EQ(emulator_for_system("ps2"), "pcsx2");
  // With only RetroArch set, the launch table starts psx there with the swanstation core, although
  // duckstation is its route.
  EXPECT_EQ(emulator_for_system("psx"), "duckstation");
  EXPECT_EQ(emulator_for_system("psp"), "retroarch");
  EXPECT_EQ(emulator_for_system("snes"), "retroarch");
}

}  // namespace
}  // namespace lumetra::emulators
