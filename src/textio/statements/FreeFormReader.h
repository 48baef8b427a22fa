#pragma once
// One free-form read statement: fills a list of text and real items from a
// connection without a format.
//
// Values stand separated by blanks, commas, semicolons or record ends, may be
// left out (null values keep the item as it was), may carry a repeat count
// ("3*0.5", "2*"), may be cut short by a slash and may run over as many
// records as needed.  The bytes are scanned once, with a push-back of a single
// character; the connection is never positioned.  A real value's bytes are
// read by scanNumber (NumberSyntax.h), in place in the connection's fetched
// bytes whenever the whole value lies there.
//
// Usage: construct, call readText/readReal for every item in order, then
// finish().  Failures (a bad number, a bad repeat count, a quoted text
// followed by garbage) end the run inside the call that meets them.  The end
// of the file is supplied once as a final LF; a statement that needs a byte
// after that ends by end of file: with an end-of-file exit the remaining item
// calls do nothing and finish() returns EndOfFile, without one the run ends
// with "End of file".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "textio/codecs/CharacterClasses.h"
#include "textio/runtime/Connection.h"
#include "textio/codecs/DecimalConversion.h"
#include "textio/codecs/NumberSyntax.h"

namespace aratio {

enum class ReadOutcome { Completed, EndOfFile };

class FreeFormReader {
public:
    // Begins the statement: the access check of the connection, with `line`
    // kept for every report this statement may write.
    FreeFormReader(Connection& connection, bool endOfFileExit, int line);
    FreeFormReader(const FreeFormReader&) = delete;
    FreeFormReader& operator=(const FreeFormReader&) = delete;

    // Reads the next item as text of exactly `length` bytes: cut to its first
    // `length` characters or padded on the right with blanks.
    void readText(char* destination, int length);
    // Reads the next item as a double.  Defined below: the single pass over
    // a plain value is inlined into the loops that read rows of values.
    void readReal(double& destination);
    // Reads `count` items as doubles, storing each at once: what readReal
    // would give for each in turn, with the run of plain values at the start
    // taken in one pass.
    void readReals(double* const* destinations, int count);
    // Ends the statement: passes over the rest of the current record unless
    // the statement already stands at a record end.
    ReadOutcome finish();

private:
    // The characters of the value being read: text, or the normalised number
    // text handed to the decimal conversion.  Typical values fit the inline
    // storage, so reading them allocates nothing.
    class ScanBuffer {
    public:
        ScanBuffer() = default;
        ScanBuffer(const ScanBuffer&) = delete;
        ScanBuffer& operator=(const ScanBuffer&) = delete;
        void clear() { size_ = 0; }
        // False when more memory cannot be obtained.
        bool push(char c) {
            if (size_ == capacity_ && !grow()) return false;
            data_[size_++] = c;
            return true;
        }
        std::string_view view() const { return {data_, size_}; }

    private:
        bool grow();
        char inline_[128];
        std::unique_ptr<char[]> heap_;
        char* data_ = inline_;
        std::size_t size_ = 0;
        std::size_t capacity_ = sizeof inline_;
    };

    enum class ItemStart { ReadValue, TakeSaved, Keep };
    enum class Saved { Null, Text, Real };

    int take();
    int fetch();
    void syncInput() {
        conn_.consumeInput(static_cast<std::size_t>(next_ - windowStart_));
        windowStart_ = next_;
    }
    ReadOutcome finishRecord();
    int peek();
    void pushBack(int ch) { pushed_ = ch; }
    int skipBlanks();
    void consumeSeparator();
    void continuePastRecordEnds();
    ItemStart beginItem();
    template <void (FreeFormReader::*readValue)(), Saved kind>
    bool readItem();
    void endValue(Saved kind, std::int32_t repeat);
    int endOfData();
    ReadOutcome endOfFile();

    void collect(int ch) {
        if (!text_.push(static_cast<char>(ch))) textMemoryFailure();
    }
    [[noreturn]] void textMemoryFailure();
    std::int32_t checkedRepeatCount(NumberError error, std::int32_t count);
    // Each value reader leaves its value in saved_ (and the text or the
    // double behind it) and sets remaining_ from its repeat count.
    void readTextValue();
    void readRealValue();
    int readPlainReals(double* const* destinations, int count);
    [[gnu::always_inline]] static bool scanPlainValue(const char* p, const char* end, const char*& after, double& value,
                                                      bool& lineEnd);
    void readGeneralReal(double& destination);
    NumberScan scanRealValue(bool afterRepeat);
    [[noreturn]] void badReal(bool lineEndTaken);
    [[noreturn]] void fail(std::string_view message);
    [[noreturn]] void failAtItem(std::string_view before, std::string_view after);

    void storeText(char* destination, int length) const;

    Connection& conn_;
    const bool endOfFileExit_;
    const int line_;

    // The push-back slot holds a byte taken from the connection, or, when
    // slotInWindow_ is set, stands for the byte at next_: a byte looked at in
    // place counts as taken and pushed back without being consumed, so that
    // a value beginning there can be scanned where it lies.
    static constexpr int emptySlot = -1;
    int pushed_ = emptySlot;
    bool slotInWindow_ = false;

