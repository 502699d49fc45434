// Temporary stand-in until the emulators module is merged.
#include "lumetra/downloader/outside.hpp"

namespace lumetra::downloader {

void carry_retroachievements() {}

}  // namespace lumetra::downloader
