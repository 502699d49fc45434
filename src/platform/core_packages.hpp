#pragma once
// The distribution's packages of libretro cores. A RetroArch that the distribution installed
// loads its cores from the system's folders, which only these packages fill.
#include <string>
#include <string_view>

namespace lumetra::platform {

// The package that installs the core of that stem (Debian's libretro-… packages); empty when
// the system has none for it, and always on systems without such packages.
std::string core_package_of(std::string_view stem);

}  // namespace lumetra::platform
