/*
 * Turns command-line arguments into an Options value, or into a one-line error at the first fault
 * found. parse_options walks the arguments once, checking the form of ports, lists and limits as
 * it meets them. Rules that tie options together wait until the walk is over, so options may come
 * in any order. One table of limit names serves both the --limit option and the usage text, which
 * keeps the two in step.
 */
#include "master/options.hpp"

#include <charconv>
#include <map>

namespace lumetra::master {
namespace {

// The whole text has to be a decimal number: empty text, a leading space or plus sign, and a value
// beyond 64 bits all fail, while a minus sign is accepted. "12x" returns false but has already put
// 12 into out, so callers must check the result before using the number.
bool parse_int(const std::string& text, std::int64_t& out) {
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// Parses into 64 bits first, so that 70000 is refused rather than cut down to fit. Zero passes,
// because for some options it has a meaning of its own; a caller that cannot use it must check.
// out changes only on success.
bool parse_port(const std::string& text, int& out) {
  std::int64_t value = 0;
  if (!parse_int(text, value) || value < 0 || value > 65535) return false;
  out = static_cast<int>(value);
  return true;
}

// Maps each name to a pointer to member, so one assignment can set any of these fields. A new
// field in Limits can be set with --limit, and is listed in the usage, only once it has an entry
// here.
std::map<std::string, std::int64_t Limits::*> limit_fields() {
  return {
      {"session_expiry_s", &Limits::session_expiry_s},
      {"max_archive_bytes", &Limits::max_archive_bytes},
      {"max_account_bytes", &Limits::max_account_bytes},
      {"kept_versions", &Limits::kept_versions},
      {"max_json_bytes", &Limits::max_json_bytes},
      {"signin_failures", &Limits::signin_failures},
      {"signin_window_s", &Limits::signin_window_s},
      {"signups_per_hour", &Limits::signups_per_hour},
      {"relay_attempts", &Limits::relay_attempts},
      {"relay_window_s", &Limits::relay_window_s},
      {"relays_per_account", &Limits::relays_per_account},
      {"relay_idle_s", &Limits::relay_idle_s},
      {"handshake_s", &Limits::handshake_s},
      {"host_wait_s", &Limits::host_wait_s},
      {"udp_peer_idle_s", &Limits::udp_peer_idle_s},
      {"connections_per_address", &Limits::connections_per_address},
      {"max_connections", &Limits::max_connections},
      {"pbkdf2_iterations", &Limits::pbkdf2_iterations},
      {"http_head_s", &Limits::http_head_s},
      {"http_idle_s", &Limits::http_idle_s},
      {"announces_per_account", &Limits::announces_per_account},
      {"announces_per_address", &Limits::announces_per_address},
      {"announce_window_s", &Limits::announce_window_s},
      {"relay_failure_slots", &Limits::relay_failure_slots},
      {"relay_account_bps", &Limits::relay_account_bps},
      {"relay_total_bps", &Limits::relay_total_bps},
      {"body_min_bytes_per_s", &Limits::body_min_bytes_per_s},
      {"body_grace_s", &Limits::body_grace_s},
      {"signin_failures_per_address", &Limits::signin_failures_per_address},
      {"hash_workers", &Limits::hash_workers},
      {"hash_queue", &Limits::hash_queue},
      {"hash_waiting_per_address", &Limits::hash_waiting_per_address},
      {"hashes_per_address", &Limits::hashes_per_address},
      {"hash_window_s", &Limits::hash_window_s},
      {"tokens_per_account", &Limits::tokens_per_account},
      {"token_idle_s", &Limits::token_idle_s},
      {"max_save_keys", &Limits::max_save_keys},
  };
}

}  // namespace

std::string usage() {
  std::string text =
      "usage: lumetra-master --data DIR [--http-port 8900] [--udp-port 8901] [--bind ADDR]\n"
      "                      [--tls-cert FILE --tls-key FILE] [--public-url URL]\n"
      "                      [--relay-host NAME] [--relay-port N] [--relay-udp-port N]\n"
      "                      [--relay-key KEY] [--relays HOST:TCP:UDP,...]\n"
      "                      [--trusted-proxy ADDR[,ADDR...]] [--database postgresql://...]\n"
      "                      [--quiet] [--log-addresses] [--open-signup]\n"
      "                      [--metrics-port N [--metrics-bind ADDR]] [--limit NAME=VALUE]...\n"
      "       lumetra-master --data DIR --lobby URL --relay-key KEY [ports, --bind]  (a relay only)\n"
      "       lumetra-master admin --data DIR <command>   (lumetra-master admin --help)\n"
      "       lumetra-master backup --data DIR --to DEST\n"
      "limits:";
  // The map is ordered by key, so the names come out alphabetically, not in the order of the
  // table.
  for (const auto& [name, field] : limit_fields()) text += " " + name;
  return text + "\n";
}

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  const auto fields = limit_fields();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as it stands, even one that begins with dashes, and moves i on so
    // that the loop does not read it as an option. arg was bound before i moved, so it still names
    // the option in later messages. At the end of the list it sets error, and the caller only has
    // to return nullopt.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--log-addresses") {
      options.log_addresses = true;
    } else if (arg == "--open-signup") {
      options.open_signup = true;
    } else if (arg == "--metrics-bind") {
      if (!value(options.metrics_bind)) return std::nullopt;
    } else if (arg == "--data") {
      if (!value(text)) return std::nullopt;
      options.data_dir = text;
    } else if (arg == "--database") {
      if (!value(options.database)) return std::nullopt;
      // Only the scheme is checked here. The message leaves the given value out, since a
      // connection URI may contain a password.
      if (!options.database.starts_with("postgresql://") && !options.database.starts_with("postgres://")) {
        error = "--database: want a postgresql:// address (SQLite in the data folder is the default)";
        return std::nullopt;
      }
    } else if (arg == "--bind") {
      if (!value(options.bind)) return std::nullopt;
    } else if (arg == "--tls-cert") {
      if (!value(options.tls_cert)) return std::nullopt;
    } else if (arg == "--tls-key") {
      if (!value(options.tls_key)) return std::nullopt;
    } else if (arg == "--public-url") {
      if (!value(options.public_url)) return std::nullopt;
      // Every trailing slash goes, not just one. A value made only of slashes ends up empty, which
      // counts as not set.
      while (!options.public_url.empty() && options.public_url.back() == '/')
        options.public_url.pop_back();
    } else if (arg == "--relay-key") {
      if (!value(options.relay_key)) return std::nullopt;
    } else if (arg == "--lobby") {
      if (!value(options.lobby_url)) return std::nullopt;
      while (!options.lobby_url.empty() && options.lobby_url.back() == '/') options.lobby_url.pop_back();
    } else if (arg == "--relays") {
      if (!value(text)) return std::nullopt;
      // The bound is <= so that an empty item after a trailing comma is still looked at and
      // refused: in "a:1:2," start becomes 6, the size of the text, and the item is "".
      for (std::size_t start = 0; start <= text.size();) {
        const auto comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Splitting from the right lets the host contain colons itself: "a:b:81:82" gives c1 = 6
        // and c2 = 3, so the host is "a:b" and the ports are 81 and 82.
        const auto c1 = item.rfind(':');
        // With c1 at 0, c1 - 1 would wrap round to npos and the search would start from the end
        // again, so that case counts as having no second colon.
        const auto c2 = c1 == std::string::npos || c1 == 0 ? std::string::npos : item.rfind(':', c1 - 1);
        int a = 0, b = 0;
        // c2 at 0 means an empty host. Port 0 passes parse_port but is refused here.
        if (c2 == std::string::npos || c2 == 0 || !parse_port(item.substr(c2 + 1, c1 - c2 - 1), a) ||
            !parse_port(item.substr(c1 + 1), b) || a == 0 || b == 0) {
          error = "--relays: want host:tcp-port:udp-port[,...], not " + item;
          return std::nullopt;
        }
        // The item is kept as text, and a second --relays adds to the list instead of replacing
        // it.
        options.relays.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--trusted-proxy") {
      if (!value(text)) return std::nullopt;
      for (std::size_t start = 0; start <= text.size();) {
        auto comma = text.find(',', start);
        // With no comma left, the item runs to the end of the text, and start then becomes size +
        // 1, which ends the loop. An empty item, as after a trailing comma, still gets its turn
        // and is refused.
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        // A check of length and characters, not a full parse. Host names and ranges written with a
        // slash fail on their characters, and a bare word such as "cafe" fails because it has
        // neither a dot nor a colon.
        const bool numeric = !item.empty() && item.size() <= 45 &&
                             item.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos &&
                             (item.find('.') != std::string::npos || item.find(':') != std::string::npos);
        if (!numeric) {
          error = "--trusted-proxy: want numeric addresses separated by commas, not " + item;
          return std::nullopt;
        }
        options.trusted_proxies.push_back(item);
        start = comma + 1;
      }
    } else if (arg == "--relay-host") {
      if (!value(options.relay_host)) return std::nullopt;
    } else if (arg == "--http-port" || arg == "--udp-port" || arg == "--relay-port" ||
               arg == "--relay-udp-port" || arg == "--metrics-port") {
      if (!value(text)) return std::nullopt;
      int port = 0;
      if (!parse_port(text, port)) {
        error = arg + ": not a port: " + text;
        return std::nullopt;
      }
      // The last else can only be --relay-udp-port, because the condition above admits just these
      // five names. A further port option needs a place in both.
      if (arg == "--http-port") options.http_port = port;
      else if (arg == "--udp-port") options.udp_port = port;
      else if (arg == "--relay-port") options.relay_port = port;
      else if (arg == "--metrics-port") options.metrics_port = port;
      else options.relay_udp_port = port;
    } else if (arg == "--limit") {
      if (!value(text)) return std::nullopt;
      const auto eq = text.find('=');
      std::int64_t number = 0;
      const auto field = eq == std::string::npos ? fields.end() : fields.find(text.substr(0, eq));
      // The order of the tests matters: without an equals sign field is already end(), so the
      // substr that would start from npos + 1 is never reached.
      if (field == fields.end() || !parse_int(text.substr(eq + 1), number) || number < 0) {
        error = "--limit: unknown limit or bad value: " + text;
        return std::nullopt;
      }
      // Zero is stored like any other value; the few limits that need a floor are raised after the
      // loop.
      options.limits.*(field->second) = number;
    } else {
      error = "unknown option: " + arg;
      return std::nullopt;
    }
  }
  if (options.data_dir.empty()) {
    error = "--data DIR is required";
    return std::nullopt;
  }
  if (!options.lobby_url.empty() && options.relay_key.empty()) {
    error = "--lobby needs --relay-key";
    return std::nullopt;
  }
  // True when exactly one of the two is empty; both set or both missing is fine.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  // Values that are too low are raised without an error: pbkdf2_iterations=200 becomes 1000, and
  // kept_versions=0 becomes 1.
  if (options.limits.pbkdf2_iterations < 1000) options.limits.pbkdf2_iterations = 1000;
  if (options.limits.kept_versions < 1) options.limits.kept_versions = 1;
  return options;
}

}  // namespace lumetra::master
