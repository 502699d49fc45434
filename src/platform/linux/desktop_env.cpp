#include "platform/desktop_env.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace lumetra::platform {

bool acquire_instance_lock(const std::string& name, const std::filesystem::path& dir) {
  const auto path = dir / (name + ".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no place for the lock: do not refuse to start
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open until the process ends
  ::close(fd);
  return false;
}

bool running_as_root() { return ::geteuid() == 0; }

void set_env_var(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::string env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace lumetra::platform
