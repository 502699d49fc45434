#pragma once
// Cloud backup and restore of save files: a game's battery saves and save states go to the
// master server under a key made from its system and ROM name, and come back on any machine
// signed in to the same account. A restore first copies every local file it would replace
// into backups/cloudsave/<key>/<local time>/ in the data directory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace lumetra::cloudsave {

// The largest archive the master server takes; larger ones are refused before upload.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 64ull << 20;
// The most a restore unpacks (save files are small; this stops an archive that inflates without
// end).
inline constexpr std::uint64_t MAX_RESTORE_BYTES = 1ull << 30;
// Backup folders kept per key.
inline constexpr std::size_t KEPT_BACKUPS = 10;
// Time-outs: the info query, and an archive's transfer.
inline constexpr double INFO_TIMEOUT_S = 15;
inline constexpr double TRANSFER_TIMEOUT_S = 30;

// The cloud_saves setting.
bool enabled();
// "cs-" + system (or "x") + "-" + 16 hex digits of SHA-1 over "system:base".
std::string game_key(const Json& game);
// Folders that may hold a ROM's saves, in order, without duplicates.
std::vector<std::filesystem::path> _save_dirs(const std::filesystem::path& rom);
// Whether a file name has a save-file extension or the save-state pattern.
bool is_save_name(std::string_view name);
// Whether a file name is a save of the ROM with that stem: stem (any case), ".", and a save name.
bool is_save_of(std::string_view name, std::string_view stem);
// The game's local save files, each once, in the order found.
std::vector<std::filesystem::path> find_files(const Json& game);

// local_files and cloud (exists, updated).
Json status(const Json& game);
// ok and files, or ok false and error.
Json push(const Json& game);
// ok, files (written), skipped (entries refused) and backup (the folder holding the replaced
// files, "" when nothing was replaced); or ok false and error. version 0 restores the newest
// cloud copy, any other an earlier one the master server keeps.
Json pull(const Json& game, std::int64_t version = 0);
// The cloud copies the master server keeps for the game: ok and versions (version, updated,
// size, here: whether this machine uploaded it), newest first; or ok false and error.
Json versions(const Json& game);

// Restores a game's saves from the cloud when it has none locally; never fails.
void auto_pull_if_absent(const Json& game);
// Backs a game's saves up to the cloud after a counted play; never fails.
void auto_push(const Json& game);

// push and pull; the automatic paths bound each whole transfer by its time-out.
Json _push(const Json& game, bool automatic);
Json _pull(const Json& game, std::int64_t version, bool automatic);

// Joins launching: a restore before each ROM starts, a backup after each counted play.
void add_launch_hooks();

}  // namespace lumetra::cloudsave
