#include "textio/statements/FreeFormReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "textio/codecs/CharacterClasses.h"
#include "textio/codecs/DecimalConversion.h"

namespace aratio {

namespace {

// Raised when a statement needs a byte after the end of its file has already
// been supplied as the final LF.  It unwinds to the item operation or finish()
// that is running, which ends the statement.
struct EndOfFileRaised {};

}  // namespace

bool FreeFormReader::ScanBuffer::grow() {
    std::size_t newCapacity = capacity_ * 2;
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[newCapacity]);
    if (!bigger) return false;
    std::memcpy(bigger.get(), data_, size_);
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = newCapacity;
    return true;
}

// ---------------------------------------------------------------- basic steps

inline int FreeFormReader::take() {
    int ch;
    if (pushed_ != emptySlot) {
        ch = pushed_;
        pushed_ = emptySlot;
    } else if (next_ != windowEnd_) {
        // A byte pushed back in place is simply the next byte of the input.
        ch = byteAt(next_++);
    } else {
        ch = fetch();
    }
    slotInWindow_ = false;
    recordEnd_ = isLineEnd(ch);
    return ch;
}

// Takes the next character and pushes it back, in place when it is already
// fetched.
inline int FreeFormReader::peek() {
    if (pushed_ == emptySlot && next_ != windowEnd_) {
        const int ch = byteAt(next_);
        slotInWindow_ = true;
        recordEnd_ = isLineEnd(ch);
        return ch;
    }
    const int ch = take();
    pushBack(ch);
    return ch;
}

// The window is used up: the connection learns how far the statement has
// read and fetches more.
int FreeFormReader::fetch() {
    syncInput();
    int ch = conn_.nextByte();
    const std::string_view pending = conn_.pendingInput();
    windowStart_ = next_ = pending.data();
    windowEnd_ = next_ + pending.size();
    if (ch == Connection::noByte) ch = endOfData();
    return ch;
}

// The end of the data (or a failed read, which the scanner does not tell
// apart) first serves as the end of the last record; needing another byte
// after that is the end-of-file condition.
int FreeFormReader::endOfData() {
    if (conn_.endOfFileMark()) throw EndOfFileRaised{};
    conn_.setEndOfFileMark();
    return '\n';
}

// Takes characters until one is not a blank and pushes that one back.
inline int FreeFormReader::skipBlanks() {
    if (pushed_ == emptySlot) {
        while (next_ != windowEnd_ && isBlank(byteAt(next_))) ++next_;
        if (next_ != windowEnd_) {
            const int ch = byteAt(next_);
            slotInWindow_ = true;
            recordEnd_ = isLineEnd(ch);
            return ch;
        }
        slotInWindow_ = false;  // every fetched byte was a blank: fetch more
    }
    int ch;
    do {
        ch = take();
    } while (isBlank(ch));
    pushBack(ch);
    return ch;
}

// Every value ends here: passes over the blanks and the one separator that
// follow it and notes what that separator was.
inline void FreeFormReader::consumeSeparator() {
    const int ch = skipBlanks();
    comma_ = false;
    switch (ch) {
        case ',':
        case ';':
            take();
            comma_ = true;
            skipBlanks();
            break;
        case '/':
            take();
            slash_ = true;
            break;
        case '\n':
            take();  // sets the record end
            break;
        case '\r':
            // Only CR LF ends a record; a lone CR separates like a blank.
            take();
            if (peek() == '\n') take();
            break;
        default:
            break;  // the first character of the next value stays pushed back
    }
}

// An item that begins just after a record end passes over empty and blank
// records, and over a comma that opens a record after one that ended without
// a comma.
void FreeFormReader::continuePastRecordEnds() {
    for (;;) {
        const int ch = skipBlanks();
        if (ch == ',') {
            if (comma_) return;  // the comma after a trailing comma: a null value
            take();
            if (isLineEnd(skipBlanks())) continue;
            return;
        }
        if (ch == '/') {
            take();
            slash_ = true;
            return;
        }
        if (!isLineEnd(ch)) return;
        take();
    }
}

ReadOutcome FreeFormReader::endOfFile() {
    endedByEndOfFile_ = true;
    if (!endOfFileExit_) fail("End of file");
    return ReadOutcome::EndOfFile;
}

void FreeFormReader::fail(std::string_view message) { conn_.reportError(line_, message); }

void FreeFormReader::failAtItem(std::string_view before, std::string_view after) {
    std::string message;
    message.append(before).append(std::to_string(itemNumber_)).append(after);
    fail(message);
}

