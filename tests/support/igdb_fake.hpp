#pragma once
// Twitch's token endpoint and IGDB's games endpoint on an ArtWorld fake: IGDB answers each
// exact query text it was given and [] to any other, so a test fails on any stray byte.
#include <map>
#include <mutex>
#include <string>

#include "lumetra/igdb/igdb.hpp"
#include "support/art_fakes.hpp"

namespace lumetra::testing {

class IgdbFake {
 public:
  explicit IgdbFake(ArtWorld& world) : world_(world) {
    igdb::_igdb_reset();
    token(FakeResponse::json("{\"access_token\": \"tok-1\", \"expires_in\": 3600, \"token_type\": \"bearer\"}"));
    world_.fake.on("POST", "/v4/games", [this](const FakeRequest& request) {
      std::lock_guard lock(mutex_);
      auto it = answers_.find(request.body);
      return it == answers_.end() ? FakeResponse::json("[]") : it->second;
    });
  }
  ~IgdbFake() { igdb::_igdb_reset(); }

  // Deployment credentials (the configuration has none).
  void credentials(const std::string& id = "cid", const std::string& secret = "s3cret") {
    world_.env.set("LUMETRA_IGDB_CLIENT_ID", id);
    world_.env.set("LUMETRA_IGDB_CLIENT_SECRET", secret);
  }
  void token(FakeResponse response) { world_.fake.on("POST", "/oauth2/token", std::move(response)); }
  void answer(const std::string& query, FakeResponse response) {
    std::lock_guard lock(mutex_);
    answers_[query] = std::move(response);
  }
  void answer(const std::string& query, const Json& games) {
    answer(query, FakeResponse::json(util::dumps_api(games)));
  }
  // Query texts IGDB received, in order.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : world_.fake.requests_to("/v4/games")) out.push_back(r.body);
    return out;
  }
  std::size_t token_requests() const { return world_.fake.requests_to("/oauth2/token").size(); }
  std::string image(const std::string& size, const std::string& id) const {
    return world_.fake.url() + "/igdb/image/upload/t_" + size + "/" + id + ".jpg";
  }

 private:
  ArtWorld& world_;
  std::mutex mutex_;
  std::map<std::string, FakeResponse> answers_;
};

}  // namespace lumetra::testing
