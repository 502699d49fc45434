#pragma once
// What the server counts for the operator's monitoring, served as Prometheus text at /metrics
// on a listener of its own (--metrics-port, bound to loopback unless --metrics-bind says
// otherwise). Counters only go up, from anywhere in the process; gauges are read from the
// server's parts when a scrape comes.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.hpp"

namespace lumetra::master {

struct Metrics {
  std::atomic<std::uint64_t> relayed_bytes_tcp{0};  // added when a relayed game ends
  std::atomic<std::uint64_t> relayed_bytes_udp{0};  // datagram payloads passed on
  std::atomic<std::int64_t> udp_relays{0};          // codes with a side known, each second
  // Requests waiting for a password hash (sign-up, sign-in, password change) and those being
  // hashed; whoever bounds the hashing raises it while a request waits or hashes.
  std::atomic<std::int64_t> hashing_queue{0};
  std::atomic<std::uint64_t> hashing_refused{0};  // hashing requests turned away by a limit
  std::atomic<std::uint64_t> connections_refused{0};  // at the connection caps
  // answered requests by status (100-599)
  std::array<std::atomic<std::uint64_t>, 600> requests{};

  void count_request(int status) {
    if (status >= 100 && status < 600) ++requests[static_cast<std::size_t>(status)];
  }
};

// The process's counters.
Metrics& metrics();

// A gauge read at scrape time.
struct Gauge {
  std::string name;  // without the lumetra_master_ prefix
  std::string help;
  std::function<double()> read;
};

// The Prometheus text exposition (format 0.0.4) of the counters and gauges.
std::string metrics_text(const std::vector<Gauge>& gauges);

// The listener that answers GET /metrics (and nothing else), one connection at a time on a
// thread of its own: its clients are a scraper or two.
class MetricsServer {
 public:
  explicit MetricsServer(std::vector<Gauge> gauges) : gauges_(std::move(gauges)) {}
  ~MetricsServer() { stop(); }
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds host:port and starts serving; false with the reason in error.
  bool start(const std::string& host, int port, std::string& error);
  int port() const { return port_; }
  void stop();

 private:
  void run();
  std::vector<Gauge> gauges_;
  platform::SocketHandle listener_ = platform::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lumetra::master
