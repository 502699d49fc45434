/*
 * Lets a test plant and read the stored file directly, going around the store's own load and save,
 * so both sides can be checked against each other.
 */
#pragma once
// A data directory of its own for every test: APPDATA points at a fresh temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "lumetra/config/config.hpp"
#include "support/temp_dir.hpp"
#include "util/json_text.hpp"

namespace lumetra::config {

class ConfigTest : public ::testing::Test {
 protected:
  // The 1 makes setenv() replace a value left by the test before.
  void SetUp() override { ::setenv("APPDATA", temp_.path().c_str(), 1); }

  std::filesystem::path dir() const { return temp_.path() / "Lumetra"; }
  std::filesystem::path file() const { return dir() / "config.json"; }
  void write_file(const std::string& text) const { temp_.write("Lumetra/config.json", text); }
  std::string file_text() const { return testing::read_file(file()); }
  Json file_json() const {
    auto parsed = util::parse(file_text());
    EXPECT_TRUE(parsed.has_value()) << file_text();
    return parsed.value_or(Json());
  }
  // value() throws on text that does not parse, so a mistyped literal fails the test.
  static Json json(const char* text) { return util::parse(text).value(); }

  testing::TempDir temp_;
};

}  // namespace lumetra::config