void FreeFormReader::textMemoryFailure() { conn_.reportSystemError(line_, ENOMEM); }

// ---------------------------------------------------------------- items

inline FreeFormReader::ItemStart FreeFormReader::beginItem() {
    if (firstItem_) {
        firstItem_ = false;
        slash_ = false;
        recordEnd_ = false;
        int ch = skipBlanks();
        if (ch == ',' || ch == ';' || ch == '/' || isLineEnd(ch)) {
            consumeSeparator();
            // A leading comma, a leading slash or a lone CR: item 1 is null.
            if (comma_ || !recordEnd_) return ItemStart::Keep;
            continuePastRecordEnds();
        }
    } else {
        if (remaining_ > 0) {
            --remaining_;
            return ItemStart::TakeSaved;
        }
        if (slash_) return ItemStart::Keep;
        if (recordEnd_) {
            continuePastRecordEnds();
        } else {
            skipBlanks();
            if (recordEnd_) continuePastRecordEnds();
        }
    }
    return slash_ ? ItemStart::Keep : ItemStart::ReadValue;
}

// One item: begun by the separator rules, then read by the value reader of
// its type, taken from a repeat, or kept.  Reports whether the item has a
// value of the reader's kind to store.
template <void (FreeFormReader::*readValue)(), FreeFormReader::Saved kind>
inline bool FreeFormReader::readItem() {
    ++itemNumber_;
    if (endedByEndOfFile_) return false;
    try {
        switch (beginItem()) {
            case ItemStart::Keep:
                return false;
            case ItemStart::TakeSaved:
                break;
            case ItemStart::ReadValue:
                (this->*readValue)();
                break;
        }
    } catch (const EndOfFileRaised&) {
        endOfFile();
        return false;
    }
    return saved_ == kind;
}

void FreeFormReader::readText(char* destination, int length) {
    if (readItem<&FreeFormReader::readTextValue, Saved::Text>()) storeText(destination, length);
}

void FreeFormReader::readGeneralReal(double& destination) {
    if (readItem<&FreeFormReader::readRealValue, Saved::Real>()) destination = savedReal_;
}

ReadOutcome FreeFormReader::finishRecord() {
    if (endedByEndOfFile_) return ReadOutcome::EndOfFile;
    // The rest of the record, values included, is passed over unread.
    try {
        while (take() != '\n') {
        }
    } catch (const EndOfFileRaised&) {
        return endOfFile();
    }
    syncInput();
    if (conn_.endOfFileMark()) return endOfFile();
    return ReadOutcome::Completed;
}

void FreeFormReader::storeText(char* destination, int length) const {
    if (length <= 0) return;
    std::string_view value = text_.view();
    std::size_t n = std::min(static_cast<std::size_t>(length), value.size());
    std::memcpy(destination, value.data(), n);
    std::memset(destination + n, ' ', static_cast<std::size_t>(length) - n);
}

// The tail of every value reader: the byte after the value is in the
// push-back slot; the separator after it is consumed and the value is noted
// for the items that repeat it.
inline void FreeFormReader::endValue(Saved kind, std::int32_t repeat) {
    consumeSeparator();
    saved_ = kind;
    remaining_ = repeat - 1;
}

std::int32_t FreeFormReader::checkedRepeatCount(NumberError error, std::int32_t count) {
    if (error == NumberError::ZeroRepeat) failAtItem("Zero repeat count in item ", " of list input");
    if (error == NumberError::RepeatOverflow) failAtItem("Repeat count overflow in item ", " of list input");
    return count;
}

// ---------------------------------------------------------------- text values

