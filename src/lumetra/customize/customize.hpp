#pragma once
// What the user changes about the look of the library and the home screen: custom names and
// covers of games, image widgets, the home music track. Images and audio are files under the
// data directory; names, positions and version stamps live in the configuration.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace lumetra::customize {

// cache/widgets in the data directory (not created).
std::filesystem::path widgets_dir();

// Sets the custom title of a game, or removes it when name is blank.
void rename(const std::string& game_id, std::string_view name);

// Stores a new cover (from url or data_url, when it is an image) and the framing values that
// are given. {"ok": true, "art": {...}} or {"ok": false, "error": text}.
Json set_art(const std::string& game_id, const std::string& url = "",
             std::string_view data_url = "", std::optional<Json> x = std::nullopt,
             std::optional<Json> y = std::nullopt, std::optional<Json> scale = std::nullopt);

// Removes the custom cover file, so the game shows its scraped art again, and resets the
// framing; the version stamp stays so that a later cover gets a fresh address.
// {"ok": true, "art": {...}} or {"ok": false, "error": text}.
Json reset_art(const std::string& game_id);

// A new widget from an image (url or data_url) at page/col/row; null when no image.
Json add_widget(const std::string& url, std::string_view data_url, long long page = 0,
                long long col = 0, long long row = 0);
bool set_widget_image(const std::string& widget_id, const std::string& url,
                      std::string_view data_url);
// Copies the fields page, col, row, spanC, spanR, border present in patch onto the widgets
// with that id; false when none has it.
bool update_widget(const std::string& widget_id, const Json& patch);
bool delete_widget(const std::string& widget_id);

// {"ok": true} or {"ok": false, "error": "invalid audio"}.
Json set_home_music(const std::string& url, std::string_view data_url);
Json clear_home_music();
std::optional<std::filesystem::path> home_music_path();

// File extension for an audio data URL's media subtype ("mp3" when unknown).
std::string _audio_ext(std::string_view data_url);

}  // namespace lumetra::customize
