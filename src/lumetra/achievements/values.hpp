#pragma once
// Reading the service's replies, where a field may be missing or of another type.
#include <memory>
#include <string>

#include "lumetra/achievements/achievements.hpp"
#include "util/json.hpp"

namespace lumetra::achievements {

// The configuration document as it is now.
Json config_now();
// A text field's value; "" for anything else.
std::string text_of(const Json& value);
// A count: a number as it is, a text holding a whole number as that number, else 0.
Json count_of(const Json& value);
double number_of(const Json& value);
// An id as a request parameter: a text as it is, a whole number in decimal, else "".
std::string id_text(const Json& value);

// The profile afresh for these credentials (one request).
Json _fresh_status(const Creds& creds);
// The completion progress for these credentials.
Json user_games(const Creds& creds);
// Records a fresh profile as the last known one.
void remember_status(const Creds& creds, const Json& status);

// The title index of a console's list (built once per list).
std::shared_ptr<const TitleIndex> _title_index_of(const Creds& creds, int console);

void _forget_lists();
void _forget_profiles();

}  // namespace lumetra::achievements
