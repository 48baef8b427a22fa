// Cost of editing one ratio-table row (F8.4 and three E12.4 fields with their
// commas), by the exact editing and by the scaled-integer editing of the
// table's fields, alone and written as records, from the ratios themselves
// (moduli included), and of one 25-column free-form real.  One iteration is one row or one field, so the reported
// time is the time per row.

#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <cmath>
#include <random>
#include <vector>

#include "output/RatioTable.h"
#include "spectral/SpectralRatio.h"
#include "textio/runtime/Connection.h"
#include "textio/codecs/FieldEditing.h"
#include "textio/statements/FixedFormat.h"
#include "textio/statements/FixedFormatWriter.h"
#include "textio/statements/FreeFormWriter.h"
#include "common/SystemCalls.h"
#include "textio/codecs/ScaledFieldEditing.h"

namespace {

using namespace aratio;

struct Row {
    double frequency, m1, m2, m3;
};

// Rows like those of a real table: frequencies on a grid below 1000 Hz and
// moduli spread over several decades.
std::vector<Row> sampleRows() {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> decade(-3.0, 3.0);
    std::vector<Row> rows(4096);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {static_cast<double>(i) * 0.1220703125, std::pow(10.0, decade(rng)), std::pow(10.0, decade(rng)),
                   std::pow(10.0, decade(rng))};
    }
    return rows;
}

void BM_TableRowFields(benchmark::State& state) {
    const std::vector<Row> rows = sampleRows();
    char record[64];
    std::size_t i = 0;
    for (auto _ : state) {
        const Row& row = rows[i++ & (rows.size() - 1)];
        char* p = putFixed(record, row.frequency, 8, 4);
        *p++ = ',';
        for (double m : {row.m1, row.m2, row.m3}) {
            p = putExponent(p, m, {.width = 12, .digits = 4});
            *p++ = ',';
        }
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TableRowFields);

// The same row by the scaled-integer editing of the table's two fields.
void BM_TableRowFieldsScaled(benchmark::State& state) {
    const std::vector<Row> rows = sampleRows();
    char record[64];
    std::size_t i = 0;
    for (auto _ : state) {
        const Row& row = rows[i++ & (rows.size() - 1)];
        putTableRow(record, row.frequency, row.m1, row.m2, row.m3);
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TableRowFieldsScaled);

// Rows from the three complex ratios, the moduli included: through the
// library's modulus for every field, and as the table writes them.
std::vector<Complex> sampleRatios() {
    std::mt19937_64 rng(43);
    std::uniform_real_distribution<double> decade(-3.0, 3.0), turn(0.0, 6.283185307);
    std::vector<Complex> ratios(3 * 4096);
    for (Complex& z : ratios) {
        const double m = std::pow(10.0, decade(rng)), angle = turn(rng);
        z = Complex{m * std::cos(angle), m * std::sin(angle)};
    }
    return ratios;
}

// One row per iteration from the sample rows' frequencies and three ratios.
template <typename PutRow>
void tableRowsFromRatios(benchmark::State& state, PutRow putRow) {
    const std::vector<Row> rows = sampleRows();
    const std::vector<Complex> z = sampleRatios();
    char record[64];
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t r = i++ & (rows.size() - 1);
        putRow(record, rows[r].frequency, z[3 * r], z[3 * r + 1], z[3 * r + 2]);
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
}

void BM_TableRowFromRatiosLibraryModulus(benchmark::State& state) {
    tableRowsFromRatios(state, [](char* record, double frequency, Complex z1, Complex z2, Complex z3) {
        putTableRow(record, frequency, modulus(z1), modulus(z2), modulus(z3));
    });
}
BENCHMARK(BM_TableRowFromRatiosLibraryModulus);

void BM_TableRowFromRatios(benchmark::State& state) { tableRowsFromRatios(state, putRatioRow); }
BENCHMARK(BM_TableRowFromRatios);

// The whole statement: format cursor, fields, literals and the record handed
// to a buffered connection (writing to the null device).
void BM_TableRowStatement(benchmark::State& state) {
    const std::vector<Row> rows = sampleRows();
    const FixedFormat format = parseFormat("(f8.4,6(',',e12.4))");
    const int fd = realSystemCalls().open("/dev/null", O_WRONLY, 0);
    Termination ends(realSystemCalls(), 2);
    Connection connection(realSystemCalls(), ends, 10, "ARatio.csv", AccessMode::Write, StreamSetup{fd, StreamKind::Buffered, false, true},
                          true);
    std::size_t i = 0;
    for (auto _ : state) {
        const Row& row = rows[i++ & (rows.size() - 1)];
        FixedFormatWriter writer(connection, format, 119);
        writer.writeReal(row.frequency);
        writer.writeReal(row.m1);
        writer.writeReal(row.m2);
        writer.writeReal(row.m3);
        writer.finish();
    }
    connection.close();
}
BENCHMARK(BM_TableRowStatement);

// A row as the table writes it: assembled whole, then one write statement
// of one record on a buffered connection (writing to the null device).
void BM_TableRowRecord(benchmark::State& state) {
    const std::vector<Row> rows = sampleRows();
    const int fd = realSystemCalls().open("/dev/null", O_WRONLY, 0);
    Termination ends(realSystemCalls(), 2);
    Connection connection(realSystemCalls(), ends, 10, "ARatio.csv", AccessMode::Write, StreamSetup{fd, StreamKind::Buffered, false, true},
                          true);
    char record[tableRowLength];
    std::size_t i = 0;
    for (auto _ : state) {
        const Row& row = rows[i++ & (rows.size() - 1)];
        putTableRow(record, row.frequency, row.m1, row.m2, row.m3);
        connection.beginWrite(117);
        connection.writeChars(std::string_view(record, sizeof record));
        connection.endRecord();
        connection.endWrite();
    }
    connection.close();
}
BENCHMARK(BM_TableRowRecord);

void BM_FreeFormRealField(benchmark::State& state) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> decade(-20.0, 20.0);
    std::vector<double> values(4096);
    for (double& v : values) v = std::pow(10.0, decade(rng));
    char field[freeFormRealWidth];
    std::size_t i = 0;
    for (auto _ : state) {
        putFreeFormReal(field, values[i++ & (values.size() - 1)]);
        benchmark::DoNotOptimize(field);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FreeFormRealField);

}  // namespace
