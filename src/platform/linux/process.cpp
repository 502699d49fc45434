#include "platform/process.hpp"
#include "util/text_lines.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumetra::platform {

struct Process::State {
  int pid = 0;
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> code;
  int stderr_fd = -1;  // an unlinked file holding the child's standard error, when it is kept
  std::vector<std::string> stderr_tail;
};

namespace {

// Children by id, kept after they end so that a watcher that starts late still finds the
// ended child instead of a stranger that reused the id. A new child with the same id replaces
// the entry; the map only holds one entry per id ever used, which stays small.
std::mutex registry_mutex;
std::map<int, std::shared_ptr<Process::State>>& registry() {
  static std::map<int, std::shared_ptr<Process::State>> children;
  return children;
}

int code_from_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

constexpr std::size_t kTailLines = 12;
constexpr long kTailBytes = 4096;

// The last lines of an open file (its last few kilobytes), without empty lines.
std::vector<std::string> tail_of(int fd) {
  std::vector<std::string> lines;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return lines;
  const off_t size = st.st_size;
  const off_t from = size > kTailBytes ? size - kTailBytes : 0;
  std::string text(static_cast<std::size_t>(size - from), '\0');
  ssize_t got = size > 0 ? ::pread(fd, text.data(), text.size(), from) : 0;
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return util::last_lines(text, kTailLines, from > 0);
}

void reap(std::shared_ptr<Process::State> state) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(state->pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  const int code = got < 0 ? -1 : code_from_status(status);
  std::vector<std::string> tail;
  if (state->stderr_fd >= 0) {
    tail = tail_of(state->stderr_fd);
    ::close(state->stderr_fd);
  }
  {
    std::lock_guard lock(state->mutex);
    state->stderr_tail = std::move(tail);
    state->code = code;
  }
  state->ended.notify_all();
}

std::string absolute_program(const std::string& program) {
  // the child changes folder before exec, so a relative path must be fixed first
  if (program.find('/') == std::string::npos) return program;
  std::error_code ec;
  auto abs = std::filesystem::absolute(program, ec);
  return ec ? program : abs.string();
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// 0 or an errno value; stderr_fd, when not -1, becomes the child's standard error
int prepare(SpawnSetup& setup, const std::filesystem::path& cwd, int stderr_fd) {
  if (int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0))
    return rc;
  if (stderr_fd >= 0) {
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, 2)) return rc;
  }
  if (!cwd.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str())) return rc;
  }
  // descriptors opened elsewhere without close-on-exec (sockets, files) stay with us
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) return rc;

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // its own process group: a terminal's Ctrl-C aimed at the server does not end the game
  posix_spawnattr_setpgroup(&setup.attr, 0);
  return posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                   POSIX_SPAWN_SETPGROUP);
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

bool Process::terminate() const {
  // the lock keeps the reaper from releasing the id while the signal is sent
  std::lock_guard lock(state_->mutex);
  return !state_->code && ::kill(state_->pid, SIGTERM) == 0;
}

bool Process::kill() const {
  std::lock_guard lock(state_->mutex);
  return !state_->code && ::kill(state_->pid, SIGKILL) == 0;
}

std::vector<std::string> Process::stderr_tail() const {
  std::lock_guard lock(state_->mutex);
  return state_->stderr_tail;
}

namespace {

// A file for a child's standard error, removed from its folder at once (it lives as long as
// a descriptor holds it, so nothing is left behind whatever happens): its descriptor
// (close-on-exec), or -1 when none could be made.
int stderr_file() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  std::string name = (folder / "lumetra-stderr-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

SpawnResult start(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  bool keep_stderr) {
  if (args.empty() || args.front().empty()) return {nullptr, std::strerror(ENOENT)};
  int err_fd = keep_stderr ? stderr_file() : -1;
  auto close_err_file = [&] {
    if (err_fd >= 0) ::close(err_fd);
  };
  SpawnSetup setup;
  if (int rc = prepare(setup, cwd, err_fd)) {
    close_err_file();
    return {nullptr, std::strerror(rc)};
  }

  const std::string program = absolute_program(args.front());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec (missing file, no permission, bad folder) here and reaps
  // the short-lived child itself
  const bool bare = program.find('/') == std::string::npos;
  int rc = bare ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                               environ)
                : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                              environ);
  if (rc != 0) {
    close_err_file();
    return {nullptr, std::strerror(rc)};
  }

  auto state = std::make_shared<Process::State>();
  state->pid = pid;
  state->stderr_fd = err_fd;  // the reaper reads and closes it
  {
    std::lock_guard lock(registry_mutex);
    registry()[pid] = state;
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
  std::error_code ec;
  return std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}

}  // namespace lumetra::platform
