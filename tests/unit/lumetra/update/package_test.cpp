// Stage one without windows: the version reply, signatures, the download with its checks and
// the extracted copy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "lumetra/update/package.hpp"
#include "lumetra/update/signature.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/update_keys.hpp"
#include "util/base64.hpp"
#include "util/json_text.hpp"
#include "util/zip.hpp"

namespace lumetra::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeResponse;
using testing::FakeService;
using testing::SigningKey;
using testing::TempDir;

const char* const kExe = "lumetra-desktop";

// Builds an archive in memory. It uses EXPECT because gtest's ASSERT needs a function that returns
// void.
std::string zip_of(const std::vector<util::zip::Entry>& entries) {
  const auto built = util::zip::build(entries);
  EXPECT_TRUE(built.ok) << built.error;
  return built.bytes;
}

// The temporary update folders that exist now.
std::vector<fs::path> temp_folders() {
  std::vector<fs::path> out;
  // With an error code, a temp folder that cannot be opened gives an empty list and no exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec))
    if (e.path().filename().string().starts_with("lumetra_upd_")) out.push_back(e.path());
  return out;
}

TEST(VersionReply, OnlyADifferentVersionWithAnAddressIsAnOffer) {
  // Both fields must be strings and not empty. Replies of another shape, such as an array or a
  // plain string, must give no offer and must not throw.
  const struct {
    const char* reply;
    bool offered;
  } cases[] = {
      {R"({"version": "1.3.4", "url": "http://h/p.zip"})", true},
      {R"({"version": "1.3.2", "url": "http://h/p.zip"})", true},  // older installs too
      {R"({"version": "1.3.3 ", "url": "http://h/p.zip"})", true},  // equality only
      {R"({"version": "1.3.3", "url": "http://h/p.zip"})", false},
      {R"({"version": "1.3.4"})", false},
      {R"({"version": "", "url": "http://h/p.zip"})", false},
      {R"({"version": "1.3.4", "url": ""})", false},
      {R"({"version": 134, "url": "http://h/p.zip"})", false},
      {R"({"version": "1.3.4", "url": ["http://h/p.zip"]})", false},
      {R"({"version": null, "url": null})", false},
      {R"(["1.3.4", "http://h/p.zip"])", false},
      {R"("1.3.4")", false},
  };
  for (const auto& c : cases) {
    const auto reply = util::parse(c.reply);
    ASSERT_TRUE(reply) << c.reply;
    const auto offer = offer_from_reply(*reply, "1.3.3");
    EXPECT_EQ(offer.has_value(), c.offered) << c.reply;
  }
  const auto offer = offer_from_reply(*util::parse(R"({"version": "1.3.2", "url": "http://h/p.zip"})"), "1.3.3");
  EXPECT_EQ(offer->version, "1.3.2");
  EXPECT_EQ(offer->url, "http://h/p.zip");
}

TEST(VersionReply, AnyFailureOfTheCheckIsNoOffer) {
  // One server plays several services: fetch_offer adds /api/client_version to its base address,
  // and the first path part selects the reply.
  FakeService master;
  master.on("GET", "/ok/api/client_version", FakeResponse::json(R"({"version": "2.0.0", "url": "http://h/x.zip"})"));
  master.on("GET", "/text/api/client_version", FakeResponse::text("<html>maintenance</html>"));
  master.on("GET", "/array/api/client_version", FakeResponse::json(R"([1, 2])"));
  master.on("GET", "/down/api/client_version", FakeResponse::json(R"({"error": "x"})", 503));
  std::string why;
  const auto offer = fetch_offer(master.url() + "/ok", "1.3.3", &why);
  ASSERT_TRUE(offer) << why;
  EXPECT_EQ(offer->version, "2.0.0");
  EXPECT_TRUE(master.requests().front().header("User-Agent").empty());
  // In turn: a reply that is not JSON, one that is no object, a 503 status, and a path with no
  // route set. The reason argument may be left out.
  for (const char* base : {"/text", "/array", "/down", "/missing"})
    EXPECT_FALSE(fetch_offer(master.url() + base, "1.3.3")) << base;
  // nobody listening
  EXPECT_FALSE(fetch_offer("http://127.0.0.1:1", "1.3.3", &why));
  EXPECT_FALSE(why.empty());
}

TEST(Signature, OnlyTheTrustedKeyOverTheExactBytesVerifies) {
  SigningKey key, other;
  const std::string data = "package bytes";
  const std::vector<std::string> keys{parse_public_key(key.public_pem())};
  ASSERT_EQ(keys.front(), key.public_raw());
  EXPECT_TRUE(verify_bytes(data, key.sign(data), keys).ok);
  EXPECT_FALSE(verify_bytes(data + "!", key.sign(data), keys).ok);
  EXPECT_FALSE(verify_bytes(data, other.sign(data), keys).ok);
  EXPECT_FALSE(verify_bytes(data, key.sign(data).substr(0, 63), keys).ok);
  // Without keys nothing verifies; an empty list does not turn the check off.
  EXPECT_FALSE(verify_bytes(data, key.sign(data), {}).ok);
  // either of two trusted keys
  EXPECT_TRUE(verify_bytes(data, key.sign(data), {other.public_raw(), key.public_raw()}).ok);
}

TEST(Signature, KeysAreReadFromPemOrBase64AndNothingElse) {
  SigningKey key;
  EXPECT_EQ(parse_public_key(util::base64_encode(key.public_raw())), key.public_raw());
  // the PEM body alone: Base64 of the key's DER form
  std::string pem = key.public_pem();
  std::string body;
  // Joins the lines between the PEM markers. On a last line without a newline, find gives npos:
  // substr then takes the rest, and at moves to the end to stop the loop.
  for (std::size_t at = 0; at < pem.size();) {
    const auto end = pem.find('\n', at);
    const std::string line = pem.substr(at, end - at);
    if (!line.starts_with("-----")) body += line;
    at = end == std::string::npos ? pem.size() : end + 1;
  }
  EXPECT_EQ(parse_public_key(body), key.public_raw());
  // An empty result stands for no key. A proper PEM frame is not enough when its body holds none.
  for (const char* bad : {"", "not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----",
                          "c2hvcnQ="})
    EXPECT_TRUE(parse_public_key(bad).empty()) << bad;
}

TEST(Signature, TheKeyFileBesideTheMarkerIsTrustedBesideTheBuildsOwnKey) {
  TempDir dir;
  SigningKey key;
  // Read from the build and not assumed empty, so the test holds with or without a compiled-in
  // key.
  const auto built_in = trusted_keys({});  // the key compiled into this build, if any
  const auto marker = dir.write("lumetra-package.json", "{}");
  EXPECT_EQ(trusted_keys(marker), built_in);
  dir.write("update-key.pem", "not a key");
  // A key file that cannot be read as a key adds nothing, not even an empty entry.
  EXPECT_EQ(trusted_keys(marker), built_in);
  dir.write("update-key.pem", key.public_pem());
  auto expected = built_in;
  // The file's key comes after the built-in ones; the vectors are compared in order.
  expected.push_back(key.public_raw());
  EXPECT_EQ(trusted_keys(marker), expected);
}

TEST(Download, ProgressIsWholeBlocksOfTheAnnouncedLength) {
  EXPECT_EQ(progress_percent(0, 100000), 0);
  // A block is 8192 bytes: 1 x 8192 of 16384 is 50 percent. Three blocks would make 150, so the
  // result stops at 100, and an announced length of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(progress_percent(1, 16384), 50);
  EXPECT_EQ(progress_percent(2, 16384), 100);
  EXPECT_EQ(progress_percent(3, 16384), 100);  // the last block is short
  EXPECT_EQ(progress_percent(1, 819200), 1);
  EXPECT_EQ(progress_percent(5, 0), 0);
}

TEST(Download, TheNewCopyIsTheTopLevelOrTheFirstFolderHoldingTheExecutable) {
  TempDir dir;
  dir.write("top/lumetra-desktop", "x");
  dir.write("top/b/lumetra-desktop", "x");
  EXPECT_EQ(find_new_copy(dir.path() / "top", kExe), dir.path() / "top");
  dir.write("nested/c/lumetra-desktop", "x");
  dir.write("nested/b/lumetra-desktop", "x");
  dir.write("nested/a/readme.txt", "x");
  // b is taken before c by name, although c was written first; a has no executable.
  EXPECT_EQ(find_new_copy(dir.path() / "nested", kExe), dir.path() / "nested" / "b");
  // Two levels down is too deep: the search covers the folder and its direct children.
  dir.write("deep/a/b/lumetra-desktop", "x");
  dir.write("dir/lumetra-desktop/file", "x");  // a folder of that name is no executable
  EXPECT_FALSE(find_new_copy(dir.path() / "deep", kExe));
  EXPECT_FALSE(find_new_copy(dir.path() / "dir", kExe));
  EXPECT_FALSE(find_new_copy(dir.path() / "absent", kExe));
}

class PackageDownload : public ::testing::Test {
 protected:
  FakeService server;
  SigningKey key;
  // Initialised from key, so key must be declared above it.
  std::vector<std::string> keys{key.public_raw()};
  // Taken before the test body runs, so folders left by something else are not blamed on a
  // download.
  std::vector<fs::path> before = temp_folders();

  // Serves a package and its signature (of sign_as when given, else of the package).
  Offer serve(const std::string& package, std::optional<std::string> sign_as = std::nullopt,
              FakeResponse response = {}) {
    // The package replaces whatever body the response had, so callers use it to set other things,
    // such as chunked or drop_after.
    response.body = package;
    if (response.headers.empty()) response.headers = {{"Content-Type", "application/zip"}};
    server.on("GET", "/p.zip", response);
    // The signature is fetched from the package's address with .sig added.
    server.on("GET", "/p.zip.sig", FakeResponse::text(key.sign_base64(sign_as.value_or(package))));
    return Offer{"1.3.4", server.url() + "/p.zip"};
  }

  void expect_no_leftovers() { EXPECT_EQ(temp_folders(), before); }
};

TEST_F(PackageDownload, ASignedPackageIsExtractedWithProgressAndStatus) {
  std::string big(70000, 'b');
  const auto offer = serve(zip_of({{"lumetra-1.3.4/lumetra-desktop", {}, "#!/bin/sh\n"},
                                   {"lumetra-1.3.4/web/big.bin", {}, big},
                                   {"lumetra-1.3.4/lumetra-package.json", {}, "{}"}}));
  std::vector<int> progress;
  std::vector<std::string> statuses;
  const auto d = download_package(offer, kExe, keys,
                                  {[&](int p) { progress.push_back(p); },
                                   [&](const std::string& s) { statuses.push_back(s); }});
  ASSERT_TRUE(d.ok) << d.error;
  // The archive wraps everything in one folder, so the copy is that folder and not new itself.
  EXPECT_EQ(d.copy, d.temp / "new" / "lumetra-1.3.4");
  EXPECT_TRUE(d.temp.filename().string().starts_with("lumetra_upd_"));
  // After success the temporary folder and the archive stay; the caller must remove them with
  // remove_temp_folder.
  EXPECT_TRUE(fs::exists(d.temp / "update.zip"));
  EXPECT_EQ(testing::read_file(d.copy / "web" / "big.bin"), big);
  // Without the owner's execute bit the new program could not be started on Linux.
  EXPECT_NE(fs::status(d.copy / kExe).permissions() & fs::perms::owner_exec, fs::perms::none);
  // front() and back() on an empty vector are undefined, so the test stops here first.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(statuses, std::vector<std::string>{"Extracting update\u2026"});
  remove_temp_folder(d.temp);
  expect_no_leftovers();
}

TEST_F(PackageDownload, WithoutALengthNoProgressIsShown) {
  FakeResponse chunked;
  // A chunked reply announces no length, so there is no total to work out a percentage from. The
  // status callback is left empty and is not needed.
  chunked.chunked = true;
  const auto offer = serve(zip_of({{"lumetra-desktop", {}, "x"}}), std::nullopt, chunked);
  std::vector<int> progress;
  const auto d = download_package(offer, kExe, keys, {[&](int p) { progress.push_back(p); }, {}});
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.copy, d.temp / "new");
  EXPECT_TRUE(progress.empty());
  remove_temp_folder(d.temp);
}

TEST_F(PackageDownload, RefusedPackagesLeaveNothingBehind) {
  const std::string good = zip_of({{"lumetra-desktop", {}, "x"}});
  FakeResponse cut;
  // The connection ends halfway, while the signature covers the whole archive.
  cut.drop_after = good.size() / 2;
  // The setups are functions because the cases share the same two addresses: each must be served
  // just before its own download.
  const struct {
    const char* what;
    std::function<Offer()> setup;
  } cases[] = {
      {"a signature of other bytes", [&] { return serve(good, std::string("other bytes")); }},
      {"a truncated download", [&] { return serve(good, std::nullopt, cut); }},
      {"no executable", [&] { return serve(zip_of({{"lumetra/other", {}, "x"}})); }},
      {"not an archive", [&] { return serve("this is not a zip file"); }},
      {"no signature", [&] {
         server.on("GET", "/p.zip", FakeResponse::bytes(good));
         server.on("GET", "/p.zip.sig", FakeResponse::text("", 404));
         return Offer{"1.3.4", server.url() + "/p.zip"};
       }},
      {"a signature that is not Base64", [&] {
         server.on("GET", "/p.zip", FakeResponse::bytes(good));
         server.on("GET", "/p.zip.sig", FakeResponse::text("%%%"));
         return Offer{"1.3.4", server.url() + "/p.zip"};
       }},
      {"an address that is not http", [&] { return Offer{"1.3.4", "file:///etc/passwd"}; }},
  };
  for (const auto& c : cases) {
    const auto d = download_package(c.setup(), kExe, keys);
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_FALSE(d.error.empty()) << c.what;
    // On failure the result carries an error and no copy, and download_package has already removed
    // its temporary folder.
    EXPECT_TRUE(d.copy.empty()) << c.what;
    expect_no_leftovers();
  }
}

TEST_F(PackageDownload, ABuildWithoutAKeyFetchesNothing) {
  const auto offer = serve(zip_of({{"lumetra-desktop", {}, "x"}}));
  const auto d = download_package(offer, kExe, {});
  EXPECT_FALSE(d.ok);
  // The empty key list is noticed before the first request, not after the download.
  EXPECT_TRUE(server.requests().empty());
  expect_no_leftovers();
}

TEST_F(PackageDownload, HostileMemberNamesStayInsideTheExtractionFolder) {
  // The names try "..", an absolute path and a drive letter. The places checked are below new:
  // "/abs/escaped2.txt" loses its leading slash, and "a/../../lumetra-desktop" becomes
  // a/lumetra-desktop.
  const auto offer = serve(zip_of({{"../../escaped.txt", {}, "x"},
                                   {"/abs/escaped2.txt", {}, "x"},
                                   {"C:\\win\\escaped3.txt", {}, "x"},
                                   {"a/../../lumetra-desktop", {}, "exe"}}));
  const auto d = download_package(offer, kExe, keys);
  ASSERT_TRUE(d.ok) << d.error;
  // ".." components are dropped, not followed
  EXPECT_EQ(d.copy, d.temp / "new" / "a");
  EXPECT_EQ(testing::read_file(d.copy / kExe), "exe");
  EXPECT_TRUE(fs::exists(d.temp / "new" / "escaped.txt"));
  EXPECT_TRUE(fs::exists(d.temp / "new" / "abs" / "escaped2.txt"));
  EXPECT_FALSE(fs::exists(d.temp / "escaped.txt"));
  // Followed literally, the two ".." would lead from new to the parent of the temporary folder.
  EXPECT_FALSE(fs::exists(d.temp.parent_path() / "escaped.txt"));
  remove_temp_folder(d.temp);
}

}  // namespace
}  // namespace lumetra::update
