#pragma once
// The credentials inside the configuration document, kept protected in config.json and
// plain in every loaded document.
#include <filesystem>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::config {

// Replaces every protected credential in the document by its plain text; one that cannot be
// opened (sealed under another account's key, damaged) becomes "". Returns the protected
// texts it found, as map -> field -> text.
Json open_credentials(Json& document, const std::filesystem::path& data_dir);

// True when every text in sealed (as open_credentials returned it) still opens to the value
// the document holds; false after the key changed.
bool opens_the_same(const Json& document, const Json& sealed,
                    const std::filesystem::path& data_dir);

// Opens the texts in sealed again into the document.
void reopen(Json& document, const Json& sealed, const std::filesystem::path& data_dir);

// True for a top-level key whose map holds credentials.
bool holds_credentials(std::string_view key);

// A copy of the map stored under key with its credentials protected. A credential whose
// earlier protected text (sealed_before: field -> text, may be null) opens to the same plain
// text keeps that text, so saving an unchanged document leaves the file as it was.
Json sealed_credentials(std::string_view key, const Json& map, const Json* sealed_before,
                        const std::filesystem::path& data_dir);

}  // namespace lumetra::config
