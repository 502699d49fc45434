/*
 * Replaces an installed program by a newer one in two stages that run in separate processes.
 * check_update runs in the installed copy: it fetches an offer, downloads the package to a
 * temporary folder, starts the program found there with --apply-update and ends. That new copy
 * runs apply_update, which copies its own folder over the installation under a lock, starts the
 * result and removes the temporary folder. Both stages do their work through with_splash, which
 * hands them a page for progress or a null pointer, so every use of the page has to allow for
 * null.
 */
#include "app/apply_update.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/resources.hpp"
#include "app/splash.hpp"
#include "lumetra/master/master.hpp"
#include "lumetra/server/serve.hpp"
#include "lumetra/update/install.hpp"
#include "lumetra/update/package.hpp"
#include "lumetra/update/signature.hpp"
#include "lumetra/update/splash_page.hpp"
#include "lumetra/update/stage2.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "util/base64.hpp"
#include "util/failure_log.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"

namespace lumetra::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A static inside a function exists from its first use, whatever order other static objects are
// set up in. The runner is empty until set_splash_runner is called, and with_splash then works
// without a window.
SplashRunner& runner_slot() {
  static SplashRunner runner;
  return runner;
}

void say(const std::string& line) {
  std::fprintf(stderr, "[update] %s\n", line.c_str());
  std::fflush(stderr);
}

// _Exit runs no destructors or exit handlers and need not flush stdio, so the buffers are written
// out first; otherwise the message that decline prints could be lost.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

// Tries the two PNG files, then the SVG, and treats an empty file like an absent one. The result
// is empty when none can be used.
std::string logo_data_url() {
  for (const fs::path& file : {web_folder(executable_dir()) / "img" / "logo.png",
                               executable_dir() / "lumetra.png"}) {
    if (auto bytes = util::read_file(file); bytes && !bytes->empty())
      return "data:image/png;base64," + util::base64_encode(*bytes);
  }
  if (auto svg = util::read_file(web_folder(executable_dir()) / "img" / "logo.svg"); svg && !svg->empty())
    return "data:image/svg+xml;base64," + util::base64_encode(*svg);
  return {};
}

// args must not be empty, as its first entry names the program. True means only that the process
// was started, not that it kept running.
bool start_program(const std::vector<std::string>& args, const fs::path& cwd) {
  const auto started = platform::spawn(args, cwd);
  if (!started.process) say("cannot start " + args.front() + ": " + started.error);
  return started.process != nullptr;
}

// Runs work with the splash when one can be shown, else without; true when a splash ran.
bool with_splash(const std::string& html, const std::function<void(SplashPage*)>& work) {
  const SplashRunner& runner = runner_slot();
  bool ran = false;
  if (runner) {
    try {
      ran = runner(html, [&](SplashPage& page) { work(&page); });
    } catch (const std::exception& e) {  // the work runs without the splash
      util::log_failure("update", std::string("the splash failed: ") + e.what());
      ran = false;
    }
  }
  // Reached with ran false when no runner is set, when the runner returned false or when it threw;
  // the work then runs on the calling thread with a null page.
  if (!ran) work(nullptr);
  return ran;
}

void show_status(SplashPage* page, const std::string& text) {
  if (!page) return;
  try {
    page->run_script(update::status_script(text));
  } catch (const std::exception& e) {  // the update goes on without its progress line
    util::log_failure("update", std::string("the splash did not take the status: ") + e.what());
  }
}

// Creates a real file, because permission bits alone do not tell whether the system will allow a
// write, for example on a read-only mount.
bool folder_writable(const fs::path& folder) {
  const fs::path probe = folder / ".lumetra-write-test";
  std::error_code ec;
  {
    // The inner block closes the file before the removal; Windows would not delete it while it is
    // open.
    std::ofstream f(probe, std::ios::binary);
    if (!f.is_open()) return false;
  }
  fs::remove(probe, ec);
  return true;
}

}  // namespace

void set_splash_runner(SplashRunner runner) { runner_slot() = std::move(runner); }
const SplashRunner& splash_runner() { return runner_slot(); }

