/*
 * Lists the drives of the machine as storage places, with the drive that holds Windows first and
 * the others in system order. If the drive list cannot be read, the result is empty.
 */
#include "platform/places.hpp"

#include <cwchar>
#include <iterator>

#include "platform/windows/wide.hpp"

namespace lumetra::platform {

std::vector<StoragePlace> storage_places() {
  std::vector<StoragePlace> places;
  wchar_t buffer[512] = {};
  const DWORD n = ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(buffer) - 1), buffer);
  // When the buffer is too small, the call returns the size it needs instead of a count of
  // characters written.
  if (n == 0 || n >= std::size(buffer)) return places;
  std::wstring system_drive = L"C:\\";
  wchar_t windows_dir[MAX_PATH] = {};
  if (::GetWindowsDirectoryW(windows_dir, MAX_PATH) >= 3) system_drive.assign(windows_dir, 3);
  // "C:\" "D:\" ... each ended by a null, the list by a second one
  for (const wchar_t* drive = buffer; *drive; drive += std::wcslen(drive) + 1) {
    const UINT kind = ::GetDriveTypeW(drive);
    if (kind == DRIVE_NO_ROOT_DIR || kind == DRIVE_UNKNOWN) continue;
    // The full root such as "D:\" comes first, then its first two characters, "D:".
    StoragePlace place{win::narrow(drive), win::narrow(std::wstring_view(drive, 2))};
    if (_wcsicmp(drive, system_drive.c_str()) == 0)
      places.insert(places.begin(), std::move(place));
    else
      places.push_back(std::move(place));
  }
  return places;
}

}  // namespace lumetra::platform
