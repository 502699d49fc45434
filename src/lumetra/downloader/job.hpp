#pragma once
// The one background install job of the process and the record the user interface polls.
// Every installer reports into the same record, and only one job runs at a time.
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

// A copy of the job record (running, stage, message, pct, done, error, installed).
Json job_status();
// Sets the given fields of the job record in one locked step.
void _set(const Json& fields);

// The job body: installs what the request asks for and leaves the outcome in the record.
// Never throws: a failure ends the job in stage "error".
void run_setup(const SetupRequest& request);
// Claims the job and runs it on a detached thread; false (and nothing started) when one runs.
bool start_setup(const SetupRequest& request);

}  // namespace lumetra::downloader
