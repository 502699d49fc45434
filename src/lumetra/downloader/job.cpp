/*
 * Runs one background install job at a time and keeps its outcome in a single process-wide record.
 * start_setup claims the record through start_job, whose detached thread runs run_setup; that
 * resets the record and hands over to setup_body, which calls the installers and ends in finish or
 * in a failed state. Meanwhile the installers report through _set, and job_status hands out
 * copies. The record is read and written under job_mutex, and whoever starts a job must see
 * running go back to false at its end, or later starts are refused.
 */
#include "lumetra/downloader/job.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/downloader/cores.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/downloader/flycast.hpp"
#include "lumetra/downloader/retroarch.hpp"
#include "lumetra/wording/wording.hpp"
#include "util/failure_log.hpp"

namespace lumetra::downloader {
namespace {

// Not recursive: a callable passed to change or _edit runs with this lock held, so it must not
// call job_status, _set, _finish or start_job, or the thread blocks on itself.
std::mutex job_mutex;

// Returns a reference, so callers hold job_mutex for as long as they use it.
JobStatus& record() {
  static JobStatus job;
  return job;
}

// Changes the record under the job lock.
template <class Change>
void change(Change&& apply) {
  std::lock_guard lock(job_mutex);
  apply(record());
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Leaves error and failed as they are; for a set-up job run_setup has already cleared them.
void finish(const std::string& message, std::vector<std::string> installed) {
  change([&](JobStatus& job) {
    job.stage = "done";
    job.pct = 100;
    job.done = true;
    job.running = false;
    job.message = message;
    job.installed = std::move(installed);
  });
}

// Ends the job in stage "error". The user reads the failure in plain words; the technical
// text goes to the log.
void fail(const std::string& error) {
  std::fprintf(stderr, "[setup] failed: %s\n", error.c_str());
  // Worded before the lock is taken, so the lock covers plain assignments only. pct is not
  // touched: the bar stays where the last update left it.
  const std::string shown = wording::plain_transport(error);
  change([&](JobStatus& job) {
    job.error = shown;
    job.done = true;
    job.running = false;
    job.stage = "error";
    job.message = "Setup failed: " + shown;
  });
}

// Handles one target per request: dolphin wins over flycast, and either one returns before
// RetroArch or cores are looked at.
void setup_body(const SetupRequest& request) {
  if (request.dolphin) {
    install_dolphin();
    finish("Dolphin ready \u2014 set up netplay in Dolphin's NetPlay window.", {"dolphin"});
    return;
  }
  if (request.flycast) {
    install_flycast_dojo();
    finish("Flycast Dojo ready.", {"flycast_dojo"});
    return;
  }
  if (request.include_retroarch && !retroarch_present()) install_retroarch();

  // An unset list means the library's needed cores, while a list that is set but empty stays empty
  // and ends the job just below. That early end also keeps cores.size() above zero for the
  // percentage further down.
  const std::vector<std::string> cores = request.cores ? *request.cores : needed_cores();
  if (cores.empty()) {
    finish("RetroArch ready. No cores needed yet \u2014 scan a library first.", {});
    return;
  }
  _set({.stage = "cores",
        .message = "Installing " + std::to_string(cores.size()) + " core(s): " + joined(cores)});
  const CoreResult result = install_cores(cores);
  if (result.failed.empty()) {
    finish("Done. RetroArch ready \u00b7 " + std::to_string(result.installed.size()) +
               " core(s) installed",
           result.installed);
    return;
  }
  // each failed core with its reason, for the user interface to show and offer again
  std::vector<FailedCore> failed;
  // reasons and packages belong to failed by index; where one of them is shorter, the core gets an
  // empty reason or no package.
  for (std::size_t i = 0; i < result.failed.size(); ++i)
    failed.push_back({result.failed[i], i < result.reasons.size() ? result.reasons[i] : "",
                      i < result.packages.size() ? result.packages[i] : std::optional<std::string>()});
  // a job that did not install what it was asked for is no success, whatever else it did:
  // it ends as failed, its bar where the installed cores brought it
  const std::string error = std::to_string(result.failed.size()) + " of " +
                            std::to_string(cores.size()) + " core(s) could not be installed (" +
                            joined(result.failed) + ")";
  change([&](JobStatus& job) {
    job.failed = std::move(failed);
    job.installed = result.installed;
    job.error = error;
    job.done = true;
    job.running = false;
    job.stage = "error";
    // Multiplied before dividing, as whole numbers would otherwise give 0: 2 of 3 cores is 200 / 3
    // = 66.
    job.pct = static_cast<int>(result.installed.size() * 100 / cores.size());
    job.message = "Setup failed: " + error;
  });
}

}  // namespace

JobStatus job_status() {
  std::lock_guard lock(job_mutex);
  return record();
}

Json to_json(const JobStatus& job) {
  Json answer{{"running", job.running},
              {"stage", job.stage},
              {"message", job.message},
              {"pct", job.pct},
              {"done", job.done},
              {"error", job.error ? Json(*job.error) : Json(nullptr)},
              {"installed", job.installed}};
  if (job.failed) {
    Json failed = Json::array();
    // package has three forms in the answer: left out when the optional is unset, null when it
    // holds an empty text, else the package name.
    for (const auto& core : *job.failed) {
      Json entry{{"core", core.core}, {"reason", core.reason}};
      // only the package manager can install it: no download would help
      if (core.package) entry["package"] = core.package->empty() ? Json(nullptr) : Json(*core.package);
      failed.push_back(std::move(entry));
    }
    answer["failed"] = std::move(failed);
  }
  return answer;
}

void _set(const JobUpdate& update) {
  change([&](JobStatus& job) {
    if (update.stage) job.stage = *update.stage;
    if (update.message) job.message = *update.message;
    if (update.pct) job.pct = *update.pct;
  });
}

void _edit(const std::function<void(JobStatus&)>& apply) { change(apply); }

void _finish(const std::string& message, std::vector<std::string> installed) {
  finish(message, std::move(installed));
}

bool start_job(std::function<void()> body) {
  {
    // Check and claim share one lock, so of two simultaneous callers only one gets the job. The
    // block ends before the thread starts because fail takes the same lock.
    std::lock_guard lock(job_mutex);
    if (record().running) return false;
    record().running = true;
  }
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    // The thread could not be created, so no body will ever release the claim; fail sets running
    // back to false.
    fail(e.what());
    return false;
  }
  return true;
}

void run_setup(const SetupRequest& request) {
  change([](JobStatus& job) {
    // Drops everything an earlier job left. The fresh record has running false, so the claim made
    // by start_job is set again within the same locked step and no poll sees a gap.
    job = JobStatus{};
    job.running = true;
    job.stage = "start";
    job.message = "Starting emulator setup\u2026";
    job.failed.emplace();
  });
  std::string error;
  try {
    setup_body(request);
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {  // the set-up thread's boundary
    error = "unexpected failure";
    util::log_current_failure("setup", "emulator set-up failed");
  }

  // An exception may carry an empty text; the user still gets a reason.
  if (error.empty()) error = "unknown error";
  fail(error);
}

bool start_setup(const SetupRequest& request) {
  // The request is captured by copy, since the detached thread can outlive the caller's object.
  return start_job([request] { run_setup(request); });
}

}  // namespace lumetra::downloader
