#include "platform/profile.hpp"

namespace lumetra::platform {

Profile current_profile() { return windows_profile(process_env); }

}  // namespace lumetra::platform
