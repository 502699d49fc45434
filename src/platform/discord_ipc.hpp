#pragma once
// The local IPC endpoint of the Discord client: named pipes "\\?\pipe\discord-ipc-N" on
// Windows; Unix sockets "discord-ipc-N" on Linux, in $XDG_RUNTIME_DIR, then /tmp, then the
// Flatpak (app/com.discordapp.Discord/) and Snap (snap.discord/) folders of $XDG_RUNTIME_DIR.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::platform {

// One open connection to the Discord client.
class IpcConnection {
 public:
  virtual ~IpcConnection() = default;
  // Writes every byte, waiting at most timeout for the other end to take them. False when the
  // write failed or stalled; the connection is of no further use then.
  virtual bool write_all(std::string_view bytes, std::chrono::milliseconds timeout) = 0;
  // Reads and drops whatever the other end has sent, without waiting; false when it has
  // closed its end (Discord quit or restarted).
  virtual bool still_open() = 0;
};

// The operations presence needs, so that tests can stand in for Discord.
struct DiscordIpc {
  // The endpoint names to look for, in order (numbers 0 to 9 in each place).
  std::function<std::vector<std::string>()> endpoints;
  // Whether something exists under the name.
  std::function<bool(const std::string&)> exists;
  // Opens the endpoint for reading and writing; nullptr when it cannot be opened.
  std::function<std::unique_ptr<IpcConnection>(const std::string&)> open;
};

// The operating system's endpoints.
const DiscordIpc& system_discord_ipc();

std::vector<std::string> discord_ipc_endpoints();
bool discord_ipc_exists(const std::string& name);
std::unique_ptr<IpcConnection> open_discord_ipc(const std::string& name);

}  // namespace lumetra::platform
