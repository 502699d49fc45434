#include "lumetra/downloader/job.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/downloader/cores.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/downloader/flycast.hpp"
#include "lumetra/downloader/retroarch.hpp"

namespace lumetra::downloader {
namespace {

std::mutex job_mutex;

Json& record() {
  static Json job = Json{{"running", false}, {"stage", "idle"}, {"message", ""},  {"pct", 0},
                         {"done", false},    {"error", nullptr}, {"installed", Json::array()}};
  return job;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

Json string_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

void finish(const std::string& message, const Json& installed) {
  _set({{"stage", "done"}, {"pct", 100}, {"done", true}, {"running", false}, {"message", message},
        {"installed", installed}});
}

void setup_body(const SetupRequest& request) {
  if (request.dolphin) {
    install_dolphin();
    finish("Dolphin ready \u2014 set up netplay in Dolphin's NetPlay window.", Json::array({"dolphin"}));
    return;
  }
  if (request.flycast) {
    install_flycast_dojo();
    finish("Flycast Dojo ready.", Json::array({"flycast_dojo"}));
    return;
  }
  if (request.include_retroarch && !retroarch_present()) install_retroarch();

  const std::vector<std::string> cores = request.cores ? *request.cores : needed_cores();
  if (cores.empty()) {
    finish("RetroArch ready. No cores needed yet \u2014 scan a library first.", Json::array());
    return;
  }
  _set({{"stage", "cores"},
        {"message", "Installing " + std::to_string(cores.size()) + " core(s): " + joined(cores)}});
  const CoreResult result = install_cores(cores);
  std::string message = "Done. RetroArch ready \u00b7 " + std::to_string(result.installed.size()) +
                        " core(s) installed";
  if (!result.failed.empty())
    message += " \u00b7 " + std::to_string(result.failed.size()) + " failed (" +
               joined(result.failed) + ")";
  // each failed core with its reason, for the user interface to show and offer again
  Json failed = Json::array();
  for (std::size_t i = 0; i < result.failed.size(); ++i)
    failed.push_back(Json{{"core", result.failed[i]},
                          {"reason", i < result.reasons.size() ? result.reasons[i] : ""}});
  _set({{"failed", failed}});
  finish(message, string_list(result.installed));
}

}  // namespace

Json job_status() {
  std::lock_guard lock(job_mutex);
  return record();
}

void _set(const Json& fields) {
  std::lock_guard lock(job_mutex);
  for (const auto& [key, value] : fields.items()) record()[key] = value;
}

void run_setup(const SetupRequest& request) {
  _set({{"running", true}, {"done", false}, {"error", nullptr}, {"stage", "start"}, {"pct", 0},
        {"message", "Starting emulator setup\u2026"}, {"installed", Json::array()},
        {"failed", Json::array()}});
  std::string error;
  try {
    setup_body(request);
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unexpected failure";
  }
  if (error.empty()) error = "unknown error";
  _set({{"error", error}, {"done", true}, {"running", false}, {"stage", "error"},
        {"message", "Setup failed: " + error}});
}

bool start_setup(const SetupRequest& request) {
  {
    std::lock_guard lock(job_mutex);
    if (record()["running"].get<bool>()) return false;
    record()["running"] = true;
  }
  try {
    std::thread([request] { run_setup(request); }).detach();
  } catch (const std::exception& e) {
    _set({{"running", false}, {"done", true}, {"stage", "error"}, {"error", e.what()},
          {"message", std::string("Setup failed: ") + e.what()}});
    return false;
  }
  return true;
}

}  // namespace lumetra::downloader
