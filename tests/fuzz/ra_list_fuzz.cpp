// RetroAchievements game lists as the site sends them: any reply text builds a title index,
// and matching library games against it is safe.
#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "util/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ra = lumetra::achievements;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ra::_ra_norm(text);
  auto reply = lumetra::util::parse(text);
  if (!reply) return 0;
  const auto index = ra::title_index(std::make_shared<const lumetra::Json>(std::move(*reply)));
  if (index.keys.size() != index.entries.size()) __builtin_trap();
  for (const char* title : {"Super Metroid", "Mario", "", "The Legend of Zelda: A Link to the Past"}) {
    const lumetra::Json game{{"id", "snes-1"}, {"system", "snes"}, {"title", title}};
    ra::_match_ra(game, index);
  }
  return 0;
}
