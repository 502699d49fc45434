// The account's profile: fetched afresh on request, and the last known one for the state
// answer, which is refreshed in the background so that a slow or unreachable site never holds
// up the start of the interface.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/achievements/values.hpp"
#include "lumetra/config/config.hpp"
#include "platform/files.hpp"
#include "util/failure_log.hpp"
#include "util/hash.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::achievements {
namespace {

using Clock = std::chrono::steady_clock;
// A profile is refreshed when the state answer is built and the one known is older than this;
// after a failure the next try waits less.
constexpr auto kFreshFor = std::chrono::minutes(5);
constexpr auto kRetryAfter = std::chrono::seconds(60);

// The account a profile belongs to: the user name and a digest of the key, so that a changed
// key is asked about again. Only kept in memory.
std::string account_of(const Creds& creds) {
  return creds.user + "\n" + util::sha1_hex(creds.user + "\n" + creds.key);
}

struct Known {
  Json status;
  Clock::time_point at;
};

struct Profiles {
  std::mutex mutex;
  std::map<std::string, Known> known;           // account -> last profile
  std::map<std::string, Clock::time_point> tried;  // account -> last background try
  std::map<std::string, bool> running;          // account -> a refresh is under way
  std::atomic<std::uint64_t> version{0};
};

// Never destroyed: a background refresh may still be running while the process ends.
Profiles& profiles() {
  static Profiles* p = new Profiles;
  return *p;
}

std::filesystem::path profile_file() { return config::data_dir() / "cache" / "ra_profile.json"; }

// The profile stored on disk for this user name (a connected one only), or null.
Json stored_profile(const std::string& user) {
  const auto stored = util::parse_file(profile_file().string());
  if (!stored || util::text_member(*stored, "user") != user) return nullptr;
  const Json& status = util::member(*stored, "status");
  return status.is_object() && util::is_true(status, "connected") ? status : Json(nullptr);
}

void store_profile(const std::string& user, const Json& status) {
  if (!util::is_true(status, "connected")) return;
  std::error_code ec;
  std::filesystem::create_directories(profile_file().parent_path(), ec);
  platform::atomic_write(profile_file(), util::dumps_file(Json{{"user", user}, {"status", status}}));
}

// Keeps a fresh answer. A failed one does not replace a connected profile of the same
// account (the site may only be unreachable for a moment), but it counts as recent.
void keep(const Creds& creds, const Json& status) {
  auto& p = profiles();
  const std::string account = account_of(creds);
  bool changed = false;
  {
    std::lock_guard lock(p.mutex);
    auto& entry = p.known[account];
    const bool failed = !util::is_true(status, "connected");
    const bool had_profile = util::is_true(entry.status, "connected");
    if (!(failed && had_profile)) {
      changed = entry.status != status;
      entry.status = status;
    }
    entry.at = Clock::now();
  }
  if (changed) {
    store_profile(creds.user, status);
    ++p.version;
  }
}

void refresh(Creds creds) {
  Json status;
  try {
    status = _fresh_status(creds);
  } catch (...) {  // the refresh thread's boundary
    util::log_current_failure("achievements", "profile refresh failed");
    status = Json{{"connected", false}, {"error", "auth failed or offline"}};
  }
  keep(creds, status);
  auto& p = profiles();
  std::lock_guard lock(p.mutex);
  p.running.erase(account_of(creds));
}

}  // namespace

void remember_status(const Creds& creds, const Json& status) { keep(creds, status); }

Json status() {
  const auto creds = _creds(config_now());
  if (!creds) return Json{{"connected", false}};
  Json status = _fresh_status(*creds);
  keep(*creds, status);
  return status;
}

Json status(const Json& config) {
  const auto creds = _creds(config);
  if (!creds) return Json{{"connected", false}};
  auto& p = profiles();
  const std::string account = account_of(*creds);
  const auto now = Clock::now();
  Json answer;
  bool start = false;
  {
    std::lock_guard lock(p.mutex);
    auto known = p.known.find(account);
    if (known == p.known.end()) {
      // a profile from an earlier run stands in until the site answers
      if (Json stored = stored_profile(creds->user); !stored.is_null())
        known = p.known.emplace(account, Known{std::move(stored), Clock::time_point{}}).first;
    }
    const bool fresh = known != p.known.end() && known->second.at != Clock::time_point{} &&
                       now - known->second.at <
                           (util::is_true(known->second.status, "connected") ? kFreshFor
                                                                             : kRetryAfter);
    answer = known != p.known.end() ? known->second.status
                                    : Json{{"connected", false}, {"checking", true}};
    const auto tried = p.tried.find(account);
    const bool tried_lately = tried != p.tried.end() && now - tried->second < kRetryAfter;
    if (!fresh && !p.running[account] && !tried_lately) {
      p.running[account] = true;
      p.tried[account] = now;
      start = true;
    }
  }
  if (start) {
    try {
      std::thread(refresh, *creds).detach();
    } catch (const std::system_error& e) {  // no thread to be had: the next look tries again
      util::log_failure("achievements", std::string("profile refresh not started: ") + e.what());
      std::lock_guard lock(p.mutex);
      p.running.erase(account);
    }
  }
  return answer;
}

std::uint64_t status_version() { return profiles().version.load(); }

void _forget_profiles() {
  auto& p = profiles();
  std::lock_guard lock(p.mutex);
  p.known.clear();
  p.tried.clear();
  ++p.version;
}

}  // namespace lumetra::achievements
