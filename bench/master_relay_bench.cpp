// Master server relay figures, against a real lumetra-master child process on loopback:
//  - one paired TCP session carrying 1 GiB through the relay, next to socat doing a plain
//    splice of the same stream to the same sink in the same run;
//  - UDP relay datagrams per second for 64-byte payloads (host to joiner);
//  - 500 paired TCP sessions at once with a little traffic each: the server's resident memory
//    per session.
// LUMETRA_MASTER_BINARY names the program (default the one built beside this benchmark); LUMETRA_BENCH_RELAY_MIB
// sets the stream size (default 1024).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net.hpp"
#include "platform/process.hpp"
#include "util/http_client.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;
namespace platform = lumetra::platform;
namespace http = lumetra::util::http;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

namespace {

// The value is read as MiB and shifted left by 20 to give bytes, so the default 1024 becomes
// 1,073,741,824. Text that does not start with a number parses as 0.
std::uint64_t stream_bytes() {
  const char* mib = std::getenv("LUMETRA_BENCH_RELAY_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024ull) << 20;
}

// Binding to port 0 lets the kernel pick an unused port, which is then read back from the socket.
// The socket is closed before returning so that a child process can bind the number; nothing holds
// the port in between.
int free_port(bool udp) {
  std::string error;
  const auto s = udp ? platform::udp_bind("127.0.0.1", 0, error)
                     : platform::tcp_listen("127.0.0.1", 0, 1, error);
  std::string ip;
  int port = 0;
  platform::local_address(s, ip, port);
  platform::close_socket(s);
  return port;
}

// Resident memory in bytes, from the VmRSS line that Linux gives in kB: "VmRSS: 5120 kB" yields
// 5,242,880. The result is 0 if the process is gone or the line is absent.
std::size_t rss_of(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// A running lumetra-master with a fresh data folder and generous limits.
struct Master {
  fs::path dir;
  // The member http does not hide the namespace in calls such as http::get, because a name before
  // :: is looked up among namespaces and types only.
  int http = 0, udp = 0;
  platform::ProcessPtr process;

  Master() {
    dir = fs::temp_directory_path() / ("lumetra-relay-bench-" + std::to_string(::getpid()));
    // A process id can come round again, so a folder left by an earlier run is cleared before the
    // server starts on it.
    fs::remove_all(dir);
    http = free_port(false);
    udp = free_port(true);
    // The shell receives the program as $0 and its arguments as $@, which spares them any quoting.
    // Its exec replaces the shell, so the process id held here is the server's own; rss_of and
    // terminate depend on that.
    const char* bin = std::getenv("LUMETRA_MASTER_BINARY");
    // its log lines (one per pairing) go to a file beside the data
    auto spawned = platform::spawn({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + (dir.string() + ".log") + "\"",
                                    bin ? bin : LUMETRA_MASTER_PATH, "--data", dir.string(),
                                    "--bind", "127.0.0.1", "--http-port", std::to_string(http),
                                    "--udp-port", std::to_string(udp), "--quiet", "--open-signup",
                                    "--limit", "pbkdf2_iterations=1000",
                                    "--limit", "signups_per_hour=100000",
                                    "--limit", "hashes_per_address=100000",
                                    "--limit", "connections_per_address=100000",
                                    "--limit", "max_connections=100000",
                                    "--limit", "relay_attempts=100000",
                                    "--limit", "announces_per_address=100000",
                                    "--limit", "relay_account_bps=0",
                                    "--limit", "relay_total_bps=0"});
    process = spawned.process;
    if (!process) throw std::runtime_error("cannot start lumetra-master: " + spawned.error);
    // The server needs a moment before it listens. Up to 200 tries with 25 ms pauses give it about
    // 5 seconds, plus whatever the requests themselves take.
    for (int i = 0; i < 200; ++i) {
      if (http::get(base() + "/api/health").ok) return;
      std::this_thread::sleep_for(milliseconds(25));
    }
    throw std::runtime_error("lumetra-master did not answer");
  }
  ~Master() {
    // The server must have ended before its folder and log are removed, or it could still be
    // writing to them.
    process->terminate();
    process->wait();
    fs::remove_all(dir);
    fs::remove(dir.string() + ".log");
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(http); }

  // What a relay needs to pair one session: its code and both tickets.
  struct Session {
    std::string code, host_ticket, join_ticket;
  };
  // The name is pasted into the JSON text as it is, so it must hold no quotes or backslashes.
  std::string sign_up(const std::string& name) const {
    const auto up = http::post_json(base() + "/api/account/signup",
                                    R"({"username": ")" + name + R"(", "password": "password1"})");
    return lumetra::util::text_member(*lumetra::util::parse(up.body), "token");
  }
  // Signs up a host and its friend, and announces a session for the host.
  Session host(const std::string& name) const {
    // The order of requests matters: both accounts first, then the friendship, then the session,
    // and last the friend's look at that session, which yields the join ticket. Options o carries
    // the host's token and m the friend's.
    const std::string token = sign_up(name);
    const std::string mate = sign_up(name + "-mate");
    http::Options o, m;
    o.headers = {{"Authorization", "Bearer " + token}};
    m.headers = {{"Authorization", "Bearer " + mate}};
    http::post_json(base() + "/api/friends/add", R"({"username": ")" + name + R"(-mate"})", o);
    http::post_json(base() + "/api/friends/accept", R"({"username": ")" + name + R"("})", m);
    const auto r = http::post_json(base() + "/api/netplay/host", "{}", o);
    if (!r.ok) throw std::runtime_error("host failed: " + r.error);
    const auto answer = lumetra::util::parse(r.body).value_or(lumetra::Json());
    Session s{lumetra::util::text_member(answer, "code"), lumetra::util::text_member(answer, "ticket"), ""};
    // The session is looked up by the host's numeric account id rather than by name, so the host
    // first asks for its own account.
    const auto me = lumetra::util::parse(http::get(base() + "/api/account/me", o).body).value_or(lumetra::Json());
    const auto uid = std::to_string(me["user"]["id"].get<long long>());
    const auto found = http::get(base() + "/api/netplay/session/" + uid, m);
    s.join_ticket = lumetra::util::text_member(lumetra::util::parse(found.body).value_or(lumetra::Json()), "ticket");
    return s;
  }
};

std::string read_line(platform::SocketHandle s) {
  std::string line;
  char c;
  // One byte is taken at a time so that nothing past the newline is consumed; those bytes would
  // belong to the relayed stream. A timeout or a closed connection ends the line early, and the
  // caller then sees a word it does not expect.
  while (platform::wait_readable(s, milliseconds(5000)) == platform::Wait::ready &&
         platform::receive_some(s, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

// A relayed pair: {host side, joiner side}.
std::pair<platform::SocketHandle, platform::SocketHandle> pair_up(int port, const Master::Session& session) {
  std::string error;
  const auto h = platform::tcp_connect("127.0.0.1", port, milliseconds(5000), error);
  const std::string hl = "LUMNP1 HOST " + session.code + " " + session.host_ticket + "\n";
  platform::send_all(h, hl.data(), hl.size(), milliseconds(5000));
  // WAIT shows that the server has taken the host's line, so the joiner connects only after it.
  // PAIR then has to reach both sides before any payload is sent.
  if (read_line(h) != "WAIT") throw std::runtime_error("no WAIT");
  const auto j = platform::tcp_connect("127.0.0.1", port, milliseconds(5000), error);
  const std::string jl = "LUMNP1 JOIN " + session.code + " " + session.join_ticket + "\n";
  platform::send_all(j, jl.data(), jl.size(), milliseconds(5000));
  if (read_line(j) != "PAIR" || read_line(h) != "PAIR") throw std::runtime_error("no PAIR");
  return {h, j};
}

// Sends total bytes on from and reads them all from to; the seconds it took.
double stream(platform::SocketHandle from, platform::SocketHandle to, std::uint64_t total) {
  const auto start = Steady::now();
  // Sending needs its own thread: with one thread for both directions, a send would block once the
  // socket buffers filled, with nobody reading the far end.
  std::thread sender([&] {
    std::string block(256 << 10, 'x');
    for (std::uint64_t sent = 0; sent < total;) {
      // The last block is cut to what remains. A total of 1 GiB is 4,096 full blocks of 262,144
      // bytes.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - sent));
      if (!platform::send_all(from, block.data(), n, milliseconds(30000))) break;
      sent += n;
    }
    // The sending socket is closed here, so callers close only the receiving one.
    platform::close_socket(from);
  });
  std::vector<char> buffer(256 << 10);
  std::uint64_t got = 0;
  while (got < total) {
    if (platform::wait_readable(to, milliseconds(30000)) != platform::Wait::ready) break;
    const long n = platform::receive_some(to, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  // The thread is joined before the length check, since throwing with it still joinable would end
  // the program.
  sender.join();
  const double secs = std::chrono::duration<double>(Steady::now() - start).count();
  if (got != total) throw std::runtime_error("stream cut short");
  return secs;
}

// Kept outside the benchmarks so that the socat run can compare itself with the relay run before
// it. Zero means that no relay run has finished.
double relay_seconds = 0, socat_seconds = 0;

void BM_TcpRelayStream(benchmark::State& state) {
  Master master;
  const auto session = master.host("streamer");
  for (auto _ : state) {
    auto [h, j] = pair_up(master.http, session);
    // Only the transfer is timed; starting the server, signing up and pairing stay out of the
    // figure.
    relay_seconds = stream(h, j, stream_bytes());
    platform::close_socket(j);
    state.SetIterationTime(relay_seconds);
  }
  state.counters["MiB/s"] = static_cast<double>(stream_bytes() >> 20) / relay_seconds;
  state.counters["server_rss_MiB"] = static_cast<double>(rss_of(master.process->pid())) / (1 << 20);
}

void BM_SocatStream(benchmark::State& state) {
  // socat listens, accepts one connection and splices it to our sink
  std::string error;
  const auto sink = platform::tcp_listen("127.0.0.1", 0, 4, error);
  std::string ip;
  int sink_port = 0;
  platform::local_address(sink, ip, sink_port);
  const int port = free_port(false);
  // Without the fork option socat serves a single connection and then exits, so this benchmark can
  // stream only once per process started.
  auto socat = platform::spawn({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                "TCP:127.0.0.1:" + std::to_string(sink_port)});
  if (!socat.process) {
    state.SkipWithError("socat is not installed");
    return;
  }
  platform::SocketHandle from = platform::kNoSocket;
  // Connecting is retried until socat listens, with 20 ms before each of up to 200 tries.
  for (int i = 0; i < 200 && from == platform::kNoSocket; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    from = platform::tcp_connect("127.0.0.1", port, milliseconds(1000), error);
  }
  // socat opens its second address only once the first has a connection, so the sink accepts after
  // the connect above.
  const auto to = platform::tcp_accept(sink, milliseconds(5000));
  for (auto _ : state) {
    socat_seconds = stream(from, to, stream_bytes());
    state.SetIterationTime(socat_seconds);
  }
  platform::close_socket(to);
  platform::close_socket(sink);
  socat.process->wait_for(milliseconds(2000));
  socat.process->kill();
  state.counters["MiB/s"] = static_cast<double>(stream_bytes() >> 20) / socat_seconds;
  // Below 1 the relay is slower: 2 seconds for socat against 4 for the relay gives 0.5.
  if (relay_seconds > 0) state.counters["relay_vs_socat"] = socat_seconds / relay_seconds;
}

void BM_UdpRelayDatagrams(benchmark::State& state) {
  Master master;
  const auto session = master.host("udpbench");
  std::string error;
  const auto h = platform::udp_bind("127.0.0.1", 0, error);
  const auto j = platform::udp_bind("127.0.0.1", 0, error);
  platform::DatagramPeer relay;
  platform::datagram_peer("127.0.0.1", master.udp, relay);
  auto reg = [&](platform::SocketHandle s, const std::string& text) {
    platform::udp_send(s, text.data(), text.size(), relay);
  };
  reg(h, "LUMNPU HOST " + session.code + " " + session.host_ticket);
  // Datagrams carry no order or acknowledgement, so the pause lets the host's registration arrive
  // before the joiner's.
  std::this_thread::sleep_for(milliseconds(50));
  reg(j, "LUMNPU JOIN " + session.code + " " + session.join_ticket);
  char buf[4096];
  platform::DatagramPeer from;
  // Up to two datagrams are taken off the joiner's socket here, so that replies to the
  // registration are not counted as payload.
  for (int i = 0; i < 2; ++i)
    if (platform::wait_readable(j, milliseconds(2000)) == platform::Wait::ready)
      platform::udp_receive(j, buf, sizeof buf, from);
  // The receiver's inner loop drains the socket until a receive fails, which needs a call that
  // returns at once when nothing is queued.
  platform::set_non_blocking(j, true);
  // The array's size is what is sent: 64 bytes, the text followed by zeros.
  const char payload[64] = "game datagram";
  std::uint64_t sent = 0, received = 0;
  double secs = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread receiver([&] {
      while (!done) {
        // The 100 ms limit bounds how long the thread takes to notice done when no datagrams come.
        if (platform::wait_readable(j, milliseconds(100)) != platform::Wait::ready) continue;
        while (platform::udp_receive(j, buf, sizeof buf, from) > 0) ++received;
      }
    });
    const auto start = Steady::now();
    const auto end = start + std::chrono::seconds(3);
    // as fast as the sender can: what arrives is what the relay managed to pass on
    while (Steady::now() < end) {
      // The clock is read once per 64 datagrams to keep its cost out of the send rate.
      for (int i = 0; i < 64; ++i)
        if (platform::udp_send(h, payload, sizeof payload, relay)) ++sent;
    }
    // Datagrams still under way get 300 ms to arrive. They count as received, while the rates are
    // divided by the 3 seconds of sending alone.
    std::this_thread::sleep_for(milliseconds(300));
    done = true;
    // received is a plain integer written by the other thread, so it is read only after this join.
    receiver.join();
    secs = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(secs);
  }
  state.counters["sent_per_s"] = static_cast<double>(sent) / secs;
  state.counters["forwarded_per_s"] = static_cast<double>(received) / secs;
  state.counters["loss_pct"] = sent ? 100.0 * static_cast<double>(sent - received) / static_cast<double>(sent) : 0;
  platform::close_socket(h);
  platform::close_socket(j);
}

void BM_PairedSessionsMemory(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  Master master;
  std::vector<Master::Session> hosted;
  // Accounts and announced sessions are made before the first memory reading, so the growth
  // measured covers pairing and traffic only.
  for (int i = 0; i < sessions; ++i) hosted.push_back(master.host("user" + std::to_string(i)));
  std::this_thread::sleep_for(milliseconds(200));
  const std::size_t before = rss_of(master.process->pid());
  std::vector<std::pair<platform::SocketHandle, platform::SocketHandle>> pairs;
  for (auto _ : state) {
    // The pairs stay open until the second reading. With 500 sessions that is 1,000 sockets in
    // this process, which its open-file limit must allow.
    for (const auto& session : hosted) pairs.push_back(pair_up(master.http, session));
    // a little traffic both ways in every session
    char buf[256];
    for (auto [h, j] : pairs) {
      platform::send_all(h, "ping", 4, milliseconds(2000));
      platform::send_all(j, "pong", 4, milliseconds(2000));
    }
    for (auto [h, j] : pairs) {
      platform::wait_readable(j, milliseconds(2000));
      platform::receive_some(j, buf, sizeof buf);
      platform::wait_readable(h, milliseconds(2000));
      platform::receive_some(h, buf, sizeof buf);
    }
  }
  const std::size_t after = rss_of(master.process->pid());
  state.counters["sessions"] = sessions;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / (1 << 20);
  state.counters["rss_after_MiB"] = static_cast<double>(after) / (1 << 20);
  // Both readings become double before the subtraction, so a shrinking server gives a negative
  // figure instead of wrapping. Growth of 20 MiB over 500 sessions is 40.96 KiB each.
  state.counters["KiB_per_session"] = (static_cast<double>(after) - static_cast<double>(before)) / 1024.0 / sessions;
  for (auto [h, j] : pairs) {
    platform::close_socket(h);
    platform::close_socket(j);
  }
}

}  // namespace

// The relay is registered before socat because benchmarks run in this order and the socat run
// reads relay_seconds.
BENCHMARK(BM_TcpRelayStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocatStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpRelayDatagrams)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedSessionsMemory)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
