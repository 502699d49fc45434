#pragma once
// Discord presence ("Playing <title>, on <system>" with the time since the start) over the
// local Discord client's IPC endpoint, and the friends panel kept by hand in the
// configuration. When Discord is not running or presence is off, every call quietly does
// nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/discord_ipc.hpp"
#include "util/json.hpp"

namespace lumetra::social {

// Op codes of a frame.
inline constexpr std::uint32_t OP_HANDSHAKE = 0;
inline constexpr std::uint32_t OP_FRAME = 1;

// The op code and the payload's length as unsigned 32-bit little-endian numbers, then the
// payload.
std::string _frame(std::uint32_t op, std::string_view payload);
// The SET_ACTIVITY command: with an activity for a game, or without one to clear it.
Json _activity_command(long pid, const std::string& title, const std::string& system_name,
                       std::int64_t start, const std::string& nonce);
Json _clear_command(long pid, const std::string& nonce);

// The first endpoint, numbers 0 to 9 in order, that exists; the first name when none does.
std::string _ipc_path();

// Makes sure a connection is open and the handshake sent; false when presence is off, the
// client id is empty or no endpoint answers.
bool connect();
// Shows the game as the user's activity (and restarts its timer); false when not connected
// or the write failed. A failed write closes the connection, so the next call connects
// afresh (Discord restarted).
bool set_playing(const std::string& title, const std::string& system_name);
// Clears the activity (the game ended); false when nothing was shown or the write failed.
bool clear_playing();
// Presence settings changed: switched off (or another client id) clears what is shown and
// closes the connection.
void apply_settings(const Json& config);

// The configured friends: name ("?"), status ("offline"), playing (""), in order.
Json friends(const Json& config);
Json friends();
// enabled, connected and friends.
Json status(const Json& config);
Json status();
// Grows whenever the connected flag changes, so a kept state answer can be rebuilt.
std::uint64_t status_version();

// Presence joins launching: shown when a game has started, cleared when it ends.
void add_launch_hooks();

// The IPC operations to use; nullptr for the system's. Closes an open connection.
void use_ipc(const platform::DiscordIpc* ipc);
// Closes the connection without a word to Discord.
void disconnect();

}  // namespace lumetra::social
