/*
 * Builds whole recording files as byte strings from a channel's codes, rate, start and samples.
 * The start is kept as UTC nanoseconds, and civilFromNs splits it into calendar fields for the
 * writers of SAC and the text formats, each of which then rounds or shifts it as its format
 * requires. SAC is filled in by byte offset through put and putText, the text formats are appended
 * line by line, and miniSEED is handed to libmseed, whose callback collects the records. The
 * functions share no state, so the same arguments give the same bytes.
 */
#include "convert/support/RecordingWriters.h"

#include <libmseed.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace aratio::convert::testing {

namespace {

struct Civil {
    int year, month, day, hour, minute, second;
    std::int64_t ns;  // within the second
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's algorithms).
std::int64_t daysFromCivil(int y, int m, int d) {
    // Years are counted from March, which puts the leap day at the very end of a year: January and
    // February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, where plain division would round towards zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days since 1 March: the 153 and 5 reproduce the run of 31 and 30 day months. 1 January has
    // month index 10 and gives (1530 + 2) / 5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01, y is 1969, era 4, yoe 369
    // and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

Civil civilFromNs(std::int64_t ns) {
    std::int64_t seconds = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest, which borrows a
    // second here and a day below. For -1 ns this gives 1969-12-31 23:59:59 and 999999999 ns.
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t inDay = seconds % 86400;
    if (inDay < 0) {
        inDay += 86400;
        --days;
    }
    // From here on it is daysFromCivil run backwards, in years that begin on 1 March.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far in the 400 years before dividing by 365, so that the
    // last day of a leap year doesn't count as the next year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month index 0 is March; 10 and 11 are January and February, for which the calendar year is
    // one higher.
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    return {y, m, d, static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60),
            rest};
}

// With no precision given, to_chars writes the fewest digits that read back as the same double, in
// fixed or exponent form, whichever is shorter: 100 stays "100", but 100000 becomes "1e+05". It
// writes no terminating zero, hence the end pointer.
std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Writes the value's bytes in the order asked for. T sets how many bytes are written, so callers
// name it outright. The string must already reach offset + sizeof(T), as nothing here grows it or
// checks the range.
template <typename T>
void put(std::string& bytes, std::size_t offset, T value, ByteOrder order) {
    auto raw = std::bit_cast<std::array<unsigned char, sizeof(T)>>(value);
    // True when the order asked for differs from the machine's own: big on a little-endian
    // machine, or little on a big-endian one.
    if ((order == ByteOrder::Big) == (std::endian::native == std::endian::little)) {
        std::reverse(raw.begin(), raw.end());
    }
    std::memcpy(bytes.data() + offset, raw.data(), raw.size());
}

// Fills a fixed-width text field: longer text is cut, shorter text is padded with blanks, and no
// zero byte ends it. The whole field must lie within bytes.
void putText(std::string& bytes, std::size_t offset, std::size_t width, const std::string& text) {
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    std::memcpy(bytes.data() + offset, field.data(), width);
}

std::string twoDigits(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

}  // namespace

// The float overload matters: 0.1f gives "0.1", while the same value widened to double would give
// "0.10000000149011612".
std::string shortestFloat(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The fields are added up without a range check, so 60 seconds runs on into the next minute. The
// day count is int64, which keeps the sum from overflowing int before it is scaled to nanoseconds.
std::int64_t utcNs(int year, int month, int day, int hour, int minute, int second, std::int64_t ns) {
    return ((daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) * 1000000000LL) + ns;
}

std::vector<double> testSamples(std::size_t count, unsigned seed) {
    std::vector<double> samples(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ seed;
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps at 2^64 by definition, so the sequence is the same on every
        // platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 20 bits, shifted to lie around zero: -524288 to 524287. Divided by 8 and added
        // to waves of at most 3700, they keep a sample within about 69300, which float32 holds
        // exactly and which fits K-NET's 8 columns with a blank to spare.
        const double noise = static_cast<double>(static_cast<std::int64_t>(state >> 44) - (1 << 19));
        const double wave = 3000.0 * std::sin(0.05 * static_cast<double>(i) + seed) +
                            700.0 * std::sin(0.31 * static_cast<double>(i));
        samples[i] = std::round(wave + noise / 8.0);
    }
    return samples;
}

std::string sacFile(const TestChannel& channel, const SacOptions& options) {
    const std::size_t npts = channel.samples.size();
    // The header is 110 words of 4 bytes followed by 192 bytes of text: 440 + 192 = 632. Word i
    // lies at byte 4 * i.
    std::string bytes(632 + 4 * npts, '\0');
    // Every field first gets SAC's undefined value, and the known ones are written over it
    // afterwards, so this has to come first. Logical fields have no such value and start at 0.
    for (std::size_t i = 0; i < 70; ++i) put<float>(bytes, 4 * i, -12345.0f, options.order);
    for (std::size_t i = 70; i < 105; ++i) put<std::int32_t>(bytes, 4 * i, -12345, options.order);
    for (std::size_t i = 105; i < 110; ++i) put<std::int32_t>(bytes, 4 * i, 0, options.order);
    putText(bytes, 440, 8, "-12345");
    // The second text field is the only one 16 bytes wide; the 21 after it are 8 each.
    putText(bytes, 448, 16, "-12345");
    for (std::size_t offset = 464; offset < 632; offset += 8) putText(bytes, offset, 8, "-12345");

    const Civil start = civilFromNs(channel.startNs);
    const float delta = static_cast<float>(1.0 / channel.rate);
    // The reference time holds whole milliseconds; b carries what is left, in seconds. With
    // 123456789 ns, msec is 123 and b is 0.000456789.
    const std::int64_t msec = start.ns / 1000000;
    const float b = static_cast<float>(static_cast<double>(start.ns % 1000000) * 1e-9);
    put<float>(bytes, 0, delta, options.order);
    put<float>(bytes, 4 * 5, b, options.order);
    // The time of the last sample. The test for zero keeps npts - 1 from wrapping round in an
    // unsigned type.
    put<float>(bytes, 4 * 6, b + delta * static_cast<float>(npts == 0 ? 0 : npts - 1), options.order);
    put<float>(bytes, 4 * 57, options.hasAzimuth ? options.cmpaz : -12345.0f, options.order);
    put<float>(bytes, 4 * 58, options.hasAzimuth ? options.cmpinc : -12345.0f, options.order);
    // The day of the year counts from 1: 4 May 2017 lies 123 days after 1 January and is day 124.
    const int jday = static_cast<int>(daysFromCivil(start.year, start.month, start.day) -
                                      daysFromCivil(start.year, 1, 1) + 1);
    const std::int32_t ints[] = {start.year, jday, start.hour, start.minute, start.second, static_cast<std::int32_t>(msec)};
    for (std::size_t i = 0; i < 6; ++i) put<std::int32_t>(bytes, 4 * (70 + i), ints[i], options.order);
    put<std::int32_t>(bytes, 4 * (70 + 6), options.version, options.order);
    put<std::int32_t>(bytes, 4 * (70 + 9), static_cast<std::int32_t>(npts), options.order);
    // iftype: 1 marks a time series.
    put<std::int32_t>(bytes, 4 * (70 + 15), 1, options.order);
    put<std::int32_t>(bytes, 4 * 105, 1, options.order);  // leven
    put<std::int32_t>(bytes, 4 * 106, 1, options.order);  // lpspol
    put<std::int32_t>(bytes, 4 * 107, 1, options.order);  // lovrok
    put<std::int32_t>(bytes, 4 * 108, 1, options.order);  // lcalda
    putText(bytes, 440, 8, channel.station);
    putText(bytes, 600, 8, channel.channel);
    putText(bytes, 608, 8, channel.network);
    for (std::size_t i = 0; i < npts; ++i) {
        put<float>(bytes, 632 + 4 * i, static_cast<float>(channel.samples[i]), options.order);
    }
    if (options.version == 7) {
        // The double-precision footer: delta, b, e, o, a, t0..t9, f, evlo,
        // evla, stlo, stla, sb, sdelta.
        const std::size_t at = bytes.size();
        bytes.resize(at + 22 * 8);
        for (std::size_t i = 0; i < 22; ++i) put<double>(bytes, at + 8 * i, -12345.0, options.order);
        // The same two values as in the header, but without the rounding to float32, so a rate
        // whose interval isn't exact in float32 keeps its double precision here.
        put<double>(bytes, at, 1.0 / channel.rate, options.order);
        put<double>(bytes, at + 8, static_cast<double>(start.ns % 1000000) * 1e-9, options.order);
    }
    return bytes;
}

std::string knetFile(const TestChannel& channel, const std::string& dir, const std::string& scaleFactor) {
    // The nine hours are added before the split into fields, so the date rolls over where it must:
    // 20:00 UTC becomes 05:00 on the next day. The fraction of a second isn't written.
    const Civil jst = civilFromNs(channel.startNs + 9LL * 3600 * 1000000000LL);
    const auto date = [](const Civil& c) {
        return std::to_string(c.year) + "/" + twoDigits(c.month) + "/" + twoDigits(c.day) + " " + twoDigits(c.hour) +
               ":" + twoDigits(c.minute) + ":" + twoDigits(c.second);
    };
    const auto line = [](std::string key, const std::string& value) {
        // Values start in column 19. The longest keys have 17 characters; one over 18 would be cut
        // by the resize.
        key.resize(18, ' ');
        return key + value + "\n";
    };
    std::string text;
    // The origin is set 15 s before the first sample.
    text += line("Origin Time", date(civilFromNs(channel.startNs + 9LL * 3600 * 1000000000LL - 15000000000LL)));
    text += line("Lat.", "38.103");
    text += line("Long.", "142.860");
    text += line("Depth. (km)", "24");
    text += line("Mag.", "6.1");
    text += line("Station Code", channel.station);
    text += line("Station Lat.", "38.7325");
    text += line("Station Long.", "141.0210");
    text += line("Station Height(m)", "230");
    text += line("Record Time", date(jst));
    text += line("Sampling Freq(Hz)", shortest(channel.rate) + "Hz");
    text += line("Duration Time(s)", shortest(static_cast<double>(channel.samples.size()) / channel.rate));
    text += line("Dir.", dir);
    text += line("Scale Factor", scaleFactor);
    // A fixed number, not the peak of the samples.
    text += line("Max. Acc. (gal)", "1.234");
    text += line("Last Correction", date(jst));
    text += line("Memo.", "");
    for (std::size_t i = 0; i < channel.samples.size(); ++i) {
        char field[32];
        // The cast drops any fraction. The fields have no separator of their own, so a number of 8
        // or more characters would touch the one before it.
        std::snprintf(field, sizeof field, "%8lld", static_cast<long long>(channel.samples[i]));
        text += field;
        // A single condition covers both a full line and the last sample, so a count divisible by
        // 8 gets no empty line at the end.
        if (i % 8 == 7 || i + 1 == channel.samples.size()) text += "\n";
    }
    return text;
}

std::string safFile(const std::array<TestChannel, 3>& channels, const std::array<char, 3>& ids, const std::string& units) {
    const TestChannel& first = channels[0];
    const Civil start = civilFromNs(first.startNs);
    char seconds[32];
    // Anything below a millisecond is cut off, not rounded, so the seconds can't reach 60.
    std::snprintf(seconds, sizeof seconds, "%02d.%03lld", start.second, static_cast<long long>(start.ns / 1000000));
    std::string text = "SESAME ASCII data format (saf) v. 1   (written by the aratio tests)\n";
    text += "# a comment line\n";
    text += "SAMP_FREQ = " + shortest(first.rate) + "\n";
    text += "NDAT = " + std::to_string(first.samples.size()) + "\n";
    text += "START_TIME = " + std::to_string(start.year) + " " + twoDigits(start.month) + " " + twoDigits(start.day) +
            " " + twoDigits(start.hour) + " " + twoDigits(start.minute) + " " + seconds + "\n";
    text += "STA_CODE = " + first.station + "\n";
    for (std::size_t c = 0; c < 3; ++c) text += "CH" + std::to_string(c) + "_ID = " + std::string(1, ids[c]) + "\n";
    text += "UNITS = " + units + "\n";
    text += "####--------------------------------------------\n";
    // Rows are counted by the first channel, so the other two must hold at least as many samples;
    // extra ones are left out.
    for (std::size_t i = 0; i < first.samples.size(); ++i) {
        text += shortest(channels[0].samples[i]) + " " + shortest(channels[1].samples[i]) + " " +
                shortest(channels[2].samples[i]) + "\n";
    }
    return text;
}

std::string peerFile(const TestChannel& channel, const std::string& azimuth, const std::string& dt, bool oldStyle) {
    const Civil start = civilFromNs(channel.startNs);
    std::string text = "PEER NGA STRONG MOTION DATABASE RECORD\n";
    // Only the date goes into the file; the time of day is dropped.
    text += "Test event, " + std::to_string(start.month) + "/" + std::to_string(start.day) + "/" +
            std::to_string(start.year) + ", " + channel.station + ", " + azimuth + "\n";
    text += "ACCELERATION TIME SERIES IN UNITS OF G\n";
    char line[96];
    if (oldStyle) {
        std::snprintf(line, sizeof line, "%7zu %s NPTS, DT\n", channel.samples.size(), dt.c_str());
    } else {
        std::snprintf(line, sizeof line, "NPTS= %6zu, DT= %s SEC\n", channel.samples.size(), dt.c_str());
    }
    text += line;
    for (std::size_t i = 0; i < channel.samples.size(); ++i) {
        char field[40];
        // Sixteen decimals make 17 significant digits, enough for any double. A minus sign takes a
        // column of its own, so with two-digit exponents a field is 24 characters wide for a
        // positive value and 25 for a negative one.
        std::snprintf(field, sizeof field, "  %.16E", channel.samples[i]);
        text += field;
        if (i % 5 == 4 || i + 1 == channel.samples.size()) text += "\n";
    }
    return text;
}

namespace {

// Called by libmseed for each finished record. The bytes are copied at once, because the buffer
// remains libmseed's; handlerData is the string that mseedFile passes in.
void collectRecord(char* record, int length, void* handlerData) {
    static_cast<std::string*>(handlerData)->append(record, static_cast<std::size_t>(length));
}

}  // namespace

std::string mseedFile(std::span<const TestChannel> channels, MseedEncoding encoding, int recordLength,
                      const MseedOptions& options) {
    std::string bytes;
    for (const TestChannel& channel : channels) {
        MSTrace* trace = mst_init(nullptr);
        if (trace == nullptr) throw std::runtime_error("mst_init failed");
        std::snprintf(trace->network, sizeof trace->network, "%s", channel.network.c_str());
        std::snprintf(trace->station, sizeof trace->station, "%s", channel.station.c_str());
        std::snprintf(trace->location, sizeof trace->location, "%s", channel.location.c_str());
        std::snprintf(trace->channel, sizeof trace->channel, "%s", channel.channel.c_str());
        trace->dataquality = 'D';
        // libmseed counts time in microseconds here, so the last three digits of the nanoseconds
        // are lost.
        trace->starttime = channel.startNs / 1000;
        trace->samprate = channel.rate;
        const std::size_t n = channel.samples.size();
        trace->numsamples = static_cast<std::int64_t>(n);
        trace->samplecnt = trace->numsamples;
        flag libEncoding = DE_STEIM2;
        switch (encoding) {
            case MseedEncoding::Steim1:
            case MseedEncoding::Steim2:
            case MseedEncoding::Int32: {
                // Allocated with malloc because mst_free releases the samples with free. The extra
                // byte keeps the size above zero for a channel without samples.
                auto* data = static_cast<std::int32_t*>(std::malloc(n * sizeof(std::int32_t) + 1));
                for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::int32_t>(std::lround(channel.samples[i]));
                trace->datasamples = data;
                // Tells libmseed the type of the elements in datasamples; it has to agree with
                // both the array just filled and the encoding.
                trace->sampletype = 'i';
                libEncoding = encoding == MseedEncoding::Steim1 ? DE_STEIM1
                              : encoding == MseedEncoding::Steim2 ? DE_STEIM2
                                                                   : DE_INT32;
                break;
            }
            case MseedEncoding::Float32: {
                auto* data = static_cast<float*>(std::malloc(n * sizeof(float) + 1));
                for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<float>(channel.samples[i]);
                trace->datasamples = data;
                trace->sampletype = 'f';
                libEncoding = DE_FLOAT32;
                break;
            }
            case MseedEncoding::Float64: {
                auto* data = static_cast<double*>(std::malloc(n * sizeof(double) + 1));
                for (std::size_t i = 0; i < n; ++i) data[i] = channel.samples[i];
                trace->datasamples = data;
                trace->sampletype = 'd';
                libEncoding = DE_FLOAT64;
                break;
            }
        }
        // The time of the last sample, not the end of its interval: 101 samples at 100 per second
        // end 1000000 ticks after the start.
        if (n > 0) trace->endtime = trace->starttime + static_cast<hptime_t>(std::llround((static_cast<double>(n) - 1) / channel.rate * HPTMODULUS));
        else trace->endtime = trace->starttime;
        std::int64_t packed = 0;
        // libmseed copies the blockettes of a template record into every
        // record it packs, and fills in blockette 1001's microseconds; the
        // codes come from the template too.  A template of each channel's
        // own numbers its records from 1.
        MSRecord* header = nullptr;
        blkt_1001_s extension{};
        if (options.blockette1001) {
            header = msr_init(nullptr);
            if (header == nullptr ||
                msr_addblockette(header, reinterpret_cast<char*>(&extension), sizeof extension, 1001, 0) == nullptr) {
                throw std::runtime_error("cannot make blockette 1001");
            }
            std::snprintf(header->network, sizeof header->network, "%s", channel.network.c_str());
            std::snprintf(header->station, sizeof header->station, "%s", channel.station.c_str());
            std::snprintf(header->location, sizeof header->location, "%s", channel.location.c_str());
            std::snprintf(header->channel, sizeof header->channel, "%s", channel.channel.c_str());
            header->dataquality = 'D';
        }
        const flag byteOrder = options.order == ByteOrder::Big ? 1 : 0;
        // The 1 after packed asks for a flush, so that the last record is written even when it
        // isn't full; without it the remaining samples would stay in the trace. packed receives
        // the number of samples written.
        const int records = mst_pack(trace, collectRecord, &bytes, recordLength, libEncoding, byteOrder, &packed, 1, 0, header);
        mst_free(&trace);
        if (header != nullptr) msr_free(&header);
        // Checked after both structures are freed, so this throw leaves neither behind. A count
        // other than n means that samples were left out, which is treated as a failure too.
        if (records < 0 || packed != static_cast<std::int64_t>(n)) throw std::runtime_error("mst_pack failed");
    }
    return bytes;
}

}  // namespace aratio::convert::testing
