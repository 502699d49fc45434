// Reading and editing the stored index.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/customize/apply.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/library/index_file.hpp"
#include "lumetra/library/records.hpp"
#include "util/hash.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::library {
namespace {

// SHA-1 fetched once: a scan hashes every file name, and a lookup of the algorithm on each
// call costs more than the hash of a short name.
const EVP_MD* sha1_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched ? fetched : EVP_sha1();
  }();
  return md;
}

// One digest context per thread, reset for each hash instead of made and freed.
bool sha1(std::string_view bytes, unsigned char* digest, unsigned int& len) {
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context c;
  return c.ctx && EVP_DigestInit_ex(c.ctx, sha1_md(), nullptr) == 1 &&
         EVP_DigestUpdate(c.ctx, bytes.data(), bytes.size()) == 1 &&
         EVP_DigestFinal_ex(c.ctx, digest, &len) == 1;
}

Json game_custom_of(const Json& cfg) {
  auto it = cfg.find("game_custom");
  return it == cfg.end() ? Json::object() : *it;
}

void apply_overlay(Json& index, const Json& cfg) {
  const Json custom = game_custom_of(cfg);
  if (!custom.is_object() || custom.empty()) return;
  for (auto& game : index["games"]) customize::apply(game, custom);
}

void apply_overlay(Json& index) { apply_overlay(index, config::load()); }

bool has_id(const Json& game, std::string_view id) {
  auto it = game.find("id");
  return it != game.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// The edits store records as scanned: the customisation overlay is laid on when reading,
// never written back, so clearing a custom name shows the scanned title again.
Json finish_edit(Json games) {
  Json index = make_index(std::move(games));
  write_index_file(index);
  return index;
}

}  // namespace

std::string rom_game_id(std::string_view system_id, std::string_view file_name) {
  std::string text;
  text.reserve(system_id.size() + 1 + file_name.size());
  text += system_id;
  text += ':';
  text += file_name;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!sha1(text, digest, len) || len < 6)
    return std::string(system_id) + "-" + util::sha1_hex(text).substr(0, 12);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(system_id.size() + 13);
  id += system_id;
  id += '-';
  for (int i = 0; i < 6; ++i) {  // twelve hex digits
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0xF];
  }
  return id;
}

std::string custom_exe_id(std::string_view path) {
  return "other-" + util::sha1_hex(util::lower_utf8(path)).substr(0, 12);
}

Json load_index() {
  Json index = read_index_file();
  apply_overlay(index);
  return index;
}

Json load_index(const Json& config) {
  Json index = read_index_file();
  apply_overlay(index, config);
  return index;
}

Json get_game(std::string_view game_id) {
  Json index = read_index_file();
  for (auto& game : index["games"]) {
    if (has_id(game, game_id)) {
      Json found = std::move(game);
      customize::apply(found);
      return found;
    }
  }
  return nullptr;
}

void set_boxart(std::string_view game_id, const std::string& path) {
  std::lock_guard lock(index_writer_mutex());
  Json index = read_index_file();
  for (auto& game : index["games"]) {
    if (has_id(game, game_id)) {
      game["boxart"] = path;
      break;
    }
  }
  write_index_file(index);  // written even when no game matched
}

Json add_custom_game(const Json& entry) {
  Json index;
  {
    std::lock_guard lock(index_writer_mutex());
    Json stored = read_index_file();
    Json games = std::move(stored["games"]);
    const std::string id = entry.is_object() && entry.contains("id") && entry["id"].is_string()
                               ? entry["id"].get<std::string>()
                               : std::string();
    bool present = false;
    for (const auto& game : games) present = present || has_id(game, id);
    if (!present) {
      games.push_back(custom_exe_record(entry.is_object() ? entry : Json::object(), BoxartLookup()));
      sort_games(games);
    }
    index = finish_edit(std::move(games));
  }
  apply_overlay(index);
  return index;
}

Json remove_custom_game(std::string_view game_id) {
  Json index;
  {
    std::lock_guard lock(index_writer_mutex());
    Json stored = read_index_file();
    Json games = Json::array();
    for (auto& game : stored["games"])
      if (!has_id(game, game_id)) games.push_back(std::move(game));
    index = finish_edit(std::move(games));
  }
  apply_overlay(index);
  return index;
}

}  // namespace lumetra::library
