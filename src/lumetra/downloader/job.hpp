#pragma once
// The one background install job of the process and the record the user interface polls.
// Every installer reports into the same record, and only one job runs at a time.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace lumetra::downloader {

// What one job does. cores: null means every core the library needs.
struct SetupRequest {
  bool include_retroarch = true;
  std::optional<std::vector<std::string>> cores;
  bool dolphin = false;
  bool flycast = false;
};

// A core the job could not install, and why.
struct FailedCore {
  std::string core;
  std::string reason;
  // when only the distribution's package manager can install it: the package ("" for none)
  std::optional<std::string> package = std::nullopt;
};

// The job record the interface polls.
struct JobStatus {
  bool running = false;
  std::string stage = "idle";
  std::string message;
  int pct = 0;
  bool done = false;
  std::optional<std::string> error;
  std::vector<std::string> installed;
  std::optional<std::vector<FailedCore>> failed;  // from the first job on
};

// Progress of the running job: the fields that are set replace those of the record.
struct JobUpdate {
  std::optional<std::string> stage = std::nullopt;
  std::optional<std::string> message = std::nullopt;
  std::optional<int> pct = std::nullopt;
};

// A copy of the job record.
JobStatus job_status();
// The record as the routes answer it: running, stage, message, pct, done, error, installed
// (and failed, once a job ran: core, reason, and package for a core only the package manager
// installs). A job that could not install every core it was asked for ends in stage "error".
Json to_json(const JobStatus& status);
// Applies an update to the job record in one locked step.
void _set(const JobUpdate& update);

// Changes the job record in one locked step.
void _edit(const std::function<void(JobStatus&)>& change);
// Ends the job in stage "done" with message and what it installed.
void _finish(const std::string& message, std::vector<std::string> installed);
// Claims the job and runs body on a detached thread; false (and nothing started) when a job
// runs. The body reports into the record itself and must not throw.
bool start_job(std::function<void()> body);

// The job body: installs what the request asks for and leaves the outcome in the record.
// Never throws: a failure ends the job in stage "error".
void run_setup(const SetupRequest& request);
// Claims the job and runs it on a detached thread; false (and nothing started) when one runs.
bool start_setup(const SetupRequest& request);

}  // namespace lumetra::downloader
