// The ratio table on the in-memory system: its layout, and a refused write
// that ends the run with a report instead of leaving a silently cut table.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "output/RatioTable.h"
#include "run/RunData.h"
#include "support/FakeSystemTest.h"
#include "textio/ConnectionTable.h"

namespace aratio {
namespace {

class RatioTableTest : public testing::FakeSystemTest {
protected:
    std::unique_ptr<RunData> d = std::make_unique<RunData>();

    // nom rows at 1 Hz steps; every ratio 2 + 0i.
    void prepare(int nom) {
        d->nom = nom;
        d->dom = 6.283185307;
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
    writeRatioTable(d->nom, d->dom, d->yx1, d->yx2, d->yx3);
    EXPECT_EQ(fake.files["ARatio.csv"].data,
              " frequency(Hz),comp1, comp2, comp3\r\n"
              "  0.0000,  0.2000E+01,  0.2000E+01,  0.2000E+01,\r\n"
              "  1.0000,  0.2000E+01,  0.2000E+01,         NaN,\r\n"
              "  2.0000,  0.2000E+01,  0.2000E+01,  0.2000E+01,\r\n");
    EXPECT_EQ(findConnection(tableConnection), nullptr);  // closed
    EXPECT_EQ(fake.stderrData, "");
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
        EXPECT_EQ(runToEnd([&] { writeRatioTable(d->nom, d->dom, d->yx1, d->yx2, d->yx3); }), 2);
        EXPECT_EQ(fake.stderrData, report(c.line));
    }
}

}  // namespace
}  // namespace aratio
