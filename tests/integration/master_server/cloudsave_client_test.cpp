// Cloud saves through a real master server: a save travels from one data directory to another
// byte for byte, a restore keeps what it replaces and writes only the game's saves, earlier
// cloud copies come back, and launching restores before and backs up after play.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "master_fixture.hpp"
#include "support/archives.hpp"
#include "support/emulator_env.hpp"
#include "support/scoped_env.hpp"
#include "util/base64.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the client's cloud save code against a master server and compares files on both ends.
// CloudClient signs up a player and writes the token into the client's configuration, after which
// push, pull, versions and status work as they would on a player's machine. A second machine is
// played by pointing APPDATA at another directory and signing in again with the same token. The
// upload() helper goes straight to the server, so tests can plant archives that push would not
// make. CloudLaunch adds a shell script as emulator to cover the hooks around a launch.
const std::string kSrm = std::string("\0\1\2battery\xff\xfe", 12) + std::string(3000, 'S');
const std::string kState = std::string(5000, '\x7f') + "state";

// Creates the parent folders first, because an ofstream cannot, and writes in binary so that the
// bytes arrive unchanged. An existing file is replaced.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class CloudClient : public MasterFixture {
 protected:
  EmulatorEnv env;
  // Starts empty because the server's address is known only once the base SetUp has run.
  ScopedEnv master_env{"LUMETRA_MASTER_URL", ""};
  std::string token;

  // The base goes first: both url() and sign_up() need the running server. The token is stored
  // last, once there is an account to give one.
  void SetUp() override {
    MasterFixture::SetUp();
    master_env.set("LUMETRA_MASTER_URL", url());
    token = sign_up("player");
    sign_in(token);
  }
  // Has to be called again after APPDATA changes, since the new data directory holds no account.
  void sign_in(const std::string& t) const {
    env.configure(Json{{"account", {{"token", t}, {"user", {{"username", "player"}}}}}});
  }
  // Id, system and title stay the same for every folder. Only the file path differs, and the
  // second machine must still find the same cloud copy.
  Json game_in(const fs::path& folder) const {
    return Json{{"id", "g1"}, {"system", "snes"}, {"title", "Game"},
                {"file", (folder / "Game.sfc").string()}};
  }
  // Stores an archive at the master as the newest cloud copy of the game.
  void upload(const Json& game, const std::string& zip) {
    const auto reply = post("/api/cloudsave/" + cloudsave::game_key(game),
                            R"({"data": "data:application/zip;base64,)" +
                                util::base64_encode(zip) + R"("})",
                            token);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  fs::path backups(const Json& game) const {
    return config::data_dir() / "backups" / "cloudsave" / cloudsave::game_key(game);
  }
};

// Two files are pushed, the battery save and the state; Other.srm lies beside them but belongs to
// another ROM name.
TEST_F(CloudClient, ASaveTravelsToAnotherDataDirectoryByteForByte) {
  const fs::path a = env.root() / "machine-a" / "roms";
  const Json game_a = game_in(a);
  env.touch(a / "Game.sfc");
  write(a / "Game.srm", kSrm);
  write(a / "Game.state1", kState);
  write(a / "Other.srm", "not this game");

  Json pushed = cloudsave::push(game_a);
  EXPECT_EQ(pushed, (Json{{"ok", true}, {"files", 2}}));
  const Json status = cloudsave::status(game_a);
  EXPECT_EQ(status["local_files"], 2);
  EXPECT_EQ(status["cloud"]["exists"], true);
  EXPECT_GT(status["cloud"]["updated"].get<std::int64_t>(), 1700000000);

  // a second machine: its own data directory, the ROM in another folder, the same account
  TempDir machine_b;
  // Declared after machine_b, so the variable is set back before that directory is removed.
  ScopedEnv appdata("APPDATA", machine_b.path().string());
  sign_in(token);
  const fs::path b = machine_b.path() / "games" / "snes";
  env.touch(b / "Game.sfc");
  const Json game_b = game_in(b);
  // Confirms that the second machine starts without saves, so the files found later can only come
  // from the pull.
  EXPECT_EQ(cloudsave::status(game_b)["local_files"], 0);
  const Json pulled = cloudsave::pull(game_b);
  EXPECT_EQ(pulled["ok"], true) << pulled.dump();
  EXPECT_EQ(pulled["files"], 2);
  EXPECT_EQ(pulled["skipped"], 0);
  EXPECT_EQ(pulled["backup"], "");  // nothing was replaced
  // kSrm begins with a NUL byte and contains 0xff, so code that treats the save as C text or
  // converts it would fail this comparison.
  EXPECT_EQ(read_file(b / "Game.srm"), kSrm);
  EXPECT_EQ(read_file(b / "Game.state1"), kState);
  EXPECT_FALSE(fs::exists(b / "Other.srm"));
}

