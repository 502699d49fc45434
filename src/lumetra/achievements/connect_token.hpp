#pragma once
// Logging in to RetroAchievements for the token RetroArch signs in with.
#include <optional>
#include <string>

namespace lumetra::achievements {

// The login token for the account, or nullopt (empty name or password, refused, no answer).
std::optional<std::string> connect_token(const std::string& username, const std::string& password);

}  // namespace lumetra::achievements
