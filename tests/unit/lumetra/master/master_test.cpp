/*
 * Pins down how the master client finds its server and introduces the player. Host cutting and URL
 * matching are tested on plain strings; the token, the nick and the chosen address are read back
 * after the settings are changed. The fixture saves through config::load and config::save, so the
 * functions see a change without being told of it. An address in the settings wins over
 * LUMETRA_MASTER_URL, provided it is usable.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/master/master.hpp"
#include "support/data_dir.hpp"

namespace lumetra::master {
namespace {

TEST(MasterHost, SchemePortAndPathAreCut) {
  const struct {
    const char* base;
    const char* host;
  } cases[] = {
      {"http://master.example.org:8900", "master.example.org"},
      {"https://master.example.org/api", "master.example.org"},
      {"http://127.0.0.1:8900/x:y", "127.0.0.1"},
      {"master.example.org:8900", "master.example.org"},
      {"ftp://host:21", "ftp"},  // only http and https are taken off
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_master_host(c.base), c.host) << c.base;
}

class Account : public ::testing::Test {
 protected:
  testing::TempDataDir data;
  // Replaces the whole account object, so a token or user from an earlier call in the same test
  // does not survive; other settings are kept.
  void set_account(Json account) {
    Json config = config::load();
    config["account"] = std::move(account);
    config::save(config);
  }
};

TEST_F(Account, TokenAndNickComeFromTheSignedInAccount) {
  EXPECT_EQ(_token(), "");
  EXPECT_EQ(_nick(), "Lumetra Player");
  set_account({{"token", "abc"}, {"user", {{"username", "Ana"}}}});
  EXPECT_EQ(_token(), "abc");
  EXPECT_EQ(_nick(), "Ana");
}

// The limit counts characters, not bytes, since cutting UTF-8 at byte 32 could split a longer
// sequence.
TEST_F(Account, NickIsCutToThirtyTwoCharactersAndOddShapesFallBack) {
  set_account({{"user", {{"username", std::string(40, 'x')}}}});
  EXPECT_EQ(_nick(), std::string(32, 'x'));
  // 33 two-byte characters: the cut falls between characters, not inside one
  std::string accented;
  for (int i = 0; i < 33; ++i) accented += "\xC3\xA9";
  set_account({{"user", {{"username", accented}}}});
  // 32 characters of two bytes each make the 64 bytes kept here.
  EXPECT_EQ(_nick(), accented.substr(0, 64));
  // A number as token and a string as user have the wrong JSON type. Both must give the same
  // defaults as a missing account, without throwing.
  set_account({{"token", 7}, {"user", "Ana"}});
  EXPECT_EQ(_token(), "");
  EXPECT_EQ(_nick(), "Lumetra Player");
}

TEST_F(Account, TheSettingsAddressComesBeforeTheEnvironment) {
  testing::ScopedEnv master("LUMETRA_MASTER_URL", "http://127.0.0.1:8900");
  // No address is saved yet, so the environment's is used.
  EXPECT_EQ(url(), "http://127.0.0.1:8900");
  const struct {
    const char* set;
    const char* used;
  } cases[] = {
      {"https://master.example.org:8443/", "https://master.example.org:8443"},
      {"http://10.0.0.2:8900", "http://10.0.0.2:8900"},
      {"", "http://127.0.0.1:8900"},
      {"ftp://elsewhere", "http://127.0.0.1:8900"},
  };
  // Each row overwrites the address of the row before. The empty one and the ftp one therefore
  // show that a good address saved earlier is not remembered.
  for (const auto& c : cases) {
    Json config = config::load();
    config["master_url"] = c.set;
    config::save(config);
    EXPECT_EQ(url(), c.used) << c.set;
  }
}

TEST(MasterUrl, OnlyTheMasterItselfMatches) {
  testing::ScopedEnv master("LUMETRA_MASTER_URL", "http://127.0.0.1:8900/");
  EXPECT_TRUE(is_master_url("http://127.0.0.1:8900/api/bios/flycast"));
  // The scheme is compared without regard to case, and a URL with no path still matches.
  EXPECT_TRUE(is_master_url("HTTP://127.0.0.1:8900"));
  EXPECT_FALSE(is_master_url("http://127.0.0.1:8901/api"));
  EXPECT_FALSE(is_master_url("https://127.0.0.1:8900/api"));
  // The text begins with the whole master address, so a plain prefix comparison would accept it;
  // the host and port have to match as parts.
  EXPECT_FALSE(is_master_url("http://127.0.0.1:8900.evil.example/api"));
  EXPECT_FALSE(is_master_url("not a url"));
  // The slash at the end of the environment value is cut, so a path can be appended directly.
  EXPECT_EQ(url(), "http://127.0.0.1:8900");
}

}  // namespace
}  // namespace lumetra::master