    // The statement walks the connection's fetched bytes through its own
    // window and tells the connection how far it got (syncInput) only when
    // it needs more bytes and when it finishes: next_ is the next byte to
    // take, windowStart_ the first byte the connection has not yet been told
    // about.
    const char* windowStart_ = nullptr;
    const char* next_ = nullptr;
    const char* windowEnd_ = nullptr;
    bool recordEnd_ = false;
    bool comma_ = false;
    bool slash_ = false;
    bool firstItem_ = true;
    bool endedByEndOfFile_ = false;
    std::int32_t itemNumber_ = 0;
    std::int32_t remaining_ = 0;
    Saved saved_ = Saved::Null;
    double savedReal_ = 0.0;
    ScanBuffer text_;  // the collected text; also the saved text value
};

// The shape nearly every value of a waveform file has, read where it lies in
// one pass: blanks, a value the number scanner takes in its plain mode
// (scanPlainNumber, NumberSyntax.h), then blanks up to the next value or to
// the record end (LF or CR LF), all inside the fetched bytes, and a value the
// exact short conversion decides.  On success `after` is where the next value
// begins, or the byte after the record end, which lineEnd tells.  Anything
// else (repeat counts, commas, slashes, a lone CR, an exponent without its
// letter, long mantissas, a value that straddles a refill) answers false, and
// the general road reads the item.
//
// The loops test no bound: the fetched bytes are followed by a NUL, which is
// neither a blank nor a digit nor any byte a value may hold, so every loop
// stops there at the latest, and a stop there gives up the short road.
inline bool FreeFormReader::scanPlainValue(const char* p, const char* const end, const char*& after, double& value,
                                           bool& lineEnd) {
    while (isBlank(byteAt(p))) ++p;
    const NumberScan scan = scanPlainNumber(p);
    if (scan.error != NumberError::None) return false;
    p = scan.end;

    // What follows: blanks, then the next value or the record end.
    const char* next = p;
    while (isBlank(byteAt(next))) ++next;
    if (next == end) return false;
    lineEnd = false;
    if (*next == '\n') {
        ++next;
        lineEnd = true;
    } else if (*next == '\r') {
        if (next[1] != '\n') return false;  // a lone CR, or the NUL after the fetched bytes
        next += 2;
        lineEnd = true;
    } else if (next == p || isSeparator(byteAt(next))) {
        return false;
    }

    double magnitude;
    if (!scaledDecimal(scan.digits, scan.scale, magnitude)) return false;
    value = scan.negative ? -magnitude : magnitude;
    after = next;
    return true;
}

// Plain values one after another, up to the first record end.  The cursor
// stays in a register through the whole run of values, and the statement's
// state is brought up to date once at the end, exactly as the same number of
// items taken one at a time by the general road would leave it: no push-back,
// no scan result, no separator switch.
inline int FreeFormReader::readPlainReals(double* const* destinations, int count) {
    if (pushed_ != emptySlot || remaining_ != 0 || slash_ || recordEnd_ || endedByEndOfFile_ || next_ == windowEnd_) {
        return 0;
    }
    const char* p = next_;
    int taken = 0;
    bool lineEnd = false;
    double value = 0.0;
    while (taken < count && scanPlainValue(p, windowEnd_, p, value, lineEnd)) {
        *destinations[taken++] = value;
        if (lineEnd) break;
    }
    if (taken == 0) return 0;

    itemNumber_ += taken;
    firstItem_ = false;
    comma_ = false;
    recordEnd_ = lineEnd;
    // After a record end nothing is looked at; otherwise the first byte of
    // the next value stands pushed back in place.
    slotInWindow_ = !lineEnd;
    next_ = p;
    saved_ = Saved::Real;
    savedReal_ = value;
    remaining_ = 0;
    return taken;
}

inline FreeFormReader::FreeFormReader(Connection& connection, bool endOfFileExit, int line)
    : conn_(connection), endOfFileExit_(endOfFileExit), line_(line) {
    conn_.beginRead(line);
    const std::string_view pending = conn_.pendingInput();
    windowStart_ = next_ = pending.data();
    windowEnd_ = next_ + pending.size();
}

inline ReadOutcome FreeFormReader::finish() {
    if (recordEnd_ && !endedByEndOfFile_) {
        // A record end left in the push-back slot is lost with the
        // statement; the next one begins after it.
        if (slotInWindow_) ++next_;
        syncInput();
        return ReadOutcome::Completed;
    }
    // Otherwise the rest of the record is passed over.
    return finishRecord();
}

inline void FreeFormReader::readReal(double& destination) {
    double* const one[] = {&destination};
    if (readPlainReals(one, 1) == 0) readGeneralReal(destination);
}

inline void FreeFormReader::readReals(double* const* destinations, int count) {
    for (int k = readPlainReals(destinations, count); k < count; ++k) readReal(*destinations[k]);
}

}  // namespace aratio
