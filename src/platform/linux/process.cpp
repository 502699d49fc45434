#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace lumetra::platform {

struct Process::State {
  int pid = 0;
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> code;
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

void reap(std::shared_ptr<Process::State> state) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(state->pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  const int code = got < 0 ? -1 : code_from_status(status);
  {
    std::lock_guard lock(state->mutex);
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

// 0 or an errno value
int prepare(SpawnSetup& setup, const std::filesystem::path& cwd) {
  if (int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0))
    return rc;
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

SpawnResult spawn(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  if (args.empty() || args.front().empty()) return {nullptr, std::strerror(ENOENT)};
  SpawnSetup setup;
  if (int rc = prepare(setup, cwd)) return {nullptr, std::strerror(rc)};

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
  if (rc != 0) return {nullptr, std::strerror(rc)};

  auto state = std::make_shared<Process::State>();
  state->pid = pid;
  {
    std::lock_guard lock(registry_mutex);
    registry()[pid] = state;
  }
  std::thread(reap, state).detach();
  return {std::make_shared<Process>(state), ""};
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
