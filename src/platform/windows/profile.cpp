#include "platform/profile.hpp"

#include "platform/core_packages.hpp"

namespace lumetra::platform {

Profile current_profile() { return windows_profile(process_env); }

// RetroArch on Windows keeps its cores beside it: no package brings them.
std::string core_package_of(std::string_view) { return {}; }

}  // namespace lumetra::platform
