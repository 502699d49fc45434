#include "platform/elevation.hpp"

#include <chrono>

#include <stdexcept>

#include "platform/exe_search.hpp"
#include "platform/process.hpp"

namespace lumetra::platform {

namespace {

// pkexec's own answers: the user dismissed the dialog (126), or authorisation failed or pkexec
// could not run the program (127).
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_REFUSED = 127;

}  // namespace

std::int64_t run_elevated_wait(const std::filesystem::path& program,
                               const std::vector<std::string>& args, int timeout_s) {
  const auto pkexec = find_on_path("pkexec");
  if (!pkexec) throw std::runtime_error("pkexec is not installed (it asks the system to approve the change)");
  std::vector<std::string> line{pkexec->string(), program.string()};
  line.insert(line.end(), args.begin(), args.end());
  const auto started = spawn(line, program.parent_path());
  if (!started.process) return -1;
  if (!started.process->wait_for(std::chrono::seconds(timeout_s))) return STILL_RUNNING;
  const int code = started.process->wait();
  if (code == PKEXEC_DISMISSED || code == PKEXEC_REFUSED) return -1;
  return code;
}

}  // namespace lumetra::platform
