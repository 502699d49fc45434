/*
 * Exercises the zip helpers from both sides. Archives with odd names, links or modes are made with
 * libzip directly, then unpacked by extract into a temporary folder whose content is compared with
 * a sorted listing. Other tests make a round trip through build, list_bytes, read_bytes and
 * extract_bytes in memory. Failures come back as ok and error in the result, and members that
 * extraction leaves out are named in skipped.
 */
#include "util/zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace uzip = lumetra::util::zip;
namespace fs = std::filesystem;
using lumetra::testing::read_file;
using lumetra::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A mode with S_IFLNK makes the member a symbolic link, and data is then the link's target.
struct RawMember {
  std::string name;  // stored exactly as given
  std::string data;
  std::uint32_t unix_mode = 0;  // 0: leave libzip's default
};

// Writes an archive with libzip directly, so that names no sane writer would produce get in.
fs::path make_archive(const fs::path& path, const std::vector<RawMember>& members) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& m : members) {
    // The final 0 leaves the buffer with the caller. libzip reads it only at zip_close, so members
    // has to stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    // The raw flag stops libzip from interpreting the name's encoding.
    zip_int64_t index = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW);
    if (index < 0) throw std::runtime_error("zip_file_add failed: " + m.name);
    // The Unix mode sits in the upper 16 bits of the external attributes, hence the shift.
    if (m.unix_mode)
      zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, m.unix_mode << 16);
  }
  // The archive is written here, so errors in reading the sources or writing the file surface only
  // now.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return path;
}

// Every path below root, relative, "/" separated, folders marked with a trailing "/".
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // The iterator doesn't follow links to folders by default, so what lies behind them is not
  // listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    // Links are tested first because is_directory follows them and would report a link to a folder
    // as a folder.
    if (it->is_symlink()) rel += " -> link";
    else if (it->is_directory()) rel += "/";
    out.push_back(rel);
  }
  // Directory order is unspecified; sorting is what allows exact comparison with ElementsAre.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ZipNames, SafeMemberPathKeepsNamesInside) {
  // ".." is dropped, not resolved: "a/../../b.txt" becomes "a/b.txt", with a still there.
  // Backslashes separate like slashes, a drive prefix and leading slashes go, and control
  // characters turn into underscores. A name with nothing left gives an empty path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"saves/game.srm", "saves/game.srm"},
      {"../evil.txt", "evil.txt"},
      {"../../../../etc/passwd", "etc/passwd"},
      {"a/../../b.txt", "a/b.txt"},
      {"/etc/cron.d/job", "etc/cron.d/job"},
      {"//server/share/x", "server/share/x"},
      {"C:\\Windows\\system32\\x.dll", "Windows/system32/x.dll"},
      {"c:relative.txt", "relative.txt"},
      {"dir\\..\\..\\up.txt", "dir/up.txt"},
      {"./a/./b/", "a/b"},
      {"ctrl\x01name\x7f.txt", "ctrl_name_.txt"},
      {"Pok\xC3\xA9mon/save.sav", "Pok\xC3\xA9mon/save.sav"},
      {"..", ""},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(uzip::safe_member_path(name), expected) << name;
}

TEST(ZipExtract, HostileMembersNeverLandOutsideTheTarget) {
  TempDir dir;
  const auto archive = make_archive(dir.path() / "evil.zip", {
      {"../escape.txt", "1"},
      {"../../escape2.txt", "2"},
      {"/abs.txt", "3"},
      {"C:\\Windows\\win.ini", "4"},
      {"nested/../../../up.txt", "5"},
      {"..\\back.txt", "6"},
      {"link", "/etc/passwd", S_IFLNK | 0777},
      {"linkdir", "..", S_IFLNK | 0777},
      {"..", ""},
  });
  const auto target = dir.path() / "out";
  auto r = uzip::extract(archive, target);
  ASSERT_TRUE(r.ok) << r.error;
  // Lists the whole temporary folder, not just the target, so a member that climbed one level
  // would show. The archive itself is the one entry expected outside out/.
  auto everything = tree(dir.path());
  std::erase(everything, "evil.zip");
  EXPECT_THAT(everything, ::testing::Each(::testing::StartsWith("out/")));
  EXPECT_THAT(tree(target), ElementsAre("Windows/", "Windows/win.ini", "abs.txt", "back.txt", "escape.txt",
                                        "escape2.txt", "nested/", "nested/up.txt"));
  EXPECT_EQ(read_file(target / "nested" / "up.txt"), "5");
  // skipped carries the names as stored in the archive: two links, and one name that is empty
  // after cleaning.
  EXPECT_THAT(r.skipped, ElementsAre("link", "linkdir", ".."));
  // Nine members less the three skipped.
  EXPECT_EQ(r.files.size(), 6u);
}

