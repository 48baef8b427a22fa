#include "convert/readers/MseedReader.h"

#include <libmseed.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "convert/UtcTime.h"

namespace aratio::convert {

namespace {

// libmseed reports problems through its log; they are kept here, the last
// one for the refusal, instead of going to standard error behind the
// converter's back.
std::string& lastLibraryMessage() {
    static thread_local std::string message;
    return message;
}

void keepLibraryMessage(char* message) {
    std::string text = message == nullptr ? "" : message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    lastLibraryMessage() = text;
}

void quietLibrary() {
    static const bool done = [] {
        ms_loginit(keepLibraryMessage, nullptr, keepLibraryMessage, nullptr);
        return true;
    }();
    (void)done;
}

struct RecordFree {
    void operator()(MSRecord* record) const { msr_free(&record); }
};
using RecordPointer = std::unique_ptr<MSRecord, RecordFree>;

// The index pass reads the file in pieces of this size: few system calls,
// and a buffer whose size has nothing to do with the recording's.  Not the
// largest record's size: each page of a fresh buffer costs a fault, which
// for a megabyte costs as much as parsing thousands of headers, and records
// of more than 64 KiB are rare (the buffer grows for them).
constexpr std::size_t pieceBytes = std::size_t{1} << 18;
constexpr std::size_t largestRecord = MAXRECLEN;

std::string shortestText(double value) {
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

Orientation orientationOf(const std::string& channel, std::string& note) {
    const char last = channel.empty() ? '\0' : channel.back();
    switch (last) {
        case 'N': return Orientation::NorthSouth;
        case 'E': return Orientation::EastWest;
        case 'Z': return Orientation::Vertical;
        default:
            note = "channel " + channel + " does not say its azimuth";
            return Orientation::Unknown;
    }
}

// Why the samples the header announces cannot be in the record, or nothing
// when they can: the data must start inside the record, after the fixed
// header, and hold the count at the encoding's size (Steim frames hold at
// most seven differences in each of their 4-byte words).  Encodings other
// than the common ones are refused rather than handed to old decoders.
std::string sampleSpaceProblem(const MSRecord& record) {
    if (record.fsdh == nullptr || record.reclen <= 0) return "no fixed header";
    const std::int64_t count = record.samplecnt;
    if (count == 0) return "";
    const std::int64_t dataOffset = record.fsdh->data_offset;
    if (dataOffset < 48 || dataOffset >= record.reclen) {
        return "the data offset " + std::to_string(dataOffset) + " is outside the record of " +
               std::to_string(record.reclen) + " bytes";
    }
    const std::int64_t space = record.reclen - dataOffset;
    std::int64_t capacity = 0;
    switch (record.encoding) {
        case DE_ASCII: capacity = space; break;
        case DE_INT16: capacity = space / 2; break;
        case DE_INT32:
        case DE_FLOAT32: capacity = space / 4; break;
        case DE_FLOAT64: capacity = space / 8; break;
        case DE_STEIM1:
        case DE_STEIM2: capacity = space / 4 * 7; break;
        default: return "encoding " + std::to_string(record.encoding) + " (" + ms_encodingstr(record.encoding) + ") is not read";
    }
    if (count < 0 || count > capacity) {
        return std::to_string(count) + " samples do not fit in its " + std::to_string(space) + " bytes of data";
    }
    return "";
}

// Text records and records of no samples (log messages, calibrations,
// timing) hold nothing to convert.
bool holdsSamples(const MSRecord& record) { return record.samplecnt > 0 && record.encoding != DE_ASCII; }

char* asChars(unsigned char* bytes) { return reinterpret_cast<char*>(bytes); }

std::string atByte(std::int64_t offset) { return "at byte " + std::to_string(offset); }

// Parses the header of the record that starts at `bytes` into `record`:
// libmseed's status (above 0 where it needs more bytes than `available`).
// length is the record's length where it is known, -1 for libmseed to find.
int parseRecord(RecordPointer& record, unsigned char* bytes, int available, int length) {
    MSRecord* raw = record.release();
    lastLibraryMessage().clear();
    const int status = msr_parse(asChars(bytes), available, &raw, length, 0, 0);
    record.reset(raw);
    return status;
}

// Checks a parsed header: the record is whole, libmseed takes it, the
// samples it announces fit in it, and where it holds samples it has a rate
// and a byte order a decoder can follow.  Throws ConversionError.
void checkHeader(int status, const RecordPointer& record, std::int64_t offset, const std::string& file) {
    if (status > 0) {
        throw ConversionError(file, "the miniSEED record " + atByte(offset) + " is cut short by the end of the file");
    }
    if (status < 0 || !record) {
        std::string what = "damaged miniSEED record " + atByte(offset) + ": " + ms_errorstr(status);
        if (!lastLibraryMessage().empty()) what += " (" + lastLibraryMessage() + ")";
        throw ConversionError(file, what);
    }
    if (record->reclen <= 0) throw ConversionError(file, "damaged miniSEED record " + atByte(offset));
    if (const std::string problem = sampleSpaceProblem(*record); !problem.empty()) {
        throw ConversionError(file, "damaged miniSEED record " + atByte(offset) + ": " + problem);
    }
    if (!holdsSamples(*record)) return;
    if (!(record->samprate > 0.0) || !std::isfinite(record->samprate)) {
        throw ConversionError(file, "the miniSEED record " + atByte(offset) + " has samples but no sample rate");
    }
    if (record->Blkt1000 != nullptr && record->byteorder != 0 && record->byteorder != 1) {
        throw ConversionError(file, "damaged miniSEED record " + atByte(offset) + ": its byte order " +
                                        std::to_string(record->byteorder) +
                                        " is neither 0 (little-endian) nor 1 (big-endian)");
    }
}

// A record of known length, parsed and checked.
void parseHeader(RecordPointer& record, unsigned char* bytes, int length, std::int64_t offset, const std::string& file) {
    checkHeader(parseRecord(record, bytes, length, length), record, offset, file);
}

// The codes of a channel as record headers hold them.
struct ChannelCodes {
    std::array<char, 11> network{};
    std::array<char, 11> station{};
    std::array<char, 11> location{};
    std::array<char, 11> channel{};

    auto operator<=>(const ChannelCodes&) const = default;
};

ChannelCodes codesOf(const MSRecord& record) {
    ChannelCodes codes;
    std::memcpy(codes.network.data(), record.network, codes.network.size());
    std::memcpy(codes.station.data(), record.station, codes.station.size());
    std::memcpy(codes.location.data(), record.location, codes.location.size());
    std::memcpy(codes.channel.data(), record.channel, codes.channel.size());
    return codes;
}

std::string text(const std::array<char, 11>& code) { return std::string(code.data(), strnlen(code.data(), code.size())); }

std::string idOf(const ChannelCodes& codes) {
    return text(codes.network) + "." + text(codes.station) + "." + text(codes.location) + "." + text(codes.channel);
}

std::int64_t utcNs(hptime_t time) { return static_cast<std::int64_t>(time) * (1000000000 / HPTMODULUS); }

// A start beyond the range of nanoseconds in 64 bits (years past 2262) is
// no recording's.
bool possibleTime(hptime_t time) {
    constexpr hptime_t limit = INT64_MAX / (1000000000 / HPTMODULUS);
    return time <= limit && time >= -limit;
}

// "miniSEED record at byte 4096 (UT.STN11..BHZ at 2017-05-04T05:31:00.000000Z)"
std::string recordName(const MSRecord& record, std::int64_t offset) {
    std::string name = "miniSEED record " + atByte(offset) + " (" + idOf(codesOf(record));
    if (possibleTime(record.starttime)) name += " at " + formatUtc(utcNs(record.starttime));
    return name + ")";
}

// How finely a header states its start: the fixed header keeps tenths of
// milliseconds, blockette 1001 adds the microseconds.
hptime_t resolutionOf(const MSRecord& record) { return record.Blkt1001 != nullptr ? 1 : 100; }

// Whether the records after one another in time are continuous: the next
// starts one interval after the last sample of the one before, within the
// larger of 1 % of an interval and the coarser of the two headers' time
// resolutions.  Anything else is a gap (later) or an overlap (earlier).
enum class Joint { Continuous, Gap, Overlap };

Joint jointOf(hptime_t lastStart, std::int64_t lastSamples, hptime_t lastResolution, double rate, hptime_t nextStart,
              hptime_t nextResolution) {
    const double interval = static_cast<double>(HPTMODULUS) / rate;
    const double tolerance = std::max(0.01 * interval, static_cast<double>(std::max(lastResolution, nextResolution)));
    const double offBy = static_cast<double>(nextStart - lastStart) - static_cast<double>(lastSamples) * interval;
    if (offBy > tolerance) return Joint::Gap;
    if (offBy < -tolerance) return Joint::Overlap;
    return Joint::Continuous;
}

// Records that follow one another in the file and in time, of one channel,
// length, encoding, byte order and rate: the index keeps only their first
// offset and how many there are, so a day of one channel is one entry.
struct Run {
    std::int64_t offset = 0;  // of the first record
    std::int64_t records = 0;
    std::int32_t recordLength = 0;
    std::int8_t encoding = 0;
    std::int8_t byteOrder = 0;
    double rate = 0.0;
    hptime_t start = 0;  // first sample of the first record
    std::int64_t samples = 0;
    hptime_t firstResolution = 0;
    hptime_t lastStart = 0;  // of the last record
    std::int64_t lastSamples = 0;
    hptime_t lastResolution = 0;
    std::int64_t firstSample = 0;  // its first sample's place in its segment
};

// Where a record starting at `start` begins in its run, from its time.  A
// record joins a run only where this gives exactly the samples before it,
// so that a record can be found again from its header alone.
std::int64_t placeInRun(const Run& run, hptime_t start) {
    return std::llround(static_cast<double>(start - run.start) * run.rate / static_cast<double>(HPTMODULUS));
}

struct ChannelIndex {
    ChannelCodes codes;
    std::vector<Run> runs;  // in the file's order
};

// The index of a file, record by record.
class IndexBuilder {
public:
    void add(const MSRecord& record, std::int64_t offset) {
        const ChannelCodes codes = codesOf(record);
        if (last_ == nullptr || last_->codes != codes) {
            auto [found, added] = byCodes_.try_emplace(codes, channels_.size());
            if (added) channels_.push_back(ChannelIndex{codes, {}});
            last_ = &channels_[found->second];
        }
        std::vector<Run>& runs = last_->runs;
        const hptime_t resolution = resolutionOf(record);
        if (!runs.empty() && joins(runs.back(), record, offset, resolution)) {
            Run& run = runs.back();
            ++run.records;
            run.samples += record.samplecnt;
            run.lastStart = record.starttime;
            run.lastSamples = record.samplecnt;
            run.lastResolution = resolution;
            return;
        }
        Run run;
        run.offset = offset;
        run.records = 1;
        run.recordLength = record.reclen;
        run.encoding = record.encoding;
        run.byteOrder = record.byteorder;
        run.rate = record.samprate;
        run.start = record.starttime;
        run.samples = record.samplecnt;
        run.firstResolution = resolution;
        run.lastStart = record.starttime;
        run.lastSamples = record.samplecnt;
        run.lastResolution = resolution;
        runs.push_back(run);
    }

    std::vector<ChannelIndex>& channels() { return channels_; }

private:
    static bool joins(const Run& run, const MSRecord& record, std::int64_t offset, hptime_t resolution) {
        return run.offset + run.records * run.recordLength == offset && run.recordLength == record.reclen &&
               run.encoding == record.encoding && run.byteOrder == record.byteorder && run.rate == record.samprate &&
               jointOf(run.lastStart, run.lastSamples, run.lastResolution, run.rate, record.starttime, resolution) ==
                   Joint::Continuous &&
               placeInRun(run, record.starttime) == run.samples;
    }

    std::vector<ChannelIndex> channels_;
    std::map<ChannelCodes, std::size_t> byCodes_;
    ChannelIndex* last_ = nullptr;
};

// Reads the file from start to end in large pieces and hands every record,
// its header parsed and checked, to `visit(record, offset, bytes)`.
template <typename Visit>
void scanRecords(const InputFile& input, Visit visit) {
    const std::string& file = input.name();
    const std::int64_t size = input.size();
    if (size == 0) throw ConversionError(file, "the file is empty");
    if (size < MINRECLEN) {
        throw ConversionError(file, "not miniSEED: " + std::to_string(size) +
                                        " bytes are fewer than one record of at least " + std::to_string(MINRECLEN));
    }
    // Left uninitialised: the reads fill it, and a page written twice costs
    // time on a file that is read once.
    std::size_t capacity = pieceBytes;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);
    std::size_t begin = 0;  // the bytes not yet parsed are [begin, end)
    std::size_t end = 0;
    std::int64_t readTo = 0;  // the file's bytes before this are in the buffer or done
    const auto refill = [&] {
        if (begin == 0 && end == capacity) {
            // A record longer than the buffer: room for the longest.
            std::unique_ptr<unsigned char[]> larger(new unsigned char[largestRecord]);
            std::memcpy(larger.get(), buffer.get(), end);
            buffer = std::move(larger);
            capacity = largestRecord;
        }
        std::memmove(buffer.get(), buffer.get() + begin, end - begin);
        end -= begin;
        begin = 0;
        const std::size_t got = input.readAt(readTo, std::span(buffer.get() + end, capacity - end));
        end += got;
        readTo += static_cast<std::int64_t>(got);
    };
    RecordPointer record;
    int lastLength = -1;  // of the record before, where its blockette 1000 gave it
    // A header's blockettes lie within 64 KiB of its start (their offsets
    // are 16-bit), so with that much at hand libmseed can tell a record from
    // damage.
    constexpr std::size_t searchBytes = std::size_t{1} << 16;
    for (;;) {
        // A record of the length of the one before needs only its own bytes
        // at hand: the buffer is refilled when fewer are left (moving at
        // most a record's remnant to its front), or for the search below.
        const std::size_t wanted = lastLength > 0 ? static_cast<std::size_t>(lastLength) : searchBytes;
        if (end - begin < wanted && readTo < size) refill();
        if (begin == end) return;
        const std::int64_t offset = readTo - static_cast<std::int64_t>(end - begin);
        // libmseed finds each record's length (blockette 1000, or the next
        // header): records of one file may differ in length.  The search
        // costs as much as the rest of the parse, so the length of the
        // record before is tried first and kept only where this record's
        // own blockette 1000 states it.
        int status = -1;
        if (lastLength > 0 && static_cast<std::size_t>(lastLength) <= end - begin) {
            status = parseRecord(record, buffer.get() + begin, lastLength, lastLength);
        }
        if (status != 0 || record->Blkt1000 == nullptr || record->reclen != lastLength) {
            if (end - begin < searchBytes && readTo < size) refill();
            status = parseRecord(record, buffer.get() + begin, static_cast<int>(end - begin), -1);
        }
        // libmseed asks for more bytes where the record goes on past those
        // it was given.
        while (status > 0 && readTo < size && end - begin < largestRecord) {
            refill();
            status = parseRecord(record, buffer.get(), static_cast<int>(end), -1);
        }
        checkHeader(status, record, offset, file);
        lastLength = record->Blkt1000 != nullptr ? record->reclen : -1;
        visit(*record, offset, buffer.get() + begin);
        begin += static_cast<std::size_t>(record->reclen);
    }
}

// The byte order libmseed decodes a record's data in: blockette 1000's,
// else the header's (unless the environment forces one, as libmseed lets
// it).
bool dataBigEndian(const MSRecord& record, const unsigned char* bytes) {
    if (unpackdatabyteorder >= 0) return unpackdatabyteorder == 1;
    if (record.Blkt1000 != nullptr) return record.byteorder == 1;
    if (unpackheaderbyteorder >= 0) return unpackheaderbyteorder == 1;
    std::uint16_t year = 0;
    std::uint16_t day = 0;
    std::memcpy(&year, bytes + 20, sizeof year);
    std::memcpy(&day, bytes + 22, sizeof day);
    const bool nativeOrder = MS_ISVALIDYEARDAY(year, day);
    return nativeOrder == (std::endian::native == std::endian::big);
}

std::int32_t wordAt(const unsigned char* at, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t byte = at[bigEndian ? i : 3 - i];
        value = (value << 8) | byte;
    }
    return static_cast<std::int32_t>(value);
}

// Steim frames carry their own check: the first frame states the record's
// first and last samples (X0 and Xn, its words 1 and 2), and the differences
// must integrate from the one to the other.  A flipped bit in a difference
// or a control nibble changes every later sample; libmseed only logs a
// warning for it, so the comparison is made here.
std::string steimProblem(const MSRecord& record, const unsigned char* bytes) {
    if (record.encoding != DE_STEIM1 && record.encoding != DE_STEIM2) return "";
    const int dataOffset = record.fsdh->data_offset;
    if (record.reclen - dataOffset < 64) return "its Steim data hold no whole 64-byte frame";
    const unsigned char* frame = bytes + dataOffset;
    const bool bigEndian = dataBigEndian(record, bytes);
    const std::int32_t xn = wordAt(frame + 8, bigEndian);
    const auto* samples = static_cast<const std::int32_t*>(record.datasamples);
    const std::int32_t last = samples[record.numsamples - 1];
    if (last != xn) {
        return std::string("its ") + (record.encoding == DE_STEIM1 ? "Steim-1" : "Steim-2") +
               " frames decode to a last sample of " + std::to_string(last) + " where the record states " +
               std::to_string(xn) + ": the frames are damaged";
    }
    return "";
}

// Decodes the record whose `length` bytes are `bytes` (at `offset` in the
// file) into `record`, checking the header first (libmseed's decoders trust
// the sample count), then what the data decode to.  Throws ConversionError
// naming the record's channel and time.
void decodeRecord(RecordPointer& record, unsigned char* bytes, int length, std::int64_t offset, const std::string& file) {
    parseHeader(record, bytes, length, offset, file);
    // The record's name is for a refusal only: formatting it costs more than
    // decoding a 512-byte record, so it is made from the header again when
    // one is to be said.
    const auto nameOf = [&] {
        RecordPointer header;
        parseHeader(header, bytes, length, offset, file);
        return recordName(*header, offset);
    };
    MSRecord* raw = record.release();
    lastLibraryMessage().clear();
    const int status = msr_parse(asChars(bytes), length, &raw, length, 1, 0);
    record.reset(raw);
    if (status != 0 || !record) {
        std::string what = "damaged " + nameOf() + ": " + (status > 0 ? "cut short" : ms_errorstr(status));
        if (!lastLibraryMessage().empty()) what += " (" + lastLibraryMessage() + ")";
        throw ConversionError(file, what);
    }
    if (record->numsamples != record->samplecnt || record->datasamples == nullptr) {
        throw ConversionError(file, "damaged " + nameOf() + ": its data decode to " + std::to_string(record->numsamples) +
                                        " samples where its header announces " + std::to_string(record->samplecnt));
    }
    if (record->sampletype != 'i' && record->sampletype != 'f' && record->sampletype != 'd') {
        throw ConversionError(file, "damaged " + nameOf() + ": its data decode to samples of type '" +
                                        std::string(1, record->sampletype) + "'");
    }
    if (const std::string problem = steimProblem(*record, bytes); !problem.empty()) {
        throw ConversionError(file, "damaged " + nameOf() + ": " + problem);
    }
}

void copySamples(const MSRecord& record, std::int64_t from, std::int64_t count, double* into) {
    const auto begin = static_cast<std::size_t>(from);
    const auto end = begin + static_cast<std::size_t>(count);
    switch (record.sampletype) {
        case 'i': {
            const auto* data = static_cast<const std::int32_t*>(record.datasamples);
            std::copy(data + begin, data + end, into);
            break;
        }
        case 'f': {
            const auto* data = static_cast<const float*>(record.datasamples);
            std::copy(data + begin, data + end, into);
            break;
        }
        default: {
            const auto* data = static_cast<const double*>(record.datasamples);
            std::copy(data + begin, data + end, into);
            break;
        }
    }
}

// The samples of one continuous segment: its runs of records, read where
// asked, one record at a time.
class SegmentSamples final : public SampleSource {
public:
    SegmentSamples(std::shared_ptr<const InputFile> input, const ChannelCodes& codes, std::vector<Run> runs)
        : input_(std::move(input)), codes_(codes), runs_(std::move(runs)) {}

