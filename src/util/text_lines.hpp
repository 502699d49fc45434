#pragma once
// Lines of text files and of a program's output.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::util {

// The lines of a text file, each ended by LF, CR LF or CR (the end not kept); a last line
// without an end is kept, an empty text has none.
std::vector<std::string> split_lines(std::string_view text);

// The last non-empty lines of text (at most max_lines, oldest first), CR LF taken as LF. When
// text starts in the middle of a line (the tail of a longer output), that part line is dropped.
std::vector<std::string> last_lines(std::string_view text, std::size_t max_lines,
                                    bool starts_mid_line);

}  // namespace lumetra::util
