// Netplay for Dolphin (GameCube, Wii) and Flycast Dojo (Dreamcast, NAOMI, Atomiswave): both
// speak UDP through the UDP bridges. Dolphin is set up for direct loopback play in its INI files;
// Flycast Dojo takes its whole setup on the command line.
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/downloader/program_files.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/master/master.hpp"
#include "lumetra/netplay/netplay.hpp"
#include "lumetra/netplay/session_state.hpp"
#include "lumetra/netplay/standalone.hpp"
#include "platform/display.hpp"
#include "platform/profile.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"

namespace lumetra::netplay {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// An INI document: sections in order, keys in order, everything readable kept.
struct Ini {
  // Kept as a list rather than a map, so a file written back has its sections and keys in the
  // order they were read. Names are compared exactly, upper and lower case included.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

  // The pointer leads into the document's own storage. A later set that adds a key or a section
  // can move that storage, so use the result before changing the document. Null means the key is
  // absent, which differs from a key with an empty value.
  std::string* find(const std::string& section, const std::string& key) {
    for (auto& [name, keys] : sections)
      if (name == section)
        for (auto& [k, v] : keys)
          if (k == key) return &v;
    return nullptr;
  }
  // Changes a known key where it stands, adds an unknown key at the end of its section, and adds
  // an unknown section at the end of the document. Everything else keeps its place, so settings
  // this code doesn't touch survive a rewrite.
  void set(const std::string& section, const std::string& key, const std::string& value) {
    if (std::string* v = find(section, key)) {
      *v = value;
      return;
    }
    for (auto& [name, keys] : sections) {
      if (name == section) {
        keys.emplace_back(key, value);
        return;
      }
    }
    sections.push_back({section, {{key, value}}});
  }
};

// The carriage return is in the set because files are read in binary: getline cuts at the line
// feed and leaves the "\r" of a "\r\n" ending on the line. Text made only of these characters
// gives "".
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A file that is missing or can't be opened gives an empty document, so the caller can fill it and
// write a new file. Blank lines, comment lines and keys ahead of the first section header are not
// kept, and so do not come back when the document is written.
Ini _ini(const fs::path& path) {
  Ini doc;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int current = -1;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      const std::string name = t.substr(1, t.size() - 2);
      // A header that appears twice continues the earlier section instead of opening a second one;
      // find and set rely on one entry per name. An index is held rather than a reference, because
      // adding a section can move the others.
      current = -1;
      for (std::size_t i = 0; i < doc.sections.size(); ++i)
        if (doc.sections[i].first == name) current = static_cast<int>(i);
      if (current < 0) {
        doc.sections.push_back({name, {}});
        current = static_cast<int>(doc.sections.size()) - 1;
      }
      continue;
    }
    const auto eq = t.find('=');
    // Splits at the first equals sign, so "a = b=c" gives the key "a" and the value "b=c". A line
    // that starts with the sign has no key and is dropped. An empty line ends at the first test,
    // before t[0] is looked at.
    if (eq == std::string::npos || eq == 0 || current < 0 || t[0] == ';' || t[0] == '#') continue;
    // Going through set means that a key repeated within a section keeps its first position and
    // takes the last value.
    doc.set(doc.sections[current].first, trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
  }
  return doc;
}

// Builds the whole text first and writes it to a ".part" file beside the target, so the existing
// file is not opened for writing. Line ends are written as "\r\n" explicitly, and binary mode
// keeps them the same on every platform.
void _write_ini(const fs::path& path, const Ini& doc) {
  std::string text;
  for (const auto& [name, keys] : doc.sections) {
    text += "[" + name + "]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
    text += "\r\n";
  }
  const fs::path part = path.string() + ".part";
  {
    // The stream lives in a block of its own so that it is flushed and closed before the rename;
    // Windows can refuse to rename a file that is still open.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("couldn't write " + path.filename().string());
  }
  // Replaces a file already at path. A failure throws, like the failed write above, and the host
  // and join flows turn the exception into their failure answer.
  fs::rename(part, path);
}

