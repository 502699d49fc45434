#pragma once
// Stage two of an update: installs the staged files in folder, then the program ends.
#include <filesystem>

namespace lumetra::app {

void apply_update(const std::filesystem::path& folder);

}  // namespace lumetra::app
