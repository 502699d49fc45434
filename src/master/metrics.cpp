/*
 * Renders the server's counters and gauges in the Prometheus text format and serves them over
 * plain HTTP at /metrics on a listener of its own. One thread accepts a connection, serves it to
 * its end and only then takes the next. The text is built afresh for each request, value after
 * value, so a page is not a snapshot of a single instant.
 */
#include "master/metrics.hpp"

#include <cmath>
#include <cstdio>

#include "master/http.hpp"
#include "master/log.hpp"
#include "platform/net.hpp"

namespace lumetra::master {
namespace {

void family(std::string& out, const std::string& name, const char* type, const std::string& help) {
  out += "# HELP lumetra_master_" + name + " " + help + "\n";
  out += "# TYPE lumetra_master_" + name + " " + type + "\n";
}

std::string number(double value) {
  // printf may write "nan" or "-nan", so the spelling is fixed here. Seventeen significant digits
  // are enough to read the same double back.
  if (std::isnan(value)) return "NaN";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

Metrics& metrics() {
  // Made on first use; the language guarantees this happens once even when threads race for it.
  static Metrics m;
  return m;
}

std::string metrics_text(const std::vector<Gauge>& gauges) {
  auto& m = metrics();
  std::string out;
  for (const auto& g : gauges) {
    family(out, g.name, "gauge", g.help);
    // The gauge's callback runs during the scrape, on the metrics thread, so it must be fit to be
    // called from there.
    out += "lumetra_master_" + g.name + " " + number(g.read()) + "\n";
  }
  family(out, "udp_relays", "gauge", "Session codes the UDP relay knows a side of.");
  out += "lumetra_master_udp_relays " + std::to_string(m.udp_relays.load()) + "\n";
  family(out, "hashing_queue", "gauge", "Requests waiting for or doing password hashing.");
  out += "lumetra_master_hashing_queue " + std::to_string(m.hashing_queue.load()) + "\n";
  family(out, "hashing_refused_total", "counter", "Password-hashing requests refused by a limit.");
  out += "lumetra_master_hashing_refused_total " + std::to_string(m.hashing_refused.load()) + "\n";
  family(out, "connections_refused_total", "counter", "TCP connections closed at once at a connection cap.");
  out += "lumetra_master_connections_refused_total " + std::to_string(m.connections_refused.load()) + "\n";
  family(out, "relayed_bytes_total", "counter", "Bytes passed between the two sides of relayed games (TCP: counted when a game ends).");
  out += "lumetra_master_relayed_bytes_total{relay=\"tcp\"} " + std::to_string(m.relayed_bytes_tcp.load()) + "\n";
  out += "lumetra_master_relayed_bytes_total{relay=\"udp\"} " + std::to_string(m.relayed_bytes_udp.load()) + "\n";
  family(out, "http_requests_total", "counter", "Answered API requests by status code.");
  // The index is the status code itself; codes that were never answered are left out.
  for (std::size_t status = 100; status < m.requests.size(); ++status)
    if (const auto n = m.requests[status].load())
      out += "lumetra_master_http_requests_total{code=\"" + std::to_string(status) + "\"} " +
             std::to_string(n) + "\n";
  return out;
}

bool MetricsServer::start(const std::string& host, int port, std::string& error) {
  listener_ = platform::tcp_listen(host, port, 16, error);
  if (listener_ == platform::kNoSocket) return false;
  std::string ip;
  // Asks the socket for its port, since a requested port 0 lets the system choose one.
  platform::local_address(listener_, ip, port_);
  thread_ = std::thread([this] { run(); });
  return true;
}

void MetricsServer::stop() {
  // The order matters: the thread uses listener_ until it ends, so the socket is closed only after
  // the join. The accept loop sees the flag within about 250 ms.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ != platform::kNoSocket) platform::close_socket(listener_);
  listener_ = platform::kNoSocket;
}

void MetricsServer::run() {
  HttpHandler handler;
  handler.body_limit = [](const Request&) { return std::size_t{0}; };
  handler.handle = [this](Request& request) {
    if ((request.method != "GET" && request.method != "HEAD") || request.path != "/metrics")
      return Response::json(404, "{\"ok\": false, \"error\": \"not found\"}");
    Response r;
    r.content_type = "text/plain; version=0.0.4; charset=utf-8";
    r.body = metrics_text(gauges_);
    return r;
  };
  HttpLimits limits;
  // Connections are served one at a time, so a silent client holds up the others; short limits
  // bound that wait.
  limits.head_deadline = std::chrono::seconds(5);
  limits.idle = std::chrono::seconds(5);
  limits.max_requests = 10;
  auto stopping = [this] { return stop_.load(); };
  while (!stop_) {
    const auto sock = platform::tcp_accept(listener_, std::chrono::milliseconds(250));
    if (sock == platform::kNoSocket) continue;
    // An exception leaving the thread's function would end the whole process; caught here, it
    // costs one scrape, and the socket is still closed below.
    try {
      std::string ip;
      int port = 0;
      platform::peer_address(sock, ip, port);
      PlainStream stream(sock, &stop_);
      serve_http(stream, ip, false, handler, limits, stopping);
    } catch (...) {
      log_line("[metrics] a scrape failed");
    }
    platform::close_socket(sock);
  }
}

}  // namespace lumetra::master
