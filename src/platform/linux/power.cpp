#include "platform/power.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumetra::platform {
namespace {

// busctl, or a stand-in named by LUMETRA_BUSCTL; quoted for the shell (a name with a quote
// in it is not used).
std::string busctl() {
  const char* named = std::getenv("LUMETRA_BUSCTL");
  std::string program = named && *named ? named : "busctl";
  if (program.find('\'') != std::string::npos) program = "busctl";
  return "'" + program + "'";
}

// Runs a logind manager method with fixed arguments; its standard output, and whether it
// succeeded.
bool login1(const std::string& method_and_args, std::string& out) {
  const std::string command = busctl() +
                              " --system --timeout=5 call org.freedesktop.login1 "
                              "/org/freedesktop/login1 org.freedesktop.login1.Manager " +
                              method_and_args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  std::array<char, 256> buffer{};
  while (out.size() < 4096 && std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  const int status = ::pclose(pipe);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// CanSuspend and the like answer s "yes", "no", "challenge" (the user would be asked for a
// password) or "na".
bool can(const char* method) {
  std::string out;
  if (!login1(method, out)) return false;
  return out.find("\"yes\"") != std::string::npos || out.find("\"challenge\"") != std::string::npos;
}

}  // namespace

PowerAbilities power_abilities() { return {can("CanSuspend"), can("CanReboot"), can("CanPowerOff")}; }

std::string power_action(PowerAction action) {
  // "b true": logind may ask the user to authenticate
  const char* method = action == PowerAction::sleep     ? "Suspend b true"
                       : action == PowerAction::restart ? "Reboot b true"
                                                        : "PowerOff b true";
  std::string out;
  if (login1(method, out)) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "The system did not allow it" : out;
}

}  // namespace lumetra::platform
