// A Windows program that the end-to-end test adds to the library and launches: it writes the
// name it was started under (as the system gives it, in UTF-8) and its working folder to
// ran.txt in that folder, and ends with exit code 7.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  wchar_t self[MAX_PATH * 4];
  wchar_t here[MAX_PATH * 4];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH * 4) || !GetCurrentDirectoryW(MAX_PATH * 4, here)) return 2;
  const std::string text = utf8(self) + "\n" + utf8(here) + "\n";
  HANDLE file =
      CreateFileW(L"ran.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return 7;
}