// Takes a pointer so that the result of find can be passed straight in, with null counting as 0.
// std::stoi reads leading digits and ignores the rest: "3x" gives 3, while "x3" gives 0 through
// the handler.
int int_of(const std::string* value) {
  if (!value || value->empty()) return 0;
  try {
    return std::stoi(*value);
  } catch (const std::logic_error&) {  // not a number, or out of range
    return 0;
  }
}

// ISOPaths holds the number of folders, and the folders are ISOPath0 up to that number less one.
// With ISOPaths=2 and a new folder, ISOPath2 is written and ISOPaths becomes 3. An absent,
// unreadable or negative number counts as 0, so the first folder becomes ISOPath0. The folder is
// compared as exact text, and one already listed changes nothing.
void _add_iso_path(Ini& doc, const std::string& folder) {
  const int n = std::max(0, int_of(doc.find("General", "ISOPaths")));
  bool listed = false;
  for (int i = 0; i < n && !listed; ++i) {
    const std::string* v = doc.find("General", "ISOPath" + std::to_string(i));
    listed = v && *v == folder;
  }
  if (!listed) {
    doc.set("General", "ISOPath" + std::to_string(n), folder);
    doc.set("General", "ISOPaths", std::to_string(n + 1));
  }
  // Written only when absent, so a choice already in the file stays.
  if (!doc.find("General", "RecursiveISOPaths")) doc.set("General", "RecursiveISOPaths", "False");
}

// The fallback keeps the configuration usable when the screen can't be read: a height of 1080
// leads to a resolution factor of 2 in _internal_resolution.
std::pair<int, int> _screen_size() {
  int w = 0, h = 0;
  if (platform::primary_screen_size(w, h)) return {w, h};
  return {1920, 1080};
}

// A graphics back end this platform's Dolphin has.
std::string graphics_backend() {
  return platform::current_profile().os == "windows" ? "D3D11" : "OGL";
}

// Besides the error text, the answer has needs_setup and one of need_dolphin or need_flycast, so a
// caller can tell an absent emulator from other failures without reading the message.
Json missing(bool dolphin, const std::string& title) {
  Json r{{"ok", false}, {"needs_setup", true}};
  r[dolphin ? "need_dolphin" : "need_flycast"] = true;
  r["title"] = title;
  r["error"] = dolphin ? "Dolphin isn't installed yet" : "Flycast Dojo isn't installed yet";
  return r;
}

// cmd must not be empty, since its first entry is the program. An exception becomes a result
// without a process, so callers have a single failure to test for: a null process.
platform::SpawnResult start_program(const std::vector<std::string>& cmd) {
  try {
    return platform::spawn_keeping_stderr(cmd, util::u8path(cmd.front()).parent_path());
  } catch (const std::exception& e) {
    return {nullptr, e.what()};
  }
}