// Of the seven entries three are written and four skipped. The folder part of an entry's name is
// dropped, so "../Game.state" and "C:\\Game.sav" land beside the ROM, and the bare name then
// decides whether the file is a save of this game.
TEST_F(CloudClient, ARestoreKeepsWhatItReplacesAndWritesOnlyThisGamesSaves) {
  const fs::path roms = env.root() / "roms";
  const Json game = game_in(roms);
  env.touch(roms / "Game.sfc");
  write(roms / "Game.srm", "old battery");
  write(roms / "Game.sfc", "the rom");
  write(roms / "Notes.txt", "mine");
  upload(game, make_zip({{"saves/Game.srm", "new battery"},
                         {"../Game.state", "state"},
                         {"C:\\Game.sav", "sav"},
                         {"OtherGame.srm", "someone else's"},
                         {"Game.sfc", "a replaced rom"},
                         {"/etc/x", "system file"},
                         {"../Notes.txt", "overwritten"}}));

  const Json pulled = cloudsave::pull(game);
  ASSERT_EQ(pulled["ok"], true) << pulled.dump();
  EXPECT_EQ(pulled["files"], 3);
  EXPECT_EQ(pulled["skipped"], 4);
  EXPECT_EQ(read_file(roms / "Game.srm"), "new battery");
  EXPECT_EQ(read_file(roms / "Game.state"), "state");
  EXPECT_EQ(read_file(roms / "Game.sav"), "sav");
  // The name matches the game, but a ROM is not a save, so the archive cannot replace it.
  EXPECT_EQ(read_file(roms / "Game.sfc"), "the rom");
  EXPECT_EQ(read_file(roms / "Notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(roms / "OtherGame.srm"));
  // The entry named with "../" must not have been written one folder up.
  EXPECT_FALSE(fs::exists(env.root() / "Game.state"));
  // the replaced file is kept, and only it
  const fs::path kept = fs::path(pulled["backup"].get<std::string>());
  EXPECT_EQ(kept.parent_path(), backups(game));
  EXPECT_EQ(read_file(kept / "Game.srm"), "old battery");
  // There was no Game.state before the restore, so there was nothing to keep.
  EXPECT_FALSE(fs::exists(kept / "Game.state"));

  // every restore keeps its own copy; the last 10 stay
  for (int i = 0; i < 11; ++i) {
    write(roms / "Game.srm", "local " + std::to_string(i));
    ASSERT_EQ(cloudsave::pull(game)["ok"], true);
  }
  // Twelve copies were made: "old battery" from the first pull, then "local 0" to "local 10".
  // Keeping ten drops the two oldest, leaving "local 1" to "local 10".
  std::vector<std::string> contents;
  for (const auto& entry : fs::directory_iterator(backups(game)))
    contents.push_back(read_file(entry.path() / "Game.srm"));
  // The directory gives its entries in no fixed order. Sorted as text, "local 10" comes right
  // after "local 1", so "local 9" is last.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents.size(), 10u);
  EXPECT_EQ(contents.front(), "local 1");
  EXPECT_EQ(contents.back(), "local 9");
}

// Game.state stands first in the archive. A restore that replaced one file after another would
// already have changed it when Game.srm fails, so both old contents surviving shows that nothing
// is replaced until all new files are written.
TEST_F(CloudClient, AFailedWriteLeavesTheLocalSavesAsTheyWere) {
  const fs::path roms = env.root() / "roms";
  const Json game = game_in(roms);
  env.touch(roms / "Game.sfc");
  write(roms / "Game.srm", "old battery");
  write(roms / "Game.state", "old state");
  upload(game, make_zip({{"Game.state", "new state"}, {"Game.srm", "new battery"}}));
  // the place the new battery file is written first cannot take a file
  fs::create_directories(roms / (".Game.srm.restore-" + std::to_string(::getpid())));

  const Json pulled = cloudsave::pull(game);
  EXPECT_EQ(pulled["ok"], false);
  EXPECT_THAT(pulled["error"].get<std::string>(), HasSubstr("Game.srm"));
  EXPECT_EQ(read_file(roms / "Game.srm"), "old battery");
  EXPECT_EQ(read_file(roms / "Game.state"), "old state");
  // The temporary file of the entry that could be written must be cleaned up as well.
  EXPECT_FALSE(fs::exists(roms / (".Game.state.restore-" + std::to_string(::getpid()))));
  // the copies made before writing are intact
  const auto kept = fs::directory_iterator(backups(game))->path();
  EXPECT_EQ(read_file(kept / "Game.srm"), "old battery");
  EXPECT_EQ(read_file(kept / "Game.state"), "old state");
}

TEST_F(CloudClient, EarlierCloudCopiesAreListedAndRestorable) {
  const fs::path roms = env.root() / "roms";
  const Json game = game_in(roms);
  env.touch(roms / "Game.sfc");
  write(roms / "Game.srm", "first");
  ASSERT_EQ(cloudsave::push(game)["ok"], true);
  write(roms / "Game.srm", "second");
  ASSERT_EQ(cloudsave::push(game)["ok"], true);
  // Sent past the client, so this version is one the client does not know as its own.
  upload(game, make_zip({{"Game.srm", "from elsewhere"}}));

  const Json listed = cloudsave::versions(game);
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["versions"].size(), 3u);
  // Newest first: version 3 is the direct upload and not from here, while versions 2 and 1 were
  // pushed by this client.
  EXPECT_EQ(listed["versions"][0]["version"], 3);
  EXPECT_EQ(listed["versions"][0]["here"], false);
  EXPECT_EQ(listed["versions"][1]["here"], true);
  EXPECT_EQ(listed["versions"][2]["here"], true);

  const Json pulled = cloudsave::pull(game, 1);
  ASSERT_EQ(pulled["ok"], true) << pulled.dump();
  EXPECT_EQ(read_file(roms / "Game.srm"), "first");
  // Without a version number the newest copy is taken, even right after an older one was restored.
  EXPECT_EQ(cloudsave::pull(game)["ok"], true);
  EXPECT_EQ(read_file(roms / "Game.srm"), "from elsewhere");
  EXPECT_EQ(cloudsave::pull(game, 99)["error"], "no cloud save");
}

TEST_F(CloudClient, ARejectedTokenGivesItsFailureText) {
  const fs::path roms = env.root() / "roms";
  const Json game = game_in(roms);
  env.touch(roms / "Game.sfc");
  write(roms / "Game.srm", "battery");
  // Replaces the valid token in the configuration, so that the server refuses the requests that
  // follow.
  sign_in("not-a-token");
  EXPECT_THAT(cloudsave::push(game)["error"].get<std::string>(), HasSubstr("401"));
  EXPECT_THAT(cloudsave::pull(game)["error"].get<std::string>(), HasSubstr("401"));
  EXPECT_EQ(read_file(roms / "Game.srm"), "battery");
  // Unlike push and pull, status gives no error text here; the cloud copy is reported as absent.
  EXPECT_EQ(cloudsave::status(game)["cloud"], (Json{{"exists", false}, {"updated", 0}}));
}

// A fake RetroArch that writes a battery save beside the ROM and plays for a few seconds.
fs::path saving_emulator(const fs::path& path, const std::string& seconds) {
  // The empty loop leaves the last argument in rom, so the ROM has to come last on the command
  // line. Removing the shortest ending turns Game.sfc into Game.srm. The save is written after the
  // sleep, just before the script ends.
  write(path, "#!/bin/sh\nfor rom; do :; done\nsleep " + seconds +
                  "\nprintf 'played' > \"${rom%.*}.srm\"\n");
  // Includes the execute right for the owner, without which the script could not be started.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

class CloudLaunch : public CloudClient {
 protected:
  // The base class is built first, so env is ready here, and roms must stay above game, which is
  // built from it.
  fs::path roms = env.root() / "roms";
  Json game = game_in(roms);

  void SetUp() override {
    CloudClient::SetUp();
    env.touch(roms / "Game.sfc");
    env.touch(env.root() / "RetroArch" / "cores" / "snes9x_libretro.so");
    env.library(Json::array({game}));
    cloudsave::add_launch_hooks();
  }
  void use_emulator(const std::string& seconds) {
    const auto ra = saving_emulator(env.root() / "RetroArch" / "retroarch", seconds);
    env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}}});
  }
};

