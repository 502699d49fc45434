#pragma once
// A temporary data directory (APPDATA), home folder (HOME, for Steam) and ROM folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::testing {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("APPDATA", (tmp.path() / "appdata").string());
    env.set("HOME", (tmp.path() / "home").string());
    std::filesystem::create_directories(tmp.path() / "home");
  }
  std::filesystem::path data() const { return tmp.path() / "appdata" / "Lumetra"; }
  std::string roms() const { return (tmp.path() / "roms").string(); }
  // Writes a ROM file below the ROM folder and returns its full path.
  std::string rom(const std::string& relative, const std::string& content = "x") const {
    return tmp.write("roms/" + relative, content).string();
  }
  // Writes a Steam manifest into a steamapps folder below HOME.
  void manifest(const std::string& steamapps, const std::string& appid, const std::string& name) const {
    tmp.write("home/" + steamapps + "/appmanifest_" + appid + ".acf",
              "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"" + name +
                  "\"\n\t\"installdir\"\t\t\"" + name + "\"\n}\n");
  }

  TempDir tmp;
  ScopedEnv env;
};

}  // namespace lumetra::testing
