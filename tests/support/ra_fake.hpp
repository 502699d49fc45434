#pragma once
// A stand-in for the RetroAchievements site on 127.0.0.1: the Web API endpoints the program
// calls, answered from replies a test sets (by default a small world of a few consoles and
// games), and every request recorded. LUMETRA_RA_SITE_URL and LUMETRA_RA_MEDIA_URL point at
// it while it lives.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/scoped_env.hpp"
#include "util/json.hpp"

namespace lumetra::testing {

// The fake's media address (nothing is fetched from it).
inline constexpr const char* kRaMedia = "http://media.ra.test";

class FakeRetroAchievements {
 public:
  FakeRetroAchievements();

  FakeService& site() { return site_; }
  std::string url() const { return site_.url(); }

  // Replies; a FakeResponse gives full control (status, delay, HTML...).
  void profile(FakeResponse reply);
  void completion(FakeResponse reply);
  void game_list(int console, FakeResponse reply);
  void game(const std::string& id, FakeResponse reply);

  // The Web API requests received, in order; of one endpoint.
  std::vector<FakeRequest> api_requests() const;
  std::vector<FakeRequest> requests_to(const std::string& endpoint) const;

  // The default world's replies.
  static Json default_profile();
  static Json default_completion();
  static Json default_list(int console);  // an empty list for consoles it does not know
  static Json default_game(const std::string& id);  // null for games it does not know

 private:
  FakeResponse answer(const std::string& endpoint, const FakeRequest& req);

  mutable std::mutex mutex_;
  FakeResponse profile_, completion_;
  std::map<int, FakeResponse> lists_;
  std::map<std::string, FakeResponse> games_;
  FakeService site_;
  ScopedEnv env_;
};

}  // namespace lumetra::testing
