#include "app/apply_update.hpp"

#include <cstdio>

namespace lumetra::app {

void apply_update(const std::filesystem::path& folder) {
  std::printf("Updating is not available in this version yet; nothing was installed in %s\n",
              folder.string().c_str());
}

}  // namespace lumetra::app
