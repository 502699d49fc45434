// The RetroArch settings written before every RetroArch start.
#include <nlohmann/json.hpp>

#include "lumetra/achievements/connect_token.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/core_info.hpp"
#include "platform/profile.hpp"
#include "util/json_access.hpp"

namespace lumetra::emulators {

using util::is_true;

std::filesystem::path retroarch_cfg(const Json& config) {
  const auto exe = emulator_path(config, "retroarch");
  if (exe.empty()) return {};
  return platform::retroarch_cfg_path(exe);
}

Json sync_retroachievements() {
  const Json config = config::load();
  if (!emulator_installed(config, "retroarch"))
    return Json{{"ok", false}, {"error", "RetroArch not installed"}};

  const Json ra = config.contains("retroachievements") ? config["retroachievements"] : Json();
  const auto username = util::text_member(ra, "username");
  // Without a user name the account counts as off, whatever the enabled switch says.
  const bool on = is_true(ra, "enabled") && !username.empty();
  const bool hardcore = is_true(ra, "hardcore");
  // Written also when the account is off, so that switching it off here reaches RetroArch too.
  CfgSettings settings{
      {"cheevos_enable", on ? "true" : "false"},
      {"cheevos_username", username},
      {"cheevos_hardcore_mode_enable", hardcore ? "true" : "false"},
  };
  bool token_written = false;
  if (on) {
    auto token = util::text_member(ra, "token");
    const auto password = util::text_member(ra, "password");
    // The password is exchanged for a token only when none is stored. The new token is saved, so
    // later starts find it and skip the exchange; if the exchange fails, the sync goes on without
    // a token.
    if (token.empty() && !password.empty()) {
      if (auto fetched = achievements::connect_token(username, password)) {
        token = *fetched;
        config::update(Json{{"retroachievements", Json{{"token", token}}}});
      }
    }
    // Without a token the key isn't passed on, so a cheevos_token line already in the file stays
    // as it is.
    if (!token.empty()) {
      settings.emplace_back("cheevos_token", token);
      token_written = true;
    }
  }
  // Must come before _update_cfg: that call would create a missing file with these few keys only,
  // and the seeding does nothing once a file exists.
  seed_retroarch_cfg(retroarch_cfg(config));
  _update_cfg(retroarch_cfg(config), settings);
  return Json{{"ok", true}, {"token", token_written}};
}

void _overlay_friendly_retroarch() {
  const Json config = config::load();
  if (emulator_path(config, "retroarch").empty()) return;
  seed_retroarch_cfg(retroarch_cfg(config));
  // Set again before each RetroArch start made by launch_rom, so a user's own values for these
  // three keys don't last.
  _update_cfg(retroarch_cfg(config), {{"pause_nonactive", "false"},
                                      {"audio_mute_unfocused", "false"},
                                      {"video_windowed_fullscreen", "true"}});
}

}  // namespace lumetra::emulators
