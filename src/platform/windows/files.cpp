#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/clock.hpp"
#include "platform/windows/wide.hpp"

#include <shlobj.h>

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;

// Others may read, replace or delete a file while we hold it open, as on POSIX systems.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path following links; folders too (for their identity). Invalid handle on failure.
win::Handle open_existing(const fs::path& path, DWORD access) {
  return win::Handle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<FileIdentity> identity_from(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified_ns = win::ns_since_1970(info.ftLastWriteTime);
  // the change time (of the contents or the attributes) is not part of the information above
  FILE_BASIC_INFO basic{};
  id.changed_ns = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                      ? win::ns_since_1970(basic.ChangeTime.QuadPart)
                      : id.modified_ns;
  id.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
               ::GetFileType(h) == FILE_TYPE_DISK;
  return id;
}

std::optional<std::string> read_all(HANDLE h, std::size_t size_hint) {
  std::string text;
  text.resize(size_hint + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(text.size() * 2 + 4096);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(h, text.data() + got, want, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  text.resize(got);
  return text;
}

DWORD write_all(HANDLE file, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, text.data() + done, want, &n, nullptr)) return ::GetLastError();
    done += n;
  }
  return ERROR_SUCCESS;
}

// Writes the pieces into a new file at path (created or truncated), flushed and closed; 0 or
// the Win32 error code.
DWORD write_new(const fs::path& path, const PieceWriter& content) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  DWORD error = ERROR_SUCCESS;
  content([&](std::string_view piece) {
    if (error == ERROR_SUCCESS) error = write_all(file.get(), piece);
  });
  if (error != ERROR_SUCCESS) return error;
  if (!::FlushFileBuffers(file.get())) return ::GetLastError();
  if (!::CloseHandle(file.release())) return ::GetLastError();
  return ERROR_SUCCESS;
}

DWORD write_new(const fs::path& path, std::string_view text) {
  return write_new(path, [&](const auto& put) { put(text); });
}

// Renames from over to in one step, written through to the disk. A reader or a virus scanner
// holding the target without delete sharing makes the rename fail for a moment: a few tries.
DWORD replace(const fs::path& from, const fs::path& to) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ERROR_SUCCESS;
    error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
  }
  return error;
}

struct Listing {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // data holds an entry not handed out yet
  std::string name;      // the entry last handed out, in UTF-8
};

EntryKind kind_of(const WIN32_FIND_DATAW& data) {
  // a name surrogate (symbolic link, junction) stands for another file; other reparse points
  // (cloud placeholders, deduplicated files) are what their attributes say
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      IsReparseTagNameSurrogate(data.dwReserved0))
    return EntryKind::link;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
}

}  // namespace

std::optional<FileIdentity> identity_of(const fs::path& path) {
  win::Handle file = open_existing(path, FILE_READ_ATTRIBUTES);
  if (!file) return std::nullopt;
  return identity_from(file.get());
}

std::optional<FileRead> read_file_version(const fs::path& path,
                                          const std::function<bool(const FileIdentity&)>& known) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  auto identity = identity_from(file.get());
  if (!identity) return std::nullopt;
  FileRead read{*identity, std::nullopt, 0};
  if (!known(read.identity)) {
    read.read_at_ns = wall_clock_ns();
    read.text = read_all(file.get(), static_cast<std::size_t>(identity->size));
    if (!read.text) return std::nullopt;
  }
  return read;
}

int write_file_synced(const fs::path& path, std::string_view text) {
  return win::errno_from(write_new(path, text));
}

bool atomic_write(const fs::path& path, std::string_view content, std::string* error) {
  return atomic_write_pieces(path, [&](const auto& put) { put(content); }, error);
}

bool atomic_write_pieces(const fs::path& path, const PieceWriter& content, std::string* error) {
  static std::atomic<unsigned> counter{0};
  const auto tmp = path.parent_path() /
                   (path.filename().wstring() + L"." + std::to_wstring(current_pid()) + L"." +
                    std::to_wstring(counter++) + L".tmp");
  const auto fail = [&](const char* what, DWORD code) {
    if (error) *error = std::string(what) + ": " + win::error_text(code);
    ::DeleteFileW(tmp.c_str());
    return false;
  };
  DWORD code = ERROR_SUCCESS;
  try {
    code = write_new(tmp, content);  // the handle closes as an exception passes
  } catch (...) {
    ::DeleteFileW(tmp.c_str());
    throw;
  }
  if (code != ERROR_SUCCESS) {
    const bool cannot_create = code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ||
                               code == ERROR_ACCESS_DENIED;
    return fail(cannot_create ? "cannot create temporary file" : "write failed", code);
  }
  if (const DWORD code = replace(tmp, path); code != ERROR_SUCCESS)
    return fail("cannot replace file", code);
  return true;
}

const ReplaceOps& system_replace_ops() {
  static const ReplaceOps ops{
      // one try: the configuration writer keeps its own schedule of retries
      [](const fs::path& from, const fs::path& to) {
        return ::MoveFileExW(from.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : static_cast<int>(::GetLastError());
      },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
  return ops;
}

// A file another program holds open (a virus scanner, a backup tool, an editor).
bool is_busy_error(int error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE;
}

int current_pid() { return static_cast<int>(::GetCurrentProcessId()); }

fs::path home_folder() {
  if (auto profile = win::environment_variable(L"USERPROFILE"); !profile.empty()) return profile;
  PWSTR known = nullptr;
  fs::path home;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known)) && known)
    home = known;
  ::CoTaskMemFree(known);
  return home;
}

FolderListing::FolderListing(const std::string& folder) : folder_(folder) {
  if (folder.empty()) return;  // not "the current folder"
  auto listing = std::make_unique<Listing>();
  const fs::path pattern = fs::path(win::widen(folder)) / L"*";
  listing->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (listing->find != INVALID_HANDLE_VALUE) {
    listing->pending = true;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return;  // no such folder, or not one we may read
  }
  // ERROR_FILE_NOT_FOUND: a folder without entries (a drive's root has no "." either)
  handle_ = listing.release();
}

FolderListing::~FolderListing() {
  auto* listing = static_cast<Listing*>(handle_);
  if (!listing) return;
  if (listing->find != INVALID_HANDLE_VALUE) ::FindClose(listing->find);
  delete listing;
}

bool FolderListing::next(std::string_view& name, EntryKind& kind) {
  auto* listing = static_cast<Listing*>(handle_);
  if (!listing || listing->find == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    if (!listing->pending && !::FindNextFileW(listing->find, &listing->data)) return false;
    listing->pending = false;
    const std::wstring_view wide = listing->data.cFileName;
    if (wide == L"." || wide == L"..") continue;
    listing->name = win::narrow(wide);
    name = listing->name;
    kind = kind_of(listing->data);
    return true;
  }
}

std::optional<std::int64_t> FolderListing::regular_file_size(std::string_view name) const {
  if (!handle_) return std::nullopt;
  const auto id = identity_of(fs::path(win::widen(folder_)) / win::widen(name));
  if (!id || !id->regular) return std::nullopt;
  return static_cast<std::int64_t>(id->size);
}

}  // namespace lumetra::platform
