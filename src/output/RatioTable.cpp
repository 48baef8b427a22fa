#include "output/RatioTable.h"

#include "spectral/SpectralRatio.h"
#include "textio/ConnectionTable.h"
#include "textio/FreeFormWriter.h"
#include "textio/ScaledFieldEditing.h"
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
        reportSystemError(line, tableConnection, error);
    }
}

}  // namespace

void writeRatioTable(std::int32_t nom, double dom, const ComplexSeries& yx1, const ComplexSeries& yx2,
                     const ComplexSeries& yx3) {
    Connection& table = openFile(tableConnection, "ARatio.csv", openLine);

    FreeFormWriter header(table, headerLine);
    header.writeText("frequency(Hz),comp1, comp2, comp3");
    header.finish();
    checkWrites(table, headerLine);

    // A data record is the format "(f8.4,6(',',e12.4))" run over the
    // frequency and the three moduli: the F8.4 field, a comma and an E12.4
    // field for each modulus, and the comma of the group's fourth repetition,
    // written before its E item stops for want of a value.  The record is
    // assembled here and handed over whole, one write statement per row.
    constexpr std::size_t rowLength = f84Width + 3 * (1 + e124Width) + 1;
    char record[rowLength];
    for (std::int32_t i = 1; i <= nom; ++i) {
        char* p = putF84(record, rowFrequency(i, dom));
        for (const Complex& ratio : {yx1(i), yx2(i), yx3(i)}) {
            *p++ = ',';
            p = putE124(p, modulus(ratio));
        }
        *p = ',';
        table.beginWrite(rowLine);
        table.writeChars(std::string_view(record, rowLength));
        table.endRecord();
        table.endWrite();
        checkWrites(table, rowLine);
    }

    table.flush();
    checkWrites(table, closeLine);
    closeFile(tableConnection);
}

}  // namespace aratio
