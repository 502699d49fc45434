// Discord Rich Presence over the Discord client's local IPC endpoint.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/social/social.hpp"
#include "lumetra/systems/systems.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::social {
namespace {

// How long one frame may wait for Discord to take it; a client that stopped reading costs a
// launch at most this much.
constexpr auto kWriteTimeout = std::chrono::milliseconds(1000);

// The one shared state of the presence connection. Apart from the two atomics, its fields are read
// and written only with mutex held. Whenever the mutex is free, connected being true means that
// connection is set.
struct Presence {
  std::mutex mutex;  // connecting and every frame's write
  // Null selects the system's operations. The struct is not owned, so one given to use_ipc has to
  // stay alive until another call replaces it.
  const platform::DiscordIpc* ipc = nullptr;
  std::unique_ptr<platform::IpcConnection> connection;
  // read without the lock by the state answer, which must not wait on a slow write
  std::atomic<bool> connected{false};
  std::string client_id;  // the one the connection shook hands with
  bool shown = false;     // an activity is shown
  std::string shown_game;  // the library game it belongs to (launch hooks)
  std::atomic<std::uint64_t> version{0};
};

Presence& presence() {
  static Presence p;
  return p;
}

const platform::DiscordIpc& ipc_ops(const Presence& p) {
  return p.ipc ? *p.ipc : platform::system_discord_ipc();
}

struct Settings {
  bool enabled = false;
  std::string client_id;
};

Settings settings_of(const Json& config) {
  const Json& discord = util::member(config, "discord");
  Settings s;
  s.enabled = util::truthy_member(discord, "enabled", false);
  // An id of another type, such as a fraction or null, gives an empty string, which connect_locked
  // treats like presence being off.
  const Json& id = util::member(discord, "client_id");
  // client ids are numbers; one typed into the document as a number counts as well
  s.client_id = id.is_string() ? id.get<std::string>() : id.is_number_integer() ? id.dump() : "";
  return s;
}

// The caller holds the mutex. Repeating the call is harmless: version grows only when connected
// goes from true to false, so a second drop does not make a kept state answer look outdated.
// shown_game is left as it is.
void drop(Presence& p) {
  p.connection.reset();
  p.shown = false;
  if (p.connected) {
    p.connected = false;
    ++p.version;
  }
}

// The caller holds the mutex. After a failed write the connection is gone and shown is false, so a
// caller must not set shown unless this returned true.
bool send(Presence& p, std::uint32_t op, const Json& payload) {
  if (!p.connection) return false;
  if (p.connection->write_all(_frame(op, util::dumps_api(payload)), kWriteTimeout)) return true;
  drop(p);  // Discord quit, restarted or stopped reading: the next call connects afresh
  return false;
}

// Seconds, a dot and six digits of microseconds: 1700000000123456789 ns gives "1700000000.123456".
// The zero padding keeps 42 microseconds as ".000042".
std::string nonce_now() {
  const std::int64_t ns = platform::wall_clock_ns();
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(ns / 1000000000),
                static_cast<long long>(ns % 1000000000 / 1000));
  return text;
}

// The caller holds the mutex. True means that a connection is open for exactly the client id in s,
// whether it was kept or newly made.
bool connect_locked(Presence& p, const Settings& s) {
  if (!s.enabled || s.client_id.empty()) return false;
  if (p.connected) {
    // The handshake ties a connection to one client id, so another id needs a new connection, as
    // does a peer that has closed its end. Dropping first also clears shown, which belonged to the
    // old connection.
    if (p.client_id == s.client_id && p.connection && p.connection->still_open()) return true;
    drop(p);
  }
  const auto& ipc = ipc_ops(p);
  const auto names = ipc.endpoints ? ipc.endpoints() : std::vector<std::string>{};
  std::vector<std::string> tries;
  for (const auto& name : names)
    if (ipc.exists && ipc.exists(name)) tries.push_back(name);
  // none there: the first name, which fails like Discord not running
  if (tries.empty() && !names.empty()) tries.push_back(names.front());
  for (const auto& name : tries) {
    p.connection = ipc.open ? ipc.open(name) : nullptr;
    if (!p.connection) continue;
    const Json handshake{{"v", 1}, {"client_id", s.client_id}};
    // Only the write is waited for and no reply is read, so connected means that the handshake was
    // sent, not that Discord accepted the client id.
    if (p.connection->write_all(_frame(OP_HANDSHAKE, util::dumps_api(handshake)), kWriteTimeout)) {
      p.connected = true;
      p.client_id = s.client_id;
      ++p.version;
      return true;
    }
    p.connection.reset();  // a stale socket left by a Discord that crashed: try the next one
  }
  return false;
}

}  // namespace

