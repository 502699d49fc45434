/*
 * Puts the virtual-controller driver in place as a job and reports the outcome in the job record.
 * start_vigembus hands install_vigembus to the job runner, and install_body does the steps: look
 * for the driver, fetch an installer when the driver steps name a release, run it elevated, look
 * again, then start the controller feeder. Failures leave install_body as exceptions, which
 * install_vigembus turns into the job's error. Pads, elevation and driver steps can each be
 * replaced; seams_mutex guards the three overrides, and readers take copies under it.
 */
#include "lumetra/downloader/driver.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/folders.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/program_files.hpp"
#include "lumetra/feeder/feeder.hpp"
#include "lumetra/services/services.hpp"
#include "util/failure_log.hpp"
#include "util/http_client.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

namespace {

std::mutex seams_mutex;
std::optional<platform::VirtualPadOps> pads_override;
platform::ElevatedRunner elevation_override;
std::optional<platform::DriverInstall> install_override;

// text is a copy and is lower-cased here; suffix is compared as it stands, so callers must pass it
// in lower case.
bool ends_with_ignoring_case(std::string text, std::string_view suffix) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.ends_with(suffix);
}

std::string release_url(const platform::DriverInstall& d) {
  return services::github_api_url() + "/repos/" + services::vigembus_owner() + "/" + d.release_repo +
         "/releases/latest";
}

void install_body() {
  const platform::DriverInstall d = driver_install();
  // The error and the installed list of an earlier job are cleared first, so that they do not show
  // up as results of this run.
  _edit([](JobStatus& job) {
    job.running = true;
    job.done = false;
    job.error.reset();
    job.stage = "vigembus";
    job.pct = 0;
    job.message = "Preparing controller driver\u2026";
    job.installed.clear();
  });
  if (vigembus_installed()) {
    _finish("Controller driver already installed \u2713", {"vigembus"});
    return;
  }

  fs::path program = d.program;
  // With an empty release_repo nothing is downloaded, and d.program itself is run.
  if (!d.release_repo.empty()) {
    const std::string url = resolve_vigembus_url();
    _set({.stage = "vigembus", .message = "Downloading controller driver\u2026", .pct = 0});
    program = _download(url, emu_root() / d.installer_file, "Controller driver");
    // The installer is a Windows program, so the check asks for the PE format explicitly.
    Packages windows_programs;
    windows_programs.exe_format = ExeFormat::PE;
    if (!valid_program_file(program, windows_programs)) {
      std::error_code ec;
      fs::remove(program, ec);
      throw std::runtime_error(d.installer_file + " is not a valid installer (download may be corrupt)");
    }
  }

  _set({.stage = "vigembus", .message = d.approve_message, .pct = 100});
  // A result of -1 means the program did not start; the job then ends as done, without an error.
  // Other exit codes are not judged: the second look for the driver below decides what is
  // reported.
  if (_run_elevated_wait(program, d.args) == -1) {
    _edit([&](JobStatus& job) {
      job.stage = "done";
      job.done = true;
      job.running = false;
      job.message = d.declined_message;
    });
    return;
  }

  const bool present = vigembus_installed();
  if (present && util::truthy_member(config::load(), "controller_feeder", true)) {
    try {
      feeder::start();
    } catch (const std::exception& e) {  // the driver is in place either way; the feeder can start later
      util::log_failure("driver", std::string("the controller feeder did not start: ") + e.what());
    }
  }
  // When the installer ran but the driver is not found yet, the job still finishes without an
  // error, but lists nothing as installed.
  if (present)
    _finish("Controller driver installed \u2713 \u2014 any controller now works as Xbox.", {"vigembus"});
  else
    _finish("Installer finished. A reboot may be needed to finish setup.", {});
}

}  // namespace

platform::VirtualPadOps virtual_pads() {
  std::lock_guard lock(seams_mutex);
  return pads_override ? *pads_override : platform::system_virtual_pad_ops();
}

void _use_virtual_pads(platform::VirtualPadOps ops) {
  std::lock_guard lock(seams_mutex);
  pads_override = std::move(ops);
}

void _use_elevation(platform::ElevatedRunner runner) {
  std::lock_guard lock(seams_mutex);
  elevation_override = std::move(runner);
}

platform::DriverInstall driver_install() {
  // The profile's steps are read once, on the first call, and kept; the override is looked at on
  // every call.
  static const platform::DriverInstall system = platform::current_profile().driver;
  std::lock_guard lock(seams_mutex);
  return install_override ? *install_override : system;
}

void _use_driver_install(platform::DriverInstall install) {
  std::lock_guard lock(seams_mutex);
  install_override = std::move(install);
}

bool vigembus_installed() {
  try {
    // The const reference keeps the returned copy alive to the end of the block. The lock is
    // already released here, so seams_mutex is not held while the driver is looked for. An unset
    // driver_present counts as no driver.
    const auto& ops = virtual_pads();
    return ops.driver_present && ops.driver_present();
  } catch (const std::exception& e) {
    util::log_failure("driver", std::string("the driver could not be looked for: ") + e.what());
    return false;
  }
}

std::string vigembus_fallback_url() {
  const auto& d = driver_install();
  return services::github_url() + "/" + services::vigembus_owner() + "/" + d.release_repo +
         "/releases/download/" + d.fallback_tag + "/" + d.fallback_asset;
}

std::string resolve_vigembus_url() {
  try {
    // A failed answer, a body that is no JSON object, a missing asset list and a list without a
    // fitting name all run on to the fallback at the end; only an exception is logged on the way.
    const auto answer = util::http::get(release_url(driver_install()), request_options(25));
    if (answer.ok) {
      if (const auto release = util::parse(answer.body); release && release->is_object()) {
        const Json& assets = util::member(*release, "assets");
        if (assets.is_array())
          for (const Json& asset : assets) {
            const std::string url = util::text_member(asset, "browser_download_url");
            if (ends_with_ignoring_case(url, ".exe") || ends_with_ignoring_case(url, ".msi"))
              return url;
          }
      }
    }
  } catch (const std::exception& e) {  // the release list is unreachable or odd: the known release
    util::log_failure("driver", std::string("latest release not found: ") + e.what());
  }
  return vigembus_fallback_url();
}

std::int64_t _run_elevated_wait(const fs::path& program, const std::vector<std::string>& args,
                                int timeout_s) {
  platform::ElevatedRunner runner;
  {
    // The runner is copied under the lock but called after it, because waiting for the elevated
    // program can take minutes and would block everyone else who needs the mutex.
    std::lock_guard lock(seams_mutex);
    runner = elevation_override;
  }
  return runner ? runner(program, args, timeout_s) : platform::run_elevated_wait(program, args, timeout_s);
}

void install_vigembus() {
  std::string error;
  try {
    install_body();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {  // the install thread's boundary
    error = "unexpected failure";
    util::log_current_failure("driver", "the driver install failed");
  }
  // An exception may carry an empty text; the job's error and message still get a reason.
  if (error.empty()) error = "unknown error";

  _edit([&](JobStatus& job) {
    job.error = error;
    job.done = true;
    job.running = false;
    job.stage = "error";
    job.message = "Controller driver install failed: " + error;
  });
}

bool start_vigembus() { return start_job(install_vigembus); }

}  // namespace lumetra::downloader