    void read(std::int64_t first, std::int64_t count, double* into) const override {
        if (count <= 0) return;
        quietLibrary();
        const std::string& file = input_->name();
        RecordPointer record;
        std::vector<unsigned char> bytes;
        auto run = std::prev(std::upper_bound(runs_.begin(), runs_.end(), first,
                                              [](std::int64_t k, const Run& r) { return k < r.firstSample; }));
        std::int64_t done = 0;
        std::int64_t index = recordHolding(*run, first - run->firstSample, record, bytes);
        // Consecutive records are read a chunk at a time (a read each costs
        // more than decoding a 512-byte record): `chunk` holds records
        // [chunkFirst, chunkFirst + chunkRecords) of the run.
        std::vector<unsigned char> chunk;
        std::int64_t chunkFirst = 0;
        std::int64_t chunkRecords = 0;
        for (; done < count; ++run, index = 0, chunkRecords = 0) {
            if (run == runs_.end()) throw ConversionError(file, "changed while it was being converted");
            for (; index < run->records && done < count; ++index) {
                const std::int64_t offset = run->offset + index * run->recordLength;
                if (index < chunkFirst || index >= chunkFirst + chunkRecords) {
                    chunkFirst = index;
                    chunkRecords = readChunk(*run, index, chunk);
                }
                unsigned char* recordBytes = chunk.data() + (index - chunkFirst) * run->recordLength;
                decodeRecord(record, recordBytes, run->recordLength, offset, file);
                const std::int64_t place = placeOf(*run, *record, offset);
                const std::int64_t wanted = first + done - run->firstSample;
                if (place > wanted || (done > 0 && place != wanted)) {
                    throw ConversionError(file, "changed while it was being converted");
                }
                const std::int64_t skip = wanted - place;
                const std::int64_t take = std::min(record->numsamples - skip, count - done);
                if (take <= 0) throw ConversionError(file, "changed while it was being converted");
                copySamples(*record, skip, take, into + done);
                done += take;
            }
        }
    }

private:
    // Bytes a chunk of records may take.
    static constexpr std::int64_t chunkBytes = std::int64_t{1} << 18;

