/*
 * Checks the IGDB client against a fake server: where its credentials come from, how it gets and
 * renews a token, and how covers are looked up by name and by id. A lookup needs credentials
 * first, then a token, and then sends a query that carries both. Answers are kept in memory, and
 * covers by id and resolved games also in JSON files. _igdb_reset drops what is in memory, so the
 * calls after it show what the files alone provide.
 */
#include <gtest/gtest.h>

#include "lumetra/config/config.hpp"
#include "lumetra/igdb/igdb.hpp"
#include "support/igdb_fake.hpp"

using lumetra::Json;
using namespace lumetra::testing;
namespace igdb = lumetra::igdb;

namespace {

// igdb is built from world, so world has to be declared first. The fixture sets no credentials; a
// test that needs them calls igdb.credentials itself.
class IgdbClient : public ::testing::Test {
 protected:
  ArtWorld world;
  IgdbFake igdb{world};
};

TEST_F(IgdbClient, CredentialsFallBackFieldByFieldToTheDeploymentDefaults) {
  EXPECT_FALSE(igdb::_igdb_creds());
  EXPECT_FALSE(igdb::igdb_configured());

  world.env.set("LUMETRA_IGDB_CLIENT_ID", "build-id");
  EXPECT_FALSE(igdb::_igdb_creds()) << "a secret is needed as well";
  world.env.set("LUMETRA_IGDB_CLIENT_SECRET", "build-secret");
  auto creds = igdb::_igdb_creds();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->client_id, "build-id");
  EXPECT_EQ(creds->client_secret, "build-secret");

  // The user's id wins over the one from the environment. The empty secret counts as not set, so
  // the result pairs "user-id" with "build-secret".
  lumetra::config::update(Json{{"igdb", Json{{"client_id", "user-id"}, {"client_secret", ""}}}});
  creds = igdb::_igdb_creds();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->client_id, "user-id");
  EXPECT_EQ(creds->client_secret, "build-secret");
}

