#pragma once
// The credentials inside the configuration document, kept protected in config.json and
// plain in every loaded document.
#include <filesystem>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::config {

// True for a top-level key whose map holds credentials.
bool holds_credentials(std::string_view key);

// Replaces every protected credential in the document by its plain text; one that cannot be
// opened (sealed under another account's key, damaged) becomes "".
void open_credentials(Json& document, const std::filesystem::path& data_dir);

// A copy of the map stored under key with its credentials protected. A credential that
// stored (the same map as last read from the file, may be null) already holds protected
// for the same plain text keeps that text, so saving an unchanged document changes nothing.
Json sealed_credentials(std::string_view key, const Json& map, const Json* stored,
                        const std::filesystem::path& data_dir);

}  // namespace lumetra::config
