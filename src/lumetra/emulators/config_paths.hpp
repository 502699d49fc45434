#pragma once
// Reading the emulator entries of the configuration document.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::emulators {

// The emulator_paths entry of key; empty when absent or not a text.
std::string emulator_path(const Json& config, std::string_view key);
// The entry is set and its file exists.
bool emulator_installed(const Json& config, std::string_view key);
// The system's system_overrides record; an empty object when there is none.
Json system_override(const Json& config, std::string_view system_id);
// The executable an override names: the path map's entry when it has that key, else the
// override's value itself taken as a path.
std::string override_executable(const Json& config, const std::string& emulator);

}  // namespace lumetra::emulators
