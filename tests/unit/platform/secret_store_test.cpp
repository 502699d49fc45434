/*
 * Checks that secrets sealed with a key from a folder's key file open again with that key and with
 * no other. protect_secret makes the key when it is first needed and returns a marker followed by
 * Base64 text; unprotect_secret gives the plain value, or nullopt when it cannot open what it was
 * given. The key file is what links the two calls, so the tests swap folders, damage the file or
 * race to create it. The fixture gives each test a fresh folder.
 */
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class SecretStoreTest : public ::testing::Test {
 protected:
  fs::path key_file() const { return dir_.path() / kSecretKeyFile; }
  testing::TempDir dir_;
};

TEST_F(SecretStoreTest, ProtectedValuesOpenAgain) {
  // The s suffix keeps the zero byte: that value has 8 characters, where a plain C string would
  // end after the first 3.
  const std::string values[] = {"p", "hunter2", "caf\xc3\xa9 \xf0\x9f\x98\x80", "nul\0byte"s,
                                std::string(5000, 'x')};
  for (const auto& plain : values) {
    const std::string sealed = protect_secret(plain, dir_.path());
    EXPECT_TRUE(is_protected(sealed));
    // A value as short as "p" can turn up in the sealed text by chance, so only longer ones are
    // searched for.
    if (plain.size() > 3) {
      EXPECT_EQ(sealed.find(plain), std::string::npos);
    }
    EXPECT_EQ(unprotect_secret(sealed, dir_.path()), plain);
  }
}

TEST_F(SecretStoreTest, LayoutIsMarkerThenBase64OfNonceCiphertextTag) {
  const std::string sealed = protect_secret("abc", dir_.path());
  ASSERT_TRUE(sealed.starts_with(kProtectedMarker));
  const auto raw = util::base64_decode(sealed.substr(kProtectedMarker.size()));
  ASSERT_TRUE(raw.has_value());
  // The ciphertext is as long as the plain text, with no padding: 12 + 3 + 16 = 31 bytes for
  // "abc".
  EXPECT_EQ(raw->size(), 12u + 3u + 16u);
}

TEST_F(SecretStoreTest, EveryValueGetsItsOwnNonce) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(protect_secret("same", dir_.path()));
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(SecretStoreTest, EmptyStaysEmptyAndPlainPassesThrough) {
  EXPECT_EQ(protect_secret("", dir_.path()), "");
  // An empty value needs no key, so none is made for it.
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_EQ(unprotect_secret("", dir_.path()), "");
  // Without the marker a value counts as not sealed and comes back unchanged, not as nullopt.
  EXPECT_EQ(unprotect_secret("plain value", dir_.path()), "plain value");
}

TEST_F(SecretStoreTest, ValuesThatCannotBeOpened) {
  // This call also gives dir_ a key of its own, so the foreign value below fails because of the
  // wrong key and not for want of one.
  const std::string sealed = protect_secret("secret", dir_.path());
  testing::TempDir other;
  const std::string foreign = protect_secret("secret", other.path());

  std::string flipped = sealed;
  // Base64 puts 3 bytes into 4 characters: the nonce fills characters 0 to 15 and the 6 bytes of
  // "secret" fill 16 to 23, so 20 falls among the latter.
  flipped[kProtectedMarker.size() + 20] ^= 1;  // one bit of the ciphertext
  const std::string marker(kProtectedMarker);
  const std::string cases[] = {
      foreign,                              // sealed with another key
      flipped,                              // altered after sealing
      sealed.substr(0, sealed.size() - 8),  // cut short
      marker,                               // nothing after the marker
      marker + "QQ",                        // not Base64
      marker + "QUJD",                      // too short to hold a nonce and tag
  };
  for (const auto& value : cases)
    EXPECT_EQ(unprotect_secret(value, dir_.path()), std::nullopt) << value;
}

TEST_F(SecretStoreTest, OpeningNeverCreatesAKey) {
  testing::TempDir other;
  const std::string foreign = protect_secret("secret", other.path());
  EXPECT_EQ(unprotect_secret(foreign, dir_.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SecretStoreTest, KeyFileIsPrivateAndNoTemporaryFilesRemain) {
  protect_secret("x", dir_.path());
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so any of these
  // beyond 0600 fails the check.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(SecretStoreTest, RacingFirstUsesAgreeOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  // Each thread writes only its own element of a vector that is already full size, so no lock is
  // needed. A thread that sealed with a key other than the one left in the file would show up
  // below as a value that does not open.
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(
        [&, i] { sealed[i] = protect_secret("v" + std::to_string(i), dir_.path()); });
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(unprotect_secret(sealed[i], dir_.path()), "v" + std::to_string(i));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(SecretStoreTest, RacingProcessesAgreeOnOneKey) {
  constexpr int kChildren = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors; a normal return would run the
    // fixture's cleanup on the folder the parent still uses. _exit flushes no C++ streams either,
    // but the temporary ofstream closes at the end of its statement, before that.
    if (pid == 0) {
      const std::string sealed = protect_secret("child", dir_.path());
      std::ofstream(dir_.path() / ("sealed" + std::to_string(i))) << sealed;
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kChildren; ++i)
    EXPECT_EQ(unprotect_secret(testing::read_file(dir_.path() / ("sealed" + std::to_string(i))),
                               dir_.path()),
              "child");
}

TEST_F(SecretStoreTest, DamagedKeyFileIsReplaced) {
  const std::string old_value = protect_secret("old", dir_.path());
  // Five bytes where 32 are expected. Opening then fails, and the next sealing writes a new key,
  // so values sealed with the old one stay closed for good.
  dir_.write(std::string(kSecretKeyFile), "short");
  EXPECT_EQ(unprotect_secret(old_value, dir_.path()), std::nullopt);
  const std::string sealed = protect_secret("new", dir_.path());
  EXPECT_EQ(unprotect_secret(sealed, dir_.path()), "new");
  EXPECT_EQ(fs::file_size(key_file()), 32u);
}

TEST_F(SecretStoreTest, NoPlaceForAKeyIsAnError) {
  EXPECT_THROW(protect_secret("x", dir_.path() / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace lumetra::platform
