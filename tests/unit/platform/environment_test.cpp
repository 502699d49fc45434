// The environment as UTF-8 text: on Windows the narrow environment holds the ANSI code page,
// so a folder named outside it (APPDATA of a user called "Zoë ☃") must be read wide.
#include "platform/desktop_env.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.hpp"

using lumetra::testing::ScopedEnv;
namespace platform = lumetra::platform;

TEST(Environment, ValuesAreUtf8Text) {
  const struct {
    const char* what;
    std::string value;
  } cases[] = {
      {"ascii", "C:\\Users\\robin\\AppData\\Roaming"},
      {"latin accents", "C:\\Users\\Zo\xc3\xab\\AppData\\Roaming"},
      {"outside every ANSI code page", "C:\\Users\\\xe2\x98\x83\\AppData\\Roaming"},
      {"outside the BMP", "D:\\\xf0\x9f\x8e\xae Jeux"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("LUMETRA_TEST_FOLDER", c.value);
    EXPECT_EQ(platform::env_var("LUMETRA_TEST_FOLDER"), c.value) << c.what;
  }
  ScopedEnv env;
  env.unset("LUMETRA_TEST_FOLDER");
  EXPECT_EQ(platform::env_var("LUMETRA_TEST_FOLDER"), "");
}
