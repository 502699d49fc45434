#pragma once
// Shared pieces of the Windows side of the platform layer: UTF-8 <-> UTF-16 conversion, the
// system's text for an error code, handles that close themselves, and starting a child process
// that inherits exactly the standard handles it is given. Included by src/platform/windows/ only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra::platform::win {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The system's one-line text for a Win32 error code, in UTF-8.
inline std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) text = narrow(std::wstring_view(buffer, n));
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

inline std::string last_error_text() { return error_text(::GetLastError()); }

// An environment variable of this process; empty when unset.
inline std::wstring environment_variable(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return value;
}

// The errno value closest to a Win32 error, for callers that report errno-style codes.
inline int errno_from(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    default: return EIO;
  }
}

// A kernel handle closed when it goes out of scope; INVALID_HANDLE_VALUE and null both mean
// none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// 100-nanosecond ticks between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
inline constexpr std::int64_t kFiletimeTo1970 = 116444736000000000LL;

// Nanoseconds since 1970 of a FILETIME-style tick count.
inline std::int64_t ns_since_1970(std::int64_t ticks) { return (ticks - kFiletimeTo1970) * 100; }
inline std::int64_t ns_since_1970(const FILETIME& t) {
  return ns_since_1970(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

// The NUL device opened for reading, inheritable: standard input for children.
inline Handle open_null_input() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr));
}

// An inheritable copy of one of our handles (null when h is none), so that the original's
// inheritance flag is left as it is.
inline Handle inheritable_copy(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return {};
  return Handle(copy);
}

// True for a .bat or .cmd file. The system runs those through cmd.exe, whose own parsing of
// the command line the quoting of windows_command_line does not guard against (a file name
// holding "&" would start a second command), so they are never started with arguments.
inline bool is_batch_file(std::wstring_view program) {
  if (program.size() < 4) return false;
  std::wstring ext(program.substr(program.size() - 4));
  for (wchar_t& c : ext) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  return ext == L".bat" || ext == L".cmd";
}
inline constexpr const char* kBatchRefused =
    "batch files (.bat, .cmd) are not started: cmd.exe would read their arguments as commands";

struct StartRequest {
  std::wstring application;    // full path of the program
  std::wstring command_line;   // the whole command line, program name first
  std::wstring folder;         // working folder; empty: ours
  HANDLE input = nullptr;      // standard handles; each inheritable or null
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  DWORD flags = 0;             // creation flags
};

// Starts a process that inherits the three standard handles given and no other handle of ours,
// even while other threads start children of their own. ERROR_SUCCESS and the process and
// thread handles, or the system's error code.
inline DWORD start_process(const StartRequest& request, PROCESS_INFORMATION& info) {
  HANDLE list[3];
  DWORD count = 0;
  for (HANDLE h : {request.input, request.output, request.error}) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    bool seen = false;  // a handle may be listed once only
    for (DWORD i = 0; i < count; ++i) seen = seen || list[i] == h;
    if (!seen) list[count++] = h;
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);  // aligned for it
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return ::GetLastError();
  if (count > 0 &&
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    return error;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = request.input;
  startup.StartupInfo.hStdOutput = request.output;
  startup.StartupInfo.hStdError = request.error;
  startup.lpAttributeList = attributes;

  // CreateProcessW may write into the command line
  std::wstring command = request.command_line;
  const BOOL ok = ::CreateProcessW(
      request.application.c_str(), command.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE,
      request.flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
      request.folder.empty() ? nullptr : request.folder.c_str(), &startup.StartupInfo, &info);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  return error;
}

}  // namespace lumetra::platform::win
