#include "util/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace lumetra::util {
namespace {

TEST(Random, GivesTheAskedLength) {
  for (std::size_t n : {0u, 1u, 12u, 32u, 1000u}) {
    EXPECT_EQ(secure_random_bytes(n).size(), n);
    EXPECT_EQ(random_hex(n).size(), 2 * n);
  }
}

TEST(Random, HexIsLowerCaseHexadecimal) {
  const auto hex = random_hex(64);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
}

TEST(Random, ValuesDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(secure_random_bytes(16));
  EXPECT_EQ(seen.size(), 100u);
  // every byte value turns up in a large sample, so no bits are stuck
  std::set<unsigned char> values;
  for (unsigned char b : secure_random_bytes(64 * 1024)) values.insert(b);
  EXPECT_EQ(values.size(), 256u);
}

}  // namespace
}  // namespace lumetra::util
