#pragma once
// What the installers fetch and which files they look for, as the profile of the system this
// program runs on names them.
#include <string>
#include <string_view>

#include "platform/profile.hpp"

namespace lumetra::downloader {

using platform::ExeFormat;
using platform::Packages;

// The names of the system this program runs on.
const Packages& packages();

// "{name}" in pattern replaced by value.
std::string fill(std::string_view pattern, std::string_view name, std::string_view value);

}  // namespace lumetra::downloader
