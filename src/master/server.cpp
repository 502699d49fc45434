/*
 * Builds the storage, lobby, API and relays into one process and feeds them from the public TCP
 * port. start creates the parts in order of need, since later ones are handed references to
 * earlier ones, and must succeed before run. The accept loop counts each admitted connection and
 * gives it a detached thread, where the first byte picks the TCP relay or HTTP. The stopping flag
 * is shared by the loop, the connection threads and the TCP relay; stop sets it, waits for the
 * loop and the open count, and only then takes the rest down.
 */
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
#include "master/metrics.hpp"
#include "master/postgres.hpp"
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

// Connections to PostgreSQL per lobby process: request threads take turns on them.
constexpr int kPgConnections = 8;

// Members are destroyed from the bottom up, so the relays and the Api go before the budget, lobby
// and database they were built on. Keep that order when adding a part.
struct Server::Impl {
  Options options;
  std::atomic<bool> stopping{false};
  std::unique_ptr<Database> db;
  std::unique_ptr<ArchiveStore> archives;
  std::unique_ptr<Lobby> lobby;
  RelayDirectory directory;
  std::unique_ptr<RelayBudget> relay_budget;
  std::unique_ptr<Api> api;
  HttpHandler handler;
  std::unique_ptr<TlsContext> tls;
  std::unique_ptr<TcpRelay> tcp_relay;
  std::unique_ptr<UdpRelay> udp_relay;
  std::unique_ptr<MetricsServer> metrics_server;
  platform::SocketHandle listener = platform::kNoSocket;
  int http_port = 0;
  std::thread background;

  // Apart from stopping, which request_stop may have set already: this one makes the teardown in
  // stop run a single time.
  std::atomic<bool> stopped{false};
  // Guards open and per_address, which the accept loop, the connection threads, stop and the
  // connections gauge all touch.
  std::mutex mutex;
  std::condition_variable idle;
  int open = 0;
  std::unordered_map<std::string, int> per_address;

  explicit Impl(Options o) : options(std::move(o)) {}

  // Owns sock from here on: each way out closes it, or hands it to the TCP relay, which does.
  void serve_connection(platform::SocketHandle sock, const std::string& ip) {
    // the first byte tells what the peer speaks; it and a relay's whole handshake line come
    // within one deadline, so a peer trickling bytes holds its slot no longer than a silent one
    char first = 0;
    const auto accepted = Clock::now();
    const auto deadline = accepted + std::chrono::seconds(options.limits.handshake_s);
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      // Waiting in slices of at most 250 ms lets a silent connection notice stopping; with a
      // handshake_s of 10 that is about 40 rounds before the deadline ends it.
      const auto wait = left.count() <= 0 || stopping
                            ? platform::Wait::failed
                            : platform::wait_readable(sock, std::min(left, milliseconds(250)));
      if (wait == platform::Wait::failed) {
        platform::close_socket(sock);  // silent past the deadline, or stopping
        return;
      }
      if (wait == platform::Wait::timeout) continue;  // a peek now would block: nothing came
      // A peek leaves the byte in the socket, so the relay, the TLS handshake or the HTTP parser
      // still reads its input from the start.
      const long n = platform::peek_some(sock, &first, 1);
      if (n == 1) break;
      platform::close_socket(sock);  // closed or failed before saying anything
      return;
    }
    // Tested before TLS, so relay handshakes come in the clear on this port even when a
    // certificate is configured. The relay gets the same deadline, not a fresh one.
    if (first == 'L') {
      tcp_relay->serve(sock, ip, deadline);  // closes the socket
      return;
    }
    HttpLimits limits;
    limits.head_deadline = std::chrono::seconds(options.limits.http_head_s);
    // the same for an HTTP head (after a TLS handshake, which has a deadline of its own)
    limits.first_head_due =
        accepted + std::chrono::seconds(options.limits.http_head_s) +
        (tls ? std::chrono::seconds(options.limits.handshake_s) : std::chrono::seconds(0));
    limits.idle = std::chrono::seconds(options.limits.http_idle_s);
    limits.trusted_proxies = options.trusted_proxies;
    limits.body_min_bytes_per_s = static_cast<std::uint64_t>(options.limits.body_min_bytes_per_s);
    limits.body_grace = std::chrono::seconds(options.limits.body_grace_s);
    auto is_stopping = [this] { return stopping.load(); };
    if (tls) {
      // A TLS connection opens with a handshake record, whose type byte is 0x16. Other input is
      // answered in plain HTTP, since a client that sent no handshake could not read an encrypted
      // reply.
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
    // Closing a socket with unread input can reset the connection and lose an answer still on its
    // way; the 400 above is sent with the request only peeked at.
    platform::close_socket_lingering(sock, milliseconds(500), 1 << 16);
  }

