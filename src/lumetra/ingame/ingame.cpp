#include "lumetra/ingame/ingame.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/shell/hooks.hpp"
#include "util/failure_log.hpp"
#include "util/utf8_text.hpp"

#include "platform/process.hpp"

namespace lumetra::ingame {

namespace {

// A text field read and written whole.
class TextField {
 public:
  std::string get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

std::atomic<bool> in_game{false};
TextField title;
TextField game_id;
std::atomic<bool> panel_open{false};
std::atomic<bool> grab{false};

std::mutex registry_mutex;
std::set<std::string> names;
std::set<int> pids;
// the watched games that have not ended yet
std::multiset<int> running;

// The last component of a Windows or POSIX path (or of an address such as steam://...).
std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void watch_game(int pid) {
  const bool ended = platform::wait_for_exit(pid);
  bool others = false;
  {
    std::lock_guard lock(registry_mutex);
    if (auto it = running.find(pid); it != running.end()) running.erase(it);
    others = !running.empty();
  }
  // another game started from here still runs: it stays the game, and stays in front
  if (!ended || others) return;
  set_ingame_state(false);
  focus_main_window();
}

void record_game_process(const std::string& exe, int pid) {
  std::lock_guard lock(registry_mutex);
  if (!exe.empty()) names.insert(util::lower_ascii(file_name(exe)));
  if (pid != 0) pids.insert(pid);
}

// a detached watcher blocks in its wait and never keeps the process alive
void start_watcher(int pid) {
  if (pid == 0) return;
  {
    std::lock_guard lock(registry_mutex);
    running.insert(pid);
  }
  std::thread(watch_game, pid).detach();
}

}  // namespace


void focus_main_window() {
  const auto hook = shell::focus_main_hook();
  if (!hook) return;
  try {
    hook();
  } catch (const std::exception& e) {  // the game is over either way
    util::log_failure("ingame", std::string("bringing Lumetra forward failed: ") + e.what());
  }
}

IngameState ingame_state() { return {in_game.load(), title.get(), game_id.get()}; }

void set_ingame_state(bool on, const std::optional<std::string>& new_title) {
  in_game = on;
  if (new_title) title.set(util::first_chars(*new_title, 120));
}

void set_ingame_game_id(const std::string& id) { game_id.set(id); }

bool overlay_panel_open() { return panel_open.load(); }

void set_overlay_panel(bool open) {
  panel_open = open;
  if (!open) grab = false;
}

bool overlay_grab_focus() { return grab.load(); }
void set_overlay_grab(bool on) { grab = on; }

void note_game_process(const std::string& exe, int pid) {
  start_watcher(pid);
  record_game_process(exe, pid);
}

std::set<std::string> game_process_names() {
  std::set<std::string> out;
  {
    std::lock_guard lock(registry_mutex);
    out = names;
  }
  try {
    // asked several times a second while a window is in front: the shared document, no copy
    const auto shared = config::load_shared();
    const Json& config = *shared;
    if (auto exes = config.find("custom_exes"); exes != config.end() && exes->is_array()) {
      for (const auto& entry : *exes) {
        if (!entry.is_object()) continue;
        std::string path;
        for (const char* key : {"file", "path"}) {
          auto it = entry.find(key);
          if (it != entry.end() && it->is_string() && !it->get<std::string>().empty()) {
            path = it->get<std::string>();
            break;
          }
        }
        if (!path.empty()) out.insert(util::lower_ascii(file_name(path)));
      }
    }
  } catch (const std::exception& e) {  // the registry's names alone
    util::log_failure("ingame", std::string("the added programs are unreadable: ") + e.what());
  }
  return out;
}

std::set<int> game_process_pids() {
  std::lock_guard lock(registry_mutex);
  return pids;
}

bool game_running() {
  std::lock_guard lock(registry_mutex);
  return !running.empty();
}

bool focus_game_window() {
  const auto hook = shell::focus_game_hook();
  if (!hook) return false;
  try {
    return hook();
  } catch (const std::exception& e) {
    // the window host's own failure: the game goes on, the caller answers that it did not
    std::cerr << "[ingame] bringing the game forward failed: " << e.what() << "\n";
    return false;
  }
}

void _enter_ingame_for(const Json& result, const Json& game) {
  {
    const auto id = game.find("id");
    const auto system = game.find("system");
    launch_hooks::run_after_start(
        {game, id != game.end() && id->is_string() ? id->get<std::string>() : "",
         system != game.end() && system->is_string() ? system->get<std::string>() : ""});
  }
  int pid = 0;
  const auto cmd = result.find("cmd");
  if (cmd != result.end() && cmd->is_array() && !cmd->empty() && cmd->front().is_string()) {
    const auto p = result.find("pid");
    pid = p != result.end() && p->is_number_integer() ? p->get<int>() : 0;
    record_game_process(cmd->front().get<std::string>(), pid);
  }
  const auto id = game.find("id");
  set_ingame_game_id(id != game.end() && id->is_string() ? id->get<std::string>() : "");
  const auto t = game.find("title");
  set_ingame_state(true, t != game.end() && t->is_string() ? t->get<std::string>() : "");
  // watched only once the flag is on, so a game that ends at once still clears it
  start_watcher(pid);
}

}  // namespace lumetra::ingame
