// The real lumetra program, run as a child process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/server_fixture.hpp"
#include "support/temp_dir.hpp"

// The process environment that Program's constructor hands on to the child. The declaration has to
// stay outside the namespaces, because inside one it would name a different variable and fail to
// link.
extern char** environ;

namespace lumetra::testing {
namespace {

std::string binary() {
  // getenv gives null for an unset variable, and a std::string must not be built from null. The
  // empty string stands for "not set", which SetUp turns into a failure before a test body runs.
  const char* path = std::getenv("LUMETRA_BINARY");
  return path ? path : "";
}

// lumetra-desktop, where it is built
std::string desktop_binary() {
  // Here an empty result is no failure: HelpVersionAndUnknownOptions then checks the server
  // program alone.
  const char* path = std::getenv("LUMETRA_DESKTOP_BINARY");
  return path ? path : "";
}

// A child process with its standard output and error on pipes.
class Program {
 public:
  // The child is already running when the constructor returns. The checks inside are EXPECT
  // because gtest's ASSERT macros return from the function, which a constructor does not allow.
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& program = binary()) {
    int out[2], err[2];
    // O_CLOEXEC closes all four original pipe ends in the child at exec. The copies that dup2 puts
    // on 1 and 2 do not carry the flag, so these are the only pipe ends the child keeps.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> all_args = {program};
    all_args.insert(all_args.end(), args.begin(), args.end());
    // Both arrays hold raw pointers into all_args and all_env, so those vectors must be complete
    // before the first pointer is taken: a later insertion could move the strings. posix_spawn
    // finds the end of each array by its null entry.
    std::vector<char*> argv, envp;
    for (auto& a : all_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The test's own entries go in front of the inherited ones, so LUMETRA_PORT=0 from a test
    // beats a LUMETRA_PORT set in the shell that runs the tests.
    std::vector<std::string> all_env = env;
    for (char** e = environ; *e; ++e) all_env.emplace_back(*e);  // earlier entries win
    for (auto& e : all_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends. While one is open, the pipe never reports its end
    // after the child exits, and each read to the end would sit out the full poll timeout.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    // Still positive when the test did not call wait_exit, for example after a failed ASSERT.
    // SIGKILL ends even a child that is blocked, and waitpid then reaps it.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The next line of standard output (empty when the program ended or stayed silent for long).
  std::string read_line() {
    // Reading byte by byte takes nothing beyond the newline, so all_output can still return what
    // follows. The newline itself is dropped.
    std::string line;
    char c;
    while (wait_readable(out_) && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Waits for the exit; the exit code, or 128 + signal.
  int wait_exit() {
    int status = 0;
    // This wait has no time limit, unlike the reads. Call it once and send no signal afterwards:
    // pid_ is -1 from then on, which kill and waitpid take as more than one process.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Exit code 1 gives 1, while death by SIGKILL (9) gives 137. A result of 0 after a signal
    // therefore shows that the program caught it and ended by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string rest_of(int fd) {
    std::string text;
    char buffer[4096];
    // Ends at the end of the stream, on a read error or after a silent wait. Called before
    // wait_exit it returns once the child has closed its end; called after, it still gets what the
    // pipe holds.
    for (ssize_t n; wait_readable(fd) && (n = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  std::string all_output() { return rest_of(out_); }
  std::string all_errors() { return rest_of(err_); }
  void signal(int number) { kill(pid_, number); }

 private:
  // a guard against a hanging child, not a measure of speed
  static bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // poll also returns 1 when the other side has hung up, so the caller's read runs, returns 0
    // and ends its loop. A timeout (0) and an error (-1) both count as nothing to read. The 20
    // seconds apply to each wait, not to the whole text.
    return poll(&p, 1, 20000) == 1;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

class ProgramTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so no test tries to spawn an
  // empty path.
  void SetUp() override { ASSERT_FALSE(binary().empty()) << "LUMETRA_BINARY is not set"; }
  // Port 0 lets the system choose a free port, so parallel runs do not collide; a test learns the
  // real one from the announced line. APPDATA keeps the program's data inside this test's own
  // folder.
  std::vector<std::string> env(const std::string& port = "0") const {
    return {"APPDATA=" + temp.path().string(), "LUMETRA_PORT=" + port};
  }
  TempDir temp;
};

TEST_F(ProgramTest, ServeAnnouncesAnswersAndEndsQuietlyOnInterrupt) {
  Program program({"--no-update", "--serve", "other"}, env());
  // Reading the announcement is also how the test waits for the server: the requests and the
  // signal come only after it.
  const std::string line = program.read_line();
  ASSERT_TRUE(line.starts_with("Lumetra server (headless) on http://127.0.0.1:")) << line;
  HttpClient client(port_of(line));
  EXPECT_EQ(client.get("/api/health").body, R"({"ok": true, "version": "0.1.0"})");
  EXPECT_EQ(client.get("/").status, 200);  // the web folder of the source tree
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0);
  // Read after the exit, so the log is complete and the read stops at the end of the stream
  // instead of waiting.
  const std::string log = program.all_errors();
  EXPECT_NE(log.find("\"GET /api/health HTTP/1.1\" 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("Traceback"), std::string::npos);
  EXPECT_EQ(log.find("Interrupt"), std::string::npos);
}

TEST_F(ProgramTest, TermEndsWithZeroToo) {
  Program program({"--serve"}, env());
  ASSERT_FALSE(program.read_line().empty());
  // Sent only after the first line has been read, when the program is up. Death by an unhandled
  // SIGTERM would show as 143 (128 + 15).
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST_F(ProgramTest, QuitWithoutHookEndsTheProcess) {
  Program program({"--serve"}, env());
  const std::string line = program.read_line();
  ASSERT_FALSE(line.empty());
  // No signal is sent here, so the exit below comes from this request alone, and the answer still
  // has to arrive before the process is gone.
  EXPECT_EQ(HttpClient(port_of(line)).post("/api/quit", "").body, R"({"ok": true})");
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST_F(ProgramTest, TakenPortFailsWithCode1) {
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname below reads
  // it back. The socket stays open and listening until the program has failed on it.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);

  Program program({"--serve"}, env(std::to_string(ntohs(address.sin_port))));
  EXPECT_EQ(program.wait_exit(), 1);
  EXPECT_NE(program.all_errors().find("Address already in use"), std::string::npos);
  EXPECT_EQ(program.all_output().find("Lumetra server (headless) on"), std::string::npos);
  close(blocker);
}

TEST_F(ProgramTest, ApplyUpdateGoesFirstAndTakesTheNextArgument) {
  // "--serve" is taken as the value of --apply-update and not as an option, so it appears in the
  // output and no server is announced.
  Program program({"--apply-update", "--serve"}, env());
  EXPECT_EQ(program.wait_exit(), 0);
  const std::string out = program.all_output();
  EXPECT_NE(out.find("--serve"), std::string::npos) << out;
  EXPECT_EQ(out.find("Lumetra server"), std::string::npos) << out;
}

TEST_F(ProgramTest, ApplyUpdateAsLastArgumentUsesTheProgramFolder) {
  Program program({"--serve", "--apply-update"}, env());
  EXPECT_EQ(program.wait_exit(), 0);
  // With nothing after --apply-update, the folder holding the program is the default: for
  // /build/lumetra that is /build.
  const std::string folder = std::filesystem::path(binary()).parent_path().string();
  const std::string out = program.all_output();
  EXPECT_NE(out.find(folder), std::string::npos) << out;
  EXPECT_EQ(out.find("Lumetra server"), std::string::npos) << out;
}

TEST_F(ProgramTest, WithoutServeRunsHeadlessAndSaysSo) {
  Program program({}, env());
  // Without arguments one extra line comes first, and the usual announcement is the second line.
  const std::string first = program.read_line();
  EXPECT_NE(first.find("headless"), std::string::npos) << first;
  EXPECT_TRUE(program.read_line().starts_with("Lumetra server (headless) on http://127.0.0.1:"));
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0);
}

// Both programs answer --help and --version and refuse what they do not know, before they
// start anything.
TEST_F(ProgramTest, HelpVersionAndUnknownOptions) {
  std::vector<std::string> programs = {binary()};
  if (!desktop_binary().empty()) programs.push_back(desktop_binary());
  for (const auto& path : programs) {
    const std::string name = std::filesystem::path(path).filename().string();
    SCOPED_TRACE(name);
    {
      Program program({"--help"}, env(), path);
      // Standard output is drained before wait_exit, so a long help text cannot fill the pipe and
      // block a child that the test is waiting for.
      const std::string out = program.all_output();
      EXPECT_EQ(program.wait_exit(), 0);
      EXPECT_TRUE(out.starts_with("Usage: " + name + " [options]\n")) << out;
      EXPECT_NE(out.find("--data-dir DIR"), std::string::npos) << out;
      EXPECT_EQ(program.all_errors(), "");
    }
    {
      Program program({"--serve", "--version"}, env(), path);
      // The exact match also shows that the --serve in front started nothing.
      EXPECT_EQ(program.all_output(), name + " 1.3.3\n");
      EXPECT_EQ(program.wait_exit(), 0);
    }
    {
      Program program({"--serve", "--frobnicate"}, env(), path);
      const std::string errors = program.all_errors();
      // Code 2 is for a command line that cannot be used, apart from the 1 that a taken port
      // gives. The complaint and the usage go to standard error, and standard output stays empty.
      EXPECT_EQ(program.wait_exit(), 2);
      EXPECT_TRUE(errors.starts_with(name + ": unknown option --frobnicate\n")) << errors;
      EXPECT_NE(errors.find("Usage: " + name), std::string::npos) << errors;
      EXPECT_EQ(program.all_output(), "");
    }
    {
      Program program({"--port", "many"}, env(), path);
      EXPECT_EQ(program.wait_exit(), 2);
      EXPECT_NE(program.all_errors().find("--port needs a port number"), std::string::npos);
    }
  }
  // nothing was started: no data directory was made
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "Lumetra"));
}

// --port and --data-dir stand beside LUMETRA_PORT and APPDATA, and win over them.
TEST_F(ProgramTest, PortAndDataDirOptions) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 is only a way to learn a free port number. The socket never listens.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  close(probe);  // free again for the program

  const auto mine = temp.path() / "mine";
  // The port comes as two arguments and the folder in the "=" form, so both spellings are covered.
  // The environment names port 0 and another data folder, which the options have to override.
  Program program({"--serve", "--port", std::to_string(port), "--data-dir=" + mine.string()}, env("0"));
  const std::string line = program.read_line();
  EXPECT_EQ(line, "Lumetra server (headless) on http://127.0.0.1:" + std::to_string(port));
  HttpClient client(port);
  // Changing a setting makes the program write its configuration, which gives the checks below a
  // file to look for.
  EXPECT_EQ(client.post("/api/config", R"({"theme": {"accent": "#123456"}})").status, 200);
  EXPECT_TRUE(std::filesystem::exists(mine / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "Lumetra")) << "APPDATA is not used";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
}

// The server answers before it has read the configuration or the library, which on a large
// collection takes seconds: here both files are pipes that nobody writes yet, so any read of
// them before the port is served would hold the start up for good.
TEST_F(ProgramTest, HealthAnswersBeforeConfigurationAndLibraryAreRead) {
  const auto dir = temp.path() / "Lumetra";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo((dir / "config.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "library.json").c_str(), 0600), 0);
  Program program({"--serve"}, env());
  const std::string line = program.read_line();
  ASSERT_TRUE(line.starts_with("Lumetra server (headless) on http://127.0.0.1:")) << line;
  // The test stops here without wait_exit: the child may be stuck on one of the pipes, and
  // Program's destructor kills it.
  EXPECT_EQ(HttpClient(port_of(line)).get("/api/health").body, R"({"ok": true, "version": "0.1.0"})");
}

}  // namespace
}  // namespace lumetra::testing
