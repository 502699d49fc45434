/*
 * Answers four RetroAchievements API endpoints from a FakeService, with built-in data that a test
 * can replace reply by reply. The constructor registers one route per endpoint and points the site
 * and media environment variables at the fake addresses. Requests reach answer(), which chooses
 * the reply at that moment, so a replacement takes effect from the next request. A mutex guards
 * the stored replies, because requests are handled on the server's threads while the test changes
 * them from its own.
 */
#include "support/ra_fake.hpp"

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

const char* const kEndpoints[] = {"API_GetUserProfile.php", "API_GetUserCompletionProgress.php",
                                  "API_GetGameList.php", "API_GetGameInfoAndUserProgress.php"};

FakeResponse json_of(const Json& value) { return FakeResponse::json(util::dumps_api(value)); }

}  // namespace

Json FakeRetroAchievements::default_profile() {
  return Json{{"User", "ann"}, {"TotalPoints", 1234}, {"Rank", 5678}, {"UserPic", "/UserPic/ann.png"}};
}

// Three states of progress: 12 of 60 awarded, all 40 of 40 in hardcore too, and an entry without
// NumAwardedHardcore, so readers must cope with the missing field. The ids and totals agree with
// default_list(): 1446 has 60, 3 has 40 and 700 has 30.
Json FakeRetroAchievements::default_completion() {
  return Json{{"Count", 3},
              {"Total", 3},
              {"Results",
               {{{"GameID", 1446}, {"Title", "Super Mario Bros. 3"}, {"ConsoleName", "NES/Famicom"},
                 {"ImageIcon", "/Images/smb3.png"}, {"NumAwarded", 12}, {"NumAwardedHardcore", 4},
                 {"MaxPossible", 60}},
                {{"GameID", 3}, {"Title", "Super Metroid"}, {"ConsoleName", "SNES/Super Famicom"},
                 {"ImageIcon", "/Images/sm.png"}, {"NumAwarded", 40}, {"NumAwardedHardcore", 40},
                 {"MaxPossible", 40}},
                {{"GameID", 700}, {"Title", "Tetris"}, {"ConsoleName", "Game Boy"},
                 {"ImageIcon", "/Images/tetris.png"}, {"NumAwarded", 2}, {"MaxPossible", 30}}}}};
}

Json FakeRetroAchievements::default_list(int console) {
  auto game = [](int id, const char* title, int achievements) {
    return Json{{"ID", id},
                {"Title", title},
                {"ImageIcon", "/Images/" + std::to_string(id) + ".png"},
                {"NumAchievements", achievements}};
  };
  switch (console) {
    case 3: return Json::array({game(3, "Super Metroid", 40), game(4, "Super Mario World", 96)});
    case 4: return Json::array({game(700, "Tetris", 30)});
    case 5:
      return Json::array({game(900, "Castlevania: Aria of Sorrow", 50),
                          game(901, "Castlevania: Dawn of Sorrow", 48)});
    case 7:
      return Json::array({game(1446, "Super Mario Bros. 3", 60), game(1447, "Mega Man 2", 33),
                          game(1448, "Metroid", 25)});
    case 27: return Json::array({game(500, "Metal Slug", 20)});
    // An unlisted console gets an empty array with a normal status, not an error.
    default: return Json::array();
  }
}

