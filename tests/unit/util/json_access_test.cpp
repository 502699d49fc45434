/*
 * Checks whole_number against one table of JSON values: those that fit a signed 64-bit integer
 * come back as one, and other numbers, text, booleans and null give an empty optional.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_access.hpp"

namespace lumetra::util {
namespace {

TEST(WholeNumber, TakesWhatA64BitIntegerHoldsAndRefusesTheRest) {
  using Want = std::optional<std::int64_t>;
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  // Fractions are cut toward zero, so -2.9 gives -2. The double limits are uneven: -2^63 is exact
  // and equals least, while 2^63 is one past most and has to be refused.
  const std::vector<std::pair<Json, Want>> cases = {
      {Json(42), 42},
      {Json(-7), -7},
      {Json(most), most},
      {Json(std::uint64_t(most)), most},
      {Json(std::uint64_t(most) + 1), std::nullopt},
      {Json(2.9), 2},
      {Json(-2.9), -2},
      {Json(-9223372036854775808.0), least},
      {Json(9223372036854775808.0), std::nullopt},
      {Json(1e300), std::nullopt},
      {Json(-1e300), std::nullopt},
      {Json(std::nan("")), std::nullopt},
      {Json(std::numeric_limits<double>::infinity()), std::nullopt},
      {Json("12"), std::nullopt},
      {Json(true), std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(whole_number(value), want) << value.dump();
}

}  // namespace
}  // namespace lumetra::util
