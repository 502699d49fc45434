#pragma once
// Display titles and name parts derived from file names.
#include <string>
#include <string_view>

namespace lumetra::library {

// The file name without its last extension (a name's leading dots never start one).
std::string_view strip_extension(std::string_view file_name);
// The text after the last dot of the name (as strip_extension sees it); empty when none.
std::string_view extension_of(std::string_view file_name);
// The display title of a ROM file: spacers to spaces, bracketed tags removed, spaces squeezed,
// spaces and hyphens trimmed; the bare name when nothing is left.
std::string clean_title(std::string_view file_name);

}  // namespace lumetra::library
