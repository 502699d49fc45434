// The packaged desktop program updating itself under a headless X display: an install in a
// temporary folder, the real master server announcing a version, a signed package served
// beside it. A good package replaces the install and the new copy answers; refused packages
// and failed checks leave the install byte for byte as it was, and the program starts anyway.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "lumetra/update/install.hpp"
#include "platform/console.hpp"
#include "platform/file_lock.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/socket.hpp"
#include "platform/window_system.hpp"
#include "support/desktop_session.hpp"
#include "support/emulator_env.hpp"
#include "support/fake_service.hpp"
#include "support/server_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/update_keys.hpp"
#include "util/http_client.hpp"
#include "util/json_text.hpp"
#include "util/png.hpp"
#include "util/zip.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeResponse;

const char* const kExe = "lumetra-desktop";

using testing::free_port;

// the checks here read /proc or ask a starting program: a slower pace than the default
bool wait_until(const std::function<bool()>& check, std::chrono::seconds limit) {
  return testing::eventually(check, limit, 200ms);
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testing::read_file(e.path());
  return out;
}

// With LUMETRA_SAVE_SCREENSHOTS set, the picture of the splash goes to docs/screenshots.
void save_png(const platform::Frame& f, const std::string& name) {
  const char* source = std::getenv("LUMETRA_SOURCE_DIR");
  if (!source || !std::getenv("LUMETRA_SAVE_SCREENSHOTS")) return;
  std::ofstream(fs::path(source) / "docs" / "screenshots" / name, std::ios::binary)
      << util::png_encode(f.pixels, f.width, f.height);
}

// The width in pixels of the progress bar's fill (its cyan gradient) in the lower part of the
// splash: the longest run of fill-coloured pixels in one row.
int progress_fill(const platform::Frame& f) {
  int best = 0;
  for (int y = f.height * 7 / 10; y < f.height; ++y) {
    int count = 0;
    for (int x = 0; x < f.width; ++x) {
      const auto* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
      if (p[2] < 60 && p[1] > 150 && p[0] > 200) ++count;  // blue, green, red
    }
    best = std::max(best, count);
  }
  return best;
}

// The desktop program without its debug information: what a package holds, and quick to zip.
const fs::path& small_program(const fs::path& binary) {
  static const testing::TempDir dir;
  static const fs::path made = [&] {
    const fs::path out = dir.path() / kExe;
    const auto stripped = platform::run_console({"/usr/bin/strip", "--strip-debug", "-o", out.string(), binary.string()});
    if (stripped.exit_code != 0) fs::copy_file(binary, out, fs::copy_options::overwrite_existing);
    return out;
  }();
  return made;
}

class DesktopUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* desktop = std::getenv("LUMETRA_DESKTOP_BINARY");
    const char* master = std::getenv("LUMETRA_MASTER_BINARY");
    if (!desktop || !fs::exists(desktop)) GTEST_SKIP() << "lumetra-desktop is not built (no Qt 6 WebEngine)";
    if (!master || !fs::exists(master)) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
    session_ = std::make_unique<testing::DesktopSession>("1024x768x24");
    if (!session_->failure().empty()) GTEST_SKIP() << session_->failure();
    program_ = small_program(desktop);

    fs::create_directories(install() / "web");
    fs::create_directories(tmp());
    fs::copy_file(program_, install() / kExe);
    fs::permissions(install() / kExe, fs::perms::owner_all, fs::perm_options::add);
    fs::copy(fs::path(LUMETRA_SOURCE_DIR_TEXT()) / "web", install() / "web", fs::copy_options::recursive);
    temp_.write("install/lumetra-package.json", update::marker_text(update::InstallKind::archive, "1.3.3"));
    temp_.write("install/update-key.pem", key_.public_pem());

    port_ = free_port();
    master_port_ = free_port();
    env_.set("APPDATA", (temp_.path() / "appdata").string());
    env_.set("TMPDIR", tmp().string());
    env_.set("LUMETRA_PORT", std::to_string(port_));
    env_.set("LUMETRA_MASTER_URL", "http://127.0.0.1:" + std::to_string(master_port_));
    env_.set("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const auto spawned = platform::spawn({master, "--data", (temp_.path() / "master").string(), "--http-port",
                                          std::to_string(master_port_), "--udp-port", std::to_string(free_port()),
                                          "--bind", "127.0.0.1"});
    ASSERT_TRUE(spawned.process) << spawned.error;
    master_ = spawned.process;
    ASSERT_TRUE(wait_until([&] { return get(master_port_, "/api/health"); }, 10s));
  }

  void TearDown() override {
    if (port_) {
      util::http::Options o;
      o.timeout_s = 2;
      util::http::post_json("http://127.0.0.1:" + std::to_string(port_) + "/api/quit", "{}", o);
    }
    // whatever still runs from this test's folders ends now
    wait_until([&] { return ours().empty(); }, 5s);
    for (int pid : ours()) platform::end_process_now(pid);
    if (master_) {
      master_->terminate();
      master_->wait();
    }
  }

  static fs::path LUMETRA_SOURCE_DIR_TEXT() {
    const char* dir = std::getenv("LUMETRA_SOURCE_DIR");
    return dir ? dir : ".";
  }

  fs::path install() const { return temp_.path() / "install"; }
  fs::path tmp() const { return temp_.path() / "tmp"; }

  // The programs of this test's folders still running. A process that is ending no longer
  // shows its executable but holds its lock until it is gone, so every process once seen
  // counts until it has ended completely.
  std::vector<int> ours() const {
    const std::string root = temp_.path().string();
    for (const auto& p : platform::process_snapshot())
      if (p.image.string().starts_with(root)) seen_.insert(p.pid);
    std::vector<int> out;
    for (int pid : seen_)
      if (platform::process_running(pid)) out.push_back(pid);
    return out;
  }

  static bool get(int port, const std::string& path) {
    util::http::Options o;
    o.timeout_s = 1;
    o.total_timeout_s = 1;
    return util::http::get("http://127.0.0.1:" + std::to_string(port) + path, o).ok;
  }
  bool program_answers() const { return get(port_, "/api/health"); }

  void offer(const std::string& version, const std::string& url) {
    temp_.write("master/client_version.json", R"({"version": ")" + version + R"(", "url": ")" + url + R"("})");
  }

  // A package of the new version in one folder, with a file the old build lacks.
  std::string package(bool with_program = true) const {
    std::vector<util::zip::Entry> entries{
        {"lumetra-1.3.4/lumetra-package.json", {}, update::marker_text(update::InstallKind::archive, "1.3.4")},
        {"lumetra-1.3.4/update-key.pem", {}, key_.public_pem()},
        {"lumetra-1.3.4/NEWS.txt", {}, "what is new in 1.3.4"}};
    if (with_program) entries.push_back({"lumetra-1.3.4/lumetra-desktop", program_, {}});
    const auto built = util::zip::build(entries);
    EXPECT_TRUE(built.ok) << built.error;
    return built.bytes;
  }

  void serve(const std::string& zip, const std::string& signature, FakeResponse response = {}) {
    response.body = zip;
    response.headers = {{"Content-Type", "application/zip"}};
    files_.on("GET", "/lumetra-1.3.4.zip", response);
    files_.on("GET", "/lumetra-1.3.4.zip.sig", FakeResponse::text(signature));
  }

  platform::ProcessPtr start_installed(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{(install() / kExe).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto spawned = platform::spawn(args, install());
    EXPECT_TRUE(spawned.process) << spawned.error;
    return spawned.process;
  }

  bool no_update_folders() const {
    for (const auto& e : fs::directory_iterator(tmp()))
      if (e.path().filename().string().starts_with("lumetra_upd_")) return false;
    return true;
  }

  testing::TempDir temp_;
  testing::SigningKey key_;
  testing::FakeService files_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::DesktopSession> session_;
  platform::ProcessPtr master_;
  fs::path program_;
  int port_ = 0, master_port_ = 0;
  mutable std::set<int> seen_;
};