Json FakeRetroAchievements::default_game(const std::string& id) {
  // Null means there is no built-in game; answer() turns it into an empty object.
  if (id != "1446" && id != "3") return nullptr;
  auto cheevo = [](int id, const char* title, int points, const char* badge, Json earned,
                   Json hardcore) {
    Json a{{"ID", id}, {"Title", title}, {"Description", std::string(title) + " done"},
           {"Points", points}, {"BadgeName", badge}};
    // An unearned achievement lacks the date fields altogether instead of holding null.
    if (!earned.is_null()) a["DateEarned"] = earned;
    if (!hardcore.is_null()) a["DateEarnedHardcore"] = hardcore;
    return a;
  };
  // Keyed by the id as text, in an object and not an array. 101 and 103 are unearned, 102 is
  // earned without hardcore and 104 has both dates, which makes the 2 in NumAwardedToUser.
  Json achievements = Json::object();
  achievements["101"] = cheevo(101, "World 1", 5, "250000", nullptr, nullptr);
  achievements["102"] = cheevo(102, "Warp Whistle", 10, "250001", "2024-01-02 10:00:00", nullptr);
  achievements["103"] = cheevo(103, "Kuribo's Shoe", 25, "250002", nullptr, nullptr);
  achievements["104"] = cheevo(104, "Bowser", 50, "250003", "2024-02-03 11:00:00",
                               "2024-02-03 11:00:00");
  return Json{{"ID", std::stoi(id)},
              {"Title", id == "3" ? "Super Metroid" : "Super Mario Bros. 3"},
              {"ImageIcon", "/Images/" + id + ".png"},
              {"ConsoleName", id == "3" ? "SNES/Super Famicom" : "NES/Famicom"},
              {"NumAwardedToUser", 2},
              {"NumAchievements", id == "3" ? 0 : 60},
              {"Achievements", achievements}};
}

FakeRetroAchievements::FakeRetroAchievements() {
  profile_ = json_of(default_profile());
  completion_ = json_of(default_completion());
  for (const char* endpoint : kEndpoints) {
    const std::string name = endpoint;
    // The name is captured by value, since the loop's string is gone by the time a request
    // arrives.
    site_.on("GET", "/API/" + name, [this, name](const FakeRequest& req) { return answer(name, req); });
  }
  env_.set("LUMETRA_RA_SITE_URL", site_.url());
  env_.set("LUMETRA_RA_MEDIA_URL", kRaMedia);
}

FakeResponse FakeRetroAchievements::answer(const std::string& endpoint, const FakeRequest& req) {
  std::lock_guard lock(mutex_);
  if (endpoint == "API_GetUserProfile.php") return profile_;
  if (endpoint == "API_GetUserCompletionProgress.php") return completion_;
  if (endpoint == "API_GetGameList.php") {
    // Text that is not a number becomes 0, which gets the empty default list unless a test stored
    // one for 0.
    const int console = std::atoi(req.param("i").c_str());
    auto it = lists_.find(console);
    return it != lists_.end() ? it->second : json_of(default_list(console));
  }
  const std::string id = req.param("g");
  // A stored reply wins, even for an id that has built-in data.
  if (auto it = games_.find(id); it != games_.end()) return it->second;
  const Json game = default_game(id);
  return game.is_null() ? FakeResponse::json("{}") : json_of(game);
}

void FakeRetroAchievements::profile(FakeResponse reply) {
  std::lock_guard lock(mutex_);
  profile_ = std::move(reply);
}
void FakeRetroAchievements::completion(FakeResponse reply) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(reply);
}
// Replaces the whole response for one console, status and delivery included, so a test can make a
// single list fail while the others keep their defaults.
void FakeRetroAchievements::game_list(int console, FakeResponse reply) {
  std::lock_guard lock(mutex_);
  lists_[console] = std::move(reply);
}
void FakeRetroAchievements::game(const std::string& id, FakeResponse reply) {
  // The key is compared as text with the request's g parameter, so it must be spelled as the
  // caller sends it.
  std::lock_guard lock(mutex_);
  games_[id] = std::move(reply);
}

std::vector<FakeRequest> FakeRetroAchievements::api_requests() const {
  std::vector<FakeRequest> out;
  // The search is fixed at position 0, so only paths that begin with "/API/" count; other requests
  // to the same site are left out.
  for (auto& req : site_.requests())
    if (req.path.rfind("/API/", 0) == 0) out.push_back(req);
  return out;
}

std::vector<FakeRequest> FakeRetroAchievements::requests_to(const std::string& endpoint) const {
  // endpoint is the bare script name: "API_GetGameList.php" looks up "/API/API_GetGameList.php",
  // whatever its query was.
  return site_.requests_to("/API/" + endpoint);
}

}  // namespace lumetra::testing