void FreeFormReader::readTextValue() {
    // Every step begins by taking its character.
    enum class Step {
        FirstCharacter,  // a null value, a quote, digits or other text
        Digits,          // digits only so far: text, or a repeat count at an asterisk
        AfterRepeat,     // just after the asterisk of a repeat count
        Quoted,          // inside quotes; record ends add nothing
        Unquoted,        // up to the next separator
        Closing,         // what follows the text: a separator, or ! after quotes
    };
    text_.clear();
    std::int32_t repeat = 1;
    int quote = 0;
    Step step = Step::FirstCharacter;
    for (;;) {
        const int ch = take();
        switch (step) {
            case Step::FirstCharacter:
            case Step::AfterRepeat:
                if (isSeparator(ch)) {
                    pushBack(ch);
                    endValue(Saved::Null, repeat);
                    return;
                }
                if (isQuote(ch)) {
                    quote = ch;
                    step = Step::Quoted;
                } else {
                    collect(ch);
                    step = step == Step::FirstCharacter && isDigit(ch) ? Step::Digits : Step::Unquoted;
                }
                break;
            case Step::Digits:
                if (isDigit(ch)) {
                    collect(ch);
                } else if (isSeparator(ch)) {
                    pushBack(ch);
                    step = Step::Closing;
                } else if (ch == '*') {
                    const RepeatCountValue r = repeatCountOf(text_.view());
                    repeat = checkedRepeatCount(r.error, r.count);
                    text_.clear();
                    step = Step::AfterRepeat;
                } else {
                    collect(ch);
                    step = Step::Unquoted;
                }
                break;
            case Step::Quoted:
                if (ch == quote) {
                    const int d = take();
                    if (d == quote) {
                        collect(quote);  // a doubled delimiter stands for one
                    } else {
                        pushBack(d);
                        step = Step::Closing;
                    }
                } else if (!isLineEnd(ch)) {
                    collect(ch);
                }
                break;
            case Step::Unquoted:
                if (isSeparator(ch)) {
                    pushBack(ch);
                    step = Step::Closing;
                } else {
                    collect(ch);
                }
                break;
            case Step::Closing:
                if (!isSeparator(ch) && ch != '!') failAtItem("Invalid string input in item ", "");
                pushBack(ch);
                endValue(Saved::Text, repeat);
                return;
        }
    }
}

// ---------------------------------------------------------------- real values

inline void FreeFormReader::readRealValue() {
    std::int32_t repeat = 1;
    NumberScan scan = scanRealValue(false);
    if (scan.kind == NumberKind::RepeatCount) {
        repeat = checkedRepeatCount(scan.error, scan.repeat);
        scan = scanRealValue(true);
    }
    if (scan.kind == NumberKind::Null) {
        endValue(Saved::Null, repeat);
        return;
    }
    // Converted before the separator is consumed: the scan may point into
    // the fetched bytes, which the next fetch overwrites.
    try {
        savedReal_ = convertNumber(scan);
    } catch (const std::bad_alloc&) {
        textMemoryFailure();
    }
    endValue(Saved::Real, repeat);
    if (scan.error == NumberError::NoDigits) fail("Error during floating point read");
}

// Scans the next value where it lies when the connection has already fetched
// all of it, else gathers its bytes into text_ (up to the first separator or
// asterisk, where every value is decided) and scans them there.  Either way
// exactly the bytes that decide the value are taken: the separator after a
// value is left in the push-back slot, a repeat count's asterisk is taken,
// and a bad value is passed over before its report.
inline NumberScan FreeFormReader::scanRealValue(bool afterRepeat) {
    // One result object for every road, returned as it is.
    NumberScan scan = pushed_ == emptySlot ? scanNumber(next_, windowEnd_, afterRepeat)
                                           : scanNumber(nullptr, nullptr, afterRepeat);
    if (scan.error != NumberError::Incomplete) {
        next_ = scan.end;
        if (scan.error == NumberError::BadReal) {
            ++next_;  // the offending byte
            slotInWindow_ = false;
            badReal(false);
        }
        // A value leaves its separator pushed back; a repeat count has taken
        // its asterisk.
        slotInWindow_ = scan.kind != NumberKind::RepeatCount;
        recordEnd_ = slotInWindow_ && isLineEnd(byteAt(scan.end));
        return scan;
    }

    text_.clear();
    int ch;
    do {
        ch = take();
        collect(ch);
    } while (!isSeparator(ch) && ch != '*');
    const std::string_view gathered = text_.view();
    const char* const gatheredEnd = gathered.data() + gathered.size();
    scan = scanNumber(gathered.data(), gatheredEnd, afterRepeat);
    if (scan.error == NumberError::BadReal) {
        // The offending byte does not count for the pass over the rest of
        // the record, but a record end gathered after it does.
        badReal(scan.end + 1 < gatheredEnd && ch == '\n');
    }
    if (scan.end != gatheredEnd) pushBack(ch);  // the separator after a value
    return scan;
}

// The rest of the record is passed over before the report, not counting the
// character that made the value bad: if that was an LF, the next record goes
// too.  Running past the end of the file turns this into the end-of-file
// condition instead.
void FreeFormReader::badReal(bool lineEndTaken) {
    if (!lineEndTaken) {
        while (take() != '\n') {
        }
    }
    failAtItem("Bad real number in item ", " of list input");
}

}  // namespace aratio
