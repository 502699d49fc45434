/*
 * Wraps libzip so that callers pass a path or bytes and get a result struct with ok and an error
 * text. The reading calls open an Archive, which closes itself, and hand its raw handle to one
 * worker that lists, reads or extracts; if opening fails, the result carrying the error is
 * returned instead. Extraction turns each stored name into a relative path, resolves its folder on
 * disk and checks that it is still below the target before writing. Building works on a raw handle
 * and a memory source, whose ownership must be followed by hand on each way out.
 */
#include "util/zip.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "util/paths.hpp"

namespace lumetra::util::zip {
namespace {

namespace fs = std::filesystem;

// File kinds in the Unix mode bits that archives made on Unix keep for each member.
constexpr std::uint32_t kKindMask = 0170000, kLinkKind = 0120000, kFolderKind = 0040000;
// Compares the whole kind field, because kinds share bits: a regular file, 0100000, also has a bit
// of 0120000 set. A mode of 0120777 masks to 0120000 and is a link.
bool is_link_mode(std::uint32_t mode) { return (mode & kKindMask) == kLinkKind; }
bool is_folder_mode(std::uint32_t mode) { return (mode & kKindMask) == kFolderKind; }

// Discarding closes without writing, which suits these archives, as they are opened read-only.
struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The message is copied into a string before zip_error_fini, which may release the memory it
// points to.
std::string error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Archive open_path(const fs::path& path, std::string& error) {
  int code = 0;
  // libzip takes UTF-8 names on every system
  zip_t* za = zip_open(u8string(path).c_str(), ZIP_RDONLY, &code);
  if (!za) error = "cannot open " + path.filename().string() + ": " + error_text(code);
  return Archive(za);
}

// The bytes must stay alive while the archive is open.
Archive open_bytes(std::string_view bytes, std::string& error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 tells libzip not to free the buffer, which stays the caller's; libzip reads straight
  // from it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &zerr) : nullptr;
  if (!za) {
    error = std::string("cannot open archive: ") + zip_error_strerror(&zerr);
    // An archive takes over the source only when opening succeeds, so after a failure it must be
    // released here.
    if (source) zip_source_free(source);
  }
  zip_error_fini(&zerr);
  return Archive(za);
}

// Gives 0 when the attributes can't be read or weren't written on Unix; callers then see no link,
// no folder and no execute bit.
std::uint32_t unix_mode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return 0;
  // Unix keeps the mode in the upper 16 bits: 0x81ED0000 becomes 0x81ED, which is 0100755, a
  // regular file with rwxr-xr-x.
  return opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Compares the paths as text only, without looking at the disk, so both must have been resolved
// before. Against /a/b, /a/b/c gives "c" and is inside, while /a/bc gives "../bc" and is not,
// which a plain prefix test would get wrong.
bool is_inside(const fs::path& path, const fs::path& root) {
  auto relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

ListResult list_archive(zip_t* za) {
  ListResult r;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose data can't be had is left out without failing the list, so positions in
    // members need not equal archive indexes.
    if (zip_stat_index(za, i, 0, &st) != 0 || !st.name) continue;
    Member m;
    m.name = st.name;
    // libzip marks which fields it filled in; a size it doesn't know is reported as 0.
    m.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    m.is_dir = ends_with_separator(m.name);
    m.is_symlink = is_link_mode(unix_mode(za, i));
    r.members.push_back(std::move(m));
  }
  r.ok = true;
  return r;
}

ReadResult read_member(zip_t* za, std::string_view name) {
  ReadResult r;
  // libzip wants a null-terminated name, which a string_view doesn't promise.
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(za, wanted.c_str(), 0);
  if (index < 0) {
    r.error = "no member " + wanted + " in archive";
    return r;
  }
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (!file) {
    r.error = "cannot read " + wanted + ": " + zip_strerror(za);
    return r;
  }
  char buffer[65536];
  while (true) {
    zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      // The text belongs to the open member, so it is copied before zip_fclose. Data read so far
      // stays in r.data, and only ok tells whether it is complete.
      r.error = "cannot read " + wanted + ": " + zip_file_strerror(file);
      zip_fclose(file);
      return r;
    }
    if (n == 0) break;
    r.data.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  r.ok = true;
  return r;
}

// Copies one member into a new file at dest (never through a link that is there already).
bool write_member(zip_t* za, zip_uint64_t index, const fs::path& dest, bool executable,
                  std::string& error) {
  std::error_code ec;
  // Opening a link for writing would truncate and fill the file it points to. symlink_status looks
  // at the link itself, and remove deletes only the link.
  if (fs::is_symlink(fs::symlink_status(dest, ec))) fs::remove(dest, ec);
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (!file) {
    error = zip_strerror(za);
    return false;
  }
  // The stream reports only that it failed, so the reason is taken from errno; clearing it first
  // keeps an older error out of the message.
  errno = 0;
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    error = std::strerror(errno);
    zip_fclose(file);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  while (ok) {
    zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      error = zip_file_strerror(file);
      ok = false;
      break;
    }
    if (n == 0) break;
    errno = 0;
    if (!out.write(buffer, static_cast<std::streamsize>(n))) {
      error = std::strerror(errno);
      ok = false;
    }
  }
  zip_fclose(file);
  errno = 0;
  // Buffered bytes may reach the disk only now, so a full disk can first show up here. An earlier
  // error is kept, as it is nearer to the cause.
  out.close();
  if (out.fail() && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && executable) {  // owner, group and others may run it, whatever the umask left
    fs::permissions(dest, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  return ok;
}

// Skipped members don't stop the work, but the first folder or write error does. Files written
// before it stay on disk and remain listed in r.files.
ExtractResult extract_archive(zip_t* za, const fs::path& target) {
  ExtractResult r;
  std::error_code ec;
  fs::create_directories(target, ec);
  // The root is resolved once, so a target that is itself reached through a link still compares
  // equal to the resolved member folders.
  const fs::path root = fs::weakly_canonical(target, ec);
  if (ec || !fs::is_directory(root)) {
    // ec may be unset here, as when root exists but is no folder, so its message is added only
    // when there is one.
    r.error = "cannot create folder " + target.string() + (ec ? ": " + ec.message() : "");
    return r;
  }
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(za, i, 0);
    if (!raw) continue;
    const std::string name = raw;
    const std::uint32_t mode = unix_mode(za, i);
    const std::string relative = safe_member_path(name);
    if (is_link_mode(mode) || relative.empty()) {
      r.skipped.push_back(name);
      continue;
    }
    const fs::path dest = root / u8path(relative);
    // Some folder entries lack the trailing separator and are known only by their Unix mode.
    const bool is_dir = ends_with_separator(name) || is_folder_mode(mode);
    // Resolves links that already exist below root before anything is created through them.
    const fs::path folder = fs::weakly_canonical(is_dir ? dest : dest.parent_path(), ec);
    // If root/sub is a link to /other, the member sub/x resolves to the folder /other and is
    // skipped. The equality test states the case of members at the top level.
    if (ec || !(folder == root || is_inside(folder, root))) {
      r.skipped.push_back(name);
      continue;
    }
    fs::create_directories(folder, ec);
    if (ec) {
      r.error = "cannot extract " + name + ": " + ec.message();
      return r;
    }
    if (is_dir) continue;
    std::string error;
    // The file name is joined to the resolved folder without being resolved itself, so
    // write_member still sees a link of that name and can remove it. One execute bit in the mode
    // is enough to make the file executable.
    if (!write_member(za, static_cast<zip_uint64_t>(i), folder / dest.filename(),
                      (mode & 0111) != 0, error)) {
      r.error = "cannot extract " + name + ": " + error;
      return r;
    }
    r.files.push_back(folder / dest.filename());
  }
  r.ok = true;
  return r;
}

// libzip writes nothing for an archive without entries; this is the empty archive's whole text.
std::string empty_archive() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

bool add_entry(zip_t* za, const Entry& entry, std::string& error) {
  // For a folder entry data is ignored; with file set, the same name goes on as an ordinary
  // member.
  if (ends_with_separator(entry.name) && entry.file.empty()) {
    if (zip_dir_add(za, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
      error = "cannot add " + entry.name + ": " + zip_strerror(za);
      return false;
    }
    return true;
  }
  zip_source_t* source = nullptr;
  if (!entry.file.empty()) {
    std::error_code ec;
    if (!fs::is_regular_file(entry.file, ec)) {
      error = "cannot add " + entry.name + ": " + entry.file.string() + " is not a file";
      return false;
    }
    // The file is only named here and read when the archive is closed, so it must stay in place
    // until then; 0 and -1 take it from start to end.
    source = zip_source_file(za, u8string(entry.file).c_str(), 0, -1);
  } else {
    // The bytes aren't copied, so the entry has to outlive zip_close. build keeps to this by going
    // through the caller's vector by reference.
    source = zip_source_buffer(za, entry.data.data(), entry.data.size(), 0);
  }
  // With ZIP_FL_OVERWRITE a later entry of the same name replaces the earlier one instead of
  // failing.
  zip_int64_t index = source ? zip_file_add(za, entry.name.c_str(), source,
                                            ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                             : -1;
  if (index < 0) {
    error = "cannot add " + entry.name + ": " + zip_strerror(za);
    // zip_file_add takes over the source only on success.
    if (source) zip_source_free(source);
    return false;
  }
  zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  return true;
}

bool read_source(zip_source_t* source, std::string& out, std::string& error) {
  if (zip_source_open(source) < 0) {
    error = zip_error_strerror(zip_source_error(source));
    return false;
  }
  // Seeking to the end and asking for the position gives the size, so out can be allocated once
  // and filled by the loop, which allows for short reads.
  zip_source_seek(source, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(source);
  zip_source_seek(source, 0, SEEK_SET);
  out.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  std::size_t done = 0;
  while (done < out.size()) {
    zip_int64_t n = zip_source_read(source, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  zip_source_close(source);
  if (done != out.size()) {
    error = "cannot read the new archive";
    return false;
  }
  return true;
}

}  // namespace

// Works on the text alone and doesn't touch the disk. "C:\..\a\b.txt" turns into "C:/../a/b.txt",
// loses the drive letter, then the empty part and "..", and comes out as "a/b.txt". A ".." is
// dropped without removing the part before it, so "a/../b" gives "a/b".
std::string safe_member_path(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    text.erase(0, 2);
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
      // characters, where char is signed.
      for (char& c : part)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

ExtractResult extract(const fs::path& archive, const fs::path& target) {
  ExtractResult r;
  Archive za = open_path(archive, r.error);
  return za ? extract_archive(za.get(), target) : r;
}

// The bytes are needed only during the call, since the archive is closed before it returns.
ExtractResult extract_bytes(std::string_view archive, const fs::path& target) {
  ExtractResult r;
  Archive za = open_bytes(archive, r.error);
  return za ? extract_archive(za.get(), target) : r;
}

ListResult list(const fs::path& archive) {
  ListResult r;
  Archive za = open_path(archive, r.error);
  return za ? list_archive(za.get()) : r;
}

ListResult list_bytes(std::string_view archive) {
  ListResult r;
  Archive za = open_bytes(archive, r.error);
  return za ? list_archive(za.get()) : r;
}

ReadResult read(const fs::path& archive, std::string_view member) {
  ReadResult r;
  Archive za = open_path(archive, r.error);
  return za ? read_member(za.get(), member) : r;
}

ReadResult read_bytes(std::string_view archive, std::string_view member) {
  ReadResult r;
  Archive za = open_bytes(archive, r.error);
  return za ? read_member(za.get(), member) : r;
}

BuildResult build(const std::vector<Entry>& entries) {
  BuildResult r;
  if (entries.empty()) {
    r.ok = true;
    r.bytes = empty_archive();
    return r;
  }
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  zip_t* za = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zerr) : nullptr;
  if (!za) {
    r.error = std::string("cannot create archive: ") + zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    if (buffer) zip_source_free(buffer);
    return r;
  }
  zip_error_fini(&zerr);
  // From here on there are two references to buffer, one held by za and one by this function.
  // Failure paths give up both, with zip_discard and zip_source_free; a successful zip_close gives
  // up the first.
  zip_source_keep(buffer);  // outlives zip_close, which writes the archive into it
  for (const auto& entry : entries) {
    if (!add_entry(za, entry, r.error)) {
      zip_discard(za);
      zip_source_free(buffer);
      return r;
    }
  }
  // A failed close leaves za open, so its error can still be read and it must be discarded.
  if (zip_close(za) < 0) {
    r.error = std::string("cannot write archive: ") + zip_strerror(za);
    zip_discard(za);
    zip_source_free(buffer);
    return r;
  }
  r.ok = read_source(buffer, r.bytes, r.error);
  zip_source_free(buffer);
  // A short read may have left part of the archive in bytes, so a failed result is emptied.
  if (!r.ok) r.bytes.clear();
  return r;
}

}  // namespace lumetra::util::zip
