// The netplay session of the process: the record, hosting and joining RetroArch games through
// the relay bridges, ending a session, the heartbeat and the process watcher.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/core_info.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/master/master.hpp"
#include "lumetra/netplay/netplay.hpp"
#include "lumetra/netplay/session_state.hpp"
#include "lumetra/netplay/standalone.hpp"
#include "platform/listening.hpp"
#include "util/failure_log.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"
#include "util/random.hpp"

namespace lumetra::netplay {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Held just long enough to read or swap the record, not while a bridge is stopped or the master is
// called. Where flow_mutex is needed too, it is taken first; the opposite order could deadlock
// with watch_process.
std::mutex record_mutex;  // _lock: guards the record
// An empty role means that no session is active; end_session and status both decide by it.
Session record;

const char* kNoNetplay = "this game doesn't support netplay (needs a RetroArch core)";
const char* kCoreCannot = "this console's emulator core does not support online play";

// How long a started RetroArch has to open its netplay port (host) or to connect to the bridge
// (join) before the start counts as failed.
constexpr auto kStartWait = std::chrono::seconds(20);
constexpr auto kStartPoll = std::chrono::milliseconds(100);

// The RetroArch launch plan of a game, when it has a core ("-L").
std::optional<emulators::LaunchPlan> _ra_plan(const Json& game) {
  try {
    // A plan counts only when it runs RetroArch and something follows "-L", so code that gets a
    // plan from here can rely on plan_core finding a core.
    auto plan = emulators::resolve_launch(game);
    if (!plan.emulator || *plan.emulator != "retroarch") return std::nullopt;
    const auto it = std::find(plan.cmd.begin(), plan.cmd.end(), "-L");
    if (it == plan.cmd.end() || it + 1 == plan.cmd.end()) return std::nullopt;
    return plan;
  } catch (const std::exception& e) {  // a game record of the wrong shape has no plan
    master::_log(std::string("no RetroArch plan: ") + e.what());
    return std::nullopt;
  }
}

std::string plan_core(const emulators::LaunchPlan& plan) {
  const auto it = std::find(plan.cmd.begin(), plan.cmd.end(), "-L");
  return it != plan.cmd.end() && it + 1 != plan.cmd.end() ? *(it + 1) : std::string();
}

// A core stem safe to look up as a file name in the core folder.
bool safe_stem(const std::string& stem) {
  // The stem comes from the master's session answer. A value such as "../x" fails on its first
  // character, and ra_join then falls back to the core of its own launch plan.
  return !stem.empty() && stem.size() <= 64 &&
         std::all_of(stem.begin(), stem.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
         });
}

