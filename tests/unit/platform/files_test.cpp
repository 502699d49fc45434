/*
 * Checks the writing of a file in pieces, where a callback receives a put function and hands it
 * the text bit by bit. The tests look at the target's content and at the folder's listing, since a
 * temporary file left behind shows only there. Failure takes two forms: an exception from the
 * callback passes through to the caller, while a missing folder gives false and a reason in error.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/paths.hpp"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(lumetra::util::u8string(entry.path().filename()));
  // directory_iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWritePieces, WritesEveryPieceInOrder) {
  testing::TempDir dir;
  const auto path = dir.write("library.json", "old");
  std::string error;
  ASSERT_TRUE(atomic_write_pieces(
      path,
      [](const auto& put) {
        put("one ");
        put("");
        put(std::string(1 << 20, 'x'));
        put(" two");
      },
      &error))
      << error;
  EXPECT_EQ(testing::read_file(path), "one " + std::string(1 << 20, 'x') + " two");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"library.json"});
}

TEST(AtomicWritePieces, AFailingWriterLeavesTheOldFileAndNoTemporaryOne) {
  testing::TempDir dir;
  const auto path = dir.write("library.json", "old");
  EXPECT_THROW(atomic_write_pieces(path,
                                   [](const auto& put) {
                                     // Some text is handed over before the throw, so the old
                                     // content survives only if the pieces go somewhere other than
                                     // the target.
                                     put("half of the new ");
                                     throw std::length_error("too deep");
                                   }),
               std::length_error);
  EXPECT_EQ(testing::read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"library.json"});

  // a folder that is not there: refused with a reason, nothing made
  std::string error;
  EXPECT_FALSE(atomic_write_pieces(dir.path() / "missing" / "library.json",
                                   [](const auto& put) { put("text"); }, &error));
  EXPECT_NE(error.find("cannot create temporary file"), std::string::npos) << error;
}

}  // namespace
}  // namespace lumetra::platform
