/*
 * Runs a real API server against fake outside services, so that tests can start setup jobs over
 * HTTP and read their records. The constructor points the services' addresses at the fakes before
 * the server starts; tests then register answers, post a request and poll the status route until
 * the job ends. The job record belongs to the process and not to this object, which is why the
 * destructor waits for a running job.
 */
#include "setup_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/packages.hpp"
#include "util/http_client.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {

std::string core_file(const std::string& stem) {
  return stem + platform::current_profile().core_suffix;
}

// Three of the four fakes are wired up here; a test that needs the files fake sets its address
// itself.
SetupWorld::SetupWorld()
    : buildbot_env_("LUMETRA_BUILDBOT_URL", buildbot.url()),
      master_env_("LUMETRA_MASTER_URL", master.url()),
      github_env_("LUMETRA_GITHUB_API_URL", github.url()) {
  // Port 0 lets the system pick a free port, so tests can run side by side.
  server_ = std::make_unique<server::ServerThread>("127.0.0.1", 0);
  std::string error;
  if (!server_->start(&error)) throw std::runtime_error("the API server did not start: " + error);
}

SetupWorld::~SetupWorld() {
  // Runs while the server is still up, as members are destroyed after this body; the wait polls
  // through it.
  if (downloader::job_status().running) wait_done();
}

SetupWorld::Answer SetupWorld::get(const std::string& path) {
  const auto answer = util::http::get(server_->url() + path);
  return {answer.status, util::parse(answer.body).value_or(nullptr)};
}

SetupWorld::Answer SetupWorld::post(const std::string& path, const Json& body) {
  const auto answer = util::http::post_json(server_->url() + path, util::dumps_api(body));
  return {answer.status, util::parse(answer.body).value_or(nullptr)};
}

Json SetupWorld::wait_done() {
  // a bound on the wait only, so a hung job fails the test instead of blocking it
  for (int i = 0; i < 12000; ++i) {
    Json status = get("/api/setup_status").body;
    if (status["done"].get<bool>() && !status["running"].get<bool>()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the setup job did not finish";
  return get("/api/setup_status").body;
}

Json SetupWorld::run_setup(const Json& body) {
  const auto answer = post("/api/setup", body);
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body["started"].get<bool>()) << answer.body.dump();
  return wait_done();
}

void SetupWorld::write_library(const Json& games) {
  // Each system is listed once, in the order in which the games first name it.
  Json systems = Json::array();
  for (const auto& game : games)
    if (std::find(systems.begin(), systems.end(), game["system"]) == systems.end())
      systems.push_back(game["system"]);
  Json full = Json::array();
  for (auto game : games) {
    // Fills in just what a game leaves out, so a test can give an id and a system alone. The file
    // path is made up; no ROM is created.
    if (!game.contains("title")) game["title"] = game["id"];
    if (!game.contains("rom_name")) game["rom_name"] = game["id"];
    if (!game.contains("file")) game["file"] = (data() / "roms" / game["id"].get<std::string>()).string();
    if (!game.contains("size")) game["size"] = 1;
    if (!game.contains("boxart")) game["boxart"] = "";
    full.push_back(game);
  }
  data_.dir.write("Lumetra/library.json",
                  util::dumps_file(Json{{"systems", systems}, {"games", full}}));
}

Json SetupWorld::config() const { return config::load(); }

void SetupWorld::serve_retroarch(const std::string& version) {
  // 1.9.0 and nightly are listed as decoys without an archive: choosing either would end in a 404.
  buildbot.on("GET", "/stable/",
              FakeResponse::text("<html><a href=\"1.9.0/\">1.9.0/</a> <a href=\"" + version +
                                 "/\">" + version + "/</a> <a href=\"nightly/\">nightly/</a></html>"));
  buildbot.on("GET", downloader::fill(downloader::packages().ra_archive, "ver", version),
              FakeResponse::bytes(make_7z(
                  {{"RetroArch-Linux-x86_64/" + downloader::packages().ra_exe, fake_program(4096)},
                   {"RetroArch-Linux-x86_64/retroarch.cfg", "menu_driver = \"ozone\"\n"}})));
}

void SetupWorld::serve_core(const std::string& stem) {
  serve_core(stem, {{core_file(stem), "core " + stem}});
}

void SetupWorld::serve_core(const std::string& stem, const ArchiveFiles& files) {
  buildbot.on("GET", downloader::fill(downloader::packages().core_archive, "core", stem),
              FakeResponse::bytes(make_zip(files)));
}

}  // namespace lumetra::testing
