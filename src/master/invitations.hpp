#pragma once
// Invitation codes for closed sign-up: made by the operator (lumetra-master admin invite),
// each usable for one new account until it expires. The server keeps only their digests.
#include <string>
#include <string_view>

namespace lumetra::master {

// A new code: 16 hexadecimal digits in groups of four ("3f9a-01c2-7be4-d5a8"), short enough to
// type with a game pad, too many to guess at the sign-up rate limit.
std::string new_invitation_code();
// The digest stored for a code as a user typed it: case, spaces and dashes do not matter.
std::string invitation_digest(std::string_view typed);

}  // namespace lumetra::master
