#pragma once
// The writers that carry a binding record into RetroArch, Dolphin and Flycast Dojo files, and
// the two INI editors they (and the graphics settings) use.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gamepads.hpp"
#include "util/json.hpp"

namespace lumetra::controllers {

using IniPairs = std::vector<std::pair<std::string, std::string>>;

// RetroArch's keyboard key names (the stored vocabulary; "1" to "9" and "0" are accepted and
// written as RetroArch's "num1"…).
bool is_retroarch_key(std::string_view key);
// The name RetroArch reads for a stored key, or empty when the key is not in its vocabulary.
std::string retroarch_key_name(std::string_view key);

// Every configuration file the RetroArch at exe reads bindings from.
std::vector<std::filesystem::path> _retroarch_cfg_paths(const std::filesystem::path& exe);
// ("btn" | "axis", value) for a gamepad value of an input (empty id: a hot key), or nullopt.
std::optional<std::pair<std::string, std::string>> _ra_pad_bind(std::string_view input_id,
                                                                const Json& value);
// The ordered RetroArch settings for a binding record.
IniPairs retroarch_settings(const Json& record);

bool _write_retroarch(const Json& record, const std::filesystem::path& exe);
bool _write_dolphin(const Json& record, const std::filesystem::path& exe,
                    const platform::GamepadOps& pads = platform::system_gamepad_ops());
bool _write_flycast(const Json& record, const std::filesystem::path& exe);

using Writer = std::function<bool(const Json&, const std::filesystem::path&)>;
// retroarch, dolphin, flycast_dojo, in that order.
const std::vector<std::pair<std::string, Writer>>& emulator_writers();

// The [GCPad1] keys for a binding record and a device string.
IniPairs dolphin_pad_keys(const Json& record, const std::string& device);
// The two Flycast profiles, whole: SDL_Lumetra.cfg and SDL_Keyboard.cfg lines.
std::vector<std::string> flycast_pad_lines(const Json& record);
std::vector<std::string> flycast_keyboard_lines(const Json& record);

std::filesystem::path _dolphin_config_dir(const std::filesystem::path& exe);
std::filesystem::path flycast_config_dir(const std::filesystem::path& exe);

// Replaces one section of an INI file whole.
void _update_ini_section(const std::filesystem::path& path, const std::string& section,
                         const IniPairs& pairs);
// Merges keys into one section, keeping every other line.
void _set_ini_keys(const std::filesystem::path& path, const std::string& section,
                   const IniPairs& pairs);
// The key of a trimmed key = value line, or nullopt.
std::optional<std::string> _re_ini_key(std::string_view trimmed);

// The lines of an emulator's text file: undecodable bytes dropped, CR LF, LF or CR ends; none
// when the file is missing. Throws when the file is there but cannot be read or is read-only.
std::vector<std::string> read_emulator_lines(const std::filesystem::path& path);
// Replaces the file atomically with the lines, each ended by CR LF; the folder is created.
void write_emulator_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace lumetra::controllers
