#include "output/RatioTable.h"

#include "spectral/SpectralRatio.h"
#include "textio/ConnectionTable.h"
#include "textio/FixedFormat.h"
#include "textio/FixedFormatWriter.h"
#include "textio/FreeFormWriter.h"
#include "textio/Termination.h"

namespace aratio {

namespace {

constexpr int openLine = 111;
constexpr int headerLine = 113;
constexpr int rowLine = 117;
constexpr int closeLine = 120;

// A table that silently lost records would pass for a complete result, so a
// refused write ends the run with the system's reason, naming the statement
// during which the refusal came to light.
void checkWrites(Connection& table, int line) {
    if (int error = table.takeWriteError(); error != 0) {
        reportSystemError(line, tableUnit, error);
    }
}

}  // namespace

void writeRatioTable(const RunData& d) {
    Connection& table = openFile(tableUnit, "ARatio.csv", openLine);

    FreeFormWriter header(table, headerLine);
    header.writeText("frequency(Hz),comp1, comp2, comp3");
    header.finish();
    checkWrites(table, headerLine);

    const FixedFormat rowFormat = parseFormat("(f8.4,6(',',e12.4))");
    for (std::int32_t i = 1; i <= d.nom; ++i) {
        FixedFormatWriter row(table, rowFormat, rowLine);
        row.writeReal(rowFrequency(i, d.dom));
        row.writeReal(modulus(d.yx1(i)));
        row.writeReal(modulus(d.yx2(i)));
        row.writeReal(modulus(d.yx3(i)));
        row.finish();
        checkWrites(table, rowLine);
    }

    table.flush();
    checkWrites(table, closeLine);
    closeFile(tableUnit);
}

}  // namespace aratio
