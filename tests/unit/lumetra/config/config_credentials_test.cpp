/*
 * Checks how credentials travel between the configuration in memory, where they are plain, and the
 * file, where they are sealed with a key kept beside it. Tests save or update a document, look at
 * the raw file, then load it again. One table of credential fields drives the filling and the
 * checks, so a field added there is covered by the tests that walk it. The username is the
 * control: it must stay readable throughout.
 */
#include <sys/stat.h>

#include "config_fixture.hpp"
#include "platform/secret_store.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;

// Every credential the document holds, as (map, field).
const std::pair<const char*, const char*> kCredentials[] = {
    {"retroachievements", "password"},
    {"retroachievements", "api_key"},
    {"retroachievements", "token"},
    {"igdb", "client_secret"},
    {"account", "token"},
};

// Each value carries its map and field name, so two mixed-up credentials would show, and ends in a
// two-byte UTF-8 letter to test text beyond ASCII. Starting from defaults() lets a later load()
// equal the whole document.
Json with_credentials() {
  Json document = defaults();
  for (const auto& [map, field] : kCredentials)
    document[map][field] = std::string("secret-") + map + "-" + field + "-\xc3\xa9";
  document["retroachievements"]["username"] = "ann";
  return document;
}

TEST_F(ConfigTest, CredentialsAreNeverInTheClearInTheFile) {
  const Json document = with_credentials();
  save(document);
  const std::string text = file_text();
  const Json stored = file_json();
  for (const auto& [map, field] : kCredentials) {
    const std::string value = stored[map][field];
    EXPECT_TRUE(platform::is_protected(value)) << map << "." << field << ": " << value;
    // Searches for the front part alone, so a value left plain is found even if its last letter
    // was escaped in the JSON.
    EXPECT_EQ(text.find(std::string("secret-") + map), std::string::npos);
  }
  EXPECT_EQ(stored["retroachievements"]["username"], "ann");
  EXPECT_EQ(load(), document);
}

TEST_F(ConfigTest, UpdateStoresANewCredentialProtected) {
  update(json(R"({"account": {"token": "t0k", "user": {"username": "ann"}}})"));
  EXPECT_TRUE(platform::is_protected(file_json()["account"]["token"].get<std::string>()));
  EXPECT_EQ(load()["account"]["token"], "t0k");
  EXPECT_EQ(load()["account"]["user"]["username"], "ann");
}

TEST_F(ConfigTest, PlainCredentialFromAnOlderFileIsProtectedByTheNextSave) {
  write_file(R"({"igdb": {"client_id": "id", "client_secret": "plain-secret"}})");
  EXPECT_EQ(load()["igdb"]["client_secret"], "plain-secret");
  EXPECT_NE(file_text().find("plain-secret"), std::string::npos);  // untouched by loading

  // The change has nothing to do with igdb; writing the document back is what seals the old value.
  update(json(R"({"sound": false})"));
  EXPECT_EQ(file_text().find("plain-secret"), std::string::npos);
  EXPECT_EQ(load()["igdb"]["client_secret"], "plain-secret");
}

TEST_F(ConfigTest, EmptyCredentialsStayEmpty) {
  save(defaults());
  const Json stored = file_json();
  // The contains() check is needed because operator[] on a const Json must not be given a missing
  // key.
  for (const auto& [map, field] : kCredentials)
    if (stored[map].contains(field)) {
      EXPECT_EQ(stored[map][field], "") << map << "." << field;
    }
  // Nothing was sealed, so no key may have been created.
  EXPECT_FALSE(fs::exists(dir() / platform::kSecretKeyFile));
}

TEST_F(ConfigTest, CredentialThatCannotBeOpenedLoadsEmpty) {
  testing::TempDir other_user;
  // Sealed with the key of another folder, so this user's key cannot open it. Each failure empties
  // its own field and leaves the username alone.
  const std::string foreign = platform::protect_secret("theirs", other_user.path());
  std::string damaged = platform::protect_secret("mine", data_dir());
  damaged[platform::kProtectedMarker.size() + 20] ^= 1;  // still Base64, no longer authentic
  Json stored = Json::object();
  stored["retroachievements"] = {{"username", "ann"}, {"password", foreign}, {"token", damaged}};
  write_file(util::dumps_file(stored));

  const Json loaded = load();
  EXPECT_EQ(loaded["retroachievements"]["password"], "");
  EXPECT_EQ(loaded["retroachievements"]["token"], "");
  EXPECT_EQ(loaded["retroachievements"]["username"], "ann");
}

TEST_F(ConfigTest, SavingAnUnchangedDocumentKeepsTheFileAsItIs) {
  save(with_credentials());
  const std::string first = file_text();
  save(load());
  // Unchanged credentials keep their sealed text, byte for byte, instead of being sealed again.
  EXPECT_EQ(file_text(), first);

  // a changed credential is sealed anew
  update(json(R"({"igdb": {"client_secret": "other"}})"));
  EXPECT_NE(file_json()["igdb"]["client_secret"], json(first.c_str())["igdb"]["client_secret"]);
  EXPECT_EQ(file_json()["account"]["token"], json(first.c_str())["account"]["token"]);
}

TEST_F(ConfigTest, LosingTheKeyAfterALoadIsSeen) {
  save(with_credentials());
  // This first load matters: removing the key leaves the configuration file untouched, so a result
  // kept from here must not be handed out again.
  EXPECT_EQ(load()["igdb"]["client_secret"], with_credentials()["igdb"]["client_secret"]);
  fs::remove(dir() / platform::kSecretKeyFile);
  const Json loaded = load();
  for (const auto& [map, field] : kCredentials)
    EXPECT_EQ(loaded[map][field], "") << map << "." << field;
  EXPECT_EQ(loaded["retroachievements"]["username"], "ann");
}

TEST_F(ConfigTest, KeyFileIsPrivateToItsOwner) {
  save(with_credentials());
  struct stat st {};
  ASSERT_EQ(::stat((dir() / platform::kSecretKeyFile).c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and special bits, so 0600 means
  // read and write for the owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

}  // namespace
}  // namespace lumetra::config
