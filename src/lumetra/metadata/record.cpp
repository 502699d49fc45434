// The metadata record built from one IGDB result.
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/igdb/igdb.hpp"
#include "lumetra/igdb/state.hpp"
#include "lumetra/metadata/metadata.hpp"
#include "lumetra/services/services.hpp"
#include "platform/clock.hpp"
#include "util/json_access.hpp"

namespace lumetra::metadata {
namespace {

using igdb::value_at;

// Thrown by required_text and caught in _record, so it does not leave this file. It lets one
// incomplete entry deep inside a list void the whole record without each helper passing an error
// along.
struct MissingField : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The fallback is static so that the returned reference stays valid; otherwise the reference
// points into result and lives only as long as that does.
const Json& list_at(const Json& result, const char* key) {
  static const Json empty = Json::array();
  const Json* list = value_at(result, {key});
  return list && list->is_array() ? *list : empty;
}

std::string required_text(const Json& entry, const char* key) {
  const Json* value = value_at(entry, {key});
  if (!value || !value->is_string()) throw MissingField(key);
  return value->get<std::string>();
}

Json names_of(const Json& list) {
  Json names = Json::array();
  for (const auto& entry : list) names.push_back(required_text(entry, "name"));
  return names;
}

// Callers read 0 as "not known", whether the field is absent or holds no whole number.
long long whole_or_zero(const Json& entry, const char* key) {
  const Json* value = value_at(entry, {key});
  return value ? util::whole_number(*value).value_or(0) : 0;
}

Json players(const Json& result) {
  Json list = names_of(list_at(result, "game_modes"));
  const Json& modes = list_at(result, "multiplayer_modes");
  // Only the first multiplayer entry is considered. With onlinemax 4 and offlinemax 2 the list
  // gains "Up to 4 players"; a maximum of 1 or 0 adds nothing.
  const Json first = modes.empty() ? Json::object() : modes.front();
  const long long most = std::max(whole_or_zero(first, "onlinemax"), whole_or_zero(first, "offlinemax"));
  if (most > 1) list.push_back("Up to " + std::to_string(most) + " players");
  return list;
}

Json video(const Json& result) {
  const Json& videos = list_at(result, "videos");
  // A null video is an ordinary outcome, so a missing id does not void the record here.
  if (videos.empty()) return nullptr;
  const std::string id = igdb::text_at(videos.front(), {"video_id"});
  if (id.empty()) return nullptr;
  Json record = Json::object();
  record["type"] = "youtube";
  record["url"] = services::youtube_url() + "/embed/" + id;
  return record;
}

Json screenshots(const Json& result) {
  Json list = Json::array();
  for (const auto& shot : list_at(result, "screenshots")) {
    // The limit is tested before the id is read, so an incomplete ninth entry cannot void the
    // record.
    if (list.size() == 8) break;
    list.push_back(igdb::_igdb_image(required_text(shot, "image_id"), "screenshot_big"));
  }
  return list;
}

Json value_or_null(const Json& result, const char* key) {
  const Json* value = value_at(result, {key});
  return value ? *value : Json(nullptr);
}

}  // namespace

// 659145600 gives "21 Nov, 1990". The month names come from a fixed table, so the text does not
// depend on the locale.
std::string _format_date(long long seconds) {
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(seconds);
  const auto parts = platform::utc_fields(t);
  if (!parts) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s, %04d", parts->tm_mday, MONTHS[parts->tm_mon],
                parts->tm_year + 1900);
  return text;
}

// Optional parts become null, but a genre, platform or game mode without a name, or one of the
// screenshots used without an image id, makes the whole result nullopt.
std::optional<Json> _record(const Json& result) {
  try {
    Json record = Json::object();
    record["source"] = "igdb";
    // The title is left out rather than set to null, because game_meta tests for the key's
    // presence before filling in its own.
    if (const Json* name = value_at(result, {"name"}); name && !name->is_null()) record["title"] = *name;
    const long long released = whole_or_zero(result, "first_release_date");
    // 0 stands for "no date", so a release time of exactly 1 January 1970 also yields null.
    record["date"] = released != 0 ? Json(_format_date(released)) : Json(nullptr);
    record["summary"] = value_or_null(result, "summary");
    record["genres"] = names_of(list_at(result, "genres"));
    record["platforms"] = names_of(list_at(result, "platforms"));
    record["players"] = players(result);
    record["video"] = video(result);
    record["screenshots"] = screenshots(result);
    const std::string cover = igdb::text_at(result, {"cover", "image_id"});
    record["cover"] = cover.empty() ? Json(nullptr) : Json(igdb::_igdb_image(cover, "cover_big"));
    return record;
  } catch (const MissingField&) {
    return std::nullopt;
  }
}

}  // namespace lumetra::metadata
