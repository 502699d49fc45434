// The library index reader: any library.json reads as an index of two lists.
#include <cstdint>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lumetra/library/index_file.hpp"

namespace {
std::filesystem::path root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = std::filesystem::temp_directory_path() / ("lumetra-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Lumetra");
  ::setenv("APPDATA", root.c_str(), 1);
  // a run that ends normally leaves no data directory behind; one that finds a crash keeps it
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(lumetra::library::index_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const lumetra::Json index = lumetra::library::read_index_file();
  if (!index.is_object() || !index["systems"].is_array() || !index["games"].is_array())
    __builtin_trap();
  for (const auto& game : index["games"])
    if (!game.is_object()) __builtin_trap();
  return 0;
}
