#include "lumetra/customize/apply.hpp"

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"

namespace lumetra::customize {
namespace fs = std::filesystem;
namespace {

Json art_field(const Json& art, const char* key, int fallback) {
  auto it = art.find(key);
  return it == art.end() ? Json(fallback) : *it;
}

}  // namespace

bool is_safe_file_id(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

fs::path custom_dir() { return config::data_dir() / "cache" / "custom"; }

Json& apply(Json& game, const Json& game_custom) {
  if (!game.is_object() || !game_custom.is_object() || game_custom.empty()) return game;
  auto id_it = game.find("id");
  if (id_it == game.end() || !id_it->is_string()) return game;
  const std::string id = id_it->get<std::string>();
  auto custom_it = game_custom.find(id);
  if (custom_it == game_custom.end() || !custom_it->is_object() || custom_it->empty()) return game;
  const Json& custom = *custom_it;

  if (auto name = custom.find("name"); name != custom.end() && name->is_string() &&
                                       !name->get_ref<const std::string&>().empty())
    game["title"] = *name;

  auto art = custom.find("art");
  if (art != custom.end() && art->is_object() && !art->empty() && is_safe_file_id(id)) {
    std::error_code ec;
    if (fs::exists(custom_dir() / (id + ".png"), ec)) {
      game["custom_art"] = Json{{"x", art_field(*art, "x", 50)},
                                {"y", art_field(*art, "y", 50)},
                                {"scale", art_field(*art, "scale", 100)},
                                {"v", art_field(*art, "v", 0)}};
    }
  }
  return game;
}

Json& apply(Json& game) {
  const Json cfg = config::load();
  auto it = cfg.find("game_custom");
  return it == cfg.end() ? game : apply(game, *it);
}

}  // namespace lumetra::customize