  // The /metrics listener, with the gauges read from this server's parts.
  bool start_metrics(std::string& error) {
    // The gauges capture raw pointers, so the lobby and the TCP relay must exist before this runs
    // and must outlive the metrics server.
    std::vector<Gauge> gauges;
    Lobby* l = lobby.get();
    TcpRelay* tcp = tcp_relay.get();
    gauges.push_back({"sessions", "Live hosted sessions in the lobby.",
                      [l] { return static_cast<double>(l->all().size()); }});
    gauges.push_back({"tcp_relays", "Relayed TCP games under way.",
                      [tcp] { return static_cast<double>(tcp->active_sessions()); }});
    gauges.push_back({"connections", "Open TCP connections on the public port.", [this] {
                        std::lock_guard lock(mutex);
                        return static_cast<double>(open);
                      }});
    metrics_server = std::make_unique<MetricsServer>(std::move(gauges));
    if (!metrics_server->start(options.metrics_bind, options.metrics_port, error)) {
      error = "metrics on " + options.metrics_bind + ":" + std::to_string(options.metrics_port) +
              ": " + error;
      return false;
    }
    log_line("lumetra-master: metrics at http://" + options.metrics_bind + ":" +
             std::to_string(metrics_server->port()) + "/metrics");
    return true;
  }