TEST_F(IgdbClient, TokenRequestAndQueryHeaders) {
  igdb.credentials("my id", "a b/c&d");
  EXPECT_EQ(igdb::_igdb_token_get(), "tok-1");
  auto sent = world.fake.requests_to("/oauth2/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The values are escaped, or the & in the secret would start a new parameter: "a b/c&d" becomes
  // "a%20b/c%26d", with the slash left alone. All of it travels in the query string, which is why
  // the body is empty.
  EXPECT_EQ(sent[0].query, "client_id=my%20id&client_secret=a%20b/c%26d&grant_type=client_credentials");
  EXPECT_EQ(sent[0].body, "");

  auto answer = igdb::query("fields name; limit 1;");
  EXPECT_TRUE(answer.ok);
  auto queries = world.fake.requests_to("/v4/games");
  ASSERT_EQ(queries.size(), 1u);
  // The header carries the id as it is, with its space, unlike the escaped form in the token
  // request.
  EXPECT_EQ(queries[0].header("Client-ID"), "my id");
  EXPECT_EQ(queries[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(queries[0].header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122 Safari/537.36");
  EXPECT_EQ(igdb.token_requests(), 1u) << "a valid token is reused";
}

TEST_F(IgdbClient, TokenWithin30SecondsOfExpiryIsRenewed) {
  igdb.credentials();
  // A lifetime of 30 seconds lies wholly inside the renewal margin. The token is handed out but
  // already counts as expired at the next call, hence two requests for two calls.
  igdb.token(FakeResponse::json("{\"access_token\": \"short\", \"expires_in\": 30}"));
  EXPECT_EQ(igdb::_igdb_token_get(), "short");
  EXPECT_EQ(igdb::_igdb_token_get(), "short");
  EXPECT_EQ(igdb.token_requests(), 2u);
}

TEST_F(IgdbClient, RefusedOrMalformedTokenAnswersGiveNoToken) {
  igdb.credentials();
  // In turn: a refusal, a page that is not JSON, an object without a token, a list instead of an
  // object, and a token that is not a string.
  for (const auto& response : {FakeResponse::json("{\"status\": 403, \"message\": \"invalid client secret\"}", 403),
                               FakeResponse::text(HTML_PAGE), FakeResponse::json("{\"expires_in\": 10}"),
                               FakeResponse::json("[\"tok\"]"), FakeResponse::json("{\"access_token\": 5}")}) {
    igdb.token(response);
    EXPECT_FALSE(igdb::_igdb_token_get());
  }
  EXPECT_EQ(igdb.token_requests(), 5u) << "every call tries again";
  // expires_in may be missing; the token is still accepted.
  igdb.token(FakeResponse::json("{\"access_token\": \"late\"}"));
  EXPECT_EQ(igdb::_igdb_token_get(), "late");
}

TEST_F(IgdbClient, NoCredentialsMeansNoRequestAtAll) {
  EXPECT_FALSE(igdb::_igdb_token_get());
  EXPECT_EQ(igdb::igdb_cover("Super Mario World"), "");
  EXPECT_EQ(igdb::igdb_cover_by_id("42"), "");
  EXPECT_TRUE(igdb::igdb_search("Super Mario World").empty());
  // resolve reports an error here and not no_match, so a caller can tell "could not ask" from
  // "asked and found nothing".
  EXPECT_EQ(igdb::igdb_resolve("Super Mario World"), (Json{{"error", true}}));
  EXPECT_TRUE(world.fake.requests().empty());
}

TEST_F(IgdbClient, CoverForANamePicksTheClosestAndRemembersEveryAnswer) {
  igdb.credentials();
  // The quotes around Mario are taken out of the name, as they would end the quoted search term
  // early.
  const std::string query = "search \"Super Mario World\"; fields name,cover.image_id; where cover != null; limit 8;";
  // The sequel is listed first but loses to the exact name. Of the two exact hits the earlier one
  // wins, so the result is "smw" and not "second".
  igdb.answer(query, Json::array({
                         Json{{"name", "Super Mario World 2: Yoshi's Island"}, {"cover", Json{{"image_id", "yoshi"}}}},
                         Json{{"name", "Super Mario World"}, {"cover", Json{{"image_id", "smw"}}}},
                         Json{{"name", "Super Mario World"}, {"cover", Json{{"image_id", "second"}}}},
                     }));
  EXPECT_EQ(igdb::igdb_cover("Super \"Mario\" World"), igdb.image("cover_big", "smw"));
  EXPECT_EQ(igdb.queries(), (std::vector<std::string>{query}));
  // same key: from memory
  EXPECT_EQ(igdb::igdb_cover("super mario world (USA)"), igdb.image("cover_big", "smw"));
  // Case and the "(USA)" tag do not count in the key, so both spellings share one entry.
  EXPECT_EQ(igdb.queries().size(), 1u);

  // an answer without covers (or an outage) is remembered as ""
  EXPECT_EQ(igdb::igdb_cover("Unknown Thing"), "");
  EXPECT_EQ(igdb::igdb_cover("unknown thing"), "");
  EXPECT_EQ(igdb.queries().size(), 2u);
  EXPECT_EQ(igdb::igdb_cover("   "), "");
  EXPECT_EQ(igdb.queries().size(), 2u) << "a blank name is never sent";
}

TEST_F(IgdbClient, CoverForAnIdOnlyForDigitsAndOnlyFoundOnesKept) {
  igdb.credentials();
  igdb.answer("fields cover.image_id; where id=42;", Json::array({Json{{"cover", Json{{"image_id", "c42"}}}}}));
  // The id becomes part of the query text, so anything but digits is turned away before a request
  // is made.
  EXPECT_EQ(igdb::igdb_cover_by_id("abc"), "");
  EXPECT_EQ(igdb::igdb_cover_by_id(""), "");
  EXPECT_EQ(igdb::igdb_cover_by_id("4 2"), "");
  EXPECT_TRUE(igdb.queries().empty());

  EXPECT_EQ(igdb::igdb_cover_by_id("42"), igdb.image("cover_big", "c42"));
  EXPECT_EQ(igdb::igdb_cover_by_id("042"), igdb.image("cover_big", "c42"));
  // The query drops the leading zero, but the cache key is the id as written. "042" therefore
  // misses the entry of "42" and sends the same query once more; its second call is then served
  // from the cache.
  EXPECT_EQ(igdb.queries(), (std::vector<std::string>{"fields cover.image_id; where id=42;",
                                                      "fields cover.image_id; where id=42;"}));
  EXPECT_EQ(igdb::igdb_cover_by_id("042"), igdb.image("cover_big", "c42"));
  EXPECT_EQ(igdb.queries().size(), 2u);
  EXPECT_EQ(read_file(world.data() / "cache" / "igdb_covers.json"),
            "{\"42\": \"" + igdb.image("cover_big", "c42") + "\", \"042\": \"" + igdb.image("cover_big", "c42") + "\"}");

  // not found: asked again next time
  EXPECT_EQ(igdb::igdb_cover_by_id("7"), "");
  EXPECT_EQ(igdb::igdb_cover_by_id("7"), "");
  // Two queries from before plus one for each call with "7": a miss is not stored.
  EXPECT_EQ(igdb.queries().size(), 4u);

  // after a restart the file serves
  igdb::_igdb_reset();
  // Empties the record of requests, so the check below sees only what is sent after the reset.
  world.fake.clear_requests();
  EXPECT_EQ(igdb::igdb_cover_by_id("42"), igdb.image("cover_big", "c42"));
  EXPECT_TRUE(igdb.queries().empty());
}

TEST_F(IgdbClient, CorruptCacheFilesStartEmpty) {
  igdb.credentials();
  // One file is cut off in the middle, the other is valid JSON but a list where a map is needed.
  // The reset comes after both writes, so that the next lookups read the files again.
  world.tmp.write("appdata/Lumetra/cache/igdb_covers.json", "{\"42\": ");
  world.tmp.write("appdata/Lumetra/cache/igdb_resolve.json", "[1, 2]");
  igdb::_igdb_reset();
  igdb.answer("fields cover.image_id; where id=42;", Json::array({Json{{"cover", Json{{"image_id", "c"}}}}}));
  EXPECT_EQ(igdb::igdb_cover_by_id("42"), igdb.image("cover_big", "c"));
  // The first found cover replaces the broken file with a valid one.
  EXPECT_EQ(read_file(world.data() / "cache" / "igdb_covers.json"), "{\"42\": \"" + igdb.image("cover_big", "c") + "\"}");
  EXPECT_EQ(igdb::igdb_resolve("Nothing Here"), (Json{{"no_match", true}}));
  // A search that worked and found nothing is stored too, unlike an error.
  EXPECT_EQ(read_file(world.data() / "cache" / "igdb_resolve.json"), "{\"nothing here\": {\"no_match\": true}}");
}

}  // namespace
