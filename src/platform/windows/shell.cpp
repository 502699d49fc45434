#include "platform/shell.hpp"

#include "platform/windows/wide.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace lumetra::platform {

std::string open_url(const std::string& url) {
  // protocol handlers may be shell extensions, which need COM on the calling thread
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring address = win::widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // no error dialog of the shell's own; the caller reports the failure. NOASYNC: the call
  // returns once the handler has been asked, as the thread may end right after.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = address.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool ok = ::ShellExecuteExW(&info);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (ok) return "";
  if (error == ERROR_NO_ASSOCIATION)
    return "no program is registered to open " + url.substr(0, url.find(':')) + " addresses";
  return win::error_text(error);
}

}  // namespace lumetra::platform