// The cloud copy is restored before the script starts, the script replaces it after 3.5 seconds,
// and the result is uploaded as a second version.
TEST_F(CloudLaunch, LaunchRestoresWhenNothingIsLocalAndBacksUpAfterPlay) {
  use_emulator("3.5");
  upload(game, make_zip({{"Game.srm", kSrm}}));
  const auto result = emulators::launch("g1");
  ASSERT_TRUE(result.ok) << result.error;
  // restored before the emulator started
  EXPECT_EQ(read_file(roms / "Game.srm"), kSrm);
  // after the play, the emulator's save is the newest cloud copy; the earlier one is kept
  const std::string key = cloudsave::game_key(game);
  // The upload happens after the emulator has ended, some time after launch() returned, so the
  // test polls for the second version.
  ASSERT_TRUE(eventually([&] {
    return json_of(get("/api/cloudsave/" + key + "/versions", token))["versions"].size() == 2;
  }));
  const auto archive = get("/api/cloudsave/" + key, token);
  EXPECT_THAT(archive.body, HasSubstr("Game.srm"));
  TempDir other;
  ScopedEnv appdata("APPDATA", other.path().string());
  sign_in(token);
  env.touch(other.path() / "Game.sfc");
  // Pulling into an empty directory shows what the newest version holds: the text the script
  // wrote, not the archive uploaded at the start.
  ASSERT_EQ(cloudsave::pull(game_in(other.path()))["ok"], true);
  EXPECT_EQ(read_file(other.path() / "Game.srm"), "played");
}

// The local save keeps the cloud copy from being restored, and a run of zero seconds is too short
// to be uploaded.
TEST_F(CloudLaunch, AShortRunIsNotBackedUpAndALocalSaveIsNeverRestoredOver) {
  use_emulator("0");
  write(roms / "Game.srm", "local");
  upload(game, make_zip({{"Game.srm", "cloud"}}));
  const auto result = emulators::launch("g1");
  ASSERT_TRUE(result.ok) << result.error;
  // Nothing can be polled for when the point is that no upload comes, so the test gives one time
  // to happen.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(read_file(roms / "Game.srm"), "played");
  // A restore over the local save would have kept a copy of it here, so a missing folder shows
  // that none took place. The file itself cannot show this, because the script has overwritten it.
  EXPECT_FALSE(fs::exists(backups(game)));
  EXPECT_EQ(json_of(get("/api/cloudsave/" + cloudsave::game_key(game) + "/versions", token))
                ["versions"].size(), 1u);
}

}  // namespace
}  // namespace lumetra::testing