TEST(ZipExtract, DoesNotWriteThroughLinksAlreadyInTheTarget) {
  TempDir dir;
  const auto outside = dir.path() / "outside";
  fs::create_directories(outside);
  const auto secret = dir.write("secret.txt", "keep me");
  const auto target = dir.path() / "out";
  fs::create_directories(target);
  // These links are in place before extraction, so clean member names alone don't help:
  // escape/planted.txt has no ".." in it and would still land in outside.
  fs::create_directory_symlink(outside, target / "escape");
  fs::create_symlink(secret, target / "file.txt");

  const auto archive = make_archive(dir.path() / "a.zip", {
      {"escape/planted.txt", "x"},
      {"escape/", ""},
      {"file.txt", "new content"},
  });
  auto r = uzip::extract(archive, target);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(tree(outside), IsEmpty());
  EXPECT_EQ(read_file(secret), "keep me");
  // The two links are treated differently. A link in place of the file itself is replaced by a
  // regular file, while a member that would pass through a linked folder is skipped.
  EXPECT_FALSE(fs::is_symlink(target / "file.txt"));
  EXPECT_EQ(read_file(target / "file.txt"), "new content");
  EXPECT_THAT(r.skipped, ElementsAre("escape/planted.txt", "escape/"));
}

TEST(ZipExtract, WritesFoldersFilesAndExecutableBits) {
  TempDir dir;
  std::string binary(70000, '\0');
  // 7 is odd, so i * 7 runs through all 256 byte values, zero included; text handling anywhere on
  // the way would damage the content.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const auto archive = make_archive(dir.path() / "core.zip", {
      {"RetroArch/", "", S_IFDIR | 0755},
      {"RetroArch/retroarch", "#!/bin/sh\n", S_IFREG | 0755},
      {"RetroArch/cores/nestopia_libretro.so", binary, S_IFREG | 0644},
      {"RetroArch/empty/", ""},
      {"readme.txt", "hello"},
  });
  const auto target = dir.path() / "deep" / "install";
  // Puts an older file in the way, which extraction has to overwrite.
  dir.write("deep/install/readme.txt", "old");
  auto r = uzip::extract(archive, target);
  ASSERT_TRUE(r.ok) << r.error;
  // RetroArch/cores/ has no member of its own and must be created for the file inside it.
  EXPECT_THAT(tree(target), ElementsAre("RetroArch/", "RetroArch/cores/", "RetroArch/cores/nestopia_libretro.so",
                                        "RetroArch/empty/", "RetroArch/retroarch", "readme.txt"));
  // Compared inside EXPECT_TRUE so that a failure doesn't print 70000 bytes.
  EXPECT_TRUE(read_file(target / "RetroArch/cores/nestopia_libretro.so") == binary);
  EXPECT_EQ(read_file(target / "readme.txt"), "hello");
  auto perms = fs::status(target / "RetroArch/retroarch").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  perms = fs::status(target / "RetroArch/cores/nestopia_libretro.so").permissions();
  EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_THAT(r.skipped, IsEmpty());
}

TEST(ZipExtract, MemberBlockedByAFolderIsAnError) {
  TempDir dir;
  const auto archive = make_archive(dir.path() / "a.zip", {{"thing", "data"}});
  // A folder already stands where the file should go. This fails the extraction and names the
  // member, rather than adding it to skipped.
  fs::create_directories(dir.path() / "out" / "thing");
  auto r = uzip::extract(archive, dir.path() / "out");
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, ::testing::HasSubstr("thing"));
}

