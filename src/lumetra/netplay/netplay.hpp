#pragma once
// Netplay: the one session of the process (hosting or joining a friend's game through the
// master server's relay), what a game needs to take part, and the flows for RetroArch,
// Dolphin and Flycast Dojo.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lumetra/emulators/emulators.hpp"
#include "lumetra/netplay/bridges.hpp"
#include "util/json.hpp"

namespace lumetra::netplay {

inline constexpr int DOLPHIN_PORT = 2626;
inline constexpr int FLYCAST_PORT = 19713;
// the consoles with a netplay flow of their own: the same as the emulators' routing
using emulators::is_dolphin_system;  // DOLPHIN_SYSTEMS: gamecube, wii
using emulators::is_flycast_system;  // FLYCAST_SYSTEMS: atomiswave, dreamcast, naomi

// Whether a library game can take part in netplay at all.
bool supports(const Json& game);
// ready, need_dolphin, need_flycast, need_retroarch, need_core (stem or null).
Json readiness(const Json& game);

// The flows; each answers a result map (ok, error or the session's fields).
Json host(const std::string& game_id);
Json join(long long host_uid);
// Ends the session: ok and was_active. The emulator keeps running.
Json stop();
// active false alone, or active, role, mode, code, game, game_id, awaiting_code.
Json status();

// Six upper-case hexadecimal digits from the secure random source.
std::string new_code();
// The core stem of a RetroArch command line: the file name after the first "-L" without its
// extension and without "_libretro"; "" when there is none.
std::string _core_stem_from_cmd(const std::vector<std::string>& cmd);
// A title for matching: lower case, bracketed groups and every non-alphanumeric gone.
std::string _norm(std::string_view title);
// The library game of that system whose title matches the host's; null when none.
Json _find_local_game(const std::string& system, const std::string& title);

// ---- Dolphin and Flycast Dojo

// The file looks like a complete executable of this system (size and signature).
bool _valid_dolphin(const std::filesystem::path& path);
// The installed Dolphin netplay build / Flycast Dojo; empty when none.
std::filesystem::path _dolphin_exe();
std::filesystem::path _flycast_exe();
// Dolphin's internal-resolution factor for a display height: height / 528 rounded half to
// even, within 2-8.
int _internal_resolution(int height);
// Dolphin's form of a game path: forward slashes, an upper-case drive letter.
std::string _dolphin_game_path(const std::string& path);
// Writes Dolphin.ini and GFX.ini for direct loopback play: host_port > 0 for the host flow,
// connect_port > 0 for the join flow. Returns the Config folder.
std::filesystem::path _write_dolphin_config(const std::filesystem::path& exe,
                                            const std::filesystem::path& rom_dir, int host_port,
                                            int connect_port);
std::vector<std::string> _flycast_cmd(const std::filesystem::path& exe,
                                      const std::filesystem::path& rom, bool server, int port);

}  // namespace lumetra::netplay
