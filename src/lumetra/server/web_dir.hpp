#pragma once
// The folder of the web user-interface files ("/" serves its index.html).
#include <filesystem>

namespace lumetra::server {

// LUMETRA_WEB_DIR when set, else the folder given to set_web_dir, else the source tree's web/.
std::filesystem::path web_dir();
void set_web_dir(std::filesystem::path folder);

}  // namespace lumetra::server
