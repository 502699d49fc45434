#pragma once
// Points the data directory (APPDATA) at a fresh temporary folder for one test and puts the
// previous value back afterwards.
#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::testing {

struct TempDataDir {
  TempDir dir;
  ScopedEnv appdata{"APPDATA", dir.path().string()};
  // <temp>/Lumetra, the data directory the program uses
  std::filesystem::path data() const { return dir.path() / "Lumetra"; }
};

}  // namespace lumetra::testing
