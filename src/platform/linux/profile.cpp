#include "platform/profile.hpp"

namespace lumetra::platform {

Profile current_profile() { return linux_profile(process_env); }

}  // namespace lumetra::platform