TEST_F(DesktopUpdate, ASignedPackageReplacesTheInstallAndTheNewCopyAnswers) {
  const std::string zip = package();
  FakeResponse slow;  // a few seconds of download, so the splash shows its progress
  slow.piece = zip.size() / 40 + 1;
  slow.pause = 100ms;
  serve(zip, key_.sign_base64(zip), slow);
  offer("1.3.4", files_.url() + "/lumetra-1.3.4.zip");

  std::atomic<bool> watching{true}, splash_seen{false}, partial_seen{false};
  std::optional<platform::Frame> splash;
  std::thread watcher([&] {
    auto ws = platform::open_window_system();
    while (watching && ws) {
      if (const auto id = ws->find_window("Updating Lumetra")) {
        splash_seen = true;
        if (!partial_seen) {
          if (auto frame = ws->capture_window(id)) {
            const int fill = progress_fill(*frame);
            if (fill > 20 && fill < 210) {  // past the 4 % a fresh bar shows, not full
              partial_seen = true;
              splash = std::move(frame);
            }
          }
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto old = start_installed();
  const bool replaced = wait_until([&] {
    return fs::exists(install() / "NEWS.txt") && program_answers();
  }, 120s);
  watching = false;
  watcher.join();
  ASSERT_TRUE(replaced) << "the update did not complete";
  EXPECT_TRUE(splash_seen) << "no splash window was shown";
  EXPECT_TRUE(partial_seen) << "the splash never showed a partly filled progress bar";
  if (splash) {
    EXPECT_EQ(splash->width, 340);
    EXPECT_EQ(splash->height, 270);
    save_png(*splash, "update-splash.png");
  }
  EXPECT_EQ(update::detect_install(install()).version, "1.3.4");
  EXPECT_EQ(testing::read_file(install() / "NEWS.txt"), "what is new in 1.3.4");
  EXPECT_EQ(testing::read_file(install() / kExe), testing::read_file(program_));
  EXPECT_FALSE(fs::exists(install() / ".lumetra-staged"));
  EXPECT_FALSE(fs::exists(install() / ".lumetra-update-pending"));
  // stage one ended; stage two ends once the new copy answers, and takes its folder with it
  EXPECT_TRUE(old->wait_for(10s));
  EXPECT_TRUE(wait_until([&] { return no_update_folders(); }, 20s));
  // the new copy checks again and finds itself current: it keeps running
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(program_answers());
  EXPECT_EQ(files_.requests_to("/lumetra-1.3.4.zip").size(), 1u);
}

TEST_F(DesktopUpdate, RefusedPackagesAndFailedChecksLeaveTheInstallAsItWas) {
  const std::string zip = package();
  FakeResponse cut;
  cut.drop_after = zip.size() / 2;
  const struct {
    const char* what;
    std::function<void()> setup;
  } cases[] = {
      {"a bad signature", [&] {
         serve(zip, key_.sign_base64("some other package"));
         offer("1.3.4", files_.url() + "/lumetra-1.3.4.zip");
       }},
      {"a truncated download", [&] {
         serve(zip, key_.sign_base64(zip), cut);
         offer("1.3.4", files_.url() + "/lumetra-1.3.4.zip");
       }},
      {"a package without the program", [&] {
         const std::string bare = package(false);
         serve(bare, key_.sign_base64(bare));
         offer("1.3.4", files_.url() + "/lumetra-1.3.4.zip");
       }},
      {"the same version", [&] {
         serve(zip, key_.sign_base64(zip));
         offer("1.3.3", files_.url() + "/lumetra-1.3.4.zip");
       }},
      {"an unreachable master server", [&] {
         serve(zip, key_.sign_base64(zip));
         offer("1.3.4", files_.url() + "/lumetra-1.3.4.zip");
         env_.set("LUMETRA_MASTER_URL", "http://127.0.0.1:" + std::to_string(free_port()));
       }},
      {"an install that the package manager owns", [&] {
         serve(zip, key_.sign_base64(zip));
         offer("1.3.4", files_.url() + "/lumetra-1.3.4.zip");
         temp_.write("install/lumetra-package.json", update::marker_text(update::InstallKind::system, "1.3.3"));
         files_.clear_requests();
       }},
  };
  for (const auto& c : cases) {
    c.setup();
    const auto before = tree_of(install());
    // a port of its own for each start: tests running beside this one take free ports too,
    // and one could take a port this test let go between two cases
    port_ = free_port();
    env_.set("LUMETRA_PORT", std::to_string(port_));
    start_installed();
    EXPECT_TRUE(wait_until([&] { return program_answers(); }, 60s)) << c.what << ": the program did not start";
    // quit only once the interface has confirmed the start, as a user's session ends: an
    // unconfirmed start would count as a failed one and the next case would begin repairing
    EXPECT_TRUE(wait_until([&] {
      const auto doc = util::parse(testing::read_file(temp_.path() / "appdata" / "Lumetra" / "config.json"));
      return doc && (*doc)["_boot"]["pending"] == false;
    }, 60s)) << c.what << ": the interface did not confirm the start";
    EXPECT_TRUE(tree_of(install()) == before) << c.what << ": the install changed";
    EXPECT_TRUE(no_update_folders()) << c.what;
    util::http::post_json("http://127.0.0.1:" + std::to_string(port_) + "/api/quit", "{}");
    EXPECT_TRUE(wait_until([&] { return ours().empty(); }, 15s)) << c.what << ": the program did not end";
    env_.set("LUMETRA_MASTER_URL", "http://127.0.0.1:" + std::to_string(master_port_));
  }
  // the package manager's install never fetched the package it was offered
  EXPECT_TRUE(files_.requests().empty());
}

TEST_F(DesktopUpdate, ThePackagedProgramRepairsAfterUnconfirmedStartsAndTheInterfaceConfirms) {
  const fs::path data = temp_.path() / "appdata" / "Lumetra";
  temp_.write("appdata/Lumetra/config.json",
              R"({"software_render": true, "_boot": {"pending": true, "fails": 1, "restore_tries": 0}})");
  temp_.write("appdata/Lumetra/webengine/cache/stale", "left by a start that failed");
  const fs::path log = temp_.path() / "errors.log";
  const auto start_logged = [&] {
    return platform::spawn({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + log.string() + "\"",
                            (install() / kExe).string(), "--no-update"},
                           install());
  };
  const auto started = start_logged();
  ASSERT_TRUE(started.process) << started.error;
  ASSERT_TRUE(wait_until([&] { return program_answers(); }, 60s));
  EXPECT_FALSE(fs::exists(data / "webengine" / "cache" / "stale"));
  // the interface rendered and confirmed the start; the engine keeps its data in the folder
  // the repairs clear
  EXPECT_TRUE(wait_until([&] {
    const auto doc = util::parse(testing::read_file(data / "config.json"));
    return doc && (*doc)["_boot"]["pending"] == false && (*doc)["_boot"]["fails"] == 0;
  }, 60s));
  EXPECT_TRUE(fs::is_directory(data / "webengine"));
  util::http::post_json("http://127.0.0.1:" + std::to_string(port_) + "/api/quit", "{}");
  ASSERT_TRUE(started.process->wait_for(15s));
  std::string errors = testing::read_file(log);
  EXPECT_NE(errors.find("[self-heal] recovering from 2 failed boot(s): cleared web engine cache, "
                        "the web engine keeps failing: reinstall Qt WebEngine"),
            std::string::npos) << errors;
  // switched on by an earlier build, kept while starts failed; this start was confirmed, so
  // the next one switches it back
  const auto doc = util::parse(testing::read_file(data / "config.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["software_render"], true);
  EXPECT_EQ((*doc)["_boot"]["auto"], Json::array({"sr"}));
  const auto again = start_logged();
  ASSERT_TRUE(wait_until([&] { return program_answers(); }, 60s));
  util::http::post_json("http://127.0.0.1:" + std::to_string(port_) + "/api/quit", "{}");
  ASSERT_TRUE(again.process->wait_for(15s));
  errors = testing::read_file(log);
  EXPECT_NE(errors.find("[self-heal] recovering from 0 failed boot(s): restored GPU rendering"), std::string::npos)
      << errors;
  EXPECT_EQ((*util::parse(testing::read_file(data / "config.json")))["software_render"], false);
}

TEST_F(DesktopUpdate, AStartAfterAnInterruptedInstallFinishesItFirst) {
  // the new files were staged and partly moved into place when the installer was cut off
  temp_.write("install/.lumetra-staged/NEWS.txt", "what is new in 1.3.4");
  temp_.write("install/.lumetra-staged/lumetra-package.json",
              update::marker_text(update::InstallKind::archive, "1.3.4"));
  temp_.write("install/.lumetra-update-pending", "interrupted");
  start_installed({"--no-update"});
  ASSERT_TRUE(wait_until([&] { return program_answers(); }, 60s));
  EXPECT_EQ(testing::read_file(install() / "NEWS.txt"), "what is new in 1.3.4");
  EXPECT_EQ(update::detect_install(install()).version, "1.3.4");
  EXPECT_FALSE(fs::exists(install() / ".lumetra-staged"));
  EXPECT_FALSE(fs::exists(install() / ".lumetra-update-pending"));
}

TEST_F(DesktopUpdate, AStartDuringAnInstallLeavesTheFolderToTheInstaller) {
  const auto lock = platform::FileLock::try_take(install() / ".lumetra-update.lock");
  ASSERT_TRUE(lock);
  const auto started = start_installed();
  ASSERT_TRUE(started->wait_for(30s));
  EXPECT_EQ(started->exit_code(), 0);
  EXPECT_FALSE(program_answers());
}

}  // namespace
}  // namespace lumetra
