// The ratio table on the in-memory system: its layout, and a refused write
// that ends the run with a report instead of leaving a silently cut table.

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "output/RatioTable.h"
#include "run/RunData.h"
#include "spectral/SpectralRatio.h"
#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/statements/FixedFormat.h"
#include "textio/statements/FixedFormatWriter.h"
#include "textio/statements/FreeFormWriter.h"

namespace aratio {
namespace {

class RatioTableTest : public testing::FakeSystemTest {
protected:
    std::unique_ptr<RunData> d = std::make_unique<RunData>();
    std::int32_t tableRows = 0;
    double angularStep = 0.0;

    // nom rows at 1 Hz steps; every ratio 2 + 0i.
    void prepare(int nom) {
        tableRows = nom;
        angularStep = 6.283185307;
        for (int i = 1; i <= nom; ++i) d->yx1(i) = d->yx2(i) = d->yx3(i) = Complex{2.0, 0.0};
    }

    // Refuses every write to the table file once `allowed` bytes have gone to it.
    void fullDiskAfter(std::size_t allowed) {
        fake.writeHook = [this, allowed](int fd, const char*, size_t count) -> std::optional<ssize_t> {
            if (fd <= 2) return std::nullopt;
            std::size_t used = fake.files["ARatio.csv"].data.size();
            if (used >= allowed) {
                errno = ENOSPC;
                return -1;
            }
            if (used + count > allowed) return static_cast<ssize_t>(allowed - used);
            return std::nullopt;
        };
    }

    static std::string report(int line) {
        return "At line " + std::to_string(line) +
               " of file aratio (connection 10, file 'ARatio.csv')\naratio runtime error: No space left on device\n";
    }
};

TEST_F(RatioTableTest, HeaderAndOneRecordPerFrequency) {
    connect();
    prepare(3);
    d->yx3(2) = Complex{NAN, NAN};
    writeRatioTable(table(), tableRows, angularStep, d->yx1, d->yx2, d->yx3);
    EXPECT_EQ(fake.files["ARatio.csv"].data,
              " frequency(Hz),comp1, comp2, comp3\r\n"
              "  0.0000,  0.2000E+01,  0.2000E+01,  0.2000E+01,\r\n"
              "  1.0000,  0.2000E+01,  0.2000E+01,         NaN,\r\n"
              "  2.0000,  0.2000E+01,  0.2000E+01,  0.2000E+01,\r\n");
    EXPECT_EQ(findConnection(tableConnection), nullptr);  // closed
    EXPECT_EQ(fake.stderrData, "");
}

// The rows are assembled by hand; they must be what the format
// "(f8.4,6(',',e12.4))" gives when run item by item.  Moduli of every
// magnitude, zeros, half-way points of both roundings, NaN and infinities;
// the frequencies run past 1000 Hz, where F8.4 overflows.
TEST_F(RatioTableTest, RowsAreWhatTheRowFormatWrites) {
    connect();
    const int nom = 3000;
    tableRows = nom;
    angularStep = 6.283185307 / 2.75;
    std::mt19937_64 rng(48);
    std::uniform_real_distribution<double> decade(-30.0, 30.0);
    std::uniform_real_distribution<double> turn(0.0, 6.283185307);
    // Moduli on the half-way points of E12.4 and at the edges of the range of
    // plain arithmetic, where the library's modulus itself must decide.
    const double special[] = {0.0,    NAN,    INFINITY, 0.15625, 12345,  0.99996, 9999.5, 1e-310,
                              1.7976931348623157e308, 0.12345, 9.9995, 0.99995, 1e-150, 3e-151,
                              3.2e150, 3.3e150, 1e-160, 1e160};
    for (int i = 1; i <= nom; ++i) {
        for (ComplexSeries* yx : {&d->yx1, &d->yx2, &d->yx3}) {
            const double m = i % 7 == 0 ? special[static_cast<std::size_t>(i / 7) % std::size(special)]
                                        : std::pow(10.0, decade(rng));
            // Every other ratio points along the real axis, with m itself as
            // its modulus; the others at an angle, with a modulus within a
            // unit or so in the last place of m.
            const double angle = i % 2 == 0 ? 0.0 : turn(rng);
            (*yx)(i) = angle == 0.0 ? Complex{m, 0.0} : Complex{m * std::cos(angle), m * std::sin(angle)};
        }
    }
    writeRatioTable(table(), tableRows, angularStep, d->yx1, d->yx2, d->yx3);

    const FixedFormat rowFormat = parseFormat("(f8.4,6(',',e12.4))");
    Connection& expected = openFile(11, "expected.csv", 1);
    FreeFormWriter header(expected, 1);
    header.writeText("frequency(Hz),comp1, comp2, comp3");
    header.finish();
    for (int i = 1; i <= nom; ++i) {
        FixedFormatWriter row(expected, rowFormat, 1);
        row.writeReal(rowFrequency(i, angularStep));
        row.writeReal(modulus(d->yx1(i)));
        row.writeReal(modulus(d->yx2(i)));
        row.writeReal(modulus(d->yx3(i)));
        row.finish();
    }
    closeFile(11);
    const std::string& table = fake.files["ARatio.csv"].data;
    EXPECT_EQ(table.size(), 36u + static_cast<std::size_t>(nom) * 50);
    EXPECT_EQ(table, fake.files["expected.csv"].data);
    EXPECT_NE(table.find("********,"), std::string::npos);
}

TEST_F(RatioTableTest, RefusedWriteEndsTheRunAtTheStatementWhereItSurfaced) {
    struct Case {
        const char* what;
        std::string oldContents;  // an old file makes the header statement write out at once
        int rows;
        std::size_t allowed;
        int line;
    };
    const Case cases[] = {
        {"header written out over an old table", "old", 3, 10, 113},
        {"a data record fills the buffer", "", 1000, 8192, 117},
        {"the final write-out at the close", "", 3, 0, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartWithNewSystem();
        connect();
        if (!c.oldContents.empty()) fake.files["ARatio.csv"].data = c.oldContents;
        prepare(c.rows);
        fullDiskAfter(c.allowed);
        EXPECT_EQ(runToEnd([&] { writeRatioTable(table(), tableRows, angularStep, d->yx1, d->yx2, d->yx3); }), 2);
        EXPECT_EQ(fake.stderrData, report(c.line));
    }
}

}  // namespace
}  // namespace aratio
