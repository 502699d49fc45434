/*
 * Builds the current Linux profile from the process environment and maps a libretro core's stem to
 * the Debian package that installs it.
 */
#include "platform/profile.hpp"

#include <utility>

#include "platform/core_packages.hpp"

namespace lumetra::platform {

Profile current_profile() { return linux_profile(process_env); }

// The match is exact and case-sensitive: "mgba" gives "libretro-mgba", while "mGBA" or any other
// stem missing from the table gives an empty string.
std::string core_package_of(std::string_view stem) {
  // Debian's libretro packages and the cores they install
  static const std::pair<std::string_view, std::string_view> packages[] = {
      {"bsnes_mercury_accuracy", "libretro-bsnes-mercury-accuracy"},
      {"bsnes_mercury_balanced", "libretro-bsnes-mercury-balanced"},
      {"bsnes_mercury_performance", "libretro-bsnes-mercury-performance"},
      {"desmume", "libretro-desmume"},
      {"gambatte", "libretro-gambatte"},
      {"mednafen_pce_fast", "libretro-beetle-pce-fast"},
      {"mednafen_psx", "libretro-beetle-psx"},
      {"mednafen_vb", "libretro-beetle-vb"},
      {"mednafen_wswan", "libretro-beetle-wswan"},
      {"mgba", "libretro-mgba"},
      {"nestopia", "libretro-nestopia"},
  };
  for (const auto& [core, package] : packages)
    if (core == stem) return std::string(package);
  return {};
}

}  // namespace lumetra::platform
