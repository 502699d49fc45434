/*
 * Redirects the process environment into a temporary folder and puts it back on destruction. The
 * constructor saves each variable before changing it, so programs and configuration are looked up
 * below root(). fake_emulator() writes a script there whose log fake_run() later waits for and
 * parses.
 */
#include "support/emulator_env.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {

namespace fs = std::filesystem;

EmulatorEnv::EmulatorEnv() {
  set_env("APPDATA", root().string());
  set_env("XDG_CONFIG_HOME", (root() / "xdg").string());
  set_env("LUMETRA_SYSTEM_CORE_DIR", system_cores().string());
  // the distribution's skeleton is the test's own, missing until a test writes it
  set_env("LUMETRA_RETROARCH_SKELETON", skeleton_cfg().string());
  // bin() comes first so that a test's program wins over an installed one; the system folders stay
  // because the fake scripts need mv and sleep.
  set_env("PATH", bin().string() + ":/usr/local/bin:/usr/bin:/bin");
  set_env("HOME", (root() / "home").string());
  fs::create_directories(bin());
  fs::create_directories(root() / "home");
}

EmulatorEnv::~EmulatorEnv() {
  // Undone newest first, so a variable set twice ends with its oldest saved value.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second == "\x01unset")
      ::unsetenv(it->first.c_str());
    else
      ::setenv(it->first.c_str(), it->second.c_str(), 1);
  }
}

void EmulatorEnv::set_env(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // The marker tells a variable that did not exist from one that was empty; the destructor unsets
  // the first and restores the second.
  saved_env_.emplace_back(name, old ? old : "\x01unset");
  ::setenv(name, value.c_str(), 1);
}

fs::path EmulatorEnv::retroarch_cfg() const { return root() / "xdg" / "retroarch" / "retroarch.cfg"; }

// The script writes to a .part file and renames it, so a .log that exists is complete, which is
// what fake_run() relies on. With linger, exec replaces the shell, so killing the started process
// ends the sleep itself.
fs::path EmulatorEnv::fake_emulator(const fs::path& path, bool linger) const {
  std::string script =
      "#!/bin/sh\n"
      "log=\"$0.log\"\n"
      "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$log.part\"\n"
      "mv \"$log.part\" \"$log\"\n";
  if (linger) script += "exec sleep 600\n";
  fs::create_directories(path.parent_path());
  dir_.write(fs::relative(path, root()).string(), script);
  ::chmod(path.c_str(), 0755);
  return path;
}

FakeRun EmulatorEnv::fake_run(const fs::path& emulator) {
  const fs::path log = emulator.string() + ".log";
  eventually([&] { return fs::exists(log); });
  std::istringstream in(read_file(log));
  FakeRun run;
  std::getline(in, run.cwd);
  // One line is one argument, so an empty argument survives as an empty string, but one containing
  // a newline would be split.
  for (std::string line; std::getline(in, line);) run.args.push_back(line);
  return run;
}

fs::path EmulatorEnv::touch(const fs::path& path) const {
  if (!path.has_filename()) {  // "folder/" asks for a folder
    fs::create_directories(path);
    return path;
  }
  fs::create_directories(path.parent_path());
  dir_.write(fs::relative(path, root()).string(), "");
  return path;
}

void EmulatorEnv::configure(const Json& patch) const { config::update(patch); }

void EmulatorEnv::library(const Json& games) const {
  Json index{{"systems", Json::array()}, {"games", games}};
  dir_.write("Lumetra/library.json", util::dumps_file(index));
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(poll);
  }
  // One last look after the deadline; with a limit of 0 it is the only one.
  return check();
}

}  // namespace lumetra::testing
