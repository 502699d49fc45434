// The cloud-save routes over loopback against a scripted master server: exact answers, the
// request each operation sends, and what bad replies and bad input do to local files.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <cstring>
#include <random>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "support/archives.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "util/base64.hpp"
#include "util/json_text.hpp"
#include "util/zip.hpp"

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The key under which the master server files this game's saves; it appears in the request paths
// and as the name of the backup folder.
const std::string kKey = "cs-snes-940f387cd3a20249";

// Bytes that do not compress.
std::string noise(std::size_t size) {
  // Starts as zero bytes, and a tail shorter than 8 stays zero: for size 20 the loop fills offsets
  // 0 to 15 and leaves the last 4.
  std::string bytes(size, '\0');
  // The fixed seed gives the same bytes in each run, so archive sizes do not vary.
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto v = random();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

// Sets up one SNES game with a real ROM file, a signed-in account and a scripted master server.
// Saves are ordinary files next to the ROM, so tests create them with write and look at them
// afterwards with read_file.
class CloudRoutes : public ServerFixture {
 protected:
  FakeService master;
  // Must follow master, whose address it reads. Members are built before SetUp runs, so the
  // variable is in place by the time the base class sets up.
  ScopedEnv master_env{"LUMETRA_MASTER_URL", master.url()};
  fs::path roms;

  void SetUp() override {
    ServerFixture::SetUp();
    // Lies outside the data folder, two levels up, so saves beside the ROM cannot be mistaken for
    // the program's own files.
    roms = data_dir().parent_path().parent_path() / "roms";
    fs::create_directories(roms);
    write(roms / "Super Mario World (USA).sfc", "rom");
    Json library{{"systems", Json::object()},
                 {"games", Json::array({Json{{"id", "smw"},
                                             {"system", "snes"},
                                             {"title", "Super Mario World"},
                                             {"rom_name", "Super Mario World (USA)"},
                                             {"file", (roms / "Super Mario World (USA).sfc").string()},
                                             {"size", 3},
                                             {"boxart", nullptr}}})}};
    write_data("library.json", util::dumps_file(library));
    sign_in("tok");
  }
  // Replaces the account as a whole, so nothing of an earlier one is left; an empty token leaves
  // an empty account, which means signed out.
  static void sign_in(const std::string& token) {
    Json config = config::load();
    config["account"] = Json::object();
    if (!token.empty()) config["account"] = {{"token", token}};
    config::save(config);
  }
  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before the next step.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Saves belong to the ROM through its file name without the extension; only ext differs.
  fs::path save(const std::string& ext) const { return roms / ("Super Mario World (USA)" + ext); }
  // The status and the JSON content type are checked for refusals too. For GET the body argument
  // is ignored.
  Json call(const std::string& method, const std::string& target, const std::string& body = "{}",
            int status = 200) {
    const auto reply = method == "GET" ? client().get(target) : client().post(target, body);
    EXPECT_EQ(reply.status, status) << target << " " << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    return Json::parse(reply.body);
  }
  // Counts cloud-save paths alone, so other requests to the same master server cannot upset the
  // checks that nothing was sent.
  std::vector<FakeRequest> cloud_requests() const {
    std::vector<FakeRequest> out;
    for (const auto& r : master.requests())
      if (r.path.starts_with("/api/cloudsave/")) out.push_back(r);
    return out;
  }
};

TEST_F(CloudRoutes, StatusAnswersLocalFilesAndTheCloudInfo) {
  write(save(".srm"), "battery");
  master.on("GET", "/api/cloudsave/" + kKey + "/info",
            FakeResponse::json(R"({"exists": true, "updated": 1760000000, "size": 9})"));
  const auto reply = client().get("/api/cloudsave/status?game_id=smw");
  // The master server's size field is not passed on: the answer holds just exists and updated.
  EXPECT_EQ(reply.body, R"({"local_files": 1, "cloud": {"exists": true, "updated": 1760000000}})");
  const auto sent = master.requests_to("/api/cloudsave/" + kKey + "/info");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("User-Agent"), "Lumetra/0.1");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  // A GET has no body and so must not name a content type.
  EXPECT_EQ(sent[0].header("Content-Type"), "");

  // without a token the query still goes out; a failing one gives the default info
  sign_in("");
  master.on("GET", "/api/cloudsave/" + kKey + "/info", FakeResponse::text("down", 500));
  EXPECT_EQ(client().get("/api/cloudsave/status?game_id=smw").body,
            R"({"local_files": 1, "cloud": {"exists": false, "updated": 0}})");
  // "Bearer " and nothing after it (the space is trailing white space on the wire)
  EXPECT_EQ(master.requests_to("/api/cloudsave/" + kKey + "/info").back().header("Authorization"),
            "Bearer");
}

