#pragma once
// What an operator sets on the command line: folders, addresses, ports, TLS files and limits.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::master {

// Every limit that keeps one user or one address from exhausting the server. Each can be
// changed with --limit name=value.
struct Limits {
  std::int64_t session_expiry_s = 45;         // a hosted session without a heartbeat is gone
  std::int64_t max_archive_bytes = 64 << 20;  // one cloud-save archive
  std::int64_t max_account_bytes = 512 << 20; // all archives (all kept versions) of an account
  std::int64_t kept_versions = 10;            // versions kept per cloud key
  std::int64_t max_json_bytes = 64 << 10;     // any other request body
  std::int64_t signin_failures = 8;           // failed sign-ins per address or name ...
  std::int64_t signin_window_s = 600;         // ... within this window, then refused
  std::int64_t signups_per_hour = 20;         // new accounts per address
  std::int64_t relay_attempts = 20;           // failed relay pairings per address ...
  std::int64_t relay_window_s = 600;          // ... within this window, then refused
  std::int64_t relays_per_account = 4;        // spliced TCP sessions per hosting account
  std::int64_t relay_idle_s = 300;            // a spliced session silent both ways this long ends
  std::int64_t handshake_s = 10;              // time for a relay handshake line
  std::int64_t host_wait_s = 120;             // a registered host waits this long at most
  std::int64_t udp_peer_idle_s = 15;          // a UDP side silent this long is forgotten
  std::int64_t connections_per_address = 64;  // open TCP connections from one address
  std::int64_t max_connections = 4096;        // open TCP connections in all
  std::int64_t pbkdf2_iterations = 200000;    // password hashing cost for new hashes
  std::int64_t http_head_s = 10;              // a request's head must arrive within this
  std::int64_t http_idle_s = 15;              // a kept-alive connection waits this long
  // the lobby and the relays
  std::int64_t announces_per_account = 20;    // session announcements per account ...
  std::int64_t announces_per_address = 60;    // ... and per address ...
  std::int64_t announce_window_s = 600;       // ... within this window, then refused
  std::int64_t relay_failure_slots = 65536;   // addresses whose failed attempts are kept
  std::int64_t relay_account_bps = 2 << 20;   // relayed bytes a second per account (0: no cap)
  std::int64_t relay_total_bps = 64 << 20;    // relayed bytes a second in all (0: no cap)
  std::int64_t body_min_bytes_per_s = 1024;   // a request body slower than this on average ...
  std::int64_t body_grace_s = 5;              // ... after this long is dropped
  std::int64_t signin_failures_per_address = 32;  // failed sign-ins per address over all names
  std::int64_t hash_workers = 2;              // passwords hashed at once
  std::int64_t hash_queue = 64;               // hashing requests waiting in all, then 503
  std::int64_t hash_waiting_per_address = 2;  // an address's hashing requests in the line
  std::int64_t hashes_per_address = 30;       // hashing requests (sign-up, sign-in, password
  std::int64_t hash_window_s = 60;            // checks) per address within this window
  std::int64_t tokens_per_account = 20;       // signed-in devices; the oldest goes first
  std::int64_t token_idle_s = 7776000;        // a token unused this long is void (90 days)
  std::int64_t max_save_keys = 1000;          // cloud keys per account
};

struct Options {
  std::filesystem::path data_dir;
  // Where accounts, friends, the cloud-save index and (then) the lobby live: empty for
  // master.db (SQLite) in data_dir, or a PostgreSQL connection URI (postgresql://...) that
  // several lobby processes share. It may carry a password, so it is never logged whole.
  std::string database;
  std::string bind = "0.0.0.0";
  int http_port = 8900;
  int udp_port = 8901;
  std::string tls_cert;  // PEM files; both set: the HTTP API speaks TLS only
  std::string tls_key;
  // The address clients reach this server by (for BIOS file links); empty: taken from each
  // request's Host header.
  std::string public_url;
  // The relay host name put into relay descriptors; empty: the host of the request.
  std::string relay_host;
  int relay_port = 0;      // TCP relay port announced; 0: the HTTP port
  int relay_udp_port = 0;  // UDP relay port announced; 0: the UDP port
  bool quiet = false;      // no request log
  bool log_addresses = false;  // client addresses in the log (off: "-" in their place)
  // Sign-up without an invitation code (lumetra-master admin invite); off: closed, the
  // default for a server among friends.
  bool open_signup = false;
  // Prometheus metrics at /metrics on a listener of their own, never on the public port;
  // 0: none. metrics_bind: loopback unless the operator says otherwise.
  int metrics_port = 0;
  std::string metrics_bind = "127.0.0.1";
  // Several relay processes behind one lobby. On the lobby: relay_key lets relays look codes
  // up (GET /api/relay/code/<code> with X-Relay-Key), and relays ("host:tcp:udp") are handed
  // out to sessions by code. On a relay process: lobby_url (the lobby's address) makes the
  // process a relay only, asking the lobby about codes with relay_key.
  std::string relay_key;
  std::vector<std::string> relays;
  std::string lobby_url;
  // Reverse proxies whose X-Forwarded-For names the client (--trusted-proxy).
  std::vector<std::string> trusted_proxies;
  Limits limits;
};

// Parses the command line (without the program name). On a fault returns nullopt and sets
// error to a one-line message.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);
// The usage text.
std::string usage();

}  // namespace lumetra::master
