#include "waveform/WaveformReader.h"

#include <limits>
#include <string_view>

#include "textio/statements/FreeFormReader.h"

namespace aratio {

LoadedRows loadWaveform(ConnectionTable& connections, const WaveformFile& file, const Text90& name,
                        const WaveformDestination& into) {
    Connection& conn = connections.openFile(file.connection, std::string_view(name.data(), name.size()), file.openLine,
                                FileUse::Input);

    {
        FreeFormReader reader(conn, false, file.headerLine);
        for (Text90* item : into.header) reader.readText(item->data(), nameLength);
        reader.finish();
    }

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
        FreeFormReader reader(conn, true, file.rowLine);
        double* const values[] = {&t, &v1, &v2, &v3};
        reader.readReals(values, 4);
        if (reader.finish() == ReadOutcome::EndOfFile) break;
        // A file of billions of rows saturates the count instead of
        // overflowing it; it is far beyond what the run can take anyway.
        if (rowCounter < std::numeric_limits<std::int32_t>::max()) ++rowCounter;
    }

    connections.closeFile(file.connection);
    return LoadedRows{rowCounter - 1, into.time(2) - into.time(1)};
}

}  // namespace aratio
