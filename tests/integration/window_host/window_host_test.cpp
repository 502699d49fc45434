// The window host with a real Qt WebEngine window on a headless X display, against a small
// server of the test's own that refuses the first loads of the page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/window_host.hpp"
#include "support/data_dir.hpp"
#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

// Serves one page at "/", hanging up without an answer on the first `refusals` requests for
// it, and records the paths asked.
class PageServer {
 public:
  explicit PageServer(int refusals) : refusals_(refusals) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("page server: no socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Waits until path has been asked for; false after limit.
  bool wait_for(const std::string& path, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, limit, [&] {
      for (const auto& p : paths_)
        if (p == path) return true;
      return false;
    });
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::thread([this, client] { answer(client); }).detach();
    }
  }

  void answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto first_space = head.find(' ');
    const std::string path =
        first_space == std::string::npos ? "" : head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
    bool refuse = false;
    {
      std::lock_guard lock(mutex_);
      if (!path.empty()) paths_.push_back(path);
      if (path == "/" && refusals_ > 0) {
        --refusals_;
        refuse = true;
      }
    }
    seen_.notify_all();
    if (!refuse && !path.empty()) {
      const std::string body =
          path == "/" ? "<!doctype html><html><body><p>the page</p></body></html>" : "";
      const std::string reply = std::string(path == "/" ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 204 No Content\r\n") +
                                "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(client);
  }

  int fd_ = -1, port_ = 0;
  int refusals_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::string> paths_;
};

// A script sent at once, while the first loads fail, runs in the page once it has loaded: the
// hot keys of the overlay are such scripts, and the overlay's page is loaded while the program
// starts.
TEST(WindowHost, AScriptSentBeforeTheLoadRunsInThePageAndAFailedLoadIsTriedAgain) {
  testing::DesktopSession desktop("800x600x24");
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  testing::TempDataDir data;
  testing::ScopedEnv env("QTWEBENGINE_DISABLE_SANDBOX", "1");
  PageServer server(2);  // twice: the second try waits longer

  app::desktop::WindowOptions options;
  options.title = "Window Host Test";
  options.url = server.url();
  auto window = app::desktop::create_window(options);

  std::thread watcher([&] {
    server.wait_for("/ran", 60s);
    window->destroy();
  });
  // relative, so it reaches the server only from the page itself
  app::desktop::start([&] { window->evaluate_js("fetch('/ran')"); });
  watcher.join();

  const auto paths = server.paths();
  std::size_t loads = 0;
  for (const auto& p : paths) loads += p == "/";
  EXPECT_GE(loads, 3u) << "the page was not asked for again after its loads failed";
  EXPECT_TRUE(server.wait_for("/ran", 0s)) << "the script never ran in the page";
}

}  // namespace
}  // namespace lumetra