// Checks the program and the ROM before touching anything, so a refused request leaves the running
// session alone. After that the order is: end the old session, announce the new one, write the
// configuration, start the bridge, start the emulator, install the record. Once the announcement
// is made, each failure exit has to withdraw it, and stop the bridge if it is already running.
Json standalone_host(const Json& game, const std::string& game_id, bool dolphin) {
  const std::string title = text_of(game, "title");
  const fs::path exe = dolphin ? _dolphin_exe() : _flycast_exe();
  if (exe.empty()) return missing(dolphin, title);
  const std::string rom = text_of(game, "file");
  // The overload with an error code gives false instead of throwing when the file can't be
  // examined, so that case gets the same answer as a missing file.
  std::error_code ec;
  if (rom.empty() || !fs::is_regular_file(rom, ec)) return failure("ROM file missing");

  // Must come before the announcement: ending a session also withdraws this user's hosted session,
  // which would otherwise be the new one.
  end_session();
  std::string code = draw_code();
  const std::string system = text_of(game, "system");
  Json reply;
  try {
    reply = master::_master("POST", "/api/netplay/host",
                            Json{{"code", code}, {"game", title}, {"system", system},
                                 {"core", dolphin ? "dolphin" : "flycast"}});
  } catch (const std::exception& e) {
    return failure(std::string("couldn't reach the master server: ") + e.what());
  }
  // The lobby may have chosen another code than the one sent. From here on only this one counts:
  // the bridge registers with it and the session record keeps it.
  code = announced_code(reply, code);
  const std::string ticket = ticket_of(reply);
  const RelayAddr relay = _udp_relay_addr(util::member(reply, "relay"));
  const int port = dolphin ? DOLPHIN_PORT : FLYCAST_PORT;
  const std::string p = std::to_string(port);
  std::vector<std::string> cmd;
  if (dolphin) {
    master::_log("dolphin-host: registered code=" + code + " relay=" + relay.host + ":" +
                 std::to_string(relay.port) + "; HostPort=" + p);
    try {
      // The 0 for the connect port leaves the join settings in the file as they are.
      _write_dolphin_config(exe, util::u8path(rom).parent_path(), port, 0);
    } catch (const std::exception& e) {
      unannounce();
      return failure(e.what());
    }
    // Dolphin gets its port from the INI file written above, so the command line carries only the
    // game and the nickname. Flycast Dojo gets the port as an argument instead.
    cmd = {exe.string(), "--netplay_host=" + _dolphin_game_path(rom), "--netplay_nick=" + master::_nick()};
  } else {
    cmd = _flycast_cmd(exe, rom, true, port);
  }
  // The bridge is started ahead of the emulator so that registration at the relay is under way
  // while the game loads. It sends to the same port the emulator was just told to use.
  auto bridge = std::make_shared<UDPHostBridge>(relay, code, ticket, port);
  bridge->start();
  if (dolphin) master::_log("dolphin-host: bridge up; launching Dolphin --netplay_host on :" + p);
  auto started = start_program(cmd);
  if (!started.process) {
    if (dolphin) master::_log("dolphin-host: launch FAILED: " + master::log_safe(launch_error(started)));
    bridge->stop();
    unannounce();
    return failure(launch_error(started));
  }
  if (dolphin)
    master::_log("dolphin-host: Dolphin launched pid=" + std::to_string(started.process->pid()) +
                 "; waiting for a joiner");
  Session s;
  s.role = "host";
  s.mode = dolphin ? "dolphin" : "flycast";
  s.title = title;
  s.game_id = game_id;
  s.system = system;
  s.proc = started.process;
  s.code = code;
  s.bridge = bridge;
  // Only a host has a heartbeat. standalone_join leaves this field null, along with an empty code
  // and system.
  s.heartbeat = std::make_shared<Heartbeat>();
  s.cmd = dolphin ? std::vector<std::string>{exe.string()} : cmd;
  // Copied now because the record is moved away on the next line and the answer still needs the
  // command.
  const auto recorded = s.cmd;
  install(std::move(s));
  // Started after install, so that the watcher finds this process's own record in place when the
  // program exits.
  watch_process(started.process);
  Json r{{"ok", true}, {"role", "host"}, {"mode", dolphin ? "dolphin" : "flycast"}, {"title", title},
         {"pid", started.process->pid()}, {"cmd", recorded}};
  if (dolphin)
    r["instructions"] =
        "Dolphin is hosting automatically \xe2\x80\x94 the game starts the moment your friend joins.";
  return r;
}

