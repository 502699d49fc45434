#pragma once
// Where the master server keeps what outlives a restart: accounts, token digests, friend lists
// and the index of cloud-save versions in a Database; the archives' bytes in an ArchiveStore.
// SQLite and a folder serve one machine; a larger deployment puts the same two interfaces on
// PostgreSQL and an object store.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::master {

struct UserRecord {
  std::int64_t id = 0;
  std::string username;
  std::string password_hash;
  std::int64_t created = 0;
  bool banned = false;  // set by the operator: no sign-in, no token accepted
};

// One line of the operator's account list.
struct AccountSummary {
  std::int64_t id = 0;
  std::string username;
  std::int64_t created = 0;
  bool banned = false;
  std::int64_t tokens = 0;      // signed-in devices
  std::int64_t last_used = 0;   // newest use of any token (0: none)
  std::int64_t save_bytes = 0;  // all kept cloud-save versions
};

struct SaveVersion {
  std::int64_t version = 0;  // counts up per key from 1
  std::int64_t updated = 0;  // Unix seconds of the upload
  std::int64_t size = 0;     // archive bytes
  std::string blob;          // the archive's name in the ArchiveStore
};

// A signed-in device: one token of an account (its digest never leaves the server).
struct TokenRecord {
  std::int64_t id = 0;
  std::string digest;
  std::string device;  // the name the client gave at sign-in, may be empty
  std::int64_t created = 0;
  std::int64_t last_used = 0;  // kept to the hour
};

class Database {
 public:
  virtual ~Database() = default;

  // A new account; nullopt when the name is taken (names compare without case).
  virtual std::optional<UserRecord> create_user(const std::string& username,
                                                const std::string& password_hash,
                                                std::int64_t now) = 0;
  virtual std::optional<UserRecord> user_by_name(const std::string& username) = 0;
  virtual std::optional<UserRecord> user_by_id(std::int64_t id) = 0;

  // Tokens are stored as digests only.
  virtual void add_token(const std::string& digest, std::int64_t user_id, std::int64_t now,
                         const std::string& device) = 0;
  // The user of a token digest, noting its use; nullopt when unknown, revoked, or unused for
  // more than idle_s seconds (then it is forgotten; 0: no such limit).
  virtual std::optional<std::int64_t> token_user(const std::string& digest, std::int64_t now,
                                                 std::int64_t idle_s) = 0;
  virtual void revoke_token(const std::string& digest) = 0;
  virtual void revoke_all_tokens(std::int64_t user_id) = 0;
  // The account's tokens, newest first.
  virtual std::vector<TokenRecord> tokens(std::int64_t user_id) = 0;
  // Revokes one token of the account by its id; false when the account has no such token.
  virtual bool revoke_token_id(std::int64_t user_id, std::int64_t token_id) = 0;
  // Revokes all but the newest keep tokens of the account.
  virtual void keep_newest_tokens(std::int64_t user_id, std::int64_t keep) = 0;


  // The friend list of user_id: the accounts it names, oldest first.
  virtual bool add_friend(std::int64_t user_id, std::int64_t friend_id) = 0;
  virtual bool remove_friend(std::int64_t user_id, std::int64_t friend_id) = 0;
  virtual std::vector<std::int64_t> friends(std::int64_t user_id) = 0;
  virtual bool lists_friend(std::int64_t user_id, std::int64_t friend_id) = 0;
  // The accounts whose friend list names user_id.
  virtual std::vector<std::int64_t> listed_by(std::int64_t user_id) = 0;
  // A friendship is accepted when each of the two lists the other; a name on one list alone
  // is a request. Both in one query each.
  virtual bool are_friends(std::int64_t a, std::int64_t b) = 0;
  virtual std::vector<std::int64_t> accepted_friends(std::int64_t user_id) = 0;
  // Blocking drops the friendship (and any request) both ways; a blocked account's requests
  // are never stored.
  virtual void block_user(std::int64_t user_id, std::int64_t blocked_id) = 0;
  virtual bool unblock_user(std::int64_t user_id, std::int64_t blocked_id) = 0;
  virtual bool has_blocked(std::int64_t user_id, std::int64_t blocked_id) = 0;
  virtual std::vector<std::int64_t> blocked_users(std::int64_t user_id) = 0;

  // The kept versions of one cloud key, newest first.
  virtual std::vector<SaveVersion> save_versions(std::int64_t user_id, const std::string& key) = 0;
  // Records a new version (the next number) and returns it.
  virtual SaveVersion add_save_version(std::int64_t user_id, const std::string& key,
                                       std::int64_t updated, std::int64_t size,
                                       const std::string& blob) = 0;
  // Forgets all but the newest keep versions; returns the blobs of those forgotten.
  virtual std::vector<std::string> prune_save_versions(std::int64_t user_id,
                                                       const std::string& key, int keep) = 0;
  // The space every kept version of the account takes on disk: each archive in whole blocks
  // of kDiskBlock bytes, so many tiny archives count for what they really cost.
  virtual std::int64_t account_bytes(std::int64_t user_id) = 0;

  // ---- the operator's toolkit (lumetra-master admin) and closed sign-up

  virtual std::vector<AccountSummary> accounts() = 0;
  // false when there is no such account
  virtual bool set_banned(std::int64_t user_id, bool banned) = 0;
  virtual bool set_password_hash(std::int64_t user_id, const std::string& password_hash) = 0;
  // Removes the account with its tokens, friend-list entries (both ways) and cloud-save index;
  // returns the blobs of its archives (nullopt: no such account).
  virtual std::optional<std::vector<std::string>> delete_user(std::int64_t user_id) = 0;
  // Invitations are stored as digests, usable once, until expires (Unix seconds).
  virtual void add_invitation(const std::string& digest, std::int64_t created,
                              std::int64_t expires) = 0;
  virtual bool invitation_usable(const std::string& digest, std::int64_t now) = 0;
  // create_user that also uses up the invitation, both or neither; nullopt with taken set
  // when the name is taken, with taken clear when the invitation is no longer usable.
  virtual std::optional<UserRecord> create_invited_user(const std::string& username,
                                                        const std::string& password_hash,
                                                        std::int64_t now,
                                                        const std::string& invitation_digest,
                                                        bool& taken) = 0;
  // The number of cloud keys the account has versions under.
  virtual std::int64_t save_key_count(std::int64_t user_id) = 0;
  // Every kept version of the account with its key, by key and newest first.
  virtual std::vector<std::pair<std::string, SaveVersion>> account_saves(std::int64_t user_id) = 0;
};

// The unit of space a stored archive is counted in.
inline constexpr std::int64_t kDiskBlock = 4096;

class ArchiveStore {
 public:
  virtual ~ArchiveStore() = default;
  // Stores bytes under a new name made from the parts given; the name, or "" on failure.
  virtual std::string put(std::int64_t user_id, const std::string& key, const std::string& bytes) = 0;
  virtual std::optional<std::string> get(const std::string& name) = 0;
  virtual void remove(const std::string& name) = 0;
};

// SQLite in WAL mode at path (created with its tables when new, brought to the newest schema
// version when older: see migrations.hpp); throws std::runtime_error when it cannot be opened.
std::unique_ptr<Database> open_sqlite_database(const std::filesystem::path& path);
class PgPool;
// The same records in a PostgreSQL database that several lobby processes share (its schema
// brought to the newest version as it opens); throws std::runtime_error when it cannot.
std::unique_ptr<Database> open_postgres_database(std::shared_ptr<PgPool> pool);
// Archives as files below root.
std::unique_ptr<ArchiveStore> open_folder_archives(const std::filesystem::path& root);

}  // namespace lumetra::master
