#include "platform/process.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/exe_search.hpp"
#include "platform/windows/wide.hpp"
#include "util/text_lines.hpp"

namespace lumetra::platform {

struct Process::State {
  int pid = 0;
  HANDLE handle = nullptr;  // open until the reaper has the exit code; guarded by mutex
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> code;
  HANDLE stderr_file = nullptr;  // the child's standard error, when kept; the reaper's alone
  std::vector<std::string> stderr_tail;
};

namespace {

// The exit codes terminate and kill give, the same a POSIX shell reports for SIGTERM and
// SIGKILL, so callers see one convention on every system.
constexpr UINT kTerminatedCode = 128 + 15;
constexpr UINT kKilledCode = 128 + 9;

// Children by id, kept after they end so that a watcher that starts late still finds the
// ended child instead of a stranger that reused the id. A new child with the same id replaces
// the entry; the map only holds one entry per id ever used, which stays small.
std::mutex registry_mutex;
std::map<int, std::shared_ptr<Process::State>>& registry() {
  static std::map<int, std::shared_ptr<Process::State>> children;
  return children;
}

constexpr std::size_t kTailLines = 12;
constexpr LONGLONG kTailBytes = 4096;

// The last lines of an open file (its last few kilobytes), without empty lines.
std::vector<std::string> tail_of(HANDLE file) {
  std::vector<std::string> lines;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return lines;
  LARGE_INTEGER from{};
  from.QuadPart = size.QuadPart > kTailBytes ? size.QuadPart - kTailBytes : 0;
  if (!::SetFilePointerEx(file, from, nullptr, FILE_BEGIN)) return lines;
  std::string text(static_cast<std::size_t>(size.QuadPart - from.QuadPart), '\0');
  DWORD got = 0;
  if (!text.empty() && !::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr))
    got = 0;
  text.resize(got);
  return util::last_lines(text, kTailLines, from.QuadPart > 0);
}

// A new temporary file for a child's standard error, removed when its last handle closes.
win::Handle temporary_stderr_file() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return {};
  wchar_t name[MAX_PATH + 1] = {};
  if (::GetTempFileNameW(folder, L"lum", 0, name) == 0) return {};
  return win::Handle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                   nullptr));
}

// Waits for the child's end, keeps its exit code and lets go of the handle, which frees the id.
void reap(std::shared_ptr<Process::State> state) {
  HANDLE handle = nullptr;
  {
    std::lock_guard lock(state->mutex);
    handle = state->handle;
  }
  ::WaitForSingleObject(handle, INFINITE);
  DWORD status = 0;
  const bool known = ::GetExitCodeProcess(handle, &status) != 0;
  std::vector<std::string> tail;
  if (state->stderr_file) {
    tail = tail_of(state->stderr_file);
    ::CloseHandle(state->stderr_file);  // the file goes with its last handle
    state->stderr_file = nullptr;
  }
  {
    std::lock_guard lock(state->mutex);
    state->stderr_tail = std::move(tail);
    state->code = known ? static_cast<int>(status) : -1;
    ::CloseHandle(state->handle);
    state->handle = nullptr;
  }
  state->ended.notify_all();
}

bool has_folder_part(const std::string& program) {
  return program.find_first_of("/\\:") != std::string::npos;
}

bool end_process(Process::State& state, UINT code) {
  // the lock keeps the reaper from closing the handle while it is used
  std::lock_guard lock(state.mutex);
  return !state.code && state.handle && ::TerminateProcess(state.handle, code) != 0;
}

}  // namespace

Process::Process(std::shared_ptr<State> state) : state_(std::move(state)) {}

int Process::pid() const { return state_->pid; }

int Process::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->code.has_value(); });
  return *state_->code;
}

bool Process::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, timeout, [&] { return state_->code.has_value(); });
}

bool Process::running() const { return !exit_code().has_value(); }

std::optional<int> Process::exit_code() const {
  std::lock_guard lock(state_->mutex);
  return state_->code;
}

// Windows has no request to end that every program understands: both end the process at once.
bool Process::terminate() const { return end_process(*state_, kTerminatedCode); }

bool Process::kill() const { return end_process(*state_, kKilledCode); }

std::vector<std::string> Process::stderr_tail() const {
  std::lock_guard lock(state_->mutex);
  return state_->stderr_tail;
}

namespace {

SpawnResult start(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  bool keep_stderr) {
  if (args.empty() || args.front().empty()) return {nullptr, win::error_text(ERROR_FILE_NOT_FOUND)};

  // a path is taken as it is, relative to our folder; a bare name is looked up on PATH (with
  // the extensions of PATHEXT)
  std::filesystem::path program;
  std::vector<std::string> command = args;
  if (has_folder_part(args.front())) {
    std::error_code ec;
    program = std::filesystem::absolute(std::filesystem::path(win::widen(args.front())), ec);
    if (ec) program = win::widen(args.front());
    command.front() = win::narrow(program.wstring());
  } else if (auto found = find_on_path(args.front())) {
    program = *found;
  } else {
    return {nullptr, win::error_text(ERROR_FILE_NOT_FOUND)};
  }

  if (win::is_batch_file(program.wstring())) return {nullptr, win::kBatchRefused};

  win::Handle input = win::open_null_input();
  if (!input) return {nullptr, win::last_error_text()};
  win::Handle output = win::inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE));
  win::Handle kept;  // our handle on the file the child's standard error goes to
  if (keep_stderr) {
    kept = temporary_stderr_file();
    if (!kept) return {nullptr, win::last_error_text()};
  }
  win::Handle error = win::inheritable_copy(keep_stderr ? kept.get() : ::GetStdHandle(STD_ERROR_HANDLE));

  win::StartRequest request;
  request.application = program.wstring();
  request.command_line = win::widen(windows_command_line(command));
  request.folder = cwd.wstring();
  request.input = input.get();
  request.output = output.get();
  request.error = error.get();
  // a group of its own: a console's Ctrl-C aimed at the server does not end the game
  request.flags = CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION info{};
  if (const DWORD code = win::start_process(request, info); code != ERROR_SUCCESS)
    return {nullptr, win::error_text(code)};
  ::CloseHandle(info.hThread);

  auto state = std::make_shared<Process::State>();
  state->pid = static_cast<int>(info.dwProcessId);
  state->handle = info.hProcess;
  state->stderr_file = kept.release();
  {
    std::lock_guard lock(registry_mutex);
    registry()[state->pid] = state;
  }
  std::thread(reap, state).detach();
  return {std::make_shared<Process>(state), ""};
}

}  // namespace

SpawnResult spawn(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return start(args, cwd, false);
}

SpawnResult spawn_keeping_stderr(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd) {
  return start(args, cwd, true);
}

ProcessPtr find_child(int pid) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(pid);
  if (it == registry().end()) return nullptr;
  return std::make_shared<Process>(it->second);
}

bool process_exists(int pid) {
  if (pid <= 0) return false;
  // an ended process whose handle someone still holds opens too, as a zombie would
  win::Handle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (process) return true;
  // a process of another user, or a protected one, exists but may not be opened
  return ::GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace lumetra::platform
