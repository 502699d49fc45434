/*
 * Answers the HTTP API of the account server: accounts, friends, netplay sessions, cloud saves and
 * published files. The server asks body_limit and admit before it reads a body, handle then routes
 * the request by method and path, and decorate adds the headers for local web pages. Handlers
 * return a Response for every outcome; helpers that can refuse return an optional Response, where
 * empty means go on. Password work passes counters and a gate before it may run, and cloud writes
 * share one mutex, so checks and the changes that follow them hold together.
 */
#include "master/api.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <unordered_set>
#include <thread>
#include <variant>

#include "master/accounts.hpp"
#include "master/invitations.hpp"
#include "master/log.hpp"
#include "util/base64.hpp"
#include "util/http_client.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::master {
namespace {

// The longest a sign-in is held back for a name that fails often.
constexpr int kSlowestSignIn = 3000;

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

Response reply(int status, const Json& value) {
  return Response::json(status, util::dumps_api(value));
}

// The common shape of a refusal, "ok" false and a text in "error". Answers that need further
// members, as in invitation_refused, build their body themselves.
Response fail(int status, std::string_view error) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = std::string(error);
  return reply(status, body);
}

Response ok(Json body = Json::object()) {
  Json out = Json::object();
  out["ok"] = true;
  // Copied after "ok" is set, so "ok" is written first and a body member of that name would
  // replace it.
  for (auto& [k, v] : body.items()) out[k] = v;
  return reply(200, out);
}

