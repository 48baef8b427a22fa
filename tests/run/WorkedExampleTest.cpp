// The worked example in examples/ as a physical check of the whole chain:
// site.txt is base.txt filtered circularly through a known layer response
// H(f), so every row of the table must show |H(f)| for each component, and
// the horizontal components must peak at the layer's resonance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"

namespace aratio {
namespace {

using testing::ProcessResult;
using testing::runAratio;
using testing::TempDir;
using cplx = std::complex<double>;

// The example's model, as examples/make_example.py states it.
constexpr int samples = 4096;
constexpr double dt = 0.01;
constexpr double layerThickness = 20.0;
constexpr double damping = 0.01;
constexpr double layerDensity = 1800.0;
constexpr double halfspaceDensity = 2250.0;
struct Waves {
    double layerVelocity, halfspaceVelocity;
};
constexpr Waves sWaves{200.0, 640.0};  // horizontal components, f0 = 2.5 Hz
constexpr Waves pWaves{400.0, 1280.0};  // vertical component, f0 = 5 Hz
constexpr double horizontalF0 = sWaves.layerVelocity / (4 * layerThickness);
constexpr double verticalF0 = pWaves.layerVelocity / (4 * layerThickness);

// H(f) = 1 / (cos(k h) + i a sin(k h)), k = 2 pi f / V*, a = rho1 V* / (rho2 V2).
double layerResponseModulus(double f, Waves waves) {
    const cplx v = waves.layerVelocity * cplx(1.0, damping);
    const cplx kh = 2.0 * M_PI * f / v * layerThickness;
    const cplx a = layerDensity * v / (halfspaceDensity * waves.halfspaceVelocity);
    return std::abs(1.0 / (std::cos(kh) + cplx(0.0, 1.0) * a * std::sin(kh)));
}

// A field of the table back to its value, as the tool writes them:
//   "  0.1234E+01" -> 1.234      "  0.1234-100" -> 1.234e-101 (no letter beyond E+-99)
//   "         NaN" -> NaN        "   +Infinity", "    +Inf" -> +infinity
//   "  2.4902"     -> 2.4902     "********", "************" -> nothing (did not fit)
std::optional<double> fieldValue(std::string field) {
    if (field.find_first_not_of('*') == std::string::npos) return std::nullopt;
    field.erase(0, field.find_first_not_of(' '));
    if (field == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (field == "+Infinity" || field == "+Inf") return std::numeric_limits<double>::infinity();
    if (field == "-Infinity" || field == "-Inf") return -std::numeric_limits<double>::infinity();
    // A sign after the point starts a letterless exponent.
    const std::size_t point = field.find('.');
    const std::size_t sign = point == std::string::npos ? std::string::npos : field.find_first_of("+-", point);
    if (sign != std::string::npos && field[sign - 1] != 'E') field.insert(sign, "E");
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (field.empty() || end != field.c_str() + field.size())
        throw std::invalid_argument("not a table field: " + field);
    return value;
}

TEST(WorkedExampleTest, TableFieldsReadBackAsTheyAreWritten) {
    struct Case {
        const char* field;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // field            value
        {"  0.1234E+01", 1.234},       {"  0.1000E+01", 1.0},       {"  0.0000E+00", 0.0},
        {"  0.1234E-99", 1.234e-100},  {"  0.1234-100", 1.234e-101}, {"  0.1797+309", 1.797e308},
        {"  0.1234-300", 1.234e-301},   {" -0.5000E+00", -0.5},      {"   +Infinity", inf},
        {"   -Infinity", -inf},        {"  2.4902", 2.4902},         {"123.4568", 123.4568},
        {" -0.0000", -0.0},            {"    +Inf", inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const std::optional<double> value = fieldValue(c.field);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.value);
        EXPECT_EQ(std::signbit(*value), std::signbit(c.value));
    }
    EXPECT_TRUE(std::isnan(*fieldValue("         NaN")));
    EXPECT_TRUE(std::isnan(*fieldValue("     NaN")));
    EXPECT_FALSE(fieldValue("********").has_value());
    EXPECT_FALSE(fieldValue("************").has_value());
}

// The three component columns of a waveform file (the header skipped).
std::vector<std::vector<double>> components(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string header;
    std::getline(file, header);
    std::vector<std::vector<double>> columns(3);
    double time, c1, c2, c3;
    while (file >> time >> c1 >> c2 >> c3) {
        columns[0].push_back(c1);
        columns[1].push_back(c2);
        columns[2].push_back(c3);
    }
    return columns;
}

// Moduli of the discrete Fourier transform of a real series of power-of-two
// length, computed here with the true pi, independently of the tool.
std::vector<double> spectrumModuli(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<cplx> a(x.begin(), x.end());
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t half = 1; half < n; half *= 2) {
        for (std::size_t k = 0; k < half; ++k) {
            const cplx w = std::polar(1.0, -M_PI * static_cast<double>(k) / static_cast<double>(half));
            for (std::size_t i = k; i < n; i += 2 * half) {
                const cplx t = a[i + half] * w;
                a[i + half] = a[i] - t;
                a[i] += t;
            }
        }
    }
    std::vector<double> moduli;
    for (const cplx& value : a) moduli.push_back(std::abs(value));
    return moduli;
}

TEST(WorkedExampleTest, EveryRowShowsTheLayerResponseAndTheHorizontalsPeakAtTheResonance) {
    const std::filesystem::path examples = ARATIO_EXAMPLES_DIR;
    TempDir dir;
    std::filesystem::copy_file(examples / "base.txt", dir / "base.txt");
    std::filesystem::copy_file(examples / "site.txt", dir / "site.txt");
    const ProcessResult r = runAratio(dir.path(), "", {.arguments = {"base.txt", "site.txt"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" NT1 and DT1=        4096  1.00000000000000002E-002"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  IF1,NF=          12        4096"), std::string::npos) << r.out;

    // When the base spectrum is tiny: the site samples are written to 0.1
    // count, an error of at most 0.05 count whose transform is some
    // sqrt(4096) x 0.05 / sqrt(3) = 1.8 counts per bin, against base bins of
    // some sqrt(4096) x 1e5 = 6.4e6.  Below a thousandth of the base
    // spectrum's RMS that error alone could reach a few 1e-4 of the ratio,
    // which with the up to 5e-4 of the table's four digits would come close
    // to the bound; such rows are not checked (there are none in the
    // committed pair, and more than a handful would mean broken data).
    const std::vector<std::vector<double>> base = components(dir / "base.txt");
    std::vector<std::vector<double>> baseSpectra;
    std::vector<double> tinyBelow;
    for (const std::vector<double>& column : base) {
        ASSERT_EQ(column.size(), static_cast<std::size_t>(samples));
        baseSpectra.push_back(spectrumModuli(column));
        double sumOfSquares = 0.0;
        for (double m : baseSpectra.back()) sumOfSquares += m * m;
        tinyBelow.push_back(1e-3 * std::sqrt(sumOfSquares / samples));
    }

    std::istringstream table(dir.read("ARatio.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(table, line));
    EXPECT_EQ(line, " frequency(Hz),comp1, comp2, comp3\r");

    const double step = 1.0 / (samples * dt);
    const Waves waves[3] = {sWaves, sWaves, pWaves};
    std::vector<double> largest(3, 0.0), largestAt(3, -1.0);
    int rows = 0, unchecked = 0;
    while (std::getline(table, line)) {
        SCOPED_TRACE("row " + std::to_string(rows + 1) + ": " + line);
        ASSERT_EQ(line.size(), 49u);
        ASSERT_EQ(line.back(), '\r');
        ASSERT_EQ(line[8], ',');
        ASSERT_EQ(line[21], ',');
        ASSERT_EQ(line[34], ',');
        ASSERT_EQ(line[47], ',');
        // The model is evaluated at the row's exact frequency k / (N dt), not
        // at the four decimals the table shows.
        const double f = rows * step;
        const std::optional<double> shown = fieldValue(line.substr(0, 8));
        ASSERT_TRUE(shown.has_value());
        EXPECT_NEAR(*shown, f, 0.5e-4 + 1e-9);
        for (std::size_t c = 0; c < 3; ++c) {
            const std::optional<double> ratio = fieldValue(line.substr(9 + 13 * c, 12));
            ASSERT_TRUE(ratio.has_value());
            if (*ratio > largest[c]) {
                largest[c] = *ratio;
                largestAt[c] = f;
            }
            if (baseSpectra[c][static_cast<std::size_t>(rows)] < tinyBelow[c]) {
                ++unchecked;
                continue;
            }
            const double expected = layerResponseModulus(f, waves[c]);
            EXPECT_LT(std::abs(*ratio - expected) / expected, 1e-3)
                << "component " << c + 1 << ": " << *ratio << " against |H| = " << expected;
        }
        ++rows;
    }
    EXPECT_EQ(rows, samples / 2 + 1);
    EXPECT_LE(unchecked, 10);

    EXPECT_LE(std::abs(largestAt[0] - horizontalF0), step) << "component 1 peaks at " << largestAt[0] << " Hz";
    EXPECT_LE(std::abs(largestAt[1] - horizontalF0), step) << "component 2 peaks at " << largestAt[1] << " Hz";
    EXPECT_LE(std::abs(largestAt[2] - verticalF0), step) << "component 3 peaks at " << largestAt[2] << " Hz";
    // A peak near 1 / a = 4, lowered a little by the damping.
    EXPECT_GT(largest[0], 3.5);
    EXPECT_LT(largest[0], 4.0);
}

}  // namespace
}  // namespace aratio
