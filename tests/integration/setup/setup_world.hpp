#pragma once
// A data directory, fake outside services (buildbot, master server, GitHub) and the API server
// on a free loopback port, for driving whole setup jobs the way the user interface does.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <memory>

#include "lumetra/server/serve.hpp"
#include "support/archives.hpp"
#include "support/data_dir.hpp"
#include "support/fake_service.hpp"
#include "util/json.hpp"

namespace lumetra::testing {

class SetupWorld {
 public:
  SetupWorld();
  ~SetupWorld();  // waits for a job still running, so the next test starts from a finished one

  FakeService buildbot, master, github, files;

  // The server's answer parsed, with its status.
  struct Answer {
    int status = 0;
    Json body;
  };
  Answer get(const std::string& path);
  Answer post(const std::string& path, const Json& body);
  // POSTs /api/setup and polls /api/setup_status until the job is done; the final record.
  Json run_setup(const Json& body);
  Json wait_done();

  // library.json with these games (each an object with id and system); systems derived.
  void write_library(const Json& games);
  Json config() const;
  std::filesystem::path data() const { return data_.data(); }
  std::filesystem::path emu_root() const { return data() / "emulators"; }

  // A buildbot that lists version and serves its RetroArch archive (holding the AppImage).
  void serve_retroarch(const std::string& version = "1.21.0");
  // A core archive holding stem's library file (or the given files instead).
  void serve_core(const std::string& stem);
  void serve_core(const std::string& stem, const ArchiveFiles& files);

 private:
  TempDataDir data_;
  ScopedEnv buildbot_env_, master_env_, github_env_;
  std::unique_ptr<server::ServerThread> server_;
};

// The file name of a core on this system.
std::string core_file(const std::string& stem);

}  // namespace lumetra::testing