// Nothing changes until the program, a matching local game and a valid code are all there; only
// then does the current session end. A joiner announces nothing, so a later failure only has to
// stop the bridge.
Json standalone_join(const Json& session, bool dolphin) {
  const std::string title = text_of(session, "game");
  const std::string system = text_of(session, "system");
  const fs::path exe = dolphin ? _dolphin_exe() : _flycast_exe();
  if (exe.empty()) {
    if (dolphin) master::_log("dolphin-join: no custom Dolphin (need the netplay build)");
    return missing(dolphin, title);
  }
  const Json local = _find_local_game(system, title);
  if (!local.is_object()) {
    if (dolphin)
      master::_log("dolphin-join: no local ROM matching " + quoted(title) + " (" +
                   master::log_safe(system) + ")");
    return failure("You need \xe2\x80\x9c" + title + "\xe2\x80\x9d (" +
                   emulators::system_display_name(system) + ") to join.");
  }
  const std::string code = text_of(session, "code");
  // The code comes from the session record passed in and goes on to the relay registration, so its
  // form is checked here first.
  if (!valid_code(code))
    return failure("that session is no longer available (it has no valid session code)");
  const RelayAddr relay = _udp_relay_addr(util::member(session, "relay"));
  if (dolphin)
    master::_log("dolphin-join: matched ROM " + quoted(text_of(local, "title")) + "; relay=" +
                 relay.host + ":" + std::to_string(relay.port) + " code=" + master::log_safe(code));
  end_session();
  auto bridge = std::make_shared<UDPJoinBridge>(relay, code, ticket_of(session));
  // Opens the local port before anything is configured, because the system picks the number and
  // both emulators must be told it: Dolphin in its INI file and on its command line, Flycast Dojo
  // on its command line.
  if (!bridge->prepare()) {
    if (dolphin)
      master::_log("dolphin-join: bridge.prepare() FAILED (couldn't open local port / reach relay)");
    return failure("couldn't open a local netplay port");
  }
  bridge->start();
  const int port = bridge->local_port();
  const std::string rom = text_of(local, "file");
  std::vector<std::string> cmd;
  if (dolphin) {
    master::_log("dolphin-join: bridge up on 127.0.0.1:" + std::to_string(port) + " <-> relay; writing config");
    try {
      // The mirror of the host's call: 0 leaves HostPort as it is, and port becomes the
      // ConnectPort. The ROM's folder goes into Dolphin's list of game folders, which matters here
      // because the join command names no game.
      _write_dolphin_config(exe, util::u8path(rom).parent_path(), 0, port);
    } catch (const std::exception& e) {
      bridge->stop();
      return failure(e.what());
    }
    // Dolphin connects to the bridge on this machine as though it were the host; the bridge
    // carries the traffic on to the relay.
    cmd = {exe.string(), "--netplay_connect=127.0.0.1:" + std::to_string(port),
           "--netplay_nick=" + master::_nick()};
    master::_log("dolphin-join: launching Dolphin " + cmd[1] + " " + cmd[2]);
  } else {
    cmd = _flycast_cmd(exe, rom, false, port);
  }
  auto started = start_program(cmd);
  if (!started.process) {
    if (dolphin) master::_log("dolphin-join: launch FAILED: " + master::log_safe(launch_error(started)));
    bridge->stop();
    return failure(launch_error(started));
  }
  if (dolphin)
    master::_log("dolphin-join: Dolphin launched pid=" + std::to_string(started.process->pid()) +
                 "; auto-connecting to host");
  Session s;
  s.role = "join";
  s.mode = dolphin ? "dolphin" : "flycast";
  s.title = title;
  s.game_id = text_of(local, "id");
  s.proc = started.process;
  s.bridge = bridge;
  s.cmd = dolphin ? std::vector<std::string>{exe.string()} : cmd;
  install(std::move(s));
  try {
    master::_master("POST", "/api/presence", Json{{"playing", title}});
  } catch (const std::exception& e) {  // the game goes on; friends see it at the next change
    master::_log(std::string("presence not sent: ") + e.what());
  }
  watch_process(started.process);
  Json r{{"ok", true}, {"role", "join"}, {"mode", dolphin ? "dolphin" : "flycast"}, {"title", title},
         {"game_id", text_of(local, "id")}, {"pid", started.process->pid()}};
  if (dolphin)
    r["instructions"] = "Connecting to the host automatically \xe2\x80\x94 the game boots when the host is ready.";
  else
    r["cmd"] = cmd;
  return r;
}

}  // namespace

// Turns an exception from the check into a plain no. Despite the name it is also the test for
// Flycast Dojo.
bool _valid_dolphin(const fs::path& path) {
  try {
    return downloader::valid_program_file(path);
  } catch (const std::exception&) {  // unreadable: not a usable program
    return false;
  }
}

// Gives an empty path unless the configured program passes the check and the marker file lies
// beside it. A Dolphin without the marker therefore counts as not installed, and both flows answer
// with missing.
fs::path _dolphin_exe() {
  const std::string path = emulators::emulator_path(config::load(), "dolphin");
  if (path.empty() || !_valid_dolphin(path)) return {};
  std::error_code ec;
  if (!fs::exists(util::u8path(path).parent_path() / downloader::DOLPHIN_MARKER, ec)) return {};
  return path;
}

