// IGDB's game results as the service sends them: any reply text gives each result a metadata
// record or none and a search score, without fault.
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/metadata/metadata.hpp"
#include "util/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace metadata = lumetra::metadata;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto reply = lumetra::util::parse(text);
  if (!reply) return 0;
  const std::vector<int> platforms{19, 58};
  const auto read = [&](const lumetra::Json& result) {
    if (const auto record = metadata::_record(result)) {
      if (!record->is_object() || (*record)["source"] != "igdb") __builtin_trap();
      const auto& shots = (*record)["screenshots"];
      if (!shots.is_array() || shots.size() > 8) __builtin_trap();
    }
    if (!std::isfinite(metadata::_igdb_score(result, "super mario world", platforms))) __builtin_trap();
  };
  if (reply->is_array())
    for (const auto& result : *reply) read(result);
  else
    read(*reply);
  return 0;
}
