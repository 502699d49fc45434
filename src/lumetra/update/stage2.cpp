#include "lumetra/update/stage2.hpp"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "lumetra/update/install.hpp"
#include "platform/files.hpp"
#include "platform/process_tree.hpp"
#include "util/failure_log.hpp"

namespace lumetra::update {

namespace fs = std::filesystem;

namespace {

bool copy_one(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::last_write_time(to, fs::last_write_time(from, ec), ec);
  return true;
}

// The regular files of root, as paths relative to it; symbolic links are not followed.
bool list_files(const fs::path& root, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.push_back(fs::relative(it->path(), root, ec));
  }
  return !ec;
}

bool writable_folder(const fs::path& folder) {
  const fs::path probe = folder / ".lumetra-write-test";
  if (!platform::atomic_write(probe, "")) return false;
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

// Moves every staged file into place; repeatable after an interruption.
bool move_staged(const fs::path& install, std::string& error) {
  const fs::path staged = install / STAGING_FOLDER;
  std::vector<fs::path> files;
  if (!list_files(staged, files)) {
    error = "the staged files cannot be listed";
    return false;
  }
  std::error_code ec;
  for (const auto& rel : files) {
    const fs::path target = install / rel;
    fs::create_directories(target.parent_path(), ec);
    fs::rename(staged / rel, target, ec);
    if (ec) {
      error = "cannot put " + rel.string() + " in place: " + ec.message();
      return false;
    }
  }
  fs::remove_all(staged, ec);
  fs::remove(install / PENDING_MARK, ec);
  return true;
}

bool attempt(const fs::path& source, const fs::path& install, const CopyOps& ops,
             std::string& error) {
  const fs::path staged = install / STAGING_FOLDER;
  std::error_code ec;
  // a move cut short earlier is finished first, so the files it held are not lost
  if (fs::exists(install / PENDING_MARK, ec) && !move_staged(install, error)) return false;
  fs::remove_all(staged, ec);
  std::vector<fs::path> files;
  if (!list_files(source, files)) {
    error = "the new files cannot be listed";
    return false;
  }
  for (const auto& rel : files) {
    if (rel.begin() != rel.end() && *rel.begin() == STAGING_FOLDER) continue;
    fs::create_directories((staged / rel).parent_path(), ec);
    if (!ops.copy_file(source / rel, staged / rel)) {
      error = "cannot copy " + rel.string() + " (is the disk full?)";
      fs::remove_all(staged, ec);
      return false;
    }
  }
  if (!platform::atomic_write(install / PENDING_MARK, source.string())) {
    error = "cannot mark the install as being updated";
    fs::remove_all(staged, ec);
    return false;
  }
  return move_staged(install, error);
}

}  // namespace

const CopyOps& system_copy_ops() {
  static const CopyOps ops{copy_one, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, 50};
  return ops;
}

void _kill_stale_install(const fs::path& install, const std::string& executable_name) {
  try {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(install / executable_name, ec);
    const int self = platform::current_pid();
    std::vector<int> ended;
    for (const auto& p : platform::process_snapshot()) {
      if (p.pid == self || p.name != executable_name || p.image.empty()) continue;
      if (fs::weakly_canonical(p.image, ec) == target && platform::end_process_now(p.pid)) ended.push_back(p.pid);
    }
    // an ended copy lets go of its files and its single-instance lock only once it has torn
    // down its memory, which takes seconds for a web engine under load: the new copy started
    // after the copy must not find the old one still holding the lock
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int pid : ended)
      while (platform::process_running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } catch (const std::exception& e) {  // the copy goes on; a file still held is reported by it
    util::log_failure("update", std::string("other copies not ended: ") + e.what());
  }
}

CopyResult _do_copy(const fs::path& source, const fs::path& install,
                    const std::string& executable_name, const CopyOps& ops) {
  CopyResult result;
  std::error_code ec;
  // only an install of the program is replaced: never a folder that merely was named
  if (!fs::exists(install / executable_name, ec) && !fs::exists(install / MARKER_FILE, ec)) {
    result.error = install.string() + " holds no installed " + executable_name;
    return result;
  }
  if (!fs::is_directory(install, ec) || !writable_folder(install)) {
    // nothing would succeed: the install stays as it is
    result.error = "the install folder " + install.string() + " is not writable";
    return result;
  }
  _kill_stale_install(install, executable_name);
  for (int i = 0; i < ops.attempts; ++i) {
    if (attempt(source, install, ops, result.error)) {
      result.ok = true;
      result.error.clear();
      return result;
    }
    _kill_stale_install(install, executable_name);
    ops.sleep(std::chrono::milliseconds(400));
  }
  return result;
}

bool finish_interrupted(const fs::path& install) {
  std::error_code ec;
  const fs::path staged = install / STAGING_FOLDER;
  if (fs::exists(install / PENDING_MARK, ec)) {
    std::string error;
    if (move_staged(install, error)) {
      std::fprintf(stderr, "[update] finished putting an interrupted update in place\n");
    } else {
      std::fprintf(stderr, "[update] an interrupted update could not be finished: %s\n", error.c_str());
    }
    return true;
  }
  if (fs::exists(staged, ec)) {
    fs::remove_all(staged, ec);
    std::fprintf(stderr, "[update] dropped the files of an update that was cut short; "
                         "the installed version is unchanged\n");
    return true;
  }
  return false;
}

fs::path temp_folder_of(const fs::path& source) {
  for (fs::path p = source; !p.empty() && p != p.parent_path(); p = p.parent_path())
    if (p.filename().string().starts_with("lumetra_upd_")) return p;
  return {};
}

}  // namespace lumetra::update