TEST(ZipArchive, BuildsInMemoryAndReadsBack) {
  TempDir dir;
  const auto save = dir.write("saves/Pok\xC3\xA9mon.srm", std::string(40000, 'S'));
  // An entry takes its content from the file path in the second field or, when that is empty, from
  // the third. With both empty, a trailing slash makes a folder and any other name a file of zero
  // bytes.
  auto built = uzip::build({
      {"saves/Pok\xC3\xA9mon.srm", save, ""},
      {"states/", "", ""},
      {"states/slot1.state", "", std::string("\x00\x01\x02", 3)},
      {"note.txt", "", ""},
  });
  ASSERT_TRUE(built.ok) << built.error;
  EXPECT_LT(built.bytes.size(), 40000u);  // deflated
  EXPECT_EQ(built.bytes.substr(0, 2), "PK");

  auto listed = uzip::list_bytes(built.bytes);
  ASSERT_TRUE(listed.ok) << listed.error;
  std::vector<std::tuple<std::string, std::uint64_t, bool>> members;
  for (const auto& m : listed.members) members.emplace_back(m.name, m.size, m.is_dir);
  EXPECT_THAT(members, ElementsAre(std::tuple("saves/Pok\xC3\xA9mon.srm", 40000u, false),
                                   std::tuple("states/", 0u, true), std::tuple("states/slot1.state", 3u, false),
                                   std::tuple("note.txt", 0u, false)));

  auto one = uzip::read_bytes(built.bytes, "states/slot1.state");
  ASSERT_TRUE(one.ok) << one.error;
  // The length is given because the data starts with a zero byte, which would end a plain C string
  // at once.
  EXPECT_EQ(one.data, std::string("\x00\x01\x02", 3));

  auto out = dir.path() / "restored";
  auto extracted = uzip::extract_bytes(built.bytes, out);
  ASSERT_TRUE(extracted.ok) << extracted.error;
  EXPECT_EQ(read_file(out / "saves/Pok\xC3\xA9mon.srm"), std::string(40000, 'S'));
  EXPECT_EQ(read_file(out / "note.txt"), "");

  // the same bytes as a file on disk
  const auto on_disk = dir.write("cloud.zip", built.bytes);
  EXPECT_EQ(uzip::list(on_disk).members.size(), 4u);
  EXPECT_EQ(uzip::read(on_disk, "note.txt").data, "");
  // Empty data alone can't tell an empty member from a failed read, so ok is checked as well.
  EXPECT_TRUE(uzip::read(on_disk, "note.txt").ok);
}

TEST(ZipArchive, EmptyArchiveIsStillAnArchive) {
  auto built = uzip::build({});
  ASSERT_TRUE(built.ok);
  auto listed = uzip::list_bytes(built.bytes);
  EXPECT_TRUE(listed.ok) << listed.error;
  EXPECT_THAT(listed.members, IsEmpty());
}

TEST(ZipArchive, FailuresAreReportedAsText) {
  TempDir dir;
  const auto junk = dir.write("junk.zip", "this is not an archive at all");
  const auto good = make_archive(dir.path() / "good.zip", {{"a.txt", "a"}});

  EXPECT_FALSE(uzip::list(junk).ok);
  EXPECT_NE(uzip::list(junk).error, "");
  EXPECT_FALSE(uzip::list(dir.path() / "missing.zip").ok);
  // The right signature at the start is not enough: a zip is read from the directory at its end,
  // which is absent here.
  EXPECT_FALSE(uzip::list_bytes("PK\x03\x04 truncated").ok);
  auto extracted = uzip::extract(junk, dir.path() / "out");
  EXPECT_FALSE(extracted.ok);
  EXPECT_NE(extracted.error, "");

  auto missing_member = uzip::read(good, "b.txt");
  EXPECT_FALSE(missing_member.ok);
  EXPECT_THAT(missing_member.error, ::testing::HasSubstr("b.txt"));

  auto missing_file = uzip::build({{"x", dir.path() / "nope.bin", ""}});
  EXPECT_FALSE(missing_file.ok);
  EXPECT_THAT(missing_file.error, ::testing::HasSubstr("nope.bin"));
  // A failed build hands back no partial archive that could be stored by mistake.
  EXPECT_TRUE(missing_file.bytes.empty());
}

TEST(ZipArchive, CorruptMemberDataIsAnError) {
  TempDir dir;
  auto built = uzip::build({{"data.bin", "", std::string(5000, 'z')}});
  ASSERT_TRUE(built.ok);
  // The name data.bin has 8 bytes, so offset 30 + 8 + 2 = 40 is the third byte of the packed data.
  // The headers stay intact, and the damage can show only when the member is read.
  std::string bytes = built.bytes;
  // flip a byte inside the compressed data (after the 30-byte local header and the name)
  bytes[30 + 8 + 2] = static_cast<char>(bytes[30 + 8 + 2] ^ 0x55);
  auto r = uzip::read_bytes(bytes, "data.bin");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error, "");
  auto extracted = uzip::extract_bytes(bytes, dir.path() / "out");
  EXPECT_FALSE(extracted.ok);
}