TEST_F(CloudRoutes, UnknownGamesAnswer404) {
  EXPECT_EQ(client().get("/api/cloudsave/status").body, R"({"error": "game not found"})");
  EXPECT_EQ(client().get("/api/cloudsave/status?game_id=nope").status, 404);
  for (const char* route : {"/api/cloudsave/push", "/api/cloudsave/pull"}) {
    EXPECT_EQ(call("POST", route, R"({"game_id": "nope"})", 404),
              (Json{{"ok", false}, {"error", "game not found"}}));
    // A body without game_id, and no query either, is treated like an unknown game.
    EXPECT_EQ(call("POST", route, "{}", 404)["error"], "game not found");
  }
  EXPECT_TRUE(cloud_requests().empty());
}

TEST_F(CloudRoutes, PushSendsADataUrlOfAZipWithBareNames) {
  // The length is given because the first byte is zero and would otherwise end the string at once.
  write(save(".srm"), std::string("\0\xff", 2));
  write(save(".state.auto"), "state");
  master.on("POST", "/api/cloudsave/" + kKey, FakeResponse::json(R"({"ok": true, "version": 4})"));
  // game_id from the query when the body has none
  EXPECT_EQ(call("POST", "/api/cloudsave/push?game_id=smw"), (Json{{"ok", true}, {"files", 2}}));
  const auto sent = master.requests_to("/api/cloudsave/" + kKey);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  const Json body = Json::parse(sent[0].body);
  const std::string data = body["data"];
  ASSERT_TRUE(data.starts_with("data:application/zip;base64,"));
  // 28 is the length of the prefix checked above: 5 for "data:", 15 for the type and 8 for
  // ";base64,".
  const auto zip = util::base64_decode(data.substr(28));
  ASSERT_TRUE(zip);
  const auto listing = util::zip::list_bytes(*zip);
  ASSERT_TRUE(listing.ok);
  ASSERT_EQ(listing.members.size(), 2u);
  // Found under the plain file name, so the archive does not carry the folder of the local
  // machine.
  EXPECT_EQ(util::zip::read_bytes(*zip, "Super Mario World (USA).srm").data, std::string("\0\xff", 2));
  EXPECT_EQ(util::zip::read_bytes(*zip, "Super Mario World (USA).state.auto").data, "state");

  // a reply that is not JSON fails the backup
  master.on("POST", "/api/cloudsave/" + kKey, FakeResponse::text("<html>", 200));
  // The route itself still answers 200, which call checks; the failure is told by ok alone.
  EXPECT_EQ(call("POST", "/api/cloudsave/push", R"({"game_id": "smw"})")["ok"], false);
}

// The refusals are taken one at a time: no save, then the switch off, then no token, then too much
// data. Each earlier obstacle is removed first, so the error can have one cause only.
TEST_F(CloudRoutes, PushRefusals) {
  EXPECT_EQ(call("POST", "/api/cloudsave/push", R"({"game_id": "smw"})"),
            (Json{{"ok", false}, {"error", "no local saves to back up"}}));
  write(save(".srm"), "battery");
  config::update(Json{{"cloud_saves", false}});
  EXPECT_EQ(call("POST", "/api/cloudsave/push", R"({"game_id": "smw"})")["error"],
            "cloud saves off / not signed in");
  config::update(Json{{"cloud_saves", true}});
  sign_in("");
  EXPECT_EQ(call("POST", "/api/cloudsave/push", R"({"game_id": "smw"})")["error"],
            "cloud saves off / not signed in");
  sign_in("tok");
  // too large for the master server: refused before anything is sent
  write(save(".sav"), noise(cloudsave::MAX_ARCHIVE_BYTES + 1024));
  // The noise does not shrink in the zip, so 1024 bytes above the limit are still above it after
  // packing.
  const Json big = call("POST", "/api/cloudsave/push", R"({"game_id": "smw"})");
  EXPECT_EQ(big["ok"], false);
  EXPECT_THAT(big["error"].get<std::string>(), HasSubstr("too large"));
  // Holds for all four refusals, as no request was allowed since the test began.
  EXPECT_TRUE(cloud_requests().empty());
}

