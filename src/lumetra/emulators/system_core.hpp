#pragma once
// The core a console runs with in RetroArch.
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace lumetra::emulators {

struct SystemCore {
  std::string stem;
  std::filesystem::path path;
};

// The console's usual core when its file is installed, else the first installed core that the
// platform's distribution ships in its place; nullopt when neither is there.
std::optional<SystemCore> _system_core(const Json& config, const std::string& stem);

}  // namespace lumetra::emulators