// "Game.SFC" gives "sfc" and a name without an extension gives "". The casts to unsigned char are
// needed because std::tolower is undefined for negative char values.
std::string lower_extension(const std::string& file) {
  std::string ext = util::u8path(file).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The core RetroArch plays a game online with: the usual one when its information file allows
// online play (or there is none to ask), else another installed core that runs this kind of
// ROM and allows it; empty path when none can.
struct OnlineCore {
  std::string path;
  std::string name;         // the core's display name, when its information file gives one
  bool substitute = false;  // not the game's usual core
};

// Looks at the usual core first and searches the others only when its information file rules
// online play out. The search takes the first match in the order installed_cores returns, so that
// order decides between several capable cores.
OnlineCore online_core(const Json& game, const std::string& usual) {
  const Json config = config::load();
  const auto info = emulators::core_info(config, usual);
  // A core without an information file is kept, with an empty name, because nothing says that it
  // cannot play online.
  if (!info || emulators::netplay_capable(*info)) return {usual, info ? info->display_name : "", false};
  const std::string ext = lower_extension(text_of(game, "file"));
  for (const auto& core : emulators::installed_cores(config)) {
    if (core == util::u8path(usual)) continue;
    const auto other = emulators::core_info(config, core);
    // A substitute has to meet more than the usual core: it needs an information file and a
    // display name, since readiness passes that name on to its caller.
    if (!other || other->display_name.empty() || !emulators::netplay_capable(*other)) continue;
    if (std::find(other->extensions.begin(), other->extensions.end(), ext) == other->extensions.end()) continue;
    return {core.string(), other->display_name, true};
  }
  return {};
}

// Ends a RetroArch that did not get its online session going; the user asked for online play,
// not for a game alone.
void end_emulator(const platform::ProcessPtr& proc) {
  // Does nothing for a null or finished process. Otherwise the process gets three seconds to end
  // after terminate before it is killed.
  if (!proc || !proc->running()) return;
  proc->terminate();
  if (!proc->wait_for(std::chrono::seconds(3))) proc->kill();
}

// Waits until the hosting RetroArch listens on its netplay port: "" then, else why not.
std::string await_hosting(const platform::ProcessPtr& proc) {
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (true) {
    // The port is tested before the process and the deadline, so a port that opens during the last
    // pause still counts as success.
    if (platform::tcp_port_listening(RA_HOST_PORT)) return {};
    if (!proc->running())
      return "RetroArch closed before the online game could start (it could not load the game or "
             "its emulator core)";
    if (std::chrono::steady_clock::now() >= deadline)
      return "RetroArch started the game but did not open it for online play, so the online "
             "session was ended";
    // Serves as the pause between checks; waiting on the process instead of sleeping lets an early
    // exit be noticed without sitting out the full interval.
    proc->wait_for(kStartPoll);
  }
}

// Waits until the joining RetroArch has connected to the bridge: "" then, else why not.
std::string await_joined(const platform::ProcessPtr& proc, const JoinBridge& bridge) {
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (true) {
    if (bridge.connected().is_set()) return {};
    if (!proc->running())
      return "RetroArch closed before it could connect to your friend's game (it could not load "
             "the game or its emulator core)";
    // Once the bridge has ended, no connection can arrive through it, so the wait is given up
    // without using the rest of the twenty seconds.
    if (!bridge.running() || std::chrono::steady_clock::now() >= deadline)
      return "RetroArch did not connect to your friend's game, so the online session was ended";
    proc->wait_for(kStartPoll);
  }
}

// RetroArch neither maps a router port, nor announces the game, nor uses a relay of its own.
void _prep_retroarch_netplay() {
  const Json config = config::load();
  if (emulators::emulator_path(config, "retroarch").empty()) return;
  const fs::path cfg = emulators::retroarch_cfg(config);
  if (cfg.empty()) return;
  // One lock covers both seeding and updating, so no other holder of this mutex can change the
  // files between the two steps.
  std::lock_guard lock(emulators::emulator_files_mutex());
  emulators::seed_retroarch_cfg(cfg);
  emulators::_update_cfg(cfg, {{"netplay_nat_traversal", "false"},
                               {"netplay_public_announce", "false"},
                               {"netplay_use_mitm_server", "false"}});
}

// Starts RetroArch for netplay; the process, or the failure's text.
platform::SpawnResult _launch_ra(const std::vector<std::string>& cmd) {
  // A standard exception from any step becomes a result without a process, so callers test only
  // the process and take the text from launch_error. The settings are written before the spawn
  // because RetroArch reads its configuration when it starts.
  try {
    emulators::sync_retroachievements();
    emulators::_overlay_friendly_retroarch();
    _prep_retroarch_netplay();
    return platform::spawn_keeping_stderr(cmd, util::u8path(cmd.front()).parent_path());
  } catch (const std::exception& e) {
    return {nullptr, e.what()};
  }
}

// Runs in a fixed order: check the game, end the old session, announce, launch, wait for the port,
// start the bridge, install the record. The caller must hold flow_mutex, which host does.
Json ra_host(const Json& game, const std::string& game_id) {
  const auto plan = _ra_plan(game);
  if (!plan || !supports(game)) return failure(kNoNetplay);
  const std::string rom = text_of(game, "file");
  std::error_code ec;
  if (rom.empty() || !fs::is_regular_file(rom, ec)) return failure("ROM file missing");

  const OnlineCore core = online_core(game, plan_core(*plan));
  if (core.path.empty()) return failure(kCoreCannot);

  // Placed after the local checks, so a game that cannot be hosted leaves a running session
  // untouched. From here on the old session is gone even if a later step fails.
  end_session();
  std::string code = draw_code();
  // Taken from the core chosen for online play, which may be a substitute, so that a joiner looks
  // up the core that really runs here.
  const std::string stem = emulators::core_stem(core.path);
  const std::string title = text_of(game, "title");
  Json reply;
  try {
    reply = master::_master("POST", "/api/netplay/host",
                            Json{{"code", code}, {"game", title}, {"system", text_of(game, "system")},
                                 {"core", stem}});
  } catch (const std::exception& e) {
    return failure(std::string("couldn't reach the master server: ") + e.what());
  }
  // The master may answer with another code than the one drawn. Its choice has to be settled
  // before the bridge, the record and the reply use the code.
  code = announced_code(reply, code);
  const std::string ticket = ticket_of(reply);
  const RelayAddr relay = _relay_addr(util::member(reply, "relay"));
  const std::string port = std::to_string(RA_HOST_PORT);
  // Only the executable is reused from the plan. The rest is built anew because the core may be a
  // substitute and the hosting options have to be added.
  const std::vector<std::string> cmd{plan->cmd.front(), "-f", "-L", core.path, rom,
                                     "--host", "--port", port, "--nick", master::_nick()};
  auto started = _launch_ra(cmd);
  // The session is already announced at this point, so this failure and the next one withdraw it
  // before returning.
  if (!started.process) {
    unannounce();
    return failure(launch_error(started));
  }
  // The bridge is started only after this wait, because it splices the relay connection onto the
  // port RetroArch must already be listening on.
  if (const std::string why = await_hosting(started.process); !why.empty()) {
    master::_log("host: RetroArch did not start hosting " + quoted(title) + ": " + why);
    end_emulator(started.process);
    unannounce();
    return failure(why);
  }
  master::_log("host: launched RetroArch --host on :" + port + " for " + quoted(title) + " (code " +
               code + "); relay " + relay.host + ":" + std::to_string(relay.port));
  auto bridge = std::make_shared<HostBridge>(relay, code, ticket);
  bridge->start();
  Session s;
  s.role = "host";
  s.code = code;
  s.title = title;
  s.game_id = game_id;
  s.bridge = bridge;
  s.proc = started.process;
  // Beats from its construction on. ra_join leaves this member null, which is why end_session and
  // install test it before use.
  s.heartbeat = std::make_shared<Heartbeat>();
  s.cmd = cmd;
  install(std::move(s));
  // If the game closes at once, the watcher still has to wait for the flow_mutex that host holds,
  // and by then the record is installed for it to find.
  watch_process(started.process);
  return Json{{"ok", true}, {"role", "host"}, {"code", code}, {"title", title},
              {"pid", started.process->pid()}, {"cmd", cmd}};
}

Json ra_join(const Json& session, const std::string& title, const std::string& system,
             const std::string& core) {
  const std::string code = text_of(session, "code");
  // The code becomes part of the line sent to the relay, so anything but six upper-case
  // hexadecimal digits is refused before a connection is made.
  if (!valid_code(code)) {
    master::_log("join: the session has no valid code");
    return failure("that session is no longer available (it has no valid session code)");
  }
  const RelayAddr relay = _relay_addr(util::member(session, "relay"));
  const Json local = _find_local_game(system, title);
  if (!local.is_object()) {
    master::_log("join: no local ROM matching " + quoted(title) + " (" + master::log_safe(system) + ")");
    return failure("You need \xe2\x80\x9c" + title + "\xe2\x80\x9d (" +
                   emulators::system_display_name(system) + ") in your library to join.");
  }
  master::_log("join: matched local ROM " + quoted(text_of(local, "title")) +
               "; core=" + master::log_safe(core));
  const Json config = config::load();
  std::string core_path;
  // The host's core is preferred because RetroArch netplay expects both sides to run the same one.
  // Only when its stem is unusable or not installed does the core of the local launch plan step
  // in.
  if (safe_stem(core)) {
    if (auto found = emulators::_core_path(config, core)) core_path = found->string();
  }
  if (core_path.empty()) {
    if (auto plan = _ra_plan(local)) core_path = plan_core(*plan);
  }
  if (core_path.empty()) return failure("RetroArch core for this game isn't installed");
  // As in online_core, a core without an information file is let through. No substitute is looked
  // for here: a core known to be incapable ends the join.
  if (const auto info = emulators::core_info(config, core_path);
      info && !emulators::netplay_capable(*info))
    return failure(kCoreCannot);
  const std::string exe = emulators::emulator_path(config, "retroarch");
  std::error_code ec;
  if (exe.empty() || !fs::exists(exe, ec)) return failure("RetroArch isn't installed");

  // Everything that can be checked locally has passed by now, so a missing ROM, core or RetroArch
  // does not cost the player a running session.
  end_session();
  auto bridge = std::make_shared<JoinBridge>(relay, code, ticket_of(session));
  // Pairing comes before the launch, so RetroArch is not started for a host who has left, and the
  // local port is known for the command line below. A failed prepare has closed its sockets
  // itself.
  if (!bridge->prepare()) return failure("couldn't connect to the host (they may have left)");
  bridge->start();
  const std::vector<std::string> cmd{exe, "-f", "-L", core_path, text_of(local, "file"),
                                     "--connect", "127.0.0.1", "--port",
                                     std::to_string(bridge->local_port()), "--nick", master::_nick()};
  auto started = _launch_ra(cmd);
  if (!started.process) {
    bridge->stop();
    return failure(launch_error(started));
  }
  if (const std::string why = await_joined(started.process, *bridge); !why.empty()) {
    master::_log("join: RetroArch did not join " + quoted(title) + ": " + why);
    bridge->stop();
    end_emulator(started.process);
    return failure(why);
  }
  Session s;
  s.role = "join";
  s.code = code;
  s.title = title;
  s.game_id = text_of(local, "id");
  s.bridge = bridge;
  s.proc = started.process;
  s.cmd = cmd;
  install(std::move(s));
  try {
    master::_master("POST", "/api/presence", Json{{"playing", title}});
  } catch (const std::exception& e) {  // the game goes on; friends see it at the next change
    master::_log(std::string("presence not sent: ") + e.what());
  }
  watch_process(started.process);
  return Json{{"ok", true}, {"role", "join"}, {"title", title}, {"game_id", text_of(local, "id")},
              {"pid", started.process->pid()}, {"cmd", cmd}};
}

}  // namespace

