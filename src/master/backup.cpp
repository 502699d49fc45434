// lumetra-master backup --data DIR --to DEST: a consistent copy of the data folder while the
// server runs. master.db is copied with SQLite's online backup (one snapshot, whatever the
// server writes meanwhile), then every archive that copy references. Archives are never
// changed once written, only removed when a version is pruned or an account deleted; a
// version whose archive went that way during the backup is left out of the copy, as it would
// be gone a moment later anyway. The copy is laid out as a data folder: to restore, a server
// is started on it (docs/master_server.md, Backups).
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "master/migrations.hpp"
#include "master/tools.hpp"

namespace lumetra::master {
namespace {

namespace fs = std::filesystem;

class Connection {
 public:
  Connection(const fs::path& path, int flags) {
    if (sqlite3_open_v2(path.string().c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

  std::vector<std::string> column(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    return out;
  }

  void drop_version_of(const std::string& blob) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "DELETE FROM save_versions WHERE blob=?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, blob.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// An archive name as the server makes them ("<digits>/<hex>.zip"): nothing else is copied.
bool archive_name(const std::string& name) {
  const auto slash = name.find('/');
  if (slash == std::string::npos || slash == 0 || !name.ends_with(".zip") ||
      name.size() - slash < 6)
    return false;
  for (std::size_t i = 0; i < name.size() - 4; ++i) {
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    if (i < slash ? !digit : i > slash && !(digit || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void online_backup(const fs::path& from, const fs::path& to) {
  Connection source(from, SQLITE_OPEN_READWRITE);
  Connection target(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
  if (!backup) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(target.get()));
  // all pages in one step, so the copy is one snapshot; a writer holding its lock is waited for
  int rc = SQLITE_OK;
  for (int tries = 0; tries < 100; ++tries) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    throw std::runtime_error(std::string("the online backup of master.db failed: ") +
                             sqlite3_errstr(rc));
}

}  // namespace

std::string backup_usage() {
  return "usage: lumetra-master backup --data DIR --to DEST   (DEST: a new or empty folder)\n";
}

int run_backup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  fs::path data, dest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    fs::path* target = args[i] == "--data" ? &data : args[i] == "--to" ? &dest : nullptr;
    if (!target || i + 1 >= args.size()) {
      err << "lumetra-master backup: unknown option or missing value: " << args[i] << "\n"
          << backup_usage();
      return 2;
    }
    *target = args[++i];
  }
  if (data.empty() || dest.empty()) {
    err << "lumetra-master backup: --data and --to are required\n" << backup_usage();
    return 2;
  }
  std::error_code ec;
  if (!fs::exists(data / "master.db")) {
    err << "lumetra-master backup: no master.db in " << data.string() << "\n";
    return 1;
  }
  if (fs::exists(dest) && !fs::is_empty(dest, ec)) {
    err << "lumetra-master backup: " << dest.string() << " is not empty; choose a new folder\n";
    return 1;
  }
  try {
    fs::create_directories(dest);
    // the copy holds password hashes and everyone's saves: the operator's eyes only
    fs::permissions(dest, fs::perms::owner_all, fs::perm_options::replace);
    online_backup(data / "master.db", dest / "master.db");

    Connection copy(dest / "master.db", SQLITE_OPEN_READWRITE);
    const auto check = copy.column("PRAGMA integrity_check");
    if (check.empty() || check[0] != "ok")
      throw std::runtime_error("the copy of master.db fails its integrity check");
    std::int64_t archives = 0, bytes = 0, vanished = 0;
    for (const auto& blob : copy.column("SELECT DISTINCT blob FROM save_versions")) {
      const fs::path source = data / "saves" / blob;
      const fs::path target = dest / "saves" / blob;
      fs::create_directories(target.parent_path());
      if (!archive_name(blob) || !fs::copy_file(source, target, ec)) {
        if (archive_name(blob) && fs::exists(source)) {
          throw std::runtime_error("cannot copy " + source.string() + ": " + ec.message());
        }
        copy.drop_version_of(blob);  // pruned or deleted since the snapshot
        ++vanished;
        continue;
      }
      ++archives;
      bytes += static_cast<std::int64_t>(fs::file_size(target));
    }
    // what the operator publishes, when there
    for (const char* name : {"client_version.json", "bios", "download"}) {
      if (!fs::exists(data / name)) continue;
      fs::copy(data / name, dest / name, fs::copy_options::recursive);
    }
    const std::int64_t accounts = std::stoll(copy.column("SELECT COUNT(*) FROM users").at(0));
    const int version = database_version(copy.get());
    {
      std::ofstream manifest(dest / "backup.json");
      manifest << "{\n  \"created\": " << std::time(nullptr) << ",\n  \"schema_version\": "
               << version << ",\n  \"accounts\": " << accounts << ",\n  \"archives\": "
               << archives << ",\n  \"archive_bytes\": " << bytes << "\n}\n";
      if (!manifest.flush()) throw std::runtime_error("cannot write backup.json");
    }
    out << "backup of " << data.string() << " in " << dest.string() << ": master.db (schema "
        << version << ", " << accounts << " accounts), " << archives << " archives, " << bytes
        << " bytes";
    if (vanished) out << " (" << vanished << " versions pruned while it ran left out)";
    out << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "lumetra-master backup: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace lumetra::master