std::string _frame(std::uint32_t op, std::string_view payload) {
  std::string frame;
  frame.reserve(8 + payload.size());
  const auto put = [&](std::uint32_t v) {
    // Shifting sends the lowest byte first whatever the machine's own byte order: op 1 with the
    // payload "{}" gives 01 00 00 00 02 00 00 00 and then the two characters.
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(op);
  put(static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

// start is in whole seconds since the Unix epoch; set_playing divides the nanosecond clock to get
// it.
Json _activity_command(long pid, const std::string& title, const std::string& system_name,
                       std::int64_t start, const std::string& nonce) {
  return Json{{"cmd", "SET_ACTIVITY"},
              {"args",
               {{"pid", pid},
                {"activity",
                 {{"details", "Playing " + title},
                  {"state", "on " + system_name},
                  {"timestamps", {{"start", start}}},
                  {"assets", {{"large_image", "lumetra"}, {"large_text", "Lumetra"}}}}}}},
              {"nonce", nonce}};
}

Json _clear_command(long pid, const std::string& nonce) {
  return Json{{"cmd", "SET_ACTIVITY"}, {"args", {{"pid", pid}}}, {"nonce", nonce}};
}

std::string _ipc_path() {
  auto& p = presence();
  std::lock_guard lock(p.mutex);
  const auto& ipc = ipc_ops(p);
  const auto names = ipc.endpoints();
  for (const auto& name : names)
    if (ipc.exists(name)) return name;
  return names.empty() ? std::string() : names.front();
}

bool connect() {
  // The configuration is loaded before the lock is taken, so a slow load does not hold up other
  // users of the connection.
  const Settings s = settings_of(config::load());
  auto& p = presence();
  std::lock_guard lock(p.mutex);
  return connect_locked(p, s);
}

bool set_playing(const std::string& title, const std::string& system_name) {
  const Settings s = settings_of(config::load());
  auto& p = presence();
  std::lock_guard lock(p.mutex);
  if (!connect_locked(p, s)) return false;
  const std::int64_t ns = platform::wall_clock_ns();
  const Json command =
      _activity_command(platform::current_pid(), title, system_name, ns / 1000000000, nonce_now());
  if (!send(p, OP_FRAME, command)) return false;
  // Set only after the write succeeded, because clear_playing and apply_settings rely on it to
  // decide whether there is something to clear.
  p.shown = true;
  return true;
}

bool clear_playing() {
  auto& p = presence();
  std::lock_guard lock(p.mutex);
  if (!p.connected || !p.shown) return false;
  // Reset before the write, so a second call returns false without sending another frame, whatever
  // the outcome of this one.
  p.shown = false;
  return send(p, OP_FRAME, _clear_command(platform::current_pid(), nonce_now()));
}

void apply_settings(const Json& config) {
  const Settings s = settings_of(config);
  auto& p = presence();
  std::lock_guard lock(p.mutex);
  // A connection that still fits the settings is kept. This function never opens one: presence
  // that was switched on connects at the next connect or set_playing.
  if (!p.connected || (s.enabled && s.client_id == p.client_id)) return;
  // The clear command has to go out before the connection closes. If its write fails, send has
  // already dropped the connection and the drop below changes nothing more.
  if (p.shown) send(p, OP_FRAME, _clear_command(platform::current_pid(), nonce_now()));
  drop(p);
}

std::uint64_t status_version() { return presence().version.load(); }

void use_ipc(const platform::DiscordIpc* ipc) {
  auto& p = presence();
  std::lock_guard lock(p.mutex);
  // Closed before the switch, so a connection opened through the old operations is not used along
  // with the new ones.
  drop(p);
  p.ipc = ipc;
}

void disconnect() {
  auto& p = presence();
  std::lock_guard lock(p.mutex);
  drop(p);
}

Json friends(const Json& config) {
  const Json& discord = util::member(config, "discord");
  Json list = Json::array();
  if (const Json& configured = util::member(discord, "friends"); configured.is_array()) {
    for (const auto& f : configured) {
      if (!f.is_object()) continue;
      // Defaults fill in only missing keys: {"name": "Player2"} gets the status "offline" and an
      // empty playing. A value that is present passes through with its own type, even null.
      // Entries that are not objects were skipped above.
      list.push_back(Json{{"name", f.value("name", Json("?"))},
                          {"status", f.value("status", Json("offline"))},
                          {"playing", f.value("playing", Json(""))}});
    }
  }
  return list;
}

Json friends() { return friends(config::load()); }

Json status(const Json& config) {
  return Json{{"enabled", util::truthy_member(util::member(config, "discord"), "enabled", false)},
              {"connected", presence().connected.load()},
              {"friends", friends(config)}};
}

Json status() { return status(config::load()); }

void add_launch_hooks() {
  launch_hooks::add_after_start("discord presence", [](const launch_hooks::Started& started) {
    const auto* system = systems::get(started.system);
    const std::string title = util::text_member(started.game, "title");
    // A system missing from the table is shown by its raw id. set_playing has released the mutex
    // by the time it returns, so it can be locked again below; the game id is recorded only when
    // the activity was really sent.
    if (set_playing(title, system ? system->name : started.system)) {
      auto& p = presence();
      std::lock_guard lock(p.mutex);
      p.shown_game = started.game_id;
    }
  });
  // The exit of a game clears the activity only if that game is the one recorded. If A starts,
  // then B is shown, A's exit finds B's id and leaves it; B's exit clears it.
  launch_hooks::add_after_exit("discord presence", [](const launch_hooks::Exit& exit) {
    {
      auto& p = presence();
      std::lock_guard lock(p.mutex);
      // a game started later is still being shown
      if (p.shown_game != exit.game_id) return;
      p.shown_game.clear();
    }
    // Called after the inner block has ended, because clear_playing locks the same non-recursive
    // mutex and would deadlock inside it.
    clear_playing();
  });
}

}  // namespace lumetra::social