// ---- shared pieces

namespace detail {

std::string launch_error(const platform::SpawnResult& started) {
  return started.error.empty() ? std::string("couldn't start the emulator") : started.error;
}

// A standard exception is logged and goes no further, so a flow that is already failing still
// returns its own error text and end_session still completes.
void unannounce() {
  try {
    master::_master("POST", "/api/netplay/stop", Json::object());
  } catch (const std::exception& e) {  // the master forgets the session when heartbeats stop
    master::_log(std::string("announcement not withdrawn: ") + e.what());
  }
}

// Serialises whole operations: host, join and stop hold it from start to end, as does the watcher
// while it ends a session. It is not recursive, so code running inside a flow must call
// end_session and not stop(). The function-local static is created on first use, whichever thread
// comes first.
std::mutex& flow_mutex() {
  static std::mutex mutex;
  return mutex;
}

Heartbeat::Heartbeat() {
  thread_ = std::thread([this] {
    // wait_for returns false after fifteen quiet seconds, which sends a beat, and true once stop
    // is set, which ends the loop without waiting out the interval. The first beat therefore comes
    // fifteen seconds after construction.
    while (!stop_.wait_for(std::chrono::seconds(15))) {
      try {
        master::_master("POST", "/api/netplay/heartbeat", Json::object());
      } catch (...) {  // the thread's boundary: the next beat tries again
        master::_log("heartbeat failed: " + util::current_failure());
      }
    }
  });
}

Heartbeat::~Heartbeat() { stop(); }

void Heartbeat::stop() {
  // The signal has to be set before the join, or the thread would never leave its loop. A beat in
  // progress is waited for. A second call, such as the destructor's after end_session, finds
  // nothing to join, and the identity check keeps the thread from joining itself.
  stop_.set();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Moves the record out under the lock and does the slow work on the private copy. status therefore
// reports no session at once, and a second call finds an empty role and answers was_active false.
// The emulator process is left alone.
Json end_session() {
  Session taken;
  {
    std::lock_guard lock(record_mutex);
    std::swap(taken, record);
  }
  if (taken.role.empty()) return Json{{"ok", true}, {"was_active", false}};
  // stop joins the heartbeat thread, so no beat can reach the master after the withdrawal below.
  if (taken.heartbeat) taken.heartbeat->stop();
  if (taken.bridge) {
    try {
      taken.bridge->stop();
    } catch (const std::exception& e) {
      master::_log(std::string("bridge did not stop cleanly: ") + e.what());
    }
  }
  // Only a hosting session was announced; a joiner has nothing to withdraw.
  if (taken.role == "host") unannounce();
  return Json{{"ok", true}, {"was_active", true}};
}

void install(Session session) {
  // Receives the previous record so that its heartbeat and bridge are stopped after the lock is
  // released; stopping joins threads and would otherwise hold up status.
  Session old;
  {
    std::lock_guard lock(record_mutex);
    std::swap(old, record);
    record = std::move(session);
  }
  // a flow always ends the old session first; this only tidies what a caller left
  if (old.heartbeat) old.heartbeat->stop();
  if (old.bridge) old.bridge->stop();
}

// The thread is detached and keeps its own copy of the process pointer, so it depends on no
// session object and may outlive the session it was started for.
void watch_process(platform::ProcessPtr proc) {
  std::thread([proc] {
    try {
      proc->wait();
    } catch (...) {  // the watcher thread's boundary: the session ends either way
      master::_log("waiting for the game failed: " + util::current_failure());
    }

    // Waits for a running host, join or stop to finish, so the comparison below sees a settled
    // record.
    std::lock_guard flow(flow_mutex());
    {
      std::lock_guard lock(record_mutex);
      // A game left over from an earlier session may close while a newer one is active; it no
      // longer matches the record and must not end it. The inner block releases record_mutex first
      // because end_session locks it again.
      if (record.proc != proc) return;
    }
    end_session();
  }).detach();
}

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

std::string draw_code() { return new_code(); }

// The form new_code produces: "00FF3A" passes, while "00ff3a" and "00FF3" do not.
bool valid_code(const std::string& code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

std::string text_of(const Json& record, const char* key) { return util::text_member(record, key); }

// An unusable ticket is treated as none, and the code is then sent alone. Letters and digits only
// means no space or line break can split the relay line. The longest line, "HOST " with six code
// characters, a space and forty ticket characters, takes 52 bytes and stays within LINE_LIMIT.
std::string ticket_of(const Json& answer) {
  const std::string ticket = text_of(answer, "ticket");
  const bool fine = !ticket.empty() && ticket.size() <= 40 &&
                    std::all_of(ticket.begin(), ticket.end(), [](char c) {
                      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                    });
  return fine ? ticket : std::string();
}

// Falls back to the drawn code when the master's answer has none or a malformed one.
std::string announced_code(const Json& answer, const std::string& drawn) {
  const std::string code = text_of(answer, "code");
  return valid_code(code) ? code : drawn;
}

std::string quoted(const std::string& text) { return "\"" + master::log_safe(text) + "\""; }

}  // namespace detail

// ---- the module's operations

std::string new_code() {
  static const char* hex = "0123456789ABCDEF";
  // Three bytes give six digits, one for each half byte, so there are 16,777,216 possible codes.
  // The byte 0x3A becomes "3" and then "A".
  const std::string bytes = util::secure_random_bytes(3);
  std::string code;
  for (const char b : bytes) {
    // Plain char may be signed; without this conversion a byte from 0x80 up could give a negative
    // index into the digits.
    const auto c = static_cast<unsigned char>(b);
    code += hex[c >> 4];
    code += hex[c & 15];
  }
  return code;
}

std::string _core_stem_from_cmd(const std::vector<std::string>& cmd) {
  const auto it = std::find(cmd.begin(), cmd.end(), "-L");
  if (it == cmd.end() || it + 1 == cmd.end()) return {};
  std::string name = *(it + 1);
  // Both separators are accepted, so Windows and Unix paths give the same stem:
  // "cores/mgba_libretro.dll" becomes "mgba".
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot in first place is not taken for the start of an extension, so such a name does not
  // become empty.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  // The loop removes each occurrence wherever it stands, and 9 is the length of "_libretro":
  // "mgba_libretro_android" becomes "mgba_android".
  for (std::size_t at; (at = name.find("_libretro")) != std::string::npos;) name.erase(at, 9);
  return name;
}

// Lets differently labelled copies of a game match: "Super Metroid (USA)" and "super-metroid" both
// become "supermetroid". Only ASCII letters and digits are kept, so "Pokémon" becomes "pokmon" on
// both sides.
std::string _norm(std::string_view title) {
  std::string lowered;
  for (const char c : title) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string out;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i] == '(') {
      // Skips to the first closing parenthesis. An opening one that is never closed is dropped
      // alone and the text after it is kept.
      const auto close = lowered.find(')', i + 1);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    const char c = lowered[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Searches twice: first for an equal normalised title among all games of the system, then for one
// title contained in the other. With "Tetris Attack" listed before "Tetris", a host's "Tetris"
// still finds "Tetris". Within each pass the first game in library order wins.
Json _find_local_game(const std::string& system, const std::string& title) {
  const std::string want = _norm(title);
  const Json index = library::load_index();
  const Json& games = util::member(index, "games");
  if (!games.is_array()) return nullptr;
  // The pointers refer into index, which lives until the function returns; the result is copied
  // out of it.
  std::vector<const Json*> candidates;
  for (const auto& game : games)
    if (game.is_object() && text_of(game, "system") == system) candidates.push_back(&game);
  for (const Json* game : candidates)
    if (_norm(text_of(*game, "title")) == want) return *game;
  for (const Json* game : candidates) {
    const std::string n = _norm(text_of(*game, "title"));
    // An empty string is found in every title, so a library game whose title normalises to nothing
    // is passed over.
    if (!n.empty() && (n.find(want) != std::string::npos || want.find(n) != std::string::npos))
      return *game;
  }
  return nullptr;
}

// Dolphin and Flycast systems count as supported even when their emulator is not installed;
// readiness reports that separately. Other games need a RetroArch plan with a core.
bool supports(const Json& game) {
  if (!game.is_object()) return false;
  const std::string launcher = text_of(game, "launcher");
  if (launcher == "steam" || launcher == "exe") return false;
  const std::string system = text_of(game, "system");
  if (is_dolphin_system(system) || is_flycast_system(system)) return true;
  return _ra_plan(game).has_value();
}

Json readiness(const Json& game) {
  Json r{{"ready", true}, {"need_dolphin", false}, {"need_flycast", false},
         {"need_retroarch", false}, {"need_core", nullptr}};
  const std::string system = text_of(game, "system");
  if (is_dolphin_system(system)) {
    const bool have = !_dolphin_exe().empty();
    r["ready"] = have;
    r["need_dolphin"] = !have;
  } else if (is_flycast_system(system)) {
    const bool have = !_flycast_exe().empty();
    r["ready"] = have;
    r["need_flycast"] = !have;
  } else {
    const auto ready = emulators::readiness(game);
    r["ready"] = ready.ready;
    r["need_retroarch"] = ready.need_retroarch;
    if (ready.need_core && !ready.need_core->empty()) r["need_core"] = *ready.need_core;
    // The online core is examined only when the game is otherwise ready, so a missing emulator or
    // core is reported as such and not as a lack of online play.
    const auto plan = ready.ready ? _ra_plan(game) : std::nullopt;
    if (plan) {
      const OnlineCore core = online_core(game, plan_core(*plan));
      if (core.path.empty()) {
        r["ready"] = false;
        r["error"] = kCoreCannot;
      } else if (core.substitute) {
        // This only tells the caller about the substitute; ra_host makes the same choice again
        // when hosting starts.
        r["online_core"] = emulators::core_stem(core.path);
        r["online_core_name"] = core.name;
      }
    }
  }
  return r;
}

// Holds flow_mutex through the launch and its wait, so a second host, join or stop queues behind
// it. Standard exceptions become a failure answer.
Json host(const std::string& game_id) {
  std::lock_guard flow(flow_mutex());
  try {
    const Json game = emulators::find_game(game_id);
    if (!game.is_object()) return failure("game not found");
    const std::string system = text_of(game, "system");
    if (is_dolphin_system(system)) return _dolphin_host(game, game_id);
    if (is_flycast_system(system)) return _flycast_host(game, game_id);
    return ra_host(game, game_id);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

Json join(long long host_uid) {
  std::lock_guard flow(flow_mutex());
  const std::string id = std::to_string(host_uid);
  master::_log("join: requested for host uid " + id);
  Json session;
  try {
    session = master::_master("GET", "/api/netplay/session/" + id);
  } catch (const std::exception& e) {
    master::_log("join: session fetch failed: " + master::log_safe(e.what()));
    return failure(std::string("that session is no longer available (") + e.what() + ")");
  }
  // An answer that arrives normally can still carry an error, which here means that the session is
  // over.
  if (util::truthy(util::member(session, "error"))) {
    master::_log("join: session ended/not found");
    return failure("that netplay session has ended");
  }
  try {
    const std::string title = text_of(session, "game");
    const std::string system = text_of(session, "system");
    const std::string core = text_of(session, "core");
    // Either the system or the core name is enough to choose the flow, so a host announcing the
    // core "dolphin" is routed there even if its system is not recognised.
    if (is_dolphin_system(system) || core == "dolphin") return _dolphin_join(session);
    if (is_flycast_system(system) || core == "flycast") return _flycast_join(session);
    return ra_join(session, title, system, core);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

Json stop() {
  // A stop requested while a game is still starting waits for that start to succeed or fail, and
  // then ends whatever was installed.
  std::lock_guard flow(flow_mutex());
  return end_session();
}

Json status() {
  // Takes only the record's lock, so it answers while a flow is still launching. A RetroArch
  // session shows as active only after its start has succeeded, because the record is installed
  // last.
  std::lock_guard lock(record_mutex);
  if (record.role.empty()) return Json{{"active", false}};
  // The RetroArch flows leave mode unset, so an empty one is reported as "retroarch". A missing
  // code is reported as null, and awaiting_code is true only for a Dolphin host that has none yet.
  return Json{{"active", true},
              {"role", record.role},
              {"mode", record.mode.empty() ? std::string("retroarch") : record.mode},
              {"code", record.code.empty() ? Json(nullptr) : Json(record.code)},
              {"game", record.title},
              {"game_id", record.game_id},
              {"awaiting_code", record.mode == "dolphin" && record.role == "host" && record.code.empty()}};
}

}  // namespace lumetra::netplay
