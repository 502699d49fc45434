#include "lumetra/downloader/packages.hpp"

namespace lumetra::downloader {

const Packages& windows_packages() {
  static const Packages table{
      .ra_archive = "/stable/{ver}/windows/x86_64/RetroArch.7z",
      .ra_exe = "retroarch.exe",
      .core_archive = "/nightly/windows/x86_64/latest/{core}_libretro.dll.zip",
      .core_suffix = "_libretro.dll",
      .sevenzip_fixed = {"C:\\Program Files\\7-Zip\\7z.exe",
                         "C:\\Program Files (x86)\\7-Zip\\7z.exe"},
      .sevenzip_on_path = {"7z.exe", "7za.exe", "7zr.exe"},
      .sevenzip_fetch = "7zr.exe",
      .sevenzip_package = "",
      .dolphin_exe = "Dolphin.exe",
      .flycast_exe = "flycast.exe",
      .flycast_asset_prefix = "",
      .flycast_asset_skip = {"linux-", "macos-"},
      .exe_format = ExeFormat::PE,
      .names_ignore_case = true,
      .mark_executable = false,
  };
  return table;
}

const Packages& linux_packages() {
  static const Packages table{
      .ra_archive = "/stable/{ver}/linux/x86_64/RetroArch.7z",
      .ra_exe = "RetroArch-Linux-x86_64.AppImage",
      .core_archive = "/nightly/linux/x86_64/latest/{core}_libretro.so.zip",
      .core_suffix = "_libretro.so",
      .sevenzip_fixed = {},
      .sevenzip_on_path = {"7zz", "7z", "7za", "7zr"},
      .sevenzip_fetch = "",
      .sevenzip_package = "7zip",
      .dolphin_exe = "dolphin-emu",
      .flycast_exe = "flycast*.AppImage",
      .flycast_asset_prefix = "linux-",
      .flycast_asset_skip = {"macos-"},
      .exe_format = ExeFormat::ELF,
      .names_ignore_case = false,
      .mark_executable = true,
  };
  return table;
}

const Packages& packages() {
#ifdef _WIN32
  return windows_packages();
#else
  return linux_packages();
#endif
}

std::string fill(std::string_view pattern, std::string_view name, std::string_view value) {
  std::string out(pattern);
  const std::string key = "{" + std::string(name) + "}";
  for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
    out.replace(at, key.size(), value);
  return out;
}

}  // namespace lumetra::downloader
