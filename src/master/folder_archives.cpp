// The ArchiveStore as files: root/<user id>/<random name>.zip. Names are made here from a
// number and random digits only, so no key a client sends ever becomes part of a path.
#include <fstream>
#include <system_error>

#include "master/storage.hpp"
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

class FolderArchives final : public ArchiveStore {
 public:
  explicit FolderArchives(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
  }

  std::string put(std::int64_t user_id, const std::string&, const std::string& bytes) override {
    const std::string name = std::to_string(user_id) + "/" + util::random_hex(16) + ".zip";
    const auto target = root_ / name;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    const auto temp = target.parent_path() / (target.filename().string() + ".part");
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) {
        std::filesystem::remove(temp, ec);
        return {};
      }
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
      std::filesystem::remove(temp, ec);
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
