#include "convert/readers/MseedReader.h"

#include <libmseed.h>

#include <algorithm>
#include <cstdint>
#include <charconv>
#include <memory>
#include <string>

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

struct TraceListFree {
    void operator()(MSTraceList* list) const { mstl_free(&list, 0); }
};
struct RecordFree {
    void operator()(MSRecord* record) const { msr_free(&record); }
};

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

void copySamples(const MSTraceSeg& segment, std::vector<double>& samples) {
    const auto count = static_cast<std::size_t>(segment.numsamples);
    switch (segment.sampletype) {
        case 'i': {
            const auto* data = static_cast<const std::int32_t*>(segment.datasamples);
            samples.assign(data, data + count);
            break;
        }
        case 'f': {
            const auto* data = static_cast<const float*>(segment.datasamples);
            samples.assign(data, data + count);
            break;
        }
        case 'd': {
            const auto* data = static_cast<const double*>(segment.datasamples);
            samples.assign(data, data + count);
            break;
        }
        default:
            samples.clear();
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

}  // namespace

std::vector<Trace> readMseed(std::string_view file, std::span<const unsigned char> bytes) {
    quietLibrary();
    const std::string fileName(file);
    if (bytes.empty()) throw ConversionError(fileName, "the file is empty");
    if (bytes.size() < MINRECLEN) {
        throw ConversionError(fileName, "not miniSEED: " + std::to_string(bytes.size()) +
                                            " bytes are fewer than one record of at least 128");
    }

    // The parser wants a writable buffer: it swaps the header's byte order in
    // place where needed.
    std::vector<char> buffer(bytes.begin(), bytes.end());
    std::unique_ptr<MSTraceList, TraceListFree> list(mstl_init(nullptr));
    if (!list) throw std::bad_alloc();

    std::size_t offset = 0;
    while (offset < buffer.size()) {
        const std::size_t left = buffer.size() - offset;
        const int available = static_cast<int>(std::min<std::size_t>(left, MAXRECLEN));
        MSRecord* raw = nullptr;
        lastLibraryMessage().clear();
        // The header first: libmseed's decoders trust the record's sample
        // count, so it is checked against the record's size before any
        // sample is decoded.
        int status = msr_parse(buffer.data() + offset, available, &raw, 0, 0, 0);
        std::unique_ptr<MSRecord, RecordFree> record(raw);
        if (status == 0 && record) {
            if (const std::string problem = sampleSpaceProblem(*record); !problem.empty()) {
                throw ConversionError(fileName, "damaged miniSEED record at byte " + std::to_string(offset) + ": " + problem);
            }
            raw = record.release();
            status = msr_parse(buffer.data() + offset, available, &raw, 0, 1, 0);
            record.reset(raw);
        }
        if (status > 0) {
            throw ConversionError(fileName, "the miniSEED record at byte " + std::to_string(offset) +
                                                " is cut short by the end of the file");
        }
        if (status < 0 || !record) {
            std::string what = "damaged miniSEED record at byte " + std::to_string(offset) + ": " +
                               ms_errorstr(status);
            if (!lastLibraryMessage().empty()) what += " (" + lastLibraryMessage() + ")";
            throw ConversionError(fileName, what);
        }
        if (record->reclen <= 0) throw ConversionError(fileName, "damaged miniSEED record at byte " + std::to_string(offset));
        if (record->sampletype != 'a' && record->numsamples > 0) {
            if (!(record->samprate > 0.0)) {
                throw ConversionError(fileName, "the miniSEED record at byte " + std::to_string(offset) +
                                                    " has samples but no sample rate");
            }
            if (mstl_addmsr(list.get(), record.get(), 0, 1, -1.0, -1.0) == nullptr) {
                throw ConversionError(fileName, "the miniSEED record at byte " + std::to_string(offset) +
                                                    " does not fit its channel's samples (" + lastLibraryMessage() + ")");
            }
        }
        offset += static_cast<std::size_t>(record->reclen);
    }

    std::vector<Trace> traces;
    for (const MSTraceID* id = list->traces; id != nullptr; id = id->next) {
        for (const MSTraceSeg* segment = id->first; segment != nullptr; segment = segment->next) {
            if (segment->numsamples <= 0 || segment->datasamples == nullptr) continue;
            if (segment->sampletype != 'i' && segment->sampletype != 'f' && segment->sampletype != 'd') continue;
            Trace trace;
            trace.file = fileName;
            trace.network = id->network;
            trace.station = id->station;
            trace.location = id->location;
            trace.channel = id->channel;
            trace.orientation = orientationOf(trace.channel, trace.orientationNote);
            trace.interval = 1.0 / segment->samprate;
            trace.rateText = shortestText(segment->samprate) + " Hz";
            // A start beyond the range of nanoseconds in 64 bits (years past
            // 2262) is no recording's.
            constexpr hptime_t limit = INT64_MAX / (1000000000 / HPTMODULUS);
            if (segment->starttime > limit || segment->starttime < -limit) {
                throw ConversionError(fileName, "channel " + trace.channel + " starts at an impossible time");
            }
            trace.hasStart = true;
            trace.startNs = static_cast<std::int64_t>(segment->starttime) * (1000000000 / HPTMODULUS);
            trace.unit = "counts";
            std::vector<double> samples;
            copySamples(*segment, samples);
            trace.setSamples(std::move(samples));
            traces.push_back(std::move(trace));
        }
    }
    if (traces.empty()) throw ConversionError(fileName, "the miniSEED file holds no samples");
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

}  // namespace aratio::convert
