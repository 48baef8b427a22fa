#include "output/RatioTable.h"

#include <initializer_list>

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

void putTableRow(char* record, double frequency, double m1, double m2, double m3) {
    static_assert(tableRowLength == f84Width + 3 * (1 + e124Width) + 1);
    char* p = putF84(record, frequency);
    for (double m : {m1, m2, m3}) {
        *p++ = ',';
        p = putE124(p, m);
    }
    *p = ',';
}

void writeRatioTable(std::int32_t nom, double dom, const ComplexSeries& yx1, const ComplexSeries& yx2,
                     const ComplexSeries& yx3) {
    Connection& table = openFile(tableConnection, "ARatio.csv", openLine);

    FreeFormWriter header(table, headerLine);
    header.writeText("frequency(Hz),comp1, comp2, comp3");
    header.finish();
    checkWrites(table, headerLine);

    // Each record is assembled whole and handed over in one write statement.
    char record[tableRowLength];
    for (std::int32_t i = 1; i <= nom; ++i) {
        putTableRow(record, rowFrequency(i, dom), modulus(yx1(i)), modulus(yx2(i)), modulus(yx3(i)));
        table.beginWrite(rowLine);
        table.writeChars(std::string_view(record, tableRowLength));
        table.endRecord();
        table.endWrite();
        checkWrites(table, rowLine);
    }

    table.flush();
    checkWrites(table, closeLine);
    closeFile(tableConnection);
}

}  // namespace aratio
