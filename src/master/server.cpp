#include "master/server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "master/api.hpp"
#include "master/http.hpp"
#include "master/lobby.hpp"
#include "master/log.hpp"
#include "master/storage.hpp"
#include "master/tcp_relay.hpp"
#include "master/tls.hpp"
#include "master/udp_relay.hpp"
#include "platform/net.hpp"
#include "platform/server_host.hpp"
#include "util/http_client.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

namespace lumetra::master {

using std::chrono::milliseconds;

// A relay process's lookup of codes at the lobby, each answer kept for a second so a burst of
// registrations asks once.
CodeLookup remote_code_lookup(const std::string& lobby_url, const std::string& key) {
  struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::pair<std::optional<std::int64_t>, Clock::time_point>> answers;
  };
  auto cache = std::make_shared<Cache>();
  return [cache, lobby_url, key](const std::string& code) -> std::optional<std::int64_t> {
    {
      std::lock_guard lock(cache->mutex);
      if (cache->answers.size() > 10000) cache->answers.clear();
      const auto it = cache->answers.find(code);
      if (it != cache->answers.end() && Clock::now() - it->second.second < std::chrono::seconds(1))
        return it->second.first;
    }
    std::optional<std::int64_t> answer;
    if (valid_code(code)) {
      util::http::Options o;
      o.timeout_s = 3;
      o.headers = {{"X-Relay-Key", key}};
      const auto got = util::http::get(lobby_url + "/api/relay/code/" + code, o);
      if (got.ok) {
        const auto parsed = util::parse(got.body);
        if (parsed && parsed->is_object() && parsed->contains("host_uid") &&
            (*parsed)["host_uid"].is_number_integer())
          answer = (*parsed)["host_uid"].get<std::int64_t>();
      }
    }
    std::lock_guard lock(cache->mutex);
    cache->answers[code] = {answer, Clock::now()};
    return answer;
  };
}

struct Server::Impl {
  Options options;
  std::atomic<bool> stopping{false};
  std::unique_ptr<Database> db;
  std::unique_ptr<ArchiveStore> archives;
  std::unique_ptr<Lobby> lobby;
  CodeLookup lookup;
  std::unique_ptr<Api> api;
  HttpHandler handler;
  std::unique_ptr<TlsContext> tls;
  std::unique_ptr<TcpRelay> tcp_relay;
  std::unique_ptr<UdpRelay> udp_relay;
  platform::SocketHandle listener = platform::kNoSocket;
  int http_port = 0;
  std::thread background;

  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable idle;
  int open = 0;
  std::unordered_map<std::string, int> per_address;

  explicit Impl(Options o) : options(std::move(o)) {}

