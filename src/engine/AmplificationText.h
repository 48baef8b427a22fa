// The rows of an amplification file: the centre frequency, each record's
// smoothed spectra and their ratio, ten numbers a line, each shown to six
// significant digits as C's "%.6g" shows it and "NaN" where it is not a
// finite number.  Also the numbers as the text shows them, read back, so
// that whatever is computed from the file (its peaks, its stack) can be
// computed from these without parsing the text again.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aratio::engine {

struct AmplificationText {
    std::string text;           // the header line, then a line a centre, each ended by "\n"
    std::vector<double> shown;  // centres x 10, the values of the text's fields
};

// `frequency` holds one value a centre; `spectrum1`, `spectrum2` and `ratio`
// three a centre (row major).  `header` is the first line, without its end.
// Throws std::invalid_argument when the sizes do not agree.
AmplificationText amplificationText(std::string_view header, std::span<const double> frequency,
                                    std::span<const double> spectrum1, std::span<const double> spectrum2,
                                    std::span<const double> ratio);

}  // namespace aratio::engine
