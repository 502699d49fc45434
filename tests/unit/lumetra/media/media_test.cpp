/*
 * Checks how a game title becomes a folder name and what shape the names of screenshots and clips
 * have.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lumetra/media/media.hpp"

namespace media = lumetra::media;

namespace {

TEST(SafeGame, KeepsOnlyPlainCharacters) {
  // Characters outside the plain set are dropped, not replaced, so "../../etc" becomes "....etc"
  // and cannot climb folders. Names left empty or as bare dots become "Unknown"; ". ." survives
  // because of its space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Street Fighter II: Turbo", "Street Fighter II Turbo"},
      {"Pok\xC3\xA9mon", "Pokmon"},
      {"A/B", "AB"},
      {"..", "Unknown"},
      {"...", "Unknown"},
      {"?!*", "Unknown"},
      {"", "Unknown"},
      {"   ", "Unknown"},
      {" . . ", ". ."},
      {"../../etc", "....etc"},
      {"  Mario_Kart-64 v1.1  ", "Mario_Kart-64 v1.1"},
      {"C:\\Games\\x", "CGamesx"},
      {"tab\there", "tabhere"},
  };
  for (const auto& [title, folder] : cases) EXPECT_EQ(media::_safe_game(title), folder) << title;
}

TEST(MediaNames, LocalTimePatterns) {
  // The digits depend on the clock, so the shape alone is compared.
  EXPECT_TRUE(std::regex_match(media::screenshot_file_name(),
                               std::regex(R"(\d{8}-\d{6}-\d{3}\.png)")));
  EXPECT_TRUE(std::regex_match(media::clip_file_name(), std::regex(R"(\d{8}-\d{6}\.webm)")));
}

}  // namespace