// An empty body counts as an empty object, so a POST without one reaches the handler's own checks
// for missing members. Broken JSON and any other JSON value, such as a list, give nullopt, which
// the callers answer with 400.
std::optional<Json> body_object(const Request& request) {
  if (request.body.empty()) return Json::object();
  auto parsed = util::parse(request.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// A text member of a request body: absent is "", anything but a text (or a text holding a
// NUL) is a fault, so loose input never passes as empty.
bool strict_text(const Json& body, std::string_view name, std::string& out) {
  const Json& value = util::member(body, name);
  // Cleared first, so an absent member leaves "" and not an earlier value. A JSON null passes as
  // absent too.
  out.clear();
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return out.find('\0') == std::string::npos;
}

// A device name as the account's list shows it: printable ASCII, at most 64 characters.
std::string device_name(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Counts the characters kept, not those read, so dropped bytes do not use up the 64 places.
    if (out.size() >= 64) break;
    if (c >= 0x20 && c < 0x7f) out += c;
  }
  return out;
}

// Rounds up to whole blocks: 1 byte counts as one block, kDiskBlock + 1 bytes as two, and 0 as
// none.
std::int64_t disk_blocks(std::int64_t size) { return (size + kDiskBlock - 1) / kDiskBlock * kDiskBlock; }

// The whole text must be a number, so "12a" fails. Negative numbers pass; a caller that cannot use
// them checks the range itself.
bool parse_int(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// A plain file name: no separators, no NUL, not "." or "..", not hidden.
bool plain_file_name(const std::string& name) {
  // The test for a leading dot covers "." and ".." along with hidden files. Both the list of
  // published files and their download use this rule, so a listed name can also be fetched.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string lower(std::string text) {
  // Changes ASCII letters only, which is all that check_username allows in a name. It serves to
  // build counter keys, not to store names.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The host part of a Host header ("name:port", "[v6]:port").
std::string host_of(const std::string& host_header) {
  // The colons inside an IPv6 address must not count as the start of the port: "[::1]:8080" gives
  // "[::1]", and "name:8080" gives "name".
  if (host_header.starts_with("[")) {
    const auto end = host_header.find(']');
    return end == std::string::npos ? host_header : host_header.substr(0, end + 1);
  }
  return host_header.substr(0, host_header.find(':'));
}

// What other users may see of an account as well; the password hash and the other fields of the
// record stay out.
Json user_json(const UserRecord& user) {
  Json u = Json::object();
  u["id"] = user.id;
  u["username"] = user.username;
  return u;
}

// "/a/b/c" into its segments.
std::vector<std::string> segments(const std::string& path) {
  // Starts behind the leading slash and keeps empty segments: "/a/b" gives "a" and "b", "/a/"
  // gives "a" and "". The path "/api/cloudsave/" therefore has three segments, and valid_save_key
  // refuses the empty third.
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

bool loopback_origin(const std::string& origin) {
  for (const std::string_view prefix : {"http://127.0.0.1", "http://localhost"}) {
    if (!std::string_view(origin).starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(origin).substr(prefix.size());
    if (rest.empty()) return true;
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (const char c : rest.substr(1))
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

// Allows 1 to 128 ASCII letters, digits, "_", "-" and ".", not starting with a dot, so a key can
// never hold a path separator or name a parent folder.
bool valid_save_key(const std::string& key) {
  if (key.empty() || key.size() > 128 || key[0] == '.') return false;
  for (const char c : key) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
    if (!fine) return false;
  }
  return true;
}

// The state behind all handlers. The options, database, archive store and lobby are held by
// reference and belong to the caller, who must keep them alive as long as the Api.
struct Api::Impl {
  const Options& options;
  Database& db;
  ArchiveStore& archives;
  Lobby& lobby;
  ApiPorts ports;
  // Failed sign-ins, each attempt counted before its password is checked: per user name and
  // address (then refused), per address over all names (then refused), and per name from
  // anywhere (then slowed down, never refused: the real user must still get in).
  WindowCounter signin_failures;
  WindowCounter address_failures;
  // Has the same limit as signin_failures, but passing it leads only to the delay in
  // check_credentials.
  WindowCounter name_failures;
  // New accounts per address within an hour. Wrong invitation codes are counted here too.
  WindowCounter signups;
  WindowCounter hashes;  // every request that hashes a password, per address
  // Bounds how many hashes run at the same moment, where the counter above bounds how many an
  // address may ask for over time.
  HashGate hash_gate;
  std::mutex save_mutex;  // one cloud write at a time, so versions and quotas stay exact
  // Made with the configured cost, so checking against it takes as long as checking a real account
  // hashed at that cost.
  const std::string dummy_hash;  // checked for names that do not exist

  Impl(const Options& o, Database& d, ArchiveStore& a, Lobby& l, ApiPorts p)
      : options(o),
        db(d),
        archives(a),
        lobby(l),
        ports(p),
        signin_failures(o.limits.signin_failures, std::chrono::seconds(o.limits.signin_window_s)),
        address_failures(o.limits.signin_failures_per_address,
                         std::chrono::seconds(o.limits.signin_window_s)),
        name_failures(o.limits.signin_failures, std::chrono::seconds(o.limits.signin_window_s)),
        signups(o.limits.signups_per_hour, std::chrono::seconds(3600)),
        hashes(o.limits.hashes_per_address, std::chrono::seconds(o.limits.hash_window_s)),
        hash_gate(o.limits.hash_workers, o.limits.hash_queue, o.limits.hash_waiting_per_address),
        dummy_hash(hash_password("", o.limits.pbkdf2_iterations)) {}

  static std::string bearer_token(const Request& request) {
    // The word "Bearer " must match exactly. A missing header, another scheme and a token of more
    // than 200 characters all come back as "", which callers treat as not signed in.
    const std::string auth = request.header("authorization");
    if (!auth.starts_with("Bearer ")) return {};
    std::string token = auth.substr(7);
    return token.size() > 200 ? std::string() : token;
  }

  // Follows the request's token by its digest to an account id and then to the account. Nullopt
  // covers every reason alike: no token, an unknown one, a missing account or a ban.
  std::optional<UserRecord> signed_in(const Request& request) {
    const std::string token = bearer_token(request);
    if (token.empty()) return std::nullopt;
    const auto uid = db.token_user(token_digest(token), unix_now(), options.limits.token_idle_s);
    if (!uid) return std::nullopt;
    auto user = db.user_by_id(*uid);
    // Checked on every request, so a ban works at once even where a token still exists.
    if (user && user->banned) return std::nullopt;
    return user;
  }

  // Runs a password hashing step in its turn (urgent: a sign-in, before new accounts),
  // counted against the address first; an answer when it was refused instead (then not
  // counted).
  std::optional<Response> hash_turn(const Request& request, const std::function<void()>& work,
                                    bool urgent) {
    const std::string& ip = request.remote_ip;
    // The place is taken before the gate is entered, so requests waiting in line count already.
    // Both refusals below give it back, because no hash was computed for them.
    if (!hashes.try_add(ip)) return fail(429, "too many sign-in attempts from this address; try again later");
    switch (hash_gate.run(ip, work, urgent)) {
      case HashGate::Outcome::ran:
        // Empty means that the work ran. It runs on this thread before run returns, so callers may
        // let it fill their local variables by reference.
        return std::nullopt;
      case HashGate::Outcome::address_busy:
        hashes.remove_one(ip);
        return fail(429, "too many sign-ins at once from this address; try again shortly");
      case HashGate::Outcome::server_busy:
        break;
    }
    // Only server_busy gets here. Retry-After asks the client to wait 2 seconds.
    hashes.remove_one(ip);
    Response busy = fail(503, "the server is busy; try again shortly");
    busy.headers.emplace_back("Retry-After", "2");
    return busy;
  }

  // Before a POST's body is read: its token, and for a cloud save the room the account has.
  std::optional<Response> admit(const Request& request, std::uint64_t length) {
    // Turns away a request that cannot succeed before its body is transferred. Signing up and
    // signing in pass, since they come without a token. The handlers check the token again, so
    // this step spares traffic and replaces no check.
    const std::string& path = request.path;
    if (request.method != "POST" || !path.starts_with("/api/") ||
        path == "/api/account/signup" || path == "/api/account/signin")
      return std::nullopt;
    const auto me = signed_in(request);
    if (!me) return fail(401, "sign in required");
    const auto parts = segments(path);
    // Only an upload to /api/cloudsave/KEY goes on to the storage estimate. Other requests, a
    // malformed key and an announced length of 0 are left for the handlers to judge.
    if (parts.size() != 3 || parts[1] != "cloudsave" || !valid_save_key(parts[2]) || length == 0)
      return std::nullopt;
    const auto& limits = options.limits;
    const auto versions = db.save_versions(me->id, parts[2]);
    if (versions.empty() && db.save_key_count(me->id) >= limits.max_save_keys)
      return fail(413, "this account has too many cloud saves");
    // Counts the space that storing one more version will release. With 5 kept versions the new
    // one leaves room for 4 old ones, so everything from index 4 on will go. This relies on
    // save_versions listing the newest first.
    std::int64_t freed = 0;
    for (std::size_t i = static_cast<std::size_t>(limits.kept_versions) - 1; i < versions.size(); ++i)
      freed += disk_blocks(versions[i].size);
    // With a limit of 100 blocks, 98 in use and 3 to be freed, 5 blocks are left. No lock is held
    // here, so this is an early estimate; store_version computes it again under save_mutex.
    const std::int64_t room = limits.max_account_bytes - (db.account_bytes(me->id) - freed);
    // Even the smallest archive takes a whole block. Past this line room is positive, so the cast
    // to an unsigned type below cannot wrap.
    if (room < kDiskBlock) return fail(413, "cloud storage of this account is full");
    // Base64 in JSON: 4 bytes of text for 3 of archive, and some room for the rest
    const auto most = static_cast<std::uint64_t>(std::min(room, limits.max_archive_bytes)) / 3 * 4 + 8192;
    if (length > most)
      return fail(413, room < limits.max_archive_bytes ? "cloud storage of this account is full"
                                                       : "archive too large");
    return std::nullopt;
  }

  // The configured address wins. Without one, the Host header is used, so links lead back to the
  // name the client itself used, and without that header the loopback address with the HTTP port.
  std::string base_url(const Request& request) const {
    if (!options.public_url.empty()) return options.public_url;
    const std::string host = request.header("host");
    return std::string(request.tls ? "https://" : "http://") +
           (host.empty() ? "127.0.0.1:" + std::to_string(ports.http) : host);
  }

  Json relay_descriptor(const Request& request, const std::string& code) const {
    if (!options.relays.empty()) {
      // the relay process this code belongs to: the same for every lookup of the session
      const std::string& item = options.relays[std::hash<std::string>{}(code) % options.relays.size()];
      // Read from the right because the host may hold colons itself. In "relay:7000:7001" the last
      // colon is at 10 and the one before it at 5, which gives host "relay", port 7000 and UDP
      // port 7001. Each entry must have both ports, or stoi throws.
      const auto c1 = item.rfind(':');
      const auto c2 = item.rfind(':', c1 - 1);
      Json relay = Json::object();
      relay["host"] = item.substr(0, c2);
      relay["port"] = std::stoi(item.substr(c2 + 1, c1 - c2 - 1));
      Json udp = Json::object();
      udp["host"] = item.substr(0, c2);
      udp["port"] = std::stoi(item.substr(c1 + 1));
      relay["udp"] = udp;
      return relay;
    }
    std::string host = options.relay_host;
    // Without a configured relay host, the client is sent to the host name it already reached this
    // server by. The port is cut off because the relay's ports are filled in separately.
    if (host.empty()) host = host_of(request.header("host"));
    if (host.empty()) host = "127.0.0.1";
    Json relay = Json::object();
    relay["host"] = host;
    // A port of 0 means that the relay shares the server's own port; the same goes for UDP below.
    relay["port"] = options.relay_port ? options.relay_port : ports.http;
    Json udp = Json::object();
    udp["host"] = host;
    udp["port"] = options.relay_udp_port ? options.relay_udp_port : ports.udp;
    relay["udp"] = udp;
    return relay;
  }

  // The ceiling for a body by path alone: Base64 text for the largest archive on cloud save paths,
  // the JSON limit elsewhere. For uploads, admit may set a lower limit from the account's
  // remaining room.
  std::size_t body_limit(const Request& request) const {
    if (request.method == "POST" && request.path.starts_with("/api/cloudsave/"))
      return static_cast<std::size_t>(options.limits.max_archive_bytes / 3 * 4 + 8192);
    return static_cast<std::size_t>(options.limits.max_json_bytes);
  }

  void decorate(const Request& request, Response& response) const {
    const std::string origin = request.header("origin");
    // A page from any other origin gets the answer without these headers, and its browser then
    // withholds it from the page.
    if (origin.empty() || !loopback_origin(origin)) return;
    // The answer names the caller's own origin, so it differs from one origin to the next; Vary
    // tells caches not to hand one origin's copy to another.
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    response.headers.emplace_back("Vary", "Origin");
    if (request.method == "OPTIONS") {
      response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      response.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
      // A browser may remember the answer for 600 seconds and skip the preflight in that time.
      response.headers.emplace_back("Access-Control-Max-Age", "600");
    }
  }

  // ---- accounts

  Response signup(const Request& request) {
    // Goes from cheap to expensive: form, counter, name and password rules, invitation, a taken
    // name, and only then the hash. The account is created last, and a token is issued at once, so
    // a new user need not sign in separately.
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    std::string name, password, device;
    if (!strict_text(*body, "username", name) || !strict_text(*body, "password", password) ||
        !strict_text(*body, "device", device))
      return fail(400, "username, password and device must be texts");
    // Only looks and does not count, so a name or password that breaks the rules uses up nothing.
    // It also stops an address that used up its tries on wrong invitation codes before another
    // code is looked up.
    if (signups.exhausted(request.remote_ip))
      return fail(429, "too many new accounts from this address; try again later");
    if (auto why = check_username(name); !why.empty()) return fail(400, why);
    if (auto why = check_password(password); !why.empty()) return fail(400, why);
    // a closed server: an invitation first, checked before any hashing work
    const std::string invitation = util::text_member(*body, "invitation");
    if (!options.open_signup && !invitation_usable(request, invitation))
      return invitation_refused(invitation);
    // every attempt counts, a taken name too; a taken name is answered before any hashing
    if (!signups.try_add(request.remote_ip))
      return fail(429, "too many new accounts from this address; try again later");
    // Saves the hashing for names known to be taken. Two parallel requests can both get past this
    // line, and create_user settles which one gets the name.
    if (db.user_by_name(name)) return fail(409, "that user name is taken");
    std::string hash;
    if (auto refused = hash_turn(request, [&] { hash = hash_password(password, options.limits.pbkdf2_iterations); },
                                 false)) {
      // No account was attempted when hashing was refused, so the place taken above is given back.
      signups.remove_one(request.remote_ip);
      return *refused;
    }
    // Starts as true so that a failed create_user reads as a taken name. create_invited_user can
    // clear it, which tells a used-up invitation from a taken name when another request spent the
    // code after the check above.
    bool taken = true;
    const auto user = options.open_signup
                          ? db.create_user(name, hash, unix_now())
                          : db.create_invited_user(name, hash, unix_now(),
                                                   invitation_digest(invitation), taken);
    if (!user && !taken) return invitation_refused(invitation);
    if (!user) return fail(409, "that user name is taken");
    log_line("account created: user " + std::to_string(user->id) + " (" + user->username + ")");
    return issue_token(*user, device_name(device));
  }

  // Whether an invitation code can still make an account; a wrong one counts like a new
  // account against the address, so codes cannot be guessed faster than accounts are made.
  bool invitation_usable(const Request& request, const std::string& code) {
    // An empty or overlong code is refused without a lookup and without being counted, so a client
    // may try without a code just to learn that one is needed.
    if (code.empty() || code.size() > 64) return false;
    if (db.invitation_usable(invitation_digest(code), unix_now())) return true;
    signups.add(request.remote_ip);
    return false;
  }

  static Response invitation_refused(const std::string& code) {
    Json body = Json::object();
    body["ok"] = false;
    body["error"] = code.empty() ? "this server needs an invitation code to create an account"
                                 : "that invitation code is unknown, used or expired";
    // Lets a client ask for a code without reading the error text.
    body["invitation_required"] = true;
    return reply(403, body);
  }

  // The client gets the token here and nowhere else, as only its digest is stored. Signing up and
  // signing in both end here.
  Response issue_token(const UserRecord& user, const std::string& device) {
    const std::string token = new_token();
    db.add_token(token_digest(token), user.id, unix_now(), device);
    // Runs after the new token is stored. The lower bound of 1 keeps a setting of 0 from removing
    // the token just issued.
    db.keep_newest_tokens(user.id, std::max<std::int64_t>(options.limits.tokens_per_account, 1));
    Json out = Json::object();
    out["token"] = token;
    out["user"] = user_json(user);
    return ok(out);
  }

  // Checks a password of a user name (the user may not exist: that costs the same) with the
  // sign-in limits: failures are counted before the check, per name and address and per
  // address, and a name that fails often from anywhere is answered slower. The user when the
  // password is right; else the refusal.
  std::variant<UserRecord, Response> check_credentials(const Request& request, const std::string& name,
                                                       const std::string& password) {
    const std::string& ip = request.remote_ip;
    // In lower case, so "Bob" and "bob" share one set of counters and changing the capitals gives
    // no new tries.
    const std::string name_key = lower(name);
    const std::string pair_key = name_key + "@" + ip;
    // Counted as a failure in advance and taken back when the password is right. If the count came
    // only after the slow check, many parallel guesses could pass before the first one was
    // recorded.
    if (!address_failures.try_add(ip)) return fail(429, "too many failed sign-ins; try again later");
    if (!signin_failures.try_add(pair_key)) {
      // This attempt ends without a password check, so it must not use up a place in the address's
      // allowance either.
      address_failures.remove_one(ip);
      return fail(429, "too many failed sign-ins; try again later");
    }
    auto take_back = [&] {
      address_failures.remove_one(ip);
      signin_failures.remove_one(pair_key);
    };
    // The first attempt at the limit waits 250 ms, the next step 500 ms, and from the twelfth step
    // on it stays at 3000 ms. The wait comes before the gate, so it holds up this request's thread
    // but no hash worker.
    if (const auto over = name_failures.count(name_key) - options.limits.signin_failures; over >= 0)
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(250) * (over + 1),
                                           std::chrono::milliseconds(kSlowestSignIn)));
    // An overlong name is not looked up, yet it goes on as a missing user and costs the same work.
    const auto user = name.size() <= 64 ? db.user_by_name(name) : std::nullopt;
    bool good = false;
    // a missing user costs the same hashing work as a wrong password
    if (auto refused = hash_turn(request, [&] {
          // For a missing user the check runs for its cost alone; the comma drops its result, so
          // good stays false whatever it returns.
          good = user ? verify_password(password, user->password_hash)
                      : (verify_password(password, dummy_hash), false);
        }, true)) {
      // Refused before the password was looked at, so neither counter keeps the attempt.
      take_back();
      return *refused;
    }
    if (!good) {
      // The two counts made in advance stay, and only now does the name's own counter rise: it
      // holds wrong passwords, not attempts.
      name_failures.add(name_key);
      return fail(401, "wrong user name or password");
    }
    // Takes one event off the address and not all, so a right password for one account does not
    // wipe out failures on others: 4 earlier ones remain 4. The counters tied to this name are
    // emptied completely.
    take_back();
    signin_failures.clear(pair_key);
    name_failures.clear(name_key);
    return *user;
  }

  Response signin(const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    std::string name, password, device;
    if (!strict_text(*body, "username", name) || !strict_text(*body, "password", password) ||
        !strict_text(*body, "device", device))
      return fail(400, "username, password and device must be texts");
    if (name.empty() || password.empty()) return fail(400, "username and password required");
    auto checked = check_credentials(request, name, password);
    if (auto* refusal = std::get_if<Response>(&checked)) return std::move(*refusal);
    const auto& user = std::get<UserRecord>(checked);
    // Asked only after the password proved right, so nobody without it learns that an account is
    // banned.
    if (user.banned) return fail(403, "this account is banned");
    return issue_token(user, device_name(device));
  }

  Response signout(const Request& request) {
    const auto user = signed_in(request);
    if (!user) return fail(401, "sign in required");
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    const Json& everywhere = util::member(*body, "everywhere");
    // A text such as "true" is refused; read as false, it would leave the other devices signed in
    // while the user believes they are not.
    if (!everywhere.is_null() && !everywhere.is_boolean()) return fail(400, "everywhere must be true or false");
    // Without the flag only the token of this very request ends.
    if (everywhere.is_boolean() && everywhere.get<bool>()) db.revoke_all_tokens(user->id);
    else db.revoke_token(token_digest(bearer_token(request)));
    return ok();
  }

  // ---- the account's devices, password, data and end

  Response devices(const UserRecord& me, const Request& request) {
    const std::string current = token_digest(bearer_token(request));
    Json list = Json::array();
    for (const auto& t : db.tokens(me.id)) {
      Json item = Json::object();
      item["id"] = t.id;
      item["device"] = t.device;
      item["created"] = t.created;
      item["last_used"] = t.last_used;
      // Marks the entry that made the request by comparing digests. The digests themselves are not
      // part of the answer.
      item["current"] = t.digest == current;
      list.push_back(item);
    }
    Json out = Json::object();
    out["tokens"] = list;
    return ok(out);
  }

  Response revoke_device(const UserRecord& me, const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    const Json& id = util::member(*body, "id");
    if (!id.is_number_integer()) return fail(400, "id required");
    // The account's id goes along with the device's, so the lookup concerns this account's devices
    // and an id not found there gives 404.
    if (!db.revoke_token_id(me.id, id.get<std::int64_t>())) return fail(404, "no such device");
    return ok();
  }

  Response change_password(const UserRecord& me, const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    std::string password, replacement;
    if (!strict_text(*body, "password", password) || !strict_text(*body, "new_password", replacement))
      return fail(400, "password and new_password must be texts");
    // The new password is judged before the old one is checked, so one that is too short costs no
    // hash and no counted attempt.
    if (auto why = check_password(replacement); !why.empty()) return fail(400, why);
    auto checked = check_credentials(request, me.username, password);
    if (auto* refusal = std::get_if<Response>(&checked)) {
      // The user is signed in and sent no name, so the sign-in text about a wrong user name would
      // mislead here.
      if (refusal->status == 401) return fail(401, "wrong password");
      return std::move(*refusal);
    }
    std::string hash;
    // A second turn in the gate, counted against the address separately from the check above. If
    // it is refused, the old password stays in force.
    if (auto refused = hash_turn(request, [&] { hash = hash_password(replacement, options.limits.pbkdf2_iterations); },
                                 true))
      return *refused;
    db.set_password_hash(me.id, hash);
    // every other device signs in again with the new password
    const std::string current = token_digest(bearer_token(request));
    // Runs after the new hash is stored and spares only the device that asked for the change.
    for (const auto& t : db.tokens(me.id))
      if (t.digest != current) db.revoke_token_id(me.id, t.id);
    log_line("account: user " + std::to_string(me.id) + " changed the password");
    return ok();
  }

  Response delete_account(const UserRecord& me, const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    std::string password;
    if (!strict_text(*body, "password", password)) return fail(400, "password must be a text");
    if (password.empty()) return fail(400, "password required");
    // A valid token is not enough for this step; the password is asked for again, under the same
    // limits as a sign-in.
    auto checked = check_credentials(request, me.username, password);
    if (auto* refusal = std::get_if<Response>(&checked)) {
      if (refusal->status == 401) return fail(401, "wrong password");
      return std::move(*refusal);
    }
    lobby.stop(me.id);
    // Waits for a cloud write in progress, so that the archive it adds is among those delete_user
    // returns and is removed as well.
    std::lock_guard lock(save_mutex);
    // If another request deleted the account first, there is no list of archives and nothing is
    // left to remove here.
    for (const auto& blob : db.delete_user(me.id).value_or(std::vector<std::string>{})) archives.remove(blob);
    log_line("account deleted: user " + std::to_string(me.id));
    return ok();
  }

  Response export_account(const UserRecord& me) {
    Json user = user_json(me);
    user["created"] = me.created;
    Json friends_list = Json::array();
    for (const auto id : db.friends(me.id))
      if (const auto other = db.user_by_id(id)) friends_list.push_back(other->username);
    Json devices_list = Json::array();
    for (const auto& t : db.tokens(me.id)) {
      Json item = Json::object();
      item["device"] = t.device;
      item["created"] = t.created;
      item["last_used"] = t.last_used;
      devices_list.push_back(item);
    }
    Json saves = Json::array();
    for (const auto& [key, v] : db.account_saves(me.id)) {
      // Starts a new entry when the key changes, so all versions of a key must arrive one after
      // another. The rows (a, 2), (a, 1), (b, 1) give two entries, with two versions and one.
      if (saves.empty() || saves.back()["key"] != key) {
        Json entry = Json::object();
        entry["key"] = key;
        entry["versions"] = Json::array();
        saves.push_back(entry);
      }
      Json item = Json::object();
      item["version"] = v.version;
      item["updated"] = v.updated;
      item["size"] = v.size;
      saves.back()["versions"].push_back(item);
    }
    Json out = Json::object();
    out["user"] = user;
    out["friends"] = friends_list;
    out["devices"] = devices_list;
    out["cloud_saves"] = saves;
    return ok(out);
  }

  std::optional<Response> account(const Request& request) {
    const std::string& path = request.path;
    const bool post = request.method == "POST";
    const bool get = request.method == "GET" || request.method == "HEAD";
    // Paths outside this group return nullopt and handle goes on with its own routes. The path is
    // judged before the token, so a foreign path causes no database query here.
    const bool known = (get && (path == "/api/account/tokens" || path == "/api/account/export")) ||
                       (post && (path == "/api/account/tokens/revoke" || path == "/api/account/password" ||
                                 path == "/api/account/delete"));
    if (!known) return std::nullopt;
    const auto me = signed_in(request);
    if (!me) return fail(401, "sign in required");
    if (path == "/api/account/tokens") return devices(*me, request);
    if (path == "/api/account/export") return export_account(*me);
    if (path == "/api/account/tokens/revoke") return revoke_device(*me, request);
    if (path == "/api/account/password") return change_password(*me, request);
    return delete_account(*me, request);
  }

  // ---- friends and presence

  // A name on someone's list is a request until the other lists them too; presence, the game
  // played and a hosted session show to accepted friends only.
  Json friend_json(const UserRecord& other, bool accepted) {
    Json f = user_json(other);
    f["status"] = accepted ? "friends" : "pending";
    f["playing"] = std::string();
    f["online"] = false;
    f["session"] = nullptr;
    // Pending entries keep the neutral values above, so both kinds have the same members and the
    // client learns nothing of the other's activity.
    if (!accepted) return f;
    const auto presence = lobby.presence(other.id);
    const auto session = lobby.by_host(other.id);
    f["playing"] = presence ? presence->playing : std::string();
    // A hosted session counts as online in itself. Otherwise the presence must be less than 300
    // seconds old: 299 is online, 300 is not.
    f["online"] = session.has_value() || (presence && unix_now() - presence->since < 300);
    if (session) {
      Json s = Json::object();
      s["game"] = session->game;
      s["system"] = session->system;
      s["core"] = session->core;
      f["session"] = s;
    }
    return f;
  }

  Response friends(const UserRecord& me) {
    // Fetched once and searched in memory, instead of asking the database about each name on the
    // lists.
    const auto accepted = db.accepted_friends(me.id);
    auto is_accepted = [&](std::int64_t id) {
      return std::find(accepted.begin(), accepted.end(), id) != accepted.end();
    };
    Json list = Json::array();
    // Everyone the user has listed, accepted or not. The requests below are the other direction:
    // people who listed this user and are not accepted yet. Ids without an account are left out.
    for (const auto id : db.friends(me.id))
      if (const auto other = db.user_by_id(id)) list.push_back(friend_json(*other, is_accepted(id)));
    Json requests = Json::array();
    for (const auto id : db.listed_by(me.id))
      if (!is_accepted(id))
        if (const auto other = db.user_by_id(id)) requests.push_back(user_json(*other));
    Json blocked = Json::array();
    for (const auto id : db.blocked_users(me.id))
      if (const auto other = db.user_by_id(id)) blocked.push_back(user_json(*other));
    Json out = Json::object();
    out["friends"] = list;
    out["requests"] = requests;
    out["blocked"] = blocked;
    return ok(out);
  }

  // The friendship between two accounts ended: neither holds a ticket for the other's game.
  void forget_tickets(std::int64_t a, std::int64_t b) {
    // A join ticket belongs to one host and one guest, and either of the two may be hosting, so
    // both directions are revoked.
    lobby.revoke_join_ticket(a, b);
    lobby.revoke_join_ticket(b, a);
  }

  // add: ask (or accept a request the other made); accept: only a request the other made;
  // remove: end the friendship or a request, both ways; block / unblock.
  Response change_friend(const UserRecord& me, const Request& request, const std::string& action) {
    // handle admits only the five known actions, which is why the last branch can take what
    // remains as unblock.
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    std::string name;
    if (!strict_text(*body, "username", name)) return fail(400, "username must be a text");
    if (name.empty()) return fail(400, "username required");
    const auto other = name.size() <= 64 ? db.user_by_name(name) : std::nullopt;
    if (!other) return fail(404, "no such user");
    if (other->id == me.id) return fail(400, "you cannot list yourself");
    if (action == "add" || action == "accept") {
      if (action == "accept" && !db.lists_friend(other->id, me.id))
        return fail(404, "no friend request from that user");
      // A name already on the list passes even when the list is full, so repeating an add is not
      // refused.
      if (db.friends(me.id).size() >= 500 && !db.lists_friend(me.id, other->id))
        return fail(409, "friend list is full");
      // Asking somebody or accepting a request lifts the user's own block on them.
      db.unblock_user(me.id, other->id);
      // a request to someone who blocked us is answered as sent and never stored
      if (!db.has_blocked(other->id, me.id)) db.add_friend(me.id, other->id);
    } else if (action == "remove") {
      // Both directions go. If one stayed, the other side would still stand as an open request.
      db.remove_friend(me.id, other->id);
      db.remove_friend(other->id, me.id);
      forget_tickets(me.id, other->id);
    } else if (action == "block") {
      db.block_user(me.id, other->id);
      forget_tickets(me.id, other->id);
    } else if (!db.unblock_user(me.id, other->id)) {
      return fail(404, "that user is not blocked");
    }
    Json out = Json::object();
    out["friend"] = friend_json(*other, db.are_friends(me.id, other->id));
    // Replaces the friendship status with the result of the action: "block" becomes "blocked" and
    // "unblock" becomes "unblocked".
    if (action == "block" || action == "unblock") out["friend"]["status"] = action + "ed";
    return ok(out);
  }

  Response presence(const UserRecord& me, const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    std::string playing;
    if (!strict_text(*body, "playing", playing)) return fail(400, "playing must be a text");
    // A long text is shortened to 200 bytes, not refused.
    if (playing.size() > 200) playing.resize(200);
    lobby.set_presence(me.id, playing, unix_now());
    return ok();
  }

  // ---- netplay lobby

  Response host(const UserRecord& me, const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    LobbySession s;
    // The host is taken from the signed-in account and never from the body, so nobody can announce
    // a session in another's name.
    s.host_uid = me.id;
    s.host_name = me.username;
    std::string code;
    if (!strict_text(*body, "game", s.game) || !strict_text(*body, "system", s.system) ||
        !strict_text(*body, "core", s.core) || !strict_text(*body, "code", code))
      return fail(400, "game, system, core and code must be texts");
    s.started = unix_now();
    // the code is the lobby's to choose; older clients still send one, which must be well
    // formed but is never used
    if (body->contains("code") && !valid_code(code)) return fail(400, "code must be six characters 0-9, A-F");
    if (s.game.size() > 300 || s.system.size() > 64 || s.core.size() > 128)
      return fail(400, "game, system or core too long");
    // Counted only after the request passed all checks above, so a malformed one does not use up
    // an announcement.
    if (!lobby.count_announce(me.id, request.remote_ip))
      return fail(429, "too many sessions announced; try again later");
    // announce returns the session with its code and ticket filled in. The relay below is chosen
    // by that code, so the answer can be built only from the returned copy.
    s = lobby.announce(std::move(s));
    log_line("lobby: user " + std::to_string(me.id) + " hosts " + s.system + " / " + s.core);
    Json out = Json::object();
    out["code"] = s.code;
    out["ticket"] = s.ticket;
    out["relay"] = relay_descriptor(request, s.code);
    out["expires_in"] = options.limits.session_expiry_s;
    return ok(out);
  }

  // A friend's look-up of a session to join: the session with the friend's own relay ticket.
  Response session(const UserRecord& me, const Request& request, const std::string& id_text) {
    std::int64_t uid = 0;
    if (!parse_int(id_text, uid)) return fail(400, "host user id must be a number");
    auto found = lobby.by_host(uid);
    Json out = Json::object();
    // A session that does not exist and one of somebody who is no accepted friend get the same
    // answer, so a stranger cannot find out who is hosting. The answer has status 200 and carries
    // its fault in "error" alone.
    if (!found || (uid != me.id && !db.are_friends(uid, me.id))) {
      out["error"] = "session not found";
      return reply(200, out);
    }
    out["host_uid"] = found->host_uid;
    out["host"] = found->host_name;
    out["game"] = found->game;
    out["system"] = found->system;
    out["core"] = found->core;
    out["code"] = found->code;
    // A host who looks up the own session gets no ticket here; the host's ticket came with the
    // answer to the announcement.
    if (uid != me.id) {
      const auto ticket = lobby.join_ticket(uid, me.id);
      if (!ticket) {
        // The session can end between the lookup and the ticket. The object is started afresh so
        // that the code and names already filled in do not go out with the error.
        out = Json::object();
        out["error"] = "session not found";
        return reply(200, out);
      }
      out["ticket"] = *ticket;
    }
    out["relay"] = relay_descriptor(request, found->code);
    return reply(200, out);
  }

  // The sessions of accepted friends: one query for the friends, then the lobby's sessions.
  Response sessions(const UserRecord& me) {
    const auto mates = db.accepted_friends(me.id);
    const std::unordered_set<std::int64_t> allowed(mates.begin(), mates.end());
    Json list = Json::array();
    for (const auto& s : lobby.all()) {
      // The user's own session is listed too. The entries carry neither code nor ticket; a client
      // gets those for one session through session.
      if (s.host_uid != me.id && !allowed.count(s.host_uid)) continue;
      Json item = Json::object();
      item["host_uid"] = s.host_uid;
      item["host"] = s.host_name;
      item["game"] = s.game;
      item["system"] = s.system;
      item["core"] = s.core;
      item["started"] = s.started;
      list.push_back(item);
    }
    Json out = Json::object();
    out["sessions"] = list;
    return ok(out);
  }

  // ---- cloud saves

  Response save_info(const UserRecord& me, const std::string& key) {
    const auto versions = db.save_versions(me.id, key);
    Json out = Json::object();
    // A key that was never stored is a normal answer here, with exists false and updated 0, so a
    // client can ask before its first upload. front is taken as the newest version.
    out["exists"] = !versions.empty();
    out["updated"] = versions.empty() ? 0 : versions.front().updated;
    return reply(200, out);
  }

  Response save_fetch(const UserRecord& me, const std::string& key, std::int64_t version) {
    const auto versions = db.save_versions(me.id, key);
    for (const auto& v : versions) {
      // Version 0 asks for the newest: no entry is skipped and the first in the list is returned.
      if (version != 0 && v.version != version) continue;
      auto bytes = archives.get(v.blob);
      // The database knows this version but its file is gone. That is the server's failure, so it
      // is 500 and not the 404 for a save that never existed.
      if (!bytes) return fail(500, "archive missing from storage");
      Response r;
      r.content_type = "application/zip";
      r.body = std::move(*bytes);
      return r;
    }
    return fail(404, "no cloud save");
  }

  // Stores bytes as the newest version of key, keeping the configured number of versions.
  Response store_version(const UserRecord& me, const std::string& key, const std::string& bytes,
                         std::int64_t restored_from) {
    const auto& limits = options.limits;
    if (static_cast<std::int64_t>(bytes.size()) > limits.max_archive_bytes)
      return fail(413, "archive too large");
    // Held from the quota check to the pruning. Otherwise two uploads could both see the same free
    // space and together exceed the limit.
    std::lock_guard lock(save_mutex);
    const auto versions = db.save_versions(me.id, key);
    if (versions.empty() && db.save_key_count(me.id) >= limits.max_save_keys)
      return fail(413, "this account has too many cloud saves");
    // space as the disk spends it: a tiny archive still takes a whole block
    std::int64_t freed = 0;
    // The same reckoning as in admit, now exact under the lock: the versions that
    // prune_save_versions drops below are taken off the space in use.
    for (std::size_t i = static_cast<std::size_t>(limits.kept_versions) - 1; i < versions.size(); ++i)
      freed += disk_blocks(versions[i].size);
    // With a limit of 100 blocks, 99 in use and 2 to be freed, an archive of 3 blocks ends at
    // exactly 100 and is accepted; 4 blocks are refused.
    if (db.account_bytes(me.id) - freed + disk_blocks(static_cast<std::int64_t>(bytes.size())) >
        limits.max_account_bytes)
      return fail(413, "cloud storage of this account is full");
    // The file is written before its database row, and old rows go before their files. A stop in
    // between can leave a file without a row, but no row that points to a missing file.
    const std::string blob = archives.put(me.id, key, bytes);
    if (blob.empty()) return fail(500, "could not store the archive");
    const auto v = db.add_save_version(me.id, key, unix_now(), static_cast<std::int64_t>(bytes.size()), blob);
    for (const auto& dropped : db.prune_save_versions(me.id, key, static_cast<int>(limits.kept_versions)))
      archives.remove(dropped);
    Json out = Json::object();
    out["version"] = v.version;
    out["updated"] = v.updated;
    out["size"] = v.size;
    // 0 marks an ordinary upload, and the member is then left out.
    if (restored_from) out["restored_from"] = restored_from;
    return ok(out);
  }

  Response save_store(const UserRecord& me, const std::string& key, const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    const std::string data = util::text_member(*body, "data");
    static constexpr std::string_view kPrefix = "data:application/zip;base64,";
    if (!std::string_view(data).starts_with(kPrefix))
      return fail(400, "data must be a data URL of a ZIP archive");
    const std::string_view text = std::string_view(data).substr(kPrefix.size());
    // Only the plain Base64 alphabet is let through to the decoder, so line breaks, spaces and the
    // URL variant are refused. The length must also be a multiple of 4, which means that padding
    // is required.
    const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             c == '+' || c == '/' || c == '=';
    });
    const auto bytes = alphabet && text.size() % 4 == 0 ? util::base64_decode(text) : std::nullopt;
    if (!bytes) return fail(400, "data is not valid Base64");
    // A quick look at the size and the first two bytes; the archive is not opened here. The first
    // test refuses tiny data before it can take up a version.
    if (bytes->size() < 22 || !bytes->starts_with("PK")) return fail(400, "data is not a ZIP archive");
    return store_version(me, key, *bytes, 0);
  }

  Response save_versions(const UserRecord& me, const std::string& key) {
    Json list = Json::array();
    for (const auto& v : db.save_versions(me.id, key)) {
      Json item = Json::object();
      item["version"] = v.version;
      item["updated"] = v.updated;
      item["size"] = v.size;
      list.push_back(item);
    }
    Json out = Json::object();
    out["key"] = key;
    out["versions"] = list;
    return ok(out);
  }

  Response save_restore(const UserRecord& me, const std::string& key, const Request& request) {
    const auto body = body_object(request);
    if (!body) return fail(400, "malformed JSON");
    const Json& v = util::member(*body, "version");
    if (!v.is_number_integer()) return fail(400, "version required");
    const std::int64_t wanted = v.get<std::int64_t>();
    for (const auto& version : db.save_versions(me.id, key)) {
      if (version.version != wanted) continue;
      const auto bytes = archives.get(version.blob);
      if (!bytes) return fail(500, "archive missing from storage");
      // Restoring stores the old bytes again as a new version, so nothing newer is overwritten and
      // the same quotas apply as to an upload. The bytes are read beforehand because the restored
      // version may itself be pruned: with 3 kept, restoring the oldest pushes it out.
      return store_version(me, key, *bytes, wanted);
    }
    return fail(404, "no such version");
  }

  Response cloud(const Request& request, const std::vector<std::string>& parts) {
    // parts: "api", "cloudsave", key, ...
    const auto me = signed_in(request);
    if (!me) return fail(401, "sign in required");
    // handle calls this only with three or more segments, so the key is there.
    const std::string& key = parts[2];
    if (!valid_save_key(key)) return fail(400, "invalid cloud key");
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (parts.size() == 3) {
      if (get) return save_fetch(*me, key, 0);
      if (request.method == "POST") return save_store(*me, key, request);
    } else if (parts.size() == 4 && parts[3] == "info" && get) {
      return save_info(*me, key);
    } else if (parts.size() == 4 && parts[3] == "versions" && get) {
      return save_versions(*me, key);
    } else if (parts.size() == 5 && parts[3] == "versions" && get) {
      std::int64_t n = 0;
      // 0 must not get through, because save_fetch would take it as a request for the newest
      // version.
      if (!parse_int(parts[4], n) || n <= 0) return fail(400, "version must be a number");
      return save_fetch(*me, key, n);
    } else if (parts.size() == 4 && parts[3] == "restore" && request.method == "POST") {
      return save_restore(*me, key, request);
    }
    return fail(404, "not found");
  }

  // ---- relay processes of their own ask whether a code is live

  Response relay_code(const Request& request, const std::string& code) {
    const std::string key = request.header("x-relay-key");
    // Without a configured key every request is refused. The sizes must agree before the
    // comparison, which reads key.size() bytes from both and takes equally long wherever they
    // differ.
    if (options.relay_key.empty() || key.size() != options.relay_key.size() ||
        CRYPTO_memcmp(key.data(), options.relay_key.data(), key.size()) != 0)
      return fail(403, "relay key required");
    const std::string ticket = request.header("x-relay-ticket");
    Json out = Json::object();
    // Two questions share this path: without a ticket, whether the code is live; with one, who
    // holds the ticket and whether that is the host or a guest. A malformed code never reaches the
    // lobby.
    if (ticket.empty()) {
      const auto session = valid_code(code) ? lobby.by_code(code) : std::nullopt;
      if (!session) return fail(404, "no live session with that code");
      out["host_uid"] = session->host_uid;
      return reply(200, out);
    }
    const auto holder = valid_code(code) ? lobby.ticket_holder(code, ticket) : std::nullopt;
    if (!holder) return fail(404, "no live session with that code and ticket");
    out["host_uid"] = holder->host_uid;
    out["user_id"] = holder->user_id;
    out["role"] = holder->host ? "host" : "join";
    return reply(200, out);
  }

  // ---- files the operator publishes

  Response client_version() {
    // The file is read anew for each request, so the operator can replace it while the server
    // runs. A missing or unreadable one gives 404.
    const auto parsed = util::parse_file((options.data_dir / "client_version.json").string());
    if (!parsed || !parsed->is_object()) return fail(404, "no client version published");
    return reply(200, *parsed);
  }

  Response bios_manifest(const Request& request) {
    Json files = Json::array();
    const auto dir = options.data_dir / "bios" / "flycast";
    std::error_code ec;
    std::vector<std::string> names;
    // With the error_code a missing folder gives an empty range and so an empty list, where the
    // plain form would throw.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.is_regular_file() && plain_file_name(entry.path().filename().string()))
        names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified; sorting gives clients the same list each
    // time.
    std::sort(names.begin(), names.end());
    const std::string base = base_url(request);
    for (const auto& name : names) {
      Json f = Json::object();
      f["name"] = name;
      // This path has to match the download route in handle; change the two together.
      f["url"] = base + "/download/bios/flycast/" + util::http::quote(name, "");
      files.push_back(f);
    }
    Json out = Json::object();
    out["files"] = files;
    return reply(200, out);
  }

  Response download(const std::filesystem::path& folder, const std::string& name) {
    // A refused name gets the same 404 as a missing file, so the answer does not tell the two
    // apart.
    if (!plain_file_name(name)) return fail(404, "not found");
    const auto path = folder / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return fail(404, "not found");
    Response r;
    r.content_type = name.ends_with(".zip") ? "application/zip" : "application/octet-stream";
    // Only the path is handed over; the contents are not read into memory here.
    r.file = path;
    return r;
  }

  Response handle(Request& request) {
    const std::string& path = request.path;
    const std::string& m = request.method;
    if (m == "OPTIONS") {
      // A preflight comes without a token, so the origin alone decides. decorate adds the headers
      // the browser is waiting for.
      if (!loopback_origin(request.header("origin"))) return fail(403, "origin not allowed");
      Response r = Response::json(204, "");
      // 204 has no body, so there is no type to announce.
      r.content_type.clear();
      return r;
    }
    const bool get = m == "GET" || m == "HEAD";
    if (path.find('\0') != std::string::npos) return fail(400, "malformed path");
    // Segments rather than prefixes pick the routes with variable parts, so a path with one
    // segment too many is not mistaken for a file or a code.
    const auto parts = segments(path);
    if (get && path == "/api/health") return ok();
    if (get && path == "/api/client_version") return client_version();
    if (get && path == "/api/bios/flycast") return bios_manifest(request);
    if (get && parts.size() == 4 && parts[0] == "download" && parts[1] == "bios" && parts[2] == "flycast")
      return download(options.data_dir / "bios" / "flycast", parts[3]);
    if (get && parts.size() == 2 && parts[0] == "download")
      return download(options.data_dir / "download", parts[1]);
    if (get && parts.size() == 4 && parts[0] == "api" && parts[1] == "relay" && parts[2] == "code")
      return relay_code(request, parts[3]);
    if (m == "POST" && path == "/api/account/signup") return signup(request);
    if (m == "POST" && path == "/api/account/signin") return signin(request);
    if (m == "POST" && path == "/api/account/signout") return signout(request);
    // account answers with nullopt for paths that are not its own, and the routing goes on below.
    if (auto answer = account(request)) return std::move(*answer);
    if (parts.size() >= 3 && parts[0] == "api" && parts[1] == "cloudsave") return cloud(request, parts);

    // everything below needs a signed-in account
    const bool known =
        (get && (path == "/api/account/me" || path == "/api/friends" ||
                 path == "/api/netplay/sessions" ||
                 (parts.size() == 4 && parts[0] == "api" && parts[1] == "netplay" && parts[2] == "session"))) ||
        (m == "POST" && (path == "/api/friends/add" || path == "/api/friends/remove" ||
                         path == "/api/friends/accept" || path == "/api/friends/block" ||
                         path == "/api/friends/unblock" || path == "/api/presence" || path == "/api/netplay/host" ||
                         path == "/api/netplay/stop" || path == "/api/netplay/heartbeat"));
    // Unknown paths end here with 404 before the token is looked up. A new route needs an entry in
    // the list above and a branch below.
    if (!known) return fail(404, "not found");
    const auto me = signed_in(request);
    if (!me) return fail(401, "sign in required");
    if (path == "/api/account/me") {
      Json out = Json::object();
      out["user"] = user_json(*me);
      return ok(out);
    }
    if (path == "/api/friends") return friends(*me);
    // "/api/friends/" has 13 characters, so "/api/friends/add" passes "add".
    if (path.starts_with("/api/friends/")) return change_friend(*me, request, path.substr(13));
    if (path == "/api/presence") return presence(*me, request);
    if (path == "/api/netplay/sessions") return sessions(*me);
    if (path == "/api/netplay/host") return host(*me, request);
    if (path == "/api/netplay/stop") {
      // Stopping when nothing is hosted is answered as success too, so a client may repeat the
      // call.
      if (lobby.stop(me->id)) log_line("lobby: user " + std::to_string(me->id) + " stopped hosting");
      return ok();
    }
    if (path == "/api/netplay/heartbeat") {
      // The 404 tells the host that the session is gone from the lobby and has to be announced
      // again.
      if (!lobby.heartbeat(me->id)) return fail(404, "no hosted session");
      return ok();
    }
    // The only route left is the session lookup, whose fourth segment was checked above. A known
    // path without a branch of its own would land here and read a segment it may not have.
    return session(*me, request, parts[3]);
  }
};

Api::Api(const Options& options, Database& db, ArchiveStore& archives, Lobby& lobby, ApiPorts ports)
    : impl_(std::make_unique<Impl>(options, db, archives, lobby, ports)) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and that type is known
// only in this file.
Api::~Api() = default;

HttpHandler Api::handler() {
  HttpHandler h;
  // The handlers keep this bare pointer, so the Api must outlive the HttpHandler and the server
  // that uses it.
  Impl* impl = impl_.get();
  h.body_limit = [impl](const Request& r) { return impl->body_limit(r); };
  h.admit = [impl](const Request& r, std::uint64_t length) { return impl->admit(r, length); };
  h.handle = [impl](Request& r) { return impl->handle(r); };
  h.decorate = [impl](const Request& r, Response& resp) { impl->decorate(r, resp); };
  h.log = [](const Request& r, int status, std::uint64_t bytes, std::int64_t micros) {
    if (quiet()) return;
    // the path only (no query), control characters and long paths cut
    std::string path;
    // Replacing control characters keeps a request on one log line, so a path with a line break
    // cannot imitate another entry.
    for (const char c : r.path.substr(0, 160))
      path += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    log_line(client_address(r.remote_ip) + " " + r.method.substr(0, 10) + " " + path + " " +
             std::to_string(status) + " " + std::to_string(bytes) + "B " +
             std::to_string(micros / 1000) + "ms");
  };
  return h;
}

}  // namespace lumetra::master