// The same as for Dolphin but without a marker file: any configured program that passes the check
// will do.
fs::path _flycast_exe() {
  const std::string path = emulators::emulator_path(config::load(), "flycast_dojo");
  if (path.empty() || !_valid_dolphin(path)) return {};
  return path;
}

int _internal_resolution(int height) {
  const double q = static_cast<double>(height) / 528.0;
  const int factor = static_cast<int>(std::nearbyint(q));  // default rounding: half to even
  return std::clamp(factor, 2, 8);
}

// Turns backslashes into slashes and makes a drive letter upper case: "c:\roms\a.iso" becomes
// "C:/roms/a.iso". Only a colon in second place marks a drive letter.
std::string _dolphin_game_path(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.size() >= 2 && out[1] == ':')
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Merges the netplay, display and graphics settings into Dolphin's two INI files and returns the
// folder above the configuration folder. A port of 0 means that role is not wanted and its keys
// stay as they are. Throws when the folder can't be made or a file can't be written.
fs::path _write_dolphin_config(const fs::path& exe, const fs::path& rom_dir, int host_port,
                               int connect_port) {
  const fs::path dir = platform::dolphin_config_dir(platform::current_profile(), exe, platform::process_env);
  fs::create_directories(dir);
  const auto [width, height] = _screen_size();
  const int factor = _internal_resolution(height);
  // Held from the first read to the last write, so that other code taking this lock can't change a
  // file between the read and the write and have its change lost.
  std::lock_guard lock(emulators::emulator_files_mutex());
  Ini main = _ini(dir / "Dolphin.ini");
  _add_iso_path(main, rom_dir.string());
  main.set("NetPlay", "Nickname", master::_nick());
  main.set("NetPlay", "TraversalChoice", "direct");
  if (host_port > 0) main.set("NetPlay", "HostPort", std::to_string(host_port));
  if (connect_port > 0) {
    main.set("NetPlay", "Address", "127.0.0.1");
    main.set("NetPlay", "ConnectPort", std::to_string(connect_port));
  }
  main.set("Core", "GFXBackend", graphics_backend());
  main.set("Display", "Fullscreen", "True");
  main.set("Display", "FullscreenResolution", "Auto");
  main.set("Display", "RenderToMain", "False");
  main.set("Display", "KeepWindowOnTop", "False");
  main.set("Display", "RenderWindowWidth", std::to_string(width));
  main.set("Display", "RenderWindowHeight", std::to_string(height));
  _write_ini(dir / "Dolphin.ini", main);
  Ini gfx = _ini(dir / "GFX.ini");
  gfx.set("Settings", "InternalResolution", std::to_string(factor));
  gfx.set("Settings", "AspectRatio", "0");
  gfx.set("Settings", "VSync", "True");
  gfx.set("Hardware", "VSync", "True");
  _write_ini(dir / "GFX.ini", gfx);
  return dir.parent_path();
}

// Each setting is a "-config" followed by "section:key=value", and the ROM comes last. The server
// address is the local machine for both roles because the other player is reached through the
// bridge. For a host, port is the one the bridge sends to; for a joiner, it is the bridge's own
// local port.
std::vector<std::string> _flycast_cmd(const fs::path& exe, const fs::path& rom, bool server, int port) {
  return {exe.string(),
          "-config", "network:GGPO=yes",
          "-config", "dojo:EnableMatchCode=no",
          "-config", std::string("network:ActAsServer=") + (server ? "yes" : "no"),
          "-config", "network:server=127.0.0.1",
          "-config", "network:GGPOPort=" + std::to_string(port),
          "-config", "dojo:PlayerName=" + master::_nick(),
          "-config", "window:fullscreen=yes",
          rom.string()};
}

Json _dolphin_host(const Json& game, const std::string& game_id) { return standalone_host(game, game_id, true); }
Json _flycast_host(const Json& game, const std::string& game_id) { return standalone_host(game, game_id, false); }
Json _dolphin_join(const Json& session) { return standalone_join(session, true); }
Json _flycast_join(const Json& session) { return standalone_join(session, false); }

}  // namespace lumetra::netplay
