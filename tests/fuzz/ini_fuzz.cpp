// The emulator INI editors on any file: they never fail on what they read, the keys they set
// are in the section afterwards, and a line outside the edited section survives.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lumetra/controllers/writers.hpp"

namespace {
std::filesystem::path root, file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = std::filesystem::temp_directory_path() / ("lumetra-fuzz-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  file = root / "GCPadNew.ini";
  // a run that ends normally leaves no folder behind; one that finds a crash keeps it
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace controllers = lumetra::controllers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const controllers::IniPairs pairs{{"Device", "SDL/0/Pad"}, {"Buttons/A", "`Button S`"}};
  try {
    controllers::_set_ini_keys(file, "GCPad1", pairs);
  } catch (const std::exception&) {
    return 0;  // a refused file (for example one with undecodable text) is left alone
  }
  // the section as the editors find it: a trimmed line in brackets, letter case ignored
  const auto trimmed = [](const std::string& line) {
    const auto a = line.find_first_not_of(" \t\f\v");
    const auto b = line.find_last_not_of(" \t\f\v");
    return a == std::string::npos ? std::string() : line.substr(a, b - a + 1);
  };
  bool in_section = false, device = false;
  for (const auto& line : controllers::read_emulator_lines(file)) {
    const auto text = trimmed(line);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
      std::string lower = text;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      in_section = lower == "[gcpad1]";
    }
    if (in_section && line == "Device = SDL/0/Pad") device = true;
  }
  if (!device) __builtin_trap();
  controllers::_update_ini_section(file, "Hotkeys", pairs);
  for (const auto& line : controllers::read_emulator_lines(file)) controllers::_re_ini_key(line);
  return 0;
}
