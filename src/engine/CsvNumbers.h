// Lines of comma-separated numbers, as the suite's own tables write them,
// read fast where they are exactly that.  Each field must be a plain
// decimal number (an optional minus, digits with at most one point, an
// optional exponent) or NaN, each line end with a line feed alone and hold
// `width` fields.  Anything else (a plus sign, spaces, a carriage return,
// "inf", hexadecimal, a line too long) is not read here: the caller's own
// reader then reads the text and says what is wrong with it.  On the text
// accepted here every field has the value that Python's float() and C's
// strtod give it, correctly rounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace aratio::engine {

// The values of `text`, row after row; nullopt where the text is not plainly
// such lines, or holds more than `maxRows` lines or a line of more than
// `maxLine` characters.
std::optional<std::vector<double>> plainCsvNumbers(std::string_view text, std::size_t width, std::size_t maxLine,
                                                   std::size_t maxRows);

}  // namespace aratio::engine