  // Runs on the thread that called run. Each accept waits at most 250 ms, so a stop is noticed
  // soon even when nobody connects.
  void accept_loop() {
    // Starting at the present time lets the first shortage be logged at once; later ones are
    // logged at most once in 60 s.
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
        // The total is tested first, so a full server adds no entry for a new address;
        // per_address[ip] creates one with a count of 0.
        if (open >= options.limits.max_connections ||
            (!proxy && per_address[ip] >= options.limits.connections_per_address)) {
          platform::close_socket(sock);
          ++metrics().connections_refused;
          continue;
        }
        ++open;
        ++per_address[ip];
      }
      // Must run exactly once per admitted connection. It copies ip because the thread outlives
      // this pass of the loop, and erases a count that falls to 0 so the map does not keep old
      // addresses. Notifying under the lock keeps stop from seeing 0 and moving on before the
      // notification is made.
      auto done = [this, ip] {
        std::lock_guard lock(mutex);
        if (--per_address[ip] <= 0) per_address.erase(ip);
        if (--open == 0) idle.notify_all();
      };
      try {
        // Nothing joins these threads: the open count is how stop learns that they have ended.
        std::thread([this, sock, ip, done] {
          serve_connection(sock, ip);
          done();
        }).detach();
      } catch (const std::system_error&) {
        // The thread could not be started, so serve_connection never ran: the socket and the count
        // are given back here.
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
  set_log_addresses(s.options.log_addresses);
  const bool relay_only = !s.options.lobby_url.empty();
  try {
    // create_directories returns true only when it made the directory, so one that already existed
    // keeps the mode its owner gave it.
    if (std::filesystem::create_directories(s.options.data_dir))
      std::filesystem::permissions(s.options.data_dir, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
    if (!relay_only && !s.options.database.empty()) {
      // accounts and the lobby in PostgreSQL, shared with the other lobby processes; the
      // address may hold a password, so only where it leads is logged
      auto pool = std::make_shared<PgPool>(s.options.database, kPgConnections);
      log_line("lumetra-master: database PostgreSQL at " + pool->where());
      s.db = open_postgres_database(pool);
      s.lobby = open_postgres_lobby(pool, s.options.limits);
    } else if (!relay_only) {
      s.db = open_sqlite_database(s.options.data_dir / "master.db");
    }
    if (!relay_only) s.archives = open_folder_archives(s.options.data_dir / "saves");
    if (!s.options.tls_cert.empty())
      s.tls = std::make_unique<TlsContext>(s.options.tls_cert, s.options.tls_key);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // every connection may take up to three descriptors (a relayed one: its socket and a pipe
  // end each way), and the server keeps a few dozen of its own
  if (const long files = platform::raise_open_file_limit(); files > 0) {
    // With 1024 files allowed, (1024 - 64) / 3 = 320 connections fit. The floor of 4 also covers a
    // limit below 64, where the sum would be negative.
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
  // Asks the socket for its real port, so a configured port of 0 gives the one the system chose;
  // the Api and http_port() report this value.
  platform::local_address(s.listener, ip, s.http_port);
  // Reached without PostgreSQL, and for a relay too: its directory asks the remote lobby, but the
  // sessions gauge still reads this one.
  if (!s.lobby)
    s.lobby = std::make_unique<MemoryLobby>(std::chrono::seconds(s.options.limits.session_expiry_s),
                                            s.options.limits);
  s.directory = relay_only ? remote_directory(s.options.lobby_url, s.options.relay_key)
                           : local_directory(*s.lobby);
  s.relay_budget = std::make_unique<RelayBudget>(s.options.limits.relay_account_bps,
                                                 s.options.limits.relay_total_bps);
  s.udp_relay = std::make_unique<UdpRelay>(s.directory, s.options.limits, *s.relay_budget);
  if (!s.udp_relay->bind(s.options.bind, s.options.udp_port, error)) {
    platform::close_socket(s.listener);
    s.listener = platform::kNoSocket;
    return false;
  }
  s.tcp_relay = std::make_unique<TcpRelay>(s.directory, s.options.limits, s.stopping,
                                            *s.relay_budget);
  if (relay_only) {
    const std::string body = "{\"ok\": false, \"error\": \"this is a relay; the lobby is elsewhere\"}";
    // A relay serves no API: a body limit of 0 goes with a handler that answers 404 to whatever is
    // asked.
    s.handler.body_limit = [](const Request&) { return std::size_t{0}; };
    s.handler.handle = [body](Request&) { return Response::json(404, body); };
  } else {
    s.api = std::make_unique<Api>(s.options, *s.db, *s.archives, *s.lobby,
                                  ApiPorts{s.http_port, s.udp_relay->port()});
    s.handler = s.api->handler();
  }
  // every answered request counts by its status
  s.handler.log = [log = s.handler.log](const Request& r, int status, std::uint64_t bytes,
                                        std::int64_t micros) {
    metrics().count_request(status);
    if (log) log(r, status, bytes, micros);
  };
  if (s.options.metrics_port && !s.start_metrics(error)) {
    platform::close_socket(s.listener);
    s.listener = platform::kNoSocket;
    return false;
  }
  // Started after the last step that can fail, so no return of false leaves this relay running.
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

// Only raises the flag; joining, waiting and closing are left to stop.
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
  // The destructor calls stop again after an explicit call; the second one returns here.
  if (s.stopped.exchange(true)) return;
  // The loop ends first, so no new connection is counted during the wait below.
  if (s.background.joinable()) s.background.join();
  {
    std::unique_lock lock(s.mutex);
    // The wait is capped at 5 s, so one slow connection cannot hold up the shutdown for longer.
    s.idle.wait_for(lock, std::chrono::seconds(5), [&] { return s.open == 0; });
  }
  // The tests for null let this run after a start that failed halfway or was never made.
  if (s.udp_relay) s.udp_relay->stop();
  if (s.metrics_server) s.metrics_server->stop();
  if (s.listener != platform::kNoSocket) platform::close_socket(s.listener);
  s.listener = platform::kNoSocket;
}

}  // namespace lumetra::master
