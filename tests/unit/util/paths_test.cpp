// Names outside ASCII on their way between UTF-8 text and the file system: on Windows a path is
// UTF-16, and text that reaches it byte by byte names another file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/paths.hpp"
#include "util/zip.hpp"

namespace util = lumetra::util;
using lumetra::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The names of one folder's entries as UTF-8 text.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(util::u8string(entry.path().filename()));
  return names;
}

struct NameCase {
  const char* what;
  std::string name;
};

const std::vector<NameCase> NAMES = {
    {"ascii", "Super Game (USA).sfc"},
    {"latin accents", "Pok\xc3\xa9mon \xc3\x89meraude.gba"},    // Pokémon Émeraude
    {"outside every ANSI code page", "\xe2\x98\x83 snow.nes"},  // ☃
    {"outside the BMP", "\xf0\x9f\x8e\xae play.bin"},           // 🎮 (a surrogate pair)
    {"cjk", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.iso"},        // ゲーム
};

}  // namespace

TEST(Paths, TextBecomesTheNamedFileAndComesBack) {
  TempDir dir;
  for (const auto& c : NAMES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(util::u8string(util::u8path(c.name)), c.name);
    const fs::path folder = dir.path() / util::u8path("Jeu \xc3\xa9t\xc3\xa9 " + std::string(c.what));
    fs::create_directories(folder);
    const fs::path file = folder / util::u8path(c.name);
    std::ofstream(file, std::ios::binary) << "rom";
    // the system lists the name that was meant, and the other ways in open the same file
    EXPECT_EQ(names_in(folder), std::vector<std::string>{c.name});
    EXPECT_TRUE(fs::is_regular_file(util::u8path(util::u8string(file))));
    EXPECT_EQ(util::read_file(file).value_or(""), "rom");
  }
}

TEST(Paths, ArchivesOpenAndExtractUnderAnyName) {
  TempDir dir;
  std::vector<util::zip::Entry> entries;
  for (const auto& c : NAMES) entries.push_back({"saves/" + c.name, {}, c.what});
  const auto built = util::zip::build(entries);
  ASSERT_TRUE(built.ok) << built.error;

  const fs::path folder = dir.path() / util::u8path("Dolphin \xe2\x98\x83 \xc3\xa9t\xc3\xa9");
  fs::create_directories(folder);
  const fs::path archive = folder / util::u8path("c\xc5\x93urs.zip");  // cœurs.zip
  std::ofstream(archive, std::ios::binary) << built.bytes;

  const auto listed = util::zip::list(archive);
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.members.size(), NAMES.size());

  const auto extracted = util::zip::extract(archive, folder / "out");
  ASSERT_TRUE(extracted.ok) << extracted.error;
  for (const auto& c : NAMES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(util::read_file(folder / "out" / "saves" / util::u8path(c.name)).value_or("missing"), c.what);
  }
}