    // Reads the run's records from `index` on, as many as a chunk holds and
    // the file still has (at least the first, else the file changed), into
    // `bytes`; returns how many.
    std::int64_t readChunk(const Run& run, std::int64_t index, std::vector<unsigned char>& bytes) const {
        const std::int64_t wanted = std::max<std::int64_t>(1, std::min(run.records - index, chunkBytes / run.recordLength));
        bytes.resize(static_cast<std::size_t>(wanted * run.recordLength));
        const std::size_t got = input_->readAt(run.offset + index * run.recordLength, bytes);
        const auto whole = static_cast<std::int64_t>(got) / run.recordLength;
        if (whole < 1) throw ConversionError(input_->name(), "changed while it was being converted");
        return whole;
    }

    void readRecord(const Run& run, std::int64_t offset, std::vector<unsigned char>& bytes) const {
        bytes.resize(static_cast<std::size_t>(run.recordLength));
        if (input_->readAt(offset, bytes) != bytes.size()) {
            throw ConversionError(input_->name(), "changed while it was being converted");
        }
    }

    // The record's place in its run, its header checked against the index:
    // the file is the one indexed, but a record read again is trusted no
    // more than the first time.
    std::int64_t placeOf(const Run& run, const MSRecord& record, std::int64_t offset) const {
        if (record.reclen != run.recordLength || record.encoding != run.encoding || record.byteorder != run.byteOrder ||
            record.samprate != run.rate || !holdsSamples(record) || codesOf(record) != codes_) {
            throw ConversionError(input_->name(), "the miniSEED record " + atByte(offset) +
                                                      " changed while the file was being converted");
        }
        return placeInRun(run, record.starttime);
    }

