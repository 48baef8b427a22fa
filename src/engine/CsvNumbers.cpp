/*
 * Moves through the text field by field and gathers the numbers of every row into one flat vector.
 * A field must pass a grammar check before std::from_chars converts it, and the first departure
 * gives up the whole text, so a caller never gets part of a table. Empty text gives an empty
 * vector, not nullopt.
 */
#include "engine/CsvNumbers.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace aratio::engine {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether [p, end) is a plain decimal number: -?(d+(.d*)?|.d+)([eE][-+]?d+)?
bool plainNumber(const char* p, const char* end) {
    if (p != end && *p == '-') ++p;
    const char* digits = p;
    while (p != end && isDigit(*p)) ++p;
    bool any = p != digits;
    if (p != end && *p == '.') {
        ++p;
        const char* fraction = p;
        while (p != end && isDigit(*p)) ++p;
        any = any || p != fraction;
    }
    if (!any) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '-' || *p == '+')) ++p;
        const char* exponent = p;
        while (p != end && isDigit(*p)) ++p;
        if (p == exponent) return false;
    }
    return p == end;
}

}  // namespace

std::optional<std::vector<double>> plainCsvNumbers(std::string_view text, std::size_t width, std::size_t maxLine,
                                                   std::size_t maxRows) {
    std::vector<double> values;
    std::size_t rows = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        if (++rows > maxRows) return std::nullopt;
        const char* lineStart = p;
        for (std::size_t field = 0; field < width; ++field) {
            const char* start = p;
            while (p != end && *p != ',' && *p != '\n') ++p;
            if (p == end) return std::nullopt;  // no line end
            if (p - start == 3 && std::string_view(start, 3) == "NaN") {
                values.push_back(std::numeric_limits<double>::quiet_NaN());
            } else {
                // On its own from_chars would also take inf and nan, so the grammar check has to
                // come first.
                if (!plainNumber(start, p)) return std::nullopt;
                double value = 0.0;
                const std::from_chars_result read = std::from_chars(start, p, value);
                // Out of range (1e999) is strtod's infinity or zero: left to the caller's reader.
                if (read.ec != std::errc() || read.ptr != p) return std::nullopt;
                values.push_back(value);
            }
            const bool last = field + 1 == width;
            // The scan stopped at a comma or a line feed, so this one test catches both a short
            // row (a line feed where a comma is due) and a long one (a comma after the last
            // field).
            if (*p != (last ? '\n' : ',')) return std::nullopt;
            ++p;
        }
        if (static_cast<std::size_t>(p - lineStart - 1) > maxLine) return std::nullopt;
    }
    return values;
}

}  // namespace aratio::engine
