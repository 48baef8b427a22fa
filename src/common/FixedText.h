#pragma once
// Texts of a fixed length, padded on the right with blanks: the file names
// typed as answers and the header items of a waveform file.

#include <array>
#include <string_view>

namespace aratio {

inline constexpr int nameLength = 90;  // file names and header items
using Text90 = std::array<char, nameLength>;

// `text` without its trailing blanks (code 32 only; tabs and other bytes are
// kept), the way a padded name is used as a path or shown in a report:
//   "a.txt   " -> "a.txt",  "  a b  " -> "  a b",  "    " -> "".
constexpr std::string_view withoutTrailingBlanks(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end);
}

}  // namespace aratio