  void serve_connection(platform::SocketHandle sock, const std::string& ip) {
    // the first byte tells what the peer speaks
    char first = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(options.limits.handshake_s);
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      const auto wait = left.count() <= 0 || stopping
                            ? platform::Wait::failed
                            : platform::wait_readable(sock, std::min(left, milliseconds(250)));
      if (wait == platform::Wait::failed) {
        platform::close_socket(sock);  // silent past the deadline, or stopping
        return;
      }
      if (wait == platform::Wait::timeout) continue;  // a peek now would block: nothing came
      const long n = platform::peek_some(sock, &first, 1);
      if (n == 1) break;
      platform::close_socket(sock);  // closed or failed before saying anything
      return;
    }
    if (first == 'L') {
      tcp_relay->serve(sock, ip);  // closes the socket
      return;
    }
    HttpLimits limits;
    limits.head_deadline = std::chrono::seconds(options.limits.http_head_s);
    limits.idle = std::chrono::seconds(options.limits.http_idle_s);
    limits.trusted_proxies = options.trusted_proxies;
    limits.body_min_bytes_per_s = static_cast<std::uint64_t>(options.limits.body_min_bytes_per_s);
    limits.body_grace = std::chrono::seconds(options.limits.body_grace_s);
    auto is_stopping = [this] { return stopping.load(); };
    if (tls) {
      if (first != 0x16) {
        const std::string body = "{\"ok\": false, \"error\": \"this server speaks HTTPS\"}";
        const std::string text =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        platform::send_all(sock, text.data(), text.size(), milliseconds(2000));
      } else if (auto stream = tls->accept(sock, std::chrono::seconds(options.limits.handshake_s))) {
        serve_http(*stream, ip, true, handler, limits, is_stopping);
      }
    } else {
      PlainStream stream(sock, &stopping);
      platform::set_no_delay(sock);
      serve_http(stream, ip, false, handler, limits, is_stopping);
    }
    platform::close_socket_lingering(sock, milliseconds(500), 1 << 16);
  }

  void accept_loop() {
    auto next_complaint = Clock::now();
    while (!stopping) {
      bool out_of_descriptors = false;
      const auto sock = platform::tcp_accept_or_shed(listener, milliseconds(250), out_of_descriptors);
      if (out_of_descriptors) {
        if (Clock::now() >= next_complaint) {
          log_line("lumetra-master: out of open files; new connections are closed at once");
          next_complaint = Clock::now() + std::chrono::seconds(60);
        }
        std::this_thread::sleep_for(milliseconds(20));  // let connections end before the next
        continue;
      }
      if (sock == platform::kNoSocket) continue;
      std::string ip;
      int port = 0;
      platform::peer_address(sock, ip, port);
      {
        std::lock_guard lock(mutex);
        // a trusted proxy carries many clients: only the limit over all holds for it
        const bool proxy = std::find(options.trusted_proxies.begin(), options.trusted_proxies.end(),
                                     ip) != options.trusted_proxies.end();
        if (open >= options.limits.max_connections ||
            (!proxy && per_address[ip] >= options.limits.connections_per_address)) {
          platform::close_socket(sock);
          continue;
        }
        ++open;
        ++per_address[ip];
      }
      auto done = [this, ip] {
        std::lock_guard lock(mutex);
        if (--per_address[ip] <= 0) per_address.erase(ip);
        if (--open == 0) idle.notify_all();
      };
      try {
        std::thread([this, sock, ip, done] {
          serve_connection(sock, ip);
          done();
        }).detach();
      } catch (const std::system_error&) {
        platform::close_socket(sock);
        done();
      }
    }
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

bool Server::start(std::string& error) {
  auto& s = *impl_;
  set_quiet(s.options.quiet);
  const bool relay_only = !s.options.lobby_url.empty();
  try {
    if (std::filesystem::create_directories(s.options.data_dir))
      std::filesystem::permissions(s.options.data_dir, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
    if (!relay_only) {
      s.db = open_sqlite_database(s.options.data_dir / "master.db");
      s.archives = open_folder_archives(s.options.data_dir / "saves");
    }
    if (!s.options.tls_cert.empty())
      s.tls = std::make_unique<TlsContext>(s.options.tls_cert, s.options.tls_key);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // every connection may take up to three descriptors (a relayed one: its socket and a pipe
  // end each way), and the server keeps a few dozen of its own
  if (const long files = platform::raise_open_file_limit(); files > 0) {
    const std::int64_t fit = std::max<std::int64_t>(4, (files - 64) / 3);
    if (fit < s.options.limits.max_connections) {
      log_line("lumetra-master: " + std::to_string(files) + " open files allowed; serving at most " +
               std::to_string(fit) + " connections at once (--limit max_connections=" +
               std::to_string(s.options.limits.max_connections) + " wants more)");
      s.options.limits.max_connections = fit;
    }
  }
  s.listener = platform::tcp_listen(s.options.bind, s.options.http_port, 1024, error);
  if (s.listener == platform::kNoSocket) return false;
  std::string ip;
  platform::local_address(s.listener, ip, s.http_port);
  s.lobby = std::make_unique<Lobby>(std::chrono::seconds(s.options.limits.session_expiry_s));
  if (relay_only) {
    s.lookup = remote_code_lookup(s.options.lobby_url, s.options.relay_key);
  } else {
    Lobby* lobby = s.lobby.get();
    s.lookup = [lobby](const std::string& code) -> std::optional<std::int64_t> {
      const auto session = lobby->by_code(code);
      if (!session) return std::nullopt;
      return session->host_uid;
    };
  }
  s.udp_relay = std::make_unique<UdpRelay>(s.lookup, s.options.limits);
  if (!s.udp_relay->bind(s.options.bind, s.options.udp_port, error)) {
    platform::close_socket(s.listener);
    s.listener = platform::kNoSocket;
    return false;
  }
  s.tcp_relay = std::make_unique<TcpRelay>(s.lookup, s.options.limits, s.stopping);
  if (relay_only) {
    const std::string body = "{\"ok\": false, \"error\": \"this is a relay; the lobby is elsewhere\"}";
    s.handler.body_limit = [](const Request&) { return std::size_t{0}; };
    s.handler.handle = [body](Request&) { return Response::json(404, body); };
  } else {
    s.api = std::make_unique<Api>(s.options, *s.db, *s.archives, *s.lobby,
                                  ApiPorts{s.http_port, s.udp_relay->port()});
    s.handler = s.api->handler();
  }
  s.udp_relay->start();
  if (relay_only)
    log_line("lumetra-master: a relay for the lobby at " + s.options.lobby_url);
  log_line(std::string("lumetra-master: ") + (s.tls ? "https" : "http") + " and tcp relay on " +
           s.options.bind + ":" + std::to_string(s.http_port) + ", udp relay on " +
           s.options.bind + ":" + std::to_string(s.udp_relay->port()) + ", data in " +
           s.options.data_dir.string());
  return true;
}

int Server::http_port() const { return impl_->http_port; }
int Server::udp_port() const { return impl_->udp_relay ? impl_->udp_relay->port() : 0; }

void Server::run() { impl_->accept_loop(); }

void Server::run_in_background() {
  impl_->background = std::thread([this] { run(); });
}

void Server::request_stop() { impl_->stopping = true; }

bool Server::reload_tls(std::string& error) {
  if (!impl_->tls) return true;
  try {
    impl_->tls->reload(impl_->options.tls_cert, impl_->options.tls_key);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

void Server::stop() {
  auto& s = *impl_;
  s.stopping = true;
  if (s.stopped.exchange(true)) return;
  if (s.background.joinable()) s.background.join();
  {
    std::unique_lock lock(s.mutex);
    s.idle.wait_for(lock, std::chrono::seconds(5), [&] { return s.open == 0; });
  }
  if (s.udp_relay) s.udp_relay->stop();
  if (s.listener != platform::kNoSocket) platform::close_socket(s.listener);
  s.listener = platform::kNoSocket;
}

}  // namespace lumetra::master