// The checks that can rule out an update come before the download: the kind of install before any
// network request, then the offer, the write access and the keys. Each plain return lets the
// normal start continue in this process.
void check_update(const fs::path& executable_dir) {
  const update::Install install = update::detect_install(executable_dir);
  if (install.kind == update::InstallKind::development) return;
  if (install.kind == update::InstallKind::system) {
    say("installed by the package manager: updates come through it");
    return;
  }
  std::string why;
  const auto offer = update::fetch_offer(master::url(), install.version, &why);
  if (!offer) return;
  if (!folder_writable(install.folder)) {
    say("version " + offer->version + " is available, but " + install.folder.string() +
        " is not writable: the installed version is kept");
    return;
  }
  const std::string exe = executable_name();
  const auto keys = update::trusted_keys(install.marker);
  if (keys.empty()) {
    // no package could pass: no splash, no download at every start
    say("version " + offer->version + " is available, but this build trusts no update key: "
        "install it by hand");
    return;
  }

  // Atomic because a runner may call the work on another thread than the one that reads the flag
  // after with_splash.
  std::atomic<bool> stage2{false};
  const bool splashed = with_splash(update::_updater_html(offer->version, "", logo_data_url()),
                                    [&](SplashPage* page) {
    update::DownloadHooks hooks;
    if (page) {
      hooks.progress = [page](int p) { page->run_script(update::progress_script(p)); };
      hooks.status = [page](const std::string& text) { page->run_script(update::status_script(text)); };
    }
    const auto download = update::download_package(*offer, exe, keys, hooks);
    if (!download.ok) {
      say("no update to " + offer->version + ": " + download.error);
    } else {
      show_status(page, "Installing update\u2026");
      // The program has to be started from the downloaded copy, since apply_update takes the
      // folder of its own executable as the source.
      if (start_program({(download.copy / exe).string(), "--apply-update", install.folder.string()},
                        download.copy)) {
        stage2 = true;
        if (page) std::this_thread::sleep_for(600ms);
      } else {
        // Removed here only when stage two did not start. Otherwise the folder holds the running
        // new program, which removes it at its own end.
        update::remove_temp_folder(download.temp);
      }
    }
    if (page) page->close();
  });
  if (stage2) end_process();
  if (!splashed) return;  // without a window the start goes on in this process
  // Reached when a splash was shown but stage two did not start. Without --no-update the new
  // process would check again and could repeat the same failed update without end.
  start_program({(executable_dir / exe).string(), "--no-update"}, executable_dir);
  end_process();
}

void apply_update(const fs::path& folder) {
  const fs::path source = executable_dir();
  const std::string exe = executable_name();
  std::error_code ec;
  // Made absolute because the installed program is started with this folder as its working
  // directory, against which a relative path would resolve wrongly.
  const fs::path install = fs::absolute(folder, ec);
  // what stage two was asked to do, on standard output: nothing runs when there is nothing to
  // install, or nowhere to install it
  const auto decline = [&](const std::string& why) {
    std::printf("[update] nothing was installed in %s: %s\n", install.string().c_str(), why.c_str());
    end_process();
  };
  // Either the executable or the marker file is enough, so an installation that has lost one of
  // them can still be updated, while an unrelated folder is refused.
  if (!fs::exists(install / exe, ec) && !fs::exists(install / update::MARKER_FILE, ec))
    decline("it holds no installed " + exe);
  // Compares the folders themselves, not their spelling, so a link to the source is recognised
  // too. This also catches --apply-update without a folder, which parse_command_line turns into
  // the executable's own folder.
  if (fs::equivalent(source, install, ec)) decline("it already holds this copy");
  const std::string health = "http://127.0.0.1:" + std::to_string(server::default_port()) + "/api/health";
  with_splash(update::_updater_html(update::detect_install(source).version, "Installing update\u2026",
                                    logo_data_url()),
              [&](SplashPage* page) {
    show_status(page, "Installing update\u2026");
    // a start of the install meanwhile waits for this lock to go, so it never runs half a copy
    std::unique_ptr<platform::FileLock> lock;
    // Up to 50 tries 200 ms apart, about 10 seconds, before the update is given up.
    for (int i = 0; i < 50 && !lock; ++i) {
      lock = platform::FileLock::try_take(install / update::INSTALL_LOCK);
      if (!lock) std::this_thread::sleep_for(200ms);
    }
    update::CopyResult copied;
    if (lock)
      copied = update::_do_copy(source, install, exe);
    else
      copied.error = "another update of this folder is being installed";
    // Has to come before the installed program is started below, because its start waits for this
    // lock.
    lock.reset();
    if (!copied.ok) {
      say("the update was not installed: " + copied.error);
      // the installed program is whole (nothing was half replaced): start it as it is
      start_program({(install / exe).string(), "--no-update"}, install);
    } else {
      show_status(page, "Starting Lumetra\u2026");
      if (start_program({(install / exe).string()}, install)) {
        util::http::Options options;
        options.timeout_s = 1.0;
        options.total_timeout_s = 1.0;
        // Each round takes at most 1 s for the request and 0.4 s of pause, so the wait ends after
        // about 84 seconds at worst. A server that never answers changes nothing else: the splash
        // closes either way.
        for (int i = 0; i < 60; ++i) {
          if (util::http::get(health, options).ok) break;
          std::this_thread::sleep_for(400ms);
        }
        std::this_thread::sleep_for(500ms);
      }
    }
    if (page) page->close();
  });
  // Runs after a failed copy too. It comes last because source lies in this folder and is needed
  // until the copy is done.
  update::remove_temp_folder(update::temp_folder_of(source));
  end_process();
}

}  // namespace lumetra::app
