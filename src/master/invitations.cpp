/*
 * Draws sign-up codes and brings typed ones to a single spelling before hashing, so a code and its
 * retyped form share one digest.
 */
#include "master/invitations.hpp"

#include "util/hash.hpp"
#include "util/random.hpp"

namespace lumetra::master {

std::string new_invitation_code() {
  const std::string digits = util::random_hex(8);
  std::string code;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && i % 4 == 0) code += '-';
    code += digits[i];
  }
  return code;
}

std::string invitation_digest(std::string_view typed) {
  std::string plain;
  for (const char c : typed) {
    if (c == '-' || c == ' ') continue;
    // "3F9A 01C2" and "3f9a-01c2" both hash as "invitation:3f9a01c2".
    plain += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return util::sha256_hex("invitation:" + plain);
}

}  // namespace lumetra::master
