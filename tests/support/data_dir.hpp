#pragma once
// Points the data directory (APPDATA) at a fresh temporary folder for one test and puts the
// previous value back afterwards.
#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace lumetra::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct TempDataDir {
  TempDir dir;
  ScopedEnv appdata{"APPDATA", dir.path().string()};
  // <temp>/Lumetra, the data directory the program uses
  std::filesystem::path data() const { return dir.path() / "Lumetra"; }
};

}  // namespace lumetra::testing
