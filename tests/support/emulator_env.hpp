#pragma once
// A private world for emulator tests: data directory, RetroArch user configuration, program
// search path and distribution core folder all inside one temporary folder, plus fake
// emulators that record how they were started.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace lumetra::testing {

// What a fake emulator saw: its working directory and its arguments (program name excluded).
struct FakeRun {
  std::string cwd;
  std::vector<std::string> args;
};

class EmulatorEnv {
 public:
  EmulatorEnv();
  ~EmulatorEnv();
  EmulatorEnv(const EmulatorEnv&) = delete;
  EmulatorEnv& operator=(const EmulatorEnv&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  // Folder on PATH (first) for programs the test provides.
  std::filesystem::path bin() const { return root() / "bin"; }
  // The distribution's core folder as the Linux profile sees it here.
  std::filesystem::path system_cores() const { return root() / "syscores"; }
  // RetroArch's user configuration file ($XDG_CONFIG_HOME/retroarch/retroarch.cfg).
  std::filesystem::path retroarch_cfg() const;
  // The distribution's RetroArch configuration skeleton as the Linux profile sees it here
  // (missing unless the test writes it).
  std::filesystem::path skeleton_cfg() const { return root() / "etc" / "retroarch.cfg"; }

  // A shell script that records its working directory and arguments in <path>.log and then
  // exits, or keeps running until killed when linger is true.
  std::filesystem::path fake_emulator(const std::filesystem::path& path, bool linger = false) const;
  // Reads what a fake emulator recorded; waits until the record is complete.
  static FakeRun fake_run(const std::filesystem::path& emulator);

  // An empty file (a ROM, a core) at path, folders created; a path ending in "/" is a folder.
  std::filesystem::path touch(const std::filesystem::path& path) const;

  // Lays a patch over the configuration document (one level, as the store merges).
  void configure(const Json& patch) const;
  // Writes library.json with these game records.
  void library(const Json& games) const;

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  void set_env(const char* name, const std::string& value);
};

// Calls check every poll until it returns true, for up to limit; the result of the last call.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(25));

}  // namespace lumetra::testing
