#include "waveform/WaveformReader.h"

#include <limits>
#include <string_view>

#include "textio/ConnectionTable.h"
#include "textio/FreeFormReader.h"

namespace aratio {

std::int32_t loadWaveform(const WaveformFile& file, const Text90& name, std::array<Text90*, 4> header,
                          RealSeries& time, RealSeries& c1, RealSeries& c2, RealSeries& c3,
                          std::int32_t& rowCounter) {
    Connection& conn =
        openFile(file.connection, std::string_view(name.data(), name.size()), file.openLine, FileUse::Input);

    {
        FreeFormReader reader(conn, false, file.headerLine);
        for (Text90* item : header) reader.readText(item->data(), nameLength);
        reader.finish();
    }

    // Rows beyond the capacity of the series are read into scratch values
    // and only counted, so that the row count still tells how long the
    // record was.
    double scratch[4] = {};
    rowCounter = 1;
    for (;;) {
        const bool fits = rowCounter <= mwv;
        double& t = fits ? time(rowCounter) : scratch[0];
        double& v1 = fits ? c1(rowCounter) : scratch[1];
        double& v2 = fits ? c2(rowCounter) : scratch[2];
        double& v3 = fits ? c3(rowCounter) : scratch[3];
        FreeFormReader reader(conn, true, file.rowLine);
        reader.readReal(t);
        reader.readReal(v1);
        reader.readReal(v2);
        reader.readReal(v3);
        if (reader.finish() == ReadOutcome::EndOfFile) break;
        // A file of billions of rows saturates the count instead of
        // overflowing it; it is far beyond what the run can take anyway.
        if (rowCounter < std::numeric_limits<std::int32_t>::max()) ++rowCounter;
    }

    closeFile(file.connection);
    return rowCounter - 1;
}

void loadWaveformFiles(RunData& d) {
    std::int32_t count1 = loadWaveform(waveformFile1, d.infile1, {&d.head1, &d.head2, &d.head3, &d.head4},
                                       d.time1, d.xr1, d.xr2, d.xr3, d.i);
    std::int32_t count2 = loadWaveform(waveformFile2, d.infile2, {&d.head5, &d.head6, &d.head7, &d.head8},
                                       d.time2, d.yr1, d.yr2, d.yr3, d.j);
    d.nt1 = count1;
    d.dt1 = d.time1(2) - d.time1(1);
    d.nt2 = count2;
    d.dt2 = d.time2(2) - d.time2(1);
}

}  // namespace aratio
