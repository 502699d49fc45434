#pragma once
// The installers' names of each system, as its profile holds them, for tests that check both.
#include <string>

#include "platform/profile.hpp"

namespace lumetra::testing {

inline const platform::Packages& windows_packages() {
  static const platform::Packages names =
      platform::windows_profile([](const char*) { return std::string(); }).packages;
  return names;
}

inline const platform::Packages& linux_packages() {
  static const platform::Packages names =
      platform::linux_profile([](const char*) { return std::string(); }).packages;
  return names;
}

}  // namespace lumetra::testing
