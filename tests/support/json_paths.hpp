#pragma once
// Test tables write paths below a test's folder as "$/..." in JSON text.
#include <filesystem>
#include <string>

#include "util/json.hpp"

namespace lumetra::testing {

// Parses JSON text and replaces a leading "$/" in every string with root + "/".
Json json_under(const std::filesystem::path& root, const std::string& text);

}  // namespace lumetra::testing
