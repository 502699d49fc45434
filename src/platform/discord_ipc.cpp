/*
 * Bundles the three endpoint functions into one table, built on first use.
 */
#include "platform/discord_ipc.hpp"

namespace lumetra::platform {

const DiscordIpc& system_discord_ipc() {
  static const DiscordIpc ipc{discord_ipc_endpoints, discord_ipc_exists, open_discord_ipc};
  return ipc;
}

}  // namespace lumetra::platform
