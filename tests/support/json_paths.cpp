/*
 * Turns a test's JSON text into a document, then walks it recursively and rewrites string values
 * in place; object keys stay as written.
 */
#include "support/json_paths.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace lumetra::testing {

namespace {

void expand(Json& value, const std::string& root) {
  if (value.is_string()) {
    auto text = value.get<std::string>();
    // substr(1) keeps the slash: under "/tmp/t", "$/a.sfc" becomes "/tmp/t/a.sfc".
    if (text.rfind("$/", 0) == 0) value = root + text.substr(1);
  } else if (value.is_structured()) {
    for (auto& item : value) expand(item, root);
  }
}

}  // namespace

Json json_under(const std::filesystem::path& root, const std::string& text) {
  auto parsed = util::parse(text);
  if (!parsed) throw std::invalid_argument("bad JSON in test: " + text);
  expand(*parsed, root.string());
  return *parsed;
}

}  // namespace lumetra::testing
