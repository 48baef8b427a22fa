/*
 * Builds the ratio table as one string in memory. Both records are checked first; then each of the
 * three components is copied out of the interleaved rows, padded, transformed and divided into its
 * own stretch of one array. A last loop reads those stretches side by side to lay out the text
 * rows.
 */
#include "engine/RatioTableText.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "common/Complex.h"
#include "output/RatioTable.h"
#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"
#include "spectral/TwiddleTable.h"
#include "spectral/Wvfast.h"

namespace aratio::engine {

std::string ratioTableText(std::span<const double> values1, double interval1, std::span<const double> values2,
                           double interval2) {
    // Checked before the division by 3, which would drop a partial row: 7 values would pass as 2
    // rows.
    if (values1.size() % 3 != 0 || values2.size() % 3 != 0) throw std::invalid_argument("a record holds three values a row");
    const std::size_t n1 = values1.size() / 3;
    const std::size_t n2 = values2.size() / 3;
    if (n1 < 2 || n2 < 2) throw std::invalid_argument("a record for a ratio holds at least 2 samples");
    if (n1 != n2) {
        throw RatioRefused("the records hold " + std::to_string(n1) + " and " + std::to_string(n2) +
                           " samples: if NT1.ne.NT2 or DT1.ne.DT2, then stop!!");
    }
    // The negated equality refuses a NaN interval as well.
    if (!(interval1 == interval2)) {
        throw RatioRefused("the records' intervals differ: if NT1.ne.NT2 or DT1.ne.DT2, then stop!!");
    }
    // Larger counts go in as 32769, already over the limit, so that narrowing to 32 bits cannot
    // wrap them to an acceptable count.
    const TransformLength length = chooseTransformLength(n1 > 32768 ? 32769 : static_cast<std::int32_t>(n1));
    if (!length.found) throw RatioRefused("the records hold " + std::to_string(n1) + " samples: NT>2**15 !!!!!");

    const auto nf = static_cast<std::size_t>(length.nf);
    const FrequencyAxis axis = frequencyAxis(length.nf, interval1);
    const auto rows = static_cast<std::size_t>(axis.nom);
    const TwiddleTable twiddles(length.nf, -1);
    std::vector<double> component(n1);
    std::vector<Complex> fx(nf);
    std::vector<Complex> fy(nf);
    // Only the rows the table shows are divided and kept: up to the Nyquist
    // frequency, half the transform.  Fresh memory costs a page fault a page,
    // a good part of the whole for a table of 32768 samples.
    std::vector<Complex> yx(3 * rows);
    // All three components share these buffers, and the transform works in place, so each pass
    // refills them first.
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < n1; ++i) component[i] = values1[i * 3 + c];
        padComponent(component, fx);
        for (std::size_t i = 0; i < n1; ++i) component[i] = values2[i * 3 + c];
        padComponent(component, fy);
        wvfast(fx, twiddles);
        wvfast(fy, twiddles);
        divideSpectra(std::span(fy).first(rows), std::span(fx).first(rows), std::span(yx).subspan(c * rows, rows));
    }

    // The header is a free-form record: one blank before its text.
    std::string text = " frequency(Hz),comp1, comp2, comp3\r\n";
    text.reserve(text.size() + rows * (tableRowLength + 2));
    char record[tableRowLength];
    for (std::size_t i = 0; i < rows; ++i) {
        // Table rows count from 1, array indices from 0; component c of index i lies at yx[c *
        // rows + i].
        putRatioRow(record, rowFrequency(static_cast<std::int32_t>(i + 1), axis.dom), yx[i], yx[rows + i],
                    yx[2 * rows + i]);
        // The record carries no terminating null, so its length is passed.
        text.append(record, tableRowLength);
        text += "\r\n";
    }
    return text;
}

}  // namespace aratio::engine
