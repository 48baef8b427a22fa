#include "waveform/WaveformReader.h"

#include <array>
#include <limits>
#include <string_view>

#include "textio/statements/FreeFormReader.h"

namespace aratio {

namespace {

// Opens the file and reads its header record of four text items.
Connection& openWithHeader(ConnectionTable& connections, const WaveformFile& file, const Text90& name,
                           const std::array<Text90*, 4>& header) {
    Connection& conn = connections.openFile(file.connection, std::string_view(name.data(), name.size()), file.openLine,
                                            FileUse::Input);
    FreeFormReader reader(conn, false, file.headerLine);
    for (Text90* item : header) reader.readText(item->data(), nameLength);
    reader.finish();
    return conn;
}

// Reads one row of a time and three values; false at the end of the file,
// the values of a row cut short by it stored all the same.
bool readRow(Connection& conn, int line, double* const (&values)[4]) {
    FreeFormReader reader(conn, true, line);
    reader.readReals(values, 4);
    return reader.finish() != ReadOutcome::EndOfFile;
}

}  // namespace

LoadedRows loadWaveform(ConnectionTable& connections, const WaveformFile& file, const Text90& name,
                        const WaveformDestination& into) {
    Connection& conn = openWithHeader(connections, file, name, into.header);

    // Rows beyond the capacity of the series are read into scratch values
    // and only counted, so that the row count still tells how long the
    // record was.
    double scratch[4] = {};
    std::int32_t rowCounter = 1;
    for (;;) {
        const bool fits = rowCounter <= mwv;
        double& t = fits ? into.time(rowCounter) : scratch[0];
        double& v1 = fits ? into.c1(rowCounter) : scratch[1];
        double& v2 = fits ? into.c2(rowCounter) : scratch[2];
        double& v3 = fits ? into.c3(rowCounter) : scratch[3];
        double* const values[] = {&t, &v1, &v2, &v3};
        if (!readRow(conn, file.rowLine, values)) break;
        // A file of billions of rows saturates the count instead of
        // overflowing it; it is far beyond what the run can take anyway.
        if (rowCounter < std::numeric_limits<std::int32_t>::max()) ++rowCounter;
    }

    connections.closeFile(file.connection);
    return LoadedRows{rowCounter - 1, into.time(2) - into.time(1)};
}

WaveformRows loadWaveformRows(ConnectionTable& connections, const WaveformFile& file, const Text90& name) {
    WaveformRows loaded;
    for (Text90& item : loaded.header) item.fill(' ');
    Connection& conn = openWithHeader(connections, file, name,
                                      {&loaded.header[0], &loaded.header[1], &loaded.header[2], &loaded.header[3]});
    for (double row[4] = {};;) {
        double* const values[] = {&row[0], &row[1], &row[2], &row[3]};
        if (!readRow(conn, file.rowLine, values)) break;
        loaded.rows.insert(loaded.rows.end(), row, row + 4);
    }
    connections.closeFile(file.connection);
    return loaded;
}

}  // namespace aratio
