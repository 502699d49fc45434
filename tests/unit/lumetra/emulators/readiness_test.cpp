/*
 * Table test of readiness(), which says whether a game can be launched with the present setup and,
 * if not, which program or core is lacking. Each case creates its files below a fresh test root,
 * applies a configuration and compares the JSON answer for one game. The cases cover launchers and
 * plain programs, per-system overrides, standalone emulators, and RetroArch with its cores. Cores
 * come from the folder beside RetroArch or, when that folder is absent, from the distribution's
 * folder, which the cases fill as syscores.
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

// One row of the table. The three JSON texts write the test root as $, so a row can name paths
// before the root exists; json_under fills in the real folder when the test runs.
struct ReadinessCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // An entry that ends in a slash, such as RetroArch/cores/, stands for a folder with no core in
  // it. Leaving it out means something else, because then the distribution's cores are consulted.
  std::vector<std::string> files;
  const char* config;
  const char* game;
  // need_core is a name when that core is lacking, an empty string for the system "other", which
  // has no core, and null when no core is asked for or the system is unknown (zx81).
  const char* expected;
};

class Readiness : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(Readiness, ReportsWhatIsMissing) {
  EmulatorEnv env;
  const auto& c = GetParam();
  // The files must be there before readiness() runs, as it decides by what is on disk: the pcsx2
  // path with its file gives ready, the same path without it asks for RetroArch.
  for (const auto& f : c.files) env.touch(env.root() / f);
  env.configure(json_under(env.root(), c.config));
  // Comparing the whole dumped texts also fails on an extra key, so need_dolphin, need_flycast and
  // core_from_system must be absent where a case does not list them.
  EXPECT_EQ(util::dumps_api(to_json(readiness(json_under(env.root(), c.game)))),
            util::dumps_api(json_under(env.root(), c.expected)));
}

// Only names the program; it exists for a case just when RetroArch/retroarch is among its files.
const char* kRa = R"({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"}})";

// Trace for snes, whose usual core is snes9x: with snes9x_libretro.so in RetroArch/cores the
// answer is ready; with that folder empty, need_core is snes9x; with no folder at all,
// core_from_system and core_package are added, and the package is that of a substitute core. A
// substitute found in syscores counts as ready, but not when an override names the core. Flycast
// systems are not ready without the standalone program, even if RetroArch has the flycast core. A
// missing override program sets none of the need fields.
INSTANTIATE_TEST_SUITE_P(
    Rules, Readiness,
    ::testing::Values(
        ReadinessCase{"steam", {}, "{}",
                      R"({"id":"steam-1","system":"steam","launcher":"steam","appid":"1"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"steam"})"},
        ReadinessCase{"user_program_without_retroarch", {}, "{}",
                      R"({"id":"other-1","system":"other","launcher":"exe","file":"$/gone.exe"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"exe"})"},
        ReadinessCase{"override_program_present", {"bin/emu"},
                      R"({"system_overrides":{"snes":{"emulator":"$/bin/emu"}}})",
                      R"({"system":"snes","file":"x"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"$/bin/emu"})"},
        ReadinessCase{"override_program_missing_is_no_setup_case", {},
                      R"({"emulator_paths":{"mine":"$/gone/emu"},"system_overrides":{"snes":{"emulator":"mine"}}})",
                      R"({"system":"snes","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":null,"emulator":"mine"})"},
        ReadinessCase{"dolphin_present", {"Dolphin/dolphin-emu"},
                      R"({"emulator_paths":{"dolphin":"$/Dolphin/dolphin-emu"}})",
                      R"({"system":"gamecube","file":"x"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"dolphin","need_dolphin":false})"},
        ReadinessCase{"dolphin_missing", {}, "{}", R"({"system":"wii","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":null,"emulator":"dolphin","need_dolphin":true})"},
        ReadinessCase{"native_present", {"PCSX2/pcsx2-qt"},
                      R"({"emulator_paths":{"pcsx2":"$/PCSX2/pcsx2-qt"}})",
                      R"({"system":"ps2","file":"x"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"pcsx2"})"},
        ReadinessCase{"native_path_missing_falls_to_retroarch", {},
                      R"({"emulator_paths":{"pcsx2":"$/PCSX2/pcsx2-qt"}})",
                      R"({"system":"ps2","file":"x"})",
                      R"({"ready":false,"need_retroarch":true,"need_core":"pcsx2","emulator":"retroarch"})"},
        ReadinessCase{"flycast_missing", {"RetroArch/retroarch", "RetroArch/cores/flycast_libretro.so"}, kRa,
                      R"({"system":"dreamcast","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":null,"emulator":"flycast_dojo","need_flycast":true})"},
        ReadinessCase{"flycast_present", {"Flycast/flycast"},
                      R"({"emulator_paths":{"flycast_dojo":"$/Flycast/flycast"}})",
                      R"({"system":"naomi","file":"x"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"flycast_dojo","need_flycast":false})"},
        ReadinessCase{"retroarch_and_core", {"RetroArch/retroarch", "RetroArch/cores/snes9x_libretro.so"}, kRa,
                      R"({"system":"snes","file":"x"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"retroarch"})"},
        ReadinessCase{"core_missing", {"RetroArch/retroarch", "RetroArch/cores/"}, kRa, R"({"system":"snes","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":"snes9x","emulator":"retroarch"})"},
        // a RetroArch without a core folder of its own takes the distribution's cores: the
        // answer names the package that brings the core (or a substitute), or null for none
        ReadinessCase{"system_cores_name_the_package", {"RetroArch/retroarch"}, kRa, R"({"system":"gba","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":"mgba","emulator":"retroarch","core_from_system":true,"core_package":"libretro-mgba"})"},
        ReadinessCase{"system_cores_name_a_substitute_package", {"RetroArch/retroarch"}, kRa, R"({"system":"snes","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":"snes9x","emulator":"retroarch","core_from_system":true,"core_package":"libretro-bsnes-mercury-balanced"})"},
        ReadinessCase{"system_cores_without_a_package", {"RetroArch/retroarch"}, kRa, R"({"system":"n64","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":"mupen64plus_next","emulator":"retroarch","core_from_system":true,"core_package":null})"},
        ReadinessCase{"override_core_is_the_one_needed", {"RetroArch/retroarch", "RetroArch/cores/snes9x_libretro.so"},
                      R"({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"},"system_overrides":{"snes":{"core":"bsnes"}}})",
                      R"({"system":"snes","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":"bsnes","emulator":"retroarch"})"},
        ReadinessCase{"a_distribution_substitute_core_counts", {"RetroArch/retroarch", "syscores/nestopia_libretro.so"}, kRa,
                      R"({"system":"nes","file":"x"})",
                      R"({"ready":true,"need_retroarch":false,"need_core":null,"emulator":"retroarch"})"},
        ReadinessCase{"but_not_for_an_override_core", {"RetroArch/retroarch", "syscores/nestopia_libretro.so"},
                      R"({"emulator_paths":{"retroarch":"$/RetroArch/retroarch"},"system_overrides":{"nes":{"core":"mesen"}}})",
                      R"({"system":"nes","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":"mesen","emulator":"retroarch","core_from_system":true,"core_package":null})"},
        ReadinessCase{"nothing_installed", {}, "{}", R"({"system":"gba","file":"x"})",
                      R"({"ready":false,"need_retroarch":true,"need_core":"mgba","emulator":"retroarch"})"},
        ReadinessCase{"system_without_core", {"RetroArch/retroarch"}, kRa, R"({"system":"other","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":"","emulator":"retroarch"})"},
        ReadinessCase{"system_not_in_catalog", {"RetroArch/retroarch"}, kRa, R"({"system":"zx81","file":"x"})",
                      R"({"ready":false,"need_retroarch":false,"need_core":null,"emulator":"retroarch"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetra::emulators