TEST_F(CloudRoutes, PullFailuresLeaveLocalFilesUnharmed) {
  write(save(".srm"), "local");
  const std::string path = "/api/cloudsave/" + kKey;
  const std::string body = R"({"game_id": "smw"})";
  // An empty error means that the wording is left open, but some message must be there.
  struct Case {
    const char* what;
    FakeResponse reply;
    std::string error;
  };
  FakeResponse truncated = FakeResponse::bytes(
      make_zip({{"Super Mario World (USA).srm", noise(200000)}}), "application/zip");
  // The archive itself is valid; the connection ends after 1000 bytes of roughly 200,000, so the
  // download is what fails.
  truncated.drop_after = 1000;
  const std::vector<Case> cases{
      {"no cloud save", FakeResponse::text("none", 404), "no cloud save"},
      {"rejected token", FakeResponse::text("no", 401), "HTTP Error 401: Unauthorized"},
      {"not a zip", FakeResponse::bytes("this is not an archive"), ""},
      {"truncated", truncated, ""},
  };
  for (const auto& c : cases) {
    // Scripting the same path again replaces the reply of the case before.
    master.on("GET", path, c.reply);
    const Json answer = call("POST", "/api/cloudsave/pull", body);
    EXPECT_EQ(answer["ok"], false) << c.what;
    if (!c.error.empty()) EXPECT_EQ(answer["error"], c.error) << c.what;
    else EXPECT_FALSE(answer["error"].get<std::string>().empty()) << c.what;
    EXPECT_EQ(read_file(save(".srm")), "local") << c.what;
  }
  // A reply that cannot be used must be found out before any backup of the local files is made.
  EXPECT_FALSE(fs::exists(data_dir() / "backups" / "cloudsave" / kKey));

  // nothing is asked without a token, or when the ROM's folder is gone
  const auto asked = cloud_requests().size();
  sign_in("");
  EXPECT_EQ(call("POST", "/api/cloudsave/pull", body)["error"], "not signed in");
  sign_in("tok");
  // Kept for last, since the folder is not moved back and the saves are no longer where save()
  // points.
  fs::rename(roms, roms.parent_path() / "moved");
  EXPECT_EQ(call("POST", "/api/cloudsave/pull", body)["error"], "ROM folder missing");
  EXPECT_EQ(cloud_requests().size(), asked);
}

TEST_F(CloudRoutes, PullWritesTheArchivesSavesIntoTheRomFolder) {
  config::update(Json{{"cloud_saves", false}});  // a manual restore works all the same
  master.on("GET", "/api/cloudsave/" + kKey,
            FakeResponse::bytes(make_zip({{"saves/Super Mario World (USA).srm", "battery"},
                                          {"Super Mario World (USA).sfc", "rom?"}}),
                                "application/zip"));
  // The save loses its "saves/" folder and lands beside the ROM. The .sfc member is skipped
  // because it is no save, and backup is empty because there was no local save to keep.
  EXPECT_EQ(call("POST", "/api/cloudsave/pull?game_id=smw"),
            (Json{{"ok", true}, {"files", 1}, {"skipped", 1}, {"backup", ""}}));
  EXPECT_EQ(read_file(save(".srm")), "battery");
  // The ROM still has its own three bytes, not the archive's "rom?".
  EXPECT_EQ(read_file(save(".sfc")), "rom");
  EXPECT_EQ(master.requests_to("/api/cloudsave/" + kKey).at(0).header("Content-Type"), "");
}

TEST_F(CloudRoutes, TheAutomaticRestoreAsksNothingWhenASaveIsLocal) {
  // Just the system and the file are given, without id or title, and the requests below still use
  // the same key.
  const Json game = Json{{"system", "snes"}, {"file", save(".sfc").string()}};
  write(save(".srm"), "local");
  cloudsave::auto_pull_if_absent(game);
  EXPECT_TRUE(cloud_requests().empty());
  // With the local save gone, the switch alone must stop the restore.
  fs::remove(save(".srm"));
  config::update(Json{{"cloud_saves", false}});
  cloudsave::auto_pull_if_absent(game);
  EXPECT_TRUE(cloud_requests().empty());
  config::update(Json{{"cloud_saves", true}});
  // a stalled master server holds the launch no longer than the info time-out
  FakeResponse slow = FakeResponse::json(R"({"exists": true})");
  // The info reply comes 1.5 s late, and the cloud save must still be restored at the end.
  slow.delay = std::chrono::milliseconds(1500);
  master.on("GET", "/api/cloudsave/" + kKey + "/info", slow);
  master.on("GET", "/api/cloudsave/" + kKey,
            FakeResponse::bytes(make_zip({{"Super Mario World (USA).srm", "cloud"}})));
  cloudsave::auto_pull_if_absent(game);
  EXPECT_EQ(read_file(save(".srm")), "cloud");
}

}  // namespace
}  // namespace lumetra::testing
