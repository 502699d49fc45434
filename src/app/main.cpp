#include <cstdio>

#include "lumetra/version.hpp"

int main() {
  std::printf("Lumetra %s\n", lumetra::VERSION);
  return 0;
}
