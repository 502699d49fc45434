#include "platform/console.hpp"

#include "platform/command_line.hpp"
#include "platform/windows/wide.hpp"

namespace lumetra::platform {

namespace {
constexpr std::size_t kKeep = 65536;
}  // namespace

ConsoleResult run_console(const std::vector<std::string>& argv) {
  ConsoleResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  if (win::is_batch_file(win::widen(argv[0]))) {
    result.error = win::kBatchRefused;
    return result;
  }
  // one pipe for standard output and error; only the writing end goes to the child
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &sa, 0)) {
    result.error = win::last_error_text();
    return result;
  }
  win::Handle reader(read_end);
  win::Handle writer(write_end);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  win::Handle input = win::open_null_input();
  if (!input) {
    result.error = win::last_error_text();
    return result;
  }

  win::StartRequest request;
  request.application = win::widen(argv[0]);
  request.command_line = win::widen(windows_command_line(argv));
  request.input = input.get();
  request.output = writer.get();
  request.error = writer.get();
  request.flags = CREATE_NO_WINDOW;
  PROCESS_INFORMATION info{};
  const DWORD code = win::start_process(request, info);
  // the child holds its own copy now: the pipe ends when the child (and its children) close it
  writer.reset();
  input.reset();
  if (code != ERROR_SUCCESS) {
    result.error = win::error_text(code);
    return result;
  }
  win::Handle process(info.hProcess);
  ::CloseHandle(info.hThread);
  result.started = true;

  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    // fails with ERROR_BROKEN_PIPE once every writer has closed its end
    if (!::ReadFile(reader.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    result.output.append(buffer, n);
    // only the end of a long output is worth keeping
    if (result.output.size() > kKeep * 2) result.output.erase(0, result.output.size() - kKeep);
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 0;
  if (::GetExitCodeProcess(process.get(), &status)) result.exit_code = static_cast<int>(status);
  return result;
}

}  // namespace lumetra::platform
