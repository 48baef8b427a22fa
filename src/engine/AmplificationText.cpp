/*
 * Writes the amplification table as text and, in the same pass, reads each field back from the
 * characters just written. The sizes are checked first; then each row is its frequency followed by
 * three components of each of the three groups, and putField adds every field to both outputs, so
 * text and shown stay in step.
 */
#include "engine/AmplificationText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace aratio::engine {

namespace {

// One field; `shown` gets the value its characters read back as.  The
// shortest form with six significant digits is what printf's %.6g writes,
// and std::to_chars with the general format and a precision is specified to
// write exactly that.
void putField(std::string& out, double value, double& shown) {
    // Infinities become NaN in both outputs, not only NaN itself.
    if (!std::isfinite(value)) {
        out += "NaN";
        shown = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    char field[32];
    // 1234567 is written as "1.23457e+06", so shown receives 1234570 and not the value passed in.
    const std::to_chars_result written = std::to_chars(field, field + sizeof field, value, std::chars_format::general, 6);
    if (written.ec != std::errc()) throw std::invalid_argument("a value does not fit its field");
    out.append(field, written.ptr);
    if (std::from_chars(field, written.ptr, shown).ec != std::errc()) {
        throw std::invalid_argument("a field does not read back as a number");
    }
}

}  // namespace

AmplificationText amplificationText(std::string_view header, std::span<const double> frequency,
                                    std::span<const double> spectrum1, std::span<const double> spectrum2,
                                    std::span<const double> ratio) {
    const std::size_t rows = frequency.size();
    if (spectrum1.size() != rows * 3 || spectrum2.size() != rows * 3 || ratio.size() != rows * 3) {
        throw std::invalid_argument("the spectra and the ratio need three values for each centre frequency");
    }
    AmplificationText result;
    // An estimate of 13 bytes a field with its separator; a longer one, such as "-1.23457e-308"
    // and its comma, only makes the string grow.
    result.text.reserve(header.size() + 1 + rows * 10 * 13);
    result.text.append(header);
    result.text += '\n';
    result.shown.resize(rows * 10);
    for (std::size_t i = 0; i < rows; ++i) {
        double* shown = result.shown.data() + i * 10;
        putField(result.text, frequency[i], shown[0]);
        const std::span<const double> groups[] = {spectrum1, spectrum2, ratio};
        for (std::size_t g = 0; g < 3; ++g) {
            for (std::size_t k = 0; k < 3; ++k) {
                result.text += ',';
                // Slot 0 is the frequency; the ratio's middle component (g = 2, k = 1) goes to
                // slot 8.
                putField(result.text, groups[g][i * 3 + k], shown[1 + g * 3 + k]);
            }
        }
        result.text += '\n';
    }
    return result;
}

}  // namespace aratio::engine
