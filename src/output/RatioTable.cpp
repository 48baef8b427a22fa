#include "output/RatioTable.h"

#include <initializer_list>

#include "common/StatementLines.h"
#include "spectral/SpectralRatio.h"
#include "textio/statements/FreeFormWriter.h"
#include "textio/codecs/ScaledFieldEditing.h"

namespace aratio {

namespace {

constexpr int openLine = line::tableOpen;
constexpr int headerLine = line::tableHeader;
constexpr int rowLine = line::tableRow;
constexpr int closeLine = line::tableClose;

// A table that silently lost records would pass for a complete result, so a
// refused write ends the run with the system's reason, naming the statement
// during which the refusal came to light.
void checkWrites(Connection& table, int line) {
    if (int error = table.takeWriteError(); error != 0) {
        table.reportSystemError(line, error);
    }
}

}  // namespace

namespace {

// The record's layout: the F8.4 field, then a comma and an E12.4 field for
// each of the three values, then the comma of the group's fourth repetition.
template <typename Value>
void layRow(char* record, double frequency, std::initializer_list<Value> values, char* (*putField)(char*, Value)) {
    static_assert(tableRowLength == f84Width + 3 * (1 + e124Width) + 1);
    char* p = putF84(record, frequency);
    for (Value v : values) {
        *p++ = ',';
        p = putField(p, v);
    }
    *p = ',';
}

// A field shows four significant digits of a modulus.  The plain-arithmetic
// approximation lies within a relative 2^-51 of the exact modulus, and the
// library's modulus within a unit or so in the last place of it, so the two
// are far nearer each other than the 2^-40 that putE124Near allows: wherever
// it settles the field, the library's modulus gives the same characters.
// Only the rare approximation near a rounding boundary, and the values that
// plain arithmetic cannot take, need the library's modulus itself.
char* putModulus(char* out, Complex z) {
    double approximation;
    if (approximateModulus(z, approximation)) {
        if (char* end = putE124Near(out, approximation)) return end;
    }
    return putE124(out, modulus(z));
}

}  // namespace

void putTableRow(char* record, double frequency, double m1, double m2, double m3) {
    layRow<double>(record, frequency, {m1, m2, m3}, putE124);
}

void putRatioRow(char* record, double frequency, Complex z1, Complex z2, Complex z3) {
    layRow<Complex>(record, frequency, {z1, z2, z3}, putModulus);
}

void writeRatioTable(ConnectionTable& connections, std::int32_t nom, double dom, const ComplexSeries& yx1, const ComplexSeries& yx2,
                     const ComplexSeries& yx3) {
    Connection& table = connections.openFile(tableConnection, "ARatio.csv", openLine);

    FreeFormWriter header(table, headerLine);
    header.writeText("frequency(Hz),comp1, comp2, comp3");
    header.finish();
    checkWrites(table, headerLine);

    // Each record is assembled whole and handed over in one write statement.
    char record[tableRowLength];
    for (std::int32_t i = 1; i <= nom; ++i) {
        putRatioRow(record, rowFrequency(i, dom), yx1(i), yx2(i), yx3(i));
        table.beginWrite(rowLine);
        table.writeChars(std::string_view(record, tableRowLength));
        table.endRecord();
        table.endWrite();
        checkWrites(table, rowLine);
    }

    table.flush();
    checkWrites(table, closeLine);
    connections.closeFile(tableConnection);
}

}  // namespace aratio
