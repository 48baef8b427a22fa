#pragma once
// Format strings, parsed once into a list of items.
//
// A format is a parenthesised list of items separated by commas (a slash
// separates too):
//   nX          skip n positions of the output record
//   /           end the current record and begin the next one
//   'text'      literal text, an apostrophe inside written twice
//   Fw.d        fixed-point field of a real value
//   Ew.d[Ee]    exponent field of a real value
//   A[w]        text field (input)
//   r( ... )    the list taken r times
// Letters may be in either case; blanks outside literals are ignored.  A
// count before a slash, literal, F, E or A item repeats it.
//
//   parseFormat("(f8.4,6(',',e12.4))")
//     -> F (w 8, d 4); group repeated 6 times: [literal ",", E (w 12, d 4)]
//   parseFormat("(1X,/'Enter input file No.1 of waveform data')")
//     -> X (count 1); slash; literal "Enter input file No.1 of waveform data"
//   parseFormat("(A90)") -> A (w 90)
//
// A malformed format throws std::invalid_argument: formats are constants of
// the program, so this is a programming error, not a run-time condition.

#include <string>
#include <string_view>
#include <vector>

namespace aratio {

enum class FormatItemKind { Skip, Slash, Literal, Fixed, Exponent, Text, Group };

struct FormatItem {
    FormatItemKind kind = FormatItemKind::Slash;
    int repeat = 1;  // the count written before the item (for Skip: the positions)
    int width = 0;   // w; for an A item without a width, 0
    int digits = 0;  // d
    int exponentWidth = 0;  // e; 0 when unspecified
    std::string text;       // a literal's characters, doubled apostrophes reduced
    std::vector<FormatItem> items;  // a group's list
};

struct FixedFormat {
    // Groups nest at most this deep, so a statement's cursor fits in a fixed
    // array.
    static constexpr int maxDepth = 8;
    std::vector<FormatItem> items;
};

FixedFormat parseFormat(std::string_view text);

}  // namespace aratio
