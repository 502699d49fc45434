/*
 * Checks the two functions that edit RetroArch's cfg file: one carries the RetroAchievements
 * account over from the configuration, the other writes three fixed keys about focus and
 * windowing. Each test has its own environment, and comparing the whole file also pins the \r\n
 * line ends and the order of the keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "support/emulator_env.hpp"
#include "util/json_text.hpp"

namespace lumetra::emulators {
namespace {

using testing::EmulatorEnv;
using testing::read_file;

TEST(SyncRetroAchievements, NeedsRetroArch) {
  EmulatorEnv env;
  EXPECT_EQ(util::dumps_api(sync_retroachievements()),
            R"({"ok": false, "error": "RetroArch not installed"})");
  // A configured path whose program does not exist counts as not installed.
  env.configure(Json{{"emulator_paths", {{"retroarch", (env.root() / "gone").string()}}}});
  EXPECT_EQ(sync_retroachievements()["error"], "RetroArch not installed");
  EXPECT_FALSE(std::filesystem::exists(env.retroarch_cfg()));
}

TEST(SyncRetroAchievements, AnAccountThatIsOffTurnsAchievementsOffAndWritesNoToken) {
  EmulatorEnv env;
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}},
                     {"retroachievements", {{"enabled", false}, {"username", "ann"}, {"token", "tok"}}}});
  EXPECT_EQ(util::dumps_api(sync_retroachievements()), R"({"ok": true, "token": false})");
  // The name is still written, but the stored token is left out because the account is off.
  EXPECT_EQ(read_file(env.retroarch_cfg()),
            "cheevos_enable = \"false\"\r\ncheevos_username = \"ann\"\r\n"
            "cheevos_hardcore_mode_enable = \"false\"\r\n");
}

TEST(SyncRetroAchievements, AStoredTokenIsWrittenAndThePasswordNever) {
  EmulatorEnv env;
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}},
                     {"retroachievements",
                      {{"enabled", true}, {"username", "ann"}, {"token", "tok"}, {"password", "pw"}}}});
  EXPECT_EQ(sync_retroachievements()["token"], true);
  const auto text = read_file(env.retroarch_cfg());
  EXPECT_NE(text.find("cheevos_token = \"tok\"\r\n"), std::string::npos);
  // Looks for the bare text and not for a key, so the password is caught wherever it might land in
  // the file.
  EXPECT_EQ(text.find("pw"), std::string::npos);
}

TEST(OverlayFriendlyRetroArch, WritesItsThreeKeysWhenRetroArchIsSet) {
  EmulatorEnv env;
  _overlay_friendly_retroarch();
  EXPECT_FALSE(std::filesystem::exists(env.retroarch_cfg()));
  // Only the path is set; the test creates no program for it, in contrast to the sync tests.
  env.configure(Json{{"emulator_paths", {{"retroarch", "/usr/bin/retroarch"}}}});
  _overlay_friendly_retroarch();
  EXPECT_EQ(read_file(env.retroarch_cfg()),
            "pause_nonactive = \"false\"\r\naudio_mute_unfocused = \"false\"\r\n"
            "video_windowed_fullscreen = \"true\"\r\n");
}

}  // namespace
}  // namespace lumetra::emulators
