// Cloud saves: store, info, fetch, 404, kept versions with their listing and restore, keys
// with path characters, and the limits per archive and per account.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "master_fixture.hpp"
#include "util/base64.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::HasSubstr;

// A small stand-in for a ZIP archive: the local-file signature and some bytes.
std::string archive(const std::string& content) { return "PK\x03\x04" + std::string(20, 'z') + content; }

std::string data_url(const std::string& bytes) {
  return R"({"data": "data:application/zip;base64,)" + util::base64_encode(bytes) + R"("})";
}

std::size_t files_below(const std::filesystem::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) ++n;
  return n;
}

class CloudSaves : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.max_archive_bytes = 4096;
    o.limits.max_account_bytes = 20000;
  }
};

const std::string kKey = "cs-snes-940f387cd3a20249";

TEST_F(CloudSaves, StoreInfoFetchAndNoSave) {
  const std::string t = sign_up("saver");
  const std::string base = "/api/cloudsave/" + kKey;
  Json info = json_of(get(base + "/info", t));
  EXPECT_EQ(info["exists"], false);
  EXPECT_EQ(info["updated"], 0);
  const auto none = get(base, t);
  EXPECT_EQ(none.status, 404);

  const std::string bytes = archive(std::string("\0\1\2\xff", 4));
  const auto stored = post(base, data_url(bytes), t);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(json_of(stored)["version"], 1);
  info = json_of(get(base + "/info", t));
  EXPECT_EQ(info["exists"], true);
  EXPECT_GT(info["updated"].get<std::int64_t>(), 1700000000);
  const auto fetched = get(base, t);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.header("Content-Type"), "application/zip");
  EXPECT_EQ(fetched.body, bytes);

  // another account has its own slot under the same key
  const std::string other = sign_up("other");
  EXPECT_EQ(get(base, other).status, 404);
  EXPECT_EQ(json_of(get(base + "/info", other))["exists"], false);
  // and nobody without a token
  EXPECT_EQ(get(base + "/info").status, 401);
  EXPECT_EQ(post(base, data_url(bytes)).status, 401);
}

// room for a dozen small archives, each counted as the 4 KiB block it takes on the disk
class CloudVersions : public CloudSaves {
 protected:
  void tune(master::Options& o) override {
    CloudSaves::tune(o);
    o.limits.max_account_bytes = 16 * 4096;
  }
};

TEST_F(CloudVersions, KeepsTheLastTenVersionsListedAndRestorable) {
  const std::string t = sign_up("keeper");
  const std::string base = "/api/cloudsave/" + kKey;
  for (int i = 1; i <= 12; ++i)
    ASSERT_EQ(post(base, data_url(archive("v" + std::to_string(i))), t).status, 200);
  const Json versions = json_of(get(base + "/versions", t))["versions"];
  ASSERT_EQ(versions.size(), 10u);
  EXPECT_EQ(versions[0]["version"], 12);  // newest first
  EXPECT_EQ(versions[9]["version"], 3);
  EXPECT_EQ(files_below(data_dir() / "saves"), 10u);  // pruned archives are gone from disk
  EXPECT_EQ(get(base + "/versions/5", t).body, archive("v5"));
  EXPECT_EQ(get(base + "/versions/1", t).status, 404);
  EXPECT_EQ(get(base, t).body, archive("v12"));

  // an old machine's backup does not destroy the newer save: restore it
  const auto restored = post(base + "/restore", R"({"version": 4})", t);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(json_of(restored)["version"], 13);
  EXPECT_EQ(json_of(restored)["restored_from"], 4);
  EXPECT_EQ(get(base, t).body, archive("v4"));
  EXPECT_EQ(post(base + "/restore", R"({"version": 1})", t).status, 404);
  EXPECT_EQ(post(base + "/restore", R"({"version": "4"})", t).status, 400);
  EXPECT_EQ(post(base + "/restore", R"({"version": 4})", sign_up("thief")).status, 404);
}

TEST_F(CloudSaves, KeysWithPathCharactersAreRefused) {
  const std::string t = sign_up("pathy");
  const std::string body = data_url(archive("x"));
  for (const char* key : {"..", ".hidden", "a%2Fb", "..%2F..%2Fescape", "a%5Cb", "a%00b", "a%20b",
                          "%2E%2E"}) {
    const std::string path = std::string("/api/cloudsave/") + key;
    const auto stored = post(path, body, t);
    EXPECT_TRUE(stored.status == 400 || stored.status == 404) << key << " " << stored.status;
    EXPECT_NE(get(path + "/info", t).status, 200) << key;
  }
  EXPECT_EQ(files_below(data_dir() / "saves"), 0u);
  EXPECT_FALSE(std::filesystem::exists(data_dir().parent_path() / "escape"));
  EXPECT_EQ(post("/api/cloudsave/" + std::string(200, 'k'), body, t).status, 400);
}

TEST_F(CloudSaves, BadBodiesAndLimits) {
  const std::string t = sign_up("limits");
  const std::string base = "/api/cloudsave/" + kKey;
  const struct {
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"{broken", 400, "malformed JSON"},
      {R"({"data": 5})", 400, "data URL"},
      {R"({"data": "data:text/plain;base64,AAAA"})", 400, "data URL"},
      {R"({"data": "data:application/zip;base64,!!!!"})", 400, "Base64"},
      {data_url("not a zip archive at all, just text"), 400, "ZIP"},
      {data_url(archive(std::string(5000, 'x'))), 413, "too large"},
  };
  for (const auto& c : cases) {
    const auto reply = post(base, c.body, t);
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 60);
    EXPECT_THAT(util::text_member(json_of(reply), "error"), HasSubstr(c.error));
  }
  // a body far beyond any archive is refused before it is read
  const auto huge = post(base, std::string(100000, ' '), t);
  EXPECT_EQ(huge.status, 413);

  // the account's total: 20000 bytes over all kept versions of all keys
  const std::string big = archive(std::string(4000, 'b'));
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(post("/api/cloudsave/key" + std::to_string(i), data_url(big), t).status, 200);
  const auto full = post("/api/cloudsave/key9", data_url(big), t);
  EXPECT_EQ(full.status, 413);
  EXPECT_THAT(util::text_member(json_of(full), "error"), HasSubstr("full"));
  EXPECT_EQ(files_below(data_dir() / "saves"), 4u);
}

}  // namespace
}  // namespace lumetra::testing
