/*
 * Runs a private PostgreSQL for the integration tests and hands out databases on it. The first
 * request for a database starts the server, which is held by a gtest environment, so its process
 * and folder last until the whole program's teardown. Later requests reuse that server, or report
 * the stored error if the start failed. Connections go through libpq and the socket in the
 * server's temporary folder.
 */
#include "postgres_server.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::testing {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Paths compare as text, so with folders 15 and 16 the result is 16's bin. A missing parent folder
// sets ec and leaves the loop empty; postgres_missing() tests for the empty path returned then.
fs::path postgres_bin() {
  std::error_code ec;
  fs::path best;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(entry.path() / "bin" / "postgres") && fs::exists(entry.path() / "bin" / "initdb"))
      best = std::max(best, entry.path() / "bin");
  return best;
}

// args run as the server's user, output appended to log.
std::vector<std::string> as_server_user(const fs::path& log, std::vector<std::string> args) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  // The "sh" after the script becomes $0 and log $1; shift then leaves args as "$@". Because exec
  // replaces the shell, the spawned pid becomes the server's own, which stop() relies on for its
  // signal.
  argv.insert(argv.end(),
              {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh", log.string()});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

class Server {
 public:
  // The socket folder's URI of database name.
  std::string uri(const std::string& name) const {
    // With no host before the slash, libpq takes it from the host parameter, where an absolute
    // path means a socket folder.
    return "postgresql://lumetra@/" + name + "?host=" + dir_.string();
  }

  bool start(std::string& error) {
    const fs::path bin = postgres_bin();
    std::string folder = (fs::temp_directory_path() / "lumetra-pg-XXXXXX").string();
    // mkdtemp writes the final name over the X's and opens the folder to its owner only, hence the
    // chown below when running as root.
    if (!::mkdtemp(folder.data())) {
      error = "mkdtemp failed";
      return false;
    }
    dir_ = folder;
    log_ = dir_ / "server.log";
    if (::geteuid() == 0 && ::chown(dir_.c_str(), 65534, 65534) != 0) {
      error = "cannot hand " + dir_.string() + " to nobody";
      return false;
    }
    auto initdb = platform::spawn(
        as_server_user(log_, {(bin / "initdb").string(), "-D", (dir_ / "data").string(), "-U", "lumetra",
                              "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"}));
    if (!initdb.process || initdb.process->wait() != 0) {
      error = "initdb failed: " + read_file(log_);
      return false;
    }
    // fsync off: a test database need not outlive a crash
    auto started = platform::spawn(
        as_server_user(log_, {(bin / "postgres").string(), "-D", (dir_ / "data").string(), "-k",
                              dir_.string(), "-h", "", "-c", "fsync=off", "-c", "synchronous_commit=off",
                              "-c", "full_page_writes=off", "-c", "max_connections=200"}));
    if (!started.process) {
      error = "postgres did not start: " + started.error;
      return false;
    }
    server_ = started.process;
    const std::string admin = uri("postgres");
    // Up to 300 tries 100 ms apart, about 30 seconds; a process that has exited ends the wait
    // early. The ping after the loop decides in either case.
    for (int i = 0; i < 300 && PQping(admin.c_str()) != PQPING_OK; ++i) {
      if (!server_->running()) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
    if (PQping(admin.c_str()) != PQPING_OK) {
      error = "postgres does not answer: " + read_file(log_);
      return false;
    }
    return true;
  }

  // Also works after a start that failed halfway: server_ is null if postgres was not spawned,
  // dir_ empty if no folder was made. The folder goes last, once the process using it has ended.
  void stop() {
    if (server_) {
      ::kill(server_->pid(), SIGINT);  // a fast shutdown: open connections are ended
      if (!server_->wait_for(milliseconds(15000))) server_->kill();
      server_->wait();
      server_.reset();
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
  fs::path log_;
  platform::ProcessPtr server_;
};

class Environment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (server) server->stop();
  }
  std::unique_ptr<Server> server;
  std::string error;
  // Set before the first start, so a failed one is not repeated for each test.
  bool tried = false;
  int databases = 0;
};

Environment* environment() {
  static Environment* env = [] {
    auto* e = new Environment;
    ::testing::AddGlobalTestEnvironment(e);  // gtest owns it and calls TearDown at the end
    return e;
  }();
  return env;
}
// registered before the tests run, so the server's TearDown is called
[[maybe_unused]] const Environment* const kRegistered = environment();

}  // namespace

std::string postgres_missing() {
  if (postgres_bin().empty())
    return "PostgreSQL not installed (no /usr/lib/postgresql/*/bin/postgres; Debian's postgresql package)";
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0)
    return "running as root, and no setpriv to run PostgreSQL as nobody";
  return "";
}

std::string fresh_postgres_database() {
  Environment& env = *environment();
  if (!env.tried) {
    env.tried = true;
    env.server = std::make_unique<Server>();
    if (!env.server->start(env.error)) {
      env.server->stop();
      env.server.reset();
    }
  }
  if (!env.server) {
    ADD_FAILURE() << "PostgreSQL did not start: " << env.error;
    return "";
  }
  const std::string name = "test" + std::to_string(++env.databases);
  PGconn* conn = PQconnectdb(env.server->uri("postgres").c_str());
  // a name of the test's own making, not input: CREATE DATABASE takes no parameters
  PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  // If connecting failed, PQexec returns null, whose status counts as a fatal error, so ok is
  // false and conn still holds the message.
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok) ADD_FAILURE() << "CREATE DATABASE: " << PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  return ok ? env.server->uri(name) : "";
}

}  // namespace lumetra::testing