    // The record of `run` holding its sample `k`, found by halving from the
    // records' start times: only headers are parsed on the way.
    std::int64_t recordHolding(const Run& run, std::int64_t k, RecordPointer& record,
                               std::vector<unsigned char>& bytes) const {
        std::int64_t low = 0;
        std::int64_t high = run.records - 1;
        while (low < high) {
            const std::int64_t middle = low + (high - low + 1) / 2;
            const std::int64_t offset = run.offset + middle * run.recordLength;
            readRecord(run, offset, bytes);
            parseHeader(record, bytes.data(), run.recordLength, offset, input_->name());
            if (placeOf(run, *record, offset) <= k) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return low;
    }

    std::shared_ptr<const InputFile> input_;
    ChannelCodes codes_;
    std::vector<Run> runs_;
};

}  // namespace

std::vector<Trace> readMseed(const std::shared_ptr<const InputFile>& input) {
    quietLibrary();
    const std::string& file = input->name();
    IndexBuilder index;
    scanRecords(*input, [&index](const MSRecord& record, std::int64_t offset, const unsigned char*) {
        if (holdsSamples(record)) index.add(record, offset);
    });

    std::vector<Trace> traces;
    for (ChannelIndex& channel : index.channels()) {
        // A channel's runs in time order; those that continue one another
        // make a segment, whatever their order in the file.
        std::vector<Run>& runs = channel.runs;
        std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
        std::vector<std::vector<Run>> segments;
        std::int64_t samples = 0;
        for (Run& run : runs) {
            const Run* before = segments.empty() ? nullptr : &segments.back().back();
            if (before != nullptr && before->rate == run.rate &&
                jointOf(before->lastStart, before->lastSamples, before->lastResolution, run.rate, run.start,
                        run.firstResolution) == Joint::Continuous) {
                run.firstSample = samples;
                segments.back().push_back(run);
            } else {
                samples = 0;
                run.firstSample = 0;
                segments.push_back({run});
            }
            samples += run.samples;
        }
        for (std::vector<Run>& segment : segments) {
            Trace trace;
            trace.file = file;
            trace.network = text(channel.codes.network);
            trace.station = text(channel.codes.station);
            trace.location = text(channel.codes.location);
            trace.channel = text(channel.codes.channel);
            trace.orientation = orientationOf(trace.channel, trace.orientationNote);
            const Run& first = segment.front();
            trace.interval = 1.0 / first.rate;
            trace.rateText = shortestText(first.rate) + " Hz";
            if (!possibleTime(first.start)) {
                throw ConversionError(file, "channel " + trace.channel + " starts at an impossible time");
            }
            trace.hasStart = true;
            trace.startNs = utcNs(first.start);
            trace.unit = "counts";
            trace.sampleCount = segment.back().firstSample + segment.back().samples;
            trace.source = std::make_shared<SegmentSamples>(input, channel.codes, std::move(segment));
            traces.push_back(std::move(trace));
        }
    }
    if (traces.empty()) throw ConversionError(file, "the miniSEED file holds no samples");
    // Channel by channel, each one's segments in time order.
    std::stable_sort(traces.begin(), traces.end(), [](const Trace& a, const Trace& b) {
        if (a.network != b.network) return a.network < b.network;
        if (a.station != b.station) return a.station < b.station;
        if (a.location != b.location) return a.location < b.location;
        if (a.channel != b.channel) return a.channel < b.channel;
        return a.startNs < b.startNs;
    });
    return traces;
}

std::vector<Trace> readMseed(std::string_view file, std::span<const unsigned char> bytes) {
    return readMseed(InputFile::inMemory(std::string(file), std::vector<unsigned char>(bytes.begin(), bytes.end())));
}

MseedCheck checkMseed(const std::shared_ptr<const InputFile>& input) {
    quietLibrary();
    MseedCheck check;
    RecordPointer decoded;
    scanRecords(*input, [&](const MSRecord& record, std::int64_t offset, unsigned char* bytes) {
        if (!holdsSamples(record)) return;
        decodeRecord(decoded, bytes, record.reclen, offset, input->name());
        ++check.records;
        check.samples += decoded->numsamples;
    });
    if (check.records == 0) throw ConversionError(input->name(), "the miniSEED file holds no samples");
    return check;
}

}  // namespace aratio::convert
