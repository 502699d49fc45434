#pragma once
// A tiny NES cartridge that the Nestopia core runs for as long as it is left running.
#include <cstddef>
#include <string>

namespace lumetra::testing {

// A 16 KiB NROM cartridge whose program loops forever: iNES header, then the program bank
// with every vector pointing at a jump to itself.
inline std::string looping_nes_rom() {
  std::string rom("NES\x1a\x01\x00\x00\x00", 8);
  rom.append(8, '\0');
  std::string prg(16384, '\xea');
  prg.replace(0, 3, "\x4c\x00\xc0");  // $C000: JMP $C000
  for (std::size_t vector : {0x3ffaU, 0x3ffcU, 0x3ffeU}) prg.replace(vector, 2, "\x00\xc0", 2);
  return rom + prg;
}

}  // namespace lumetra::testing
