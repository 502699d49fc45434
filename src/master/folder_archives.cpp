// The ArchiveStore as files: root/<user id>/<random name>.zip. Names are made here from a
// number and random digits only, so no key a client sends ever becomes part of a path.
#include <system_error>

#include "master/storage.hpp"
#include "platform/server_host.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"

namespace lumetra::master {
namespace {

bool plain_name(const std::string& name) {
  // "<digits>/<hex>.zip" and nothing else
  const auto slash = name.find('/');
  if (slash == std::string::npos || slash == 0 || name.size() - slash < 6) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i < slash && !(c >= '0' && c <= '9')) return false;
    if (i > slash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' ||
                       c == 'z' || c == 'i' || c == 'p'))
      return false;
  }
  return name.ends_with(".zip") && name.find("..") == std::string::npos;
}

// Saves are the users' own: the folders open to the server's account only.
void private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
}

class FolderArchives final : public ArchiveStore {
 public:
  explicit FolderArchives(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
    private_folder(root_);
    // an upload cut short (the server killed while writing) leaves its ".part": never
    // confirmed, so never referenced
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored)) private_folder(it->path());
      else if (it->path().extension() == ".part") std::filesystem::remove(it->path(), ignored);
    }
  }

  std::string put(std::int64_t user_id, const std::string&, const std::string& bytes) override {
    const std::string name = std::to_string(user_id) + "/" + util::random_hex(16) + ".zip";
    const auto target = root_ / name;
    std::error_code ec;
    if (std::filesystem::create_directories(target.parent_path(), ec)) private_folder(target.parent_path());
    const auto temp = target.parent_path() / (target.filename().string() + ".part");
    // on the disk before the name is given out: the index confirms only what a crash keeps
    if (platform::write_private_file_synced(temp, bytes) != 0) {
      std::filesystem::remove(temp, ec);
      return {};
    }
    std::filesystem::rename(temp, target, ec);
    if (ec || platform::sync_folder(target.parent_path()) != 0) {
      std::filesystem::remove(ec ? temp : target, ec);
      return {};
    }
    return name;
  }

  std::optional<std::string> get(const std::string& name) override {
    if (!plain_name(name)) return std::nullopt;
    return util::read_file(root_ / name);
  }

  void remove(const std::string& name) override {
    if (!plain_name(name)) return;
    std::error_code ec;
    std::filesystem::remove(root_ / name, ec);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<ArchiveStore> open_folder_archives(const std::filesystem::path& root) {
  return std::make_unique<FolderArchives>(root);
}

}  // namespace lumetra::master
