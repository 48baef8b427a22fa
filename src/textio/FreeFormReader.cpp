#include "textio/FreeFormReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "textio/DecimalConversion.h"
#include "textio/Platform.h"
#include "textio/Termination.h"

namespace aratio {

namespace {

// Raised when a statement needs a byte after the end of its file has already
// been supplied as the final LF.  It unwinds to the item operation or finish()
// that is running, which ends the statement.
struct EndOfFileRaised {};

enum CharClass : std::uint8_t {
    blankClass = 1,
    separatorClass = 2,
    digitClass = 4,
    exponentClass = 8,
    signClass = 16,
    spelledClass = 32,  // first letters of inf, infinity and nan
};

constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> t{};
    t[' '] = t['\t'] = blankClass | separatorClass;
    t[','] = t[';'] = t['/'] = t['\n'] = t['\r'] = separatorClass;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = digitClass;
    t['E'] = t['e'] = t['D'] = t['d'] = exponentClass;
    t['+'] = t['-'] = signClass;
    t['I'] = t['i'] = t['N'] = t['n'] = spelledClass;
    return t;
}

constexpr std::array<std::uint8_t, 256> classes = makeClasses();

// Characters come from take() as 0..255.
inline bool is(int ch, std::uint8_t cls) { return (classes[static_cast<std::size_t>(ch)] & cls) != 0; }
inline bool isBlank(int ch) { return is(ch, blankClass); }
inline bool isSeparator(int ch) { return is(ch, separatorClass); }
inline bool isDigit(int ch) { return is(ch, digitClass); }
inline bool isQuote(int ch) { return ch == '\'' || ch == '"'; }
inline bool isLineEnd(int ch) { return ch == '\n' || ch == '\r'; }
inline int lower(int ch) { return (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch; }

constexpr std::int32_t maxRepeatCount = 200000000;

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

FreeFormReader::FreeFormReader(Connection& connection, bool endOfFileExit, int line)
    : conn_(connection), endOfFileExit_(endOfFileExit), line_(line) {
    conn_.beginRead(line);
}

// ---------------------------------------------------------------- basic steps

inline int FreeFormReader::take() {
    int ch;
    if (pushed_ != emptySlot) {
        ch = pushed_;
        pushed_ = emptySlot;
    } else {
        ch = conn_.nextByte();
        if (ch == Connection::noByte) ch = endOfData();
    }
    recordEnd_ = isLineEnd(ch);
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

int FreeFormReader::skipBlanks() {
    int ch;
    do {
        ch = take();
    } while (isBlank(ch));
    pushBack(ch);
    return ch;
}

// Every value ends here: passes over the blanks and the one separator that
// follow it and notes what that separator was.
void FreeFormReader::consumeSeparator() {
    skipBlanks();
    comma_ = false;
    int ch = take();
    switch (ch) {
        case ',':
        case ';':
            comma_ = true;
            skipBlanks();
            break;
        case '/':
            slash_ = true;
            break;
        case '\n':
            break;  // take() has set the record end
        case '\r': {
            // Only CR LF ends a record; a lone CR separates like a blank.
            int d = take();
            if (d != '\n') pushBack(d);
            break;
        }
        default:
            pushBack(ch);
            break;
    }
}

// An item that begins just after a record end passes over empty and blank
// records, and over a comma that opens a record after one that ended without
// a comma.
void FreeFormReader::continuePastRecordEnds() {
    for (;;) {
        skipBlanks();
        int ch = take();
        if (ch == ',') {
            if (comma_) {
                pushBack(ch);  // the comma after a trailing comma: a null value
                return;
            }
            if (isLineEnd(skipBlanks())) continue;
            return;
        }
        if (ch == '/') {
            slash_ = true;
            return;
        }
        if (isLineEnd(ch)) continue;
        pushBack(ch);
        return;
    }
}

ReadOutcome FreeFormReader::endOfFile() {
    endedByEndOfFile_ = true;
    if (!endOfFileExit_) fail("End of file");
    return ReadOutcome::EndOfFile;
}

void FreeFormReader::fail(std::string_view message) { reportError(line_, conn_.number(), message); }

void FreeFormReader::failAtItem(std::string_view before, std::string_view after) {
    std::string message;
    message.append(before).append(std::to_string(itemNumber_)).append(after);
    fail(message);
}

void FreeFormReader::textMemoryFailure() { fail(platform::sys().strerror(ENOMEM)); }

// ---------------------------------------------------------------- items

FreeFormReader::ItemStart FreeFormReader::beginItem() {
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
bool FreeFormReader::readItem(void (FreeFormReader::*readValue)(), Saved kind) {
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
    if (readItem(&FreeFormReader::readTextValue, Saved::Text)) storeText(destination, length);
}

void FreeFormReader::readReal(double& destination) {
    if (readItem(&FreeFormReader::readRealValue, Saved::Real)) destination = savedReal_;
}

ReadOutcome FreeFormReader::finish() {
    if (endedByEndOfFile_) return ReadOutcome::EndOfFile;
    if (recordEnd_) return ReadOutcome::Completed;
    // The rest of the record, values included, is passed over unread.
    try {
        while (take() != '\n') {
        }
    } catch (const EndOfFileRaised&) {
        return endOfFile();
    }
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

// The collected digits before an asterisk.
std::int32_t FreeFormReader::repeatCount() {
    std::int32_t r = 0;
    for (char c : text_.view()) {
        r = r * 10 + (c - '0');
        if (r > maxRepeatCount) failAtItem("Repeat count overflow in item ", " of list input");
    }
    if (r == 0) failAtItem("Zero repeat count in item ", " of list input");
    return r;
}

// ---------------------------------------------------------------- text values

void FreeFormReader::readTextValue() {
    enum class Step { Digits, Quoted, Unquoted, Closing };
    text_.clear();
    std::int32_t r = 1;
    int quote = 0;
    Step step;

    int ch = take();
    if (isSeparator(ch)) {
        pushBack(ch);
        consumeSeparator();
        saved_ = Saved::Null;
        remaining_ = 0;
        return;
    }
    if (isQuote(ch)) {
        quote = ch;
        step = Step::Quoted;
    } else {
        collect(ch);
        step = isDigit(ch) ? Step::Digits : Step::Unquoted;
    }

    for (;;) {
        switch (step) {
            case Step::Digits:  // may still turn out to be a repeat count
                ch = take();
                if (isDigit(ch)) {
                    collect(ch);
                } else if (isSeparator(ch)) {
                    pushBack(ch);
                    step = Step::Closing;
                } else if (ch == '*') {
                    r = repeatCount();
                    text_.clear();
                    ch = take();
                    if (isSeparator(ch)) {
                        pushBack(ch);
                        consumeSeparator();
                        saved_ = Saved::Null;
                        remaining_ = r - 1;
                        return;
                    }
                    if (isQuote(ch)) {
                        quote = ch;
                        step = Step::Quoted;
                    } else {
                        collect(ch);
                        step = Step::Unquoted;
                    }
                } else {
                    collect(ch);
                    step = Step::Unquoted;
                }
                break;
            case Step::Quoted:
                ch = take();
                if (ch == quote) {
                    int d = take();
                    if (d == quote) {
                        collect(quote);  // a doubled delimiter stands for one
                    } else {
                        pushBack(d);
                        step = Step::Closing;
                    }
                } else if (!isLineEnd(ch)) {
                    collect(ch);  // record ends add nothing to a quoted value
                }
                break;
            case Step::Unquoted:
                ch = take();
                if (isSeparator(ch)) {
                    pushBack(ch);
                    step = Step::Closing;
                } else {
                    collect(ch);
                }
                break;
            case Step::Closing:
                ch = take();
                if (!isSeparator(ch) && ch != '!') failAtItem("Invalid string input in item ", "");
                pushBack(ch);
                consumeSeparator();
                saved_ = Saved::Text;
                remaining_ = r - 1;
                return;
        }
    }
}

// ---------------------------------------------------------------- real values

// Builds the number text N for the decimal conversion: the sign as written
// (+ after a repeat count), the mantissa as written, and "e", the exponent's
// sign (+ when none is written) and its digits.
void FreeFormReader::readRealValue() {
    enum class Step {
        Leading,
        AfterRepeat,
        Sign,
        AfterSign,
        Mantissa,
        Exponent,
        ExponentStart,
        ExponentDigits,
        Spelled,
        Convert,
    };
    if (readPlainRealValue()) return;
    text_.clear();
    std::int32_t r = 1;
    bool point = false;
    bool mantissaDigits = false;
    bool spelled = false;
    Step step;

    int ch = take();
    if (isSeparator(ch)) {
        pushBack(ch);
        consumeSeparator();
        saved_ = Saved::Null;
        remaining_ = 0;
        return;
    }
    if (isDigit(ch) || ch == '.') {
        collect(ch);
        mantissaDigits = ch != '.';
        point = ch == '.';
        step = Step::Leading;
    } else if (is(ch, signClass)) {
        step = Step::Sign;
    } else if (is(ch, spelledClass)) {
        step = Step::Spelled;
    } else {
        badReal();
    }

    while (step != Step::Convert) {
        switch (step) {
            case Step::Leading:  // unsigned digits that may still be a repeat count
                ch = take();
                while (isDigit(ch)) {
                    collect(ch);
                    mantissaDigits = true;
                    ch = take();
                }
                if (ch == '.') {
                    if (point) badReal();
                    collect(ch);
                    point = true;
                    step = Step::Mantissa;
                } else if (is(ch, exponentClass)) {
                    step = Step::Exponent;
                } else if (is(ch, signClass)) {
                    collect('e');
                    collect(ch);
                    ch = take();
                    step = Step::ExponentStart;
                } else if (ch == '*') {
                    if (point) badReal();
                    r = repeatCount();
                    text_.clear();
                    mantissaDigits = false;
                    step = Step::AfterRepeat;
                } else if (isSeparator(ch)) {
                    pushBack(ch);
                    step = Step::Convert;
                } else {
                    badReal();
                }
                break;
            case Step::AfterRepeat:
                ch = take();
                if (isSeparator(ch)) {
                    pushBack(ch);
                    consumeSeparator();
                    saved_ = Saved::Null;
                    remaining_ = r - 1;
                    return;
                }
                if (is(ch, signClass)) {
                    step = Step::Sign;
                } else {
                    collect('+');
                    step = Step::AfterSign;
                }
                break;
            case Step::Sign:
                collect(ch);
                ch = take();
                step = Step::AfterSign;
                break;
            case Step::AfterSign:  // ch is the character after the sign
                if (isDigit(ch)) {
                    collect(ch);
                    mantissaDigits = true;
                    step = Step::Mantissa;
                } else if (ch == '.') {
                    if (point) badReal();
                    collect(ch);
                    point = true;
                    step = Step::Mantissa;
                } else if (is(ch, spelledClass)) {
                    step = Step::Spelled;
                } else {
                    badReal();
                }
                break;
            case Step::Mantissa:
                ch = take();
                while (isDigit(ch)) {
                    collect(ch);
                    mantissaDigits = true;
                    ch = take();
                }
                if (ch == '.') {
                    if (point) badReal();
                    collect(ch);
                    point = true;
                } else if (is(ch, exponentClass)) {
                    step = Step::Exponent;
                } else if (is(ch, signClass)) {
                    // 1.5-3: a signed exponent without its letter.
                    collect('e');
                    collect(ch);
                    ch = take();
                    step = Step::ExponentStart;
                } else if (isSeparator(ch)) {
                    pushBack(ch);
                    step = Step::Convert;
                } else {
                    badReal();
                }
                break;
            case Step::Exponent:
                collect('e');
                ch = take();
                if (is(ch, signClass)) {
                    collect(ch);
                    ch = take();
                } else {
                    collect('+');
                }
                step = Step::ExponentStart;
                break;
            case Step::ExponentStart:  // ch must be the first exponent digit
                if (!isDigit(ch)) badReal();
                collect(ch);
                step = Step::ExponentDigits;
                break;
            case Step::ExponentDigits:
                ch = take();
                while (isDigit(ch)) {
                    collect(ch);
                    ch = take();
                }
                if (isSeparator(ch)) {
                    pushBack(ch);
                    step = Step::Convert;
                } else {
                    badReal();
                }
                break;
            case Step::Spelled:
                spelledValue(ch);
                spelled = true;
                step = Step::Convert;
                break;
            case Step::Convert:
                break;
        }
    }

    consumeSeparator();
    if (!mantissaDigits && !spelled) fail("Error during floating point read");
    savedReal_ = convertDecimal(text_.view());
    saved_ = Saved::Real;
    remaining_ = r - 1;
}

// The plain numbers that make up nearly every waveform file ("12", "-0.5",
// "0.9876543E-02"), read straight from the bytes the connection has already
// fetched: a sign, digits with at most one point, an optional exponent with
// its letter, then a separator.  When such a number has at most 19
// significant digits forming an integer of at most 2^53, and a decimal scale
// of at most 22 either way, one IEEE multiplication or division of two exact
// doubles gives the correctly rounded value; this is the very computation the
// general conversion makes for it, so the result is the same.  Anything else
// (a repeat count, an exponent without its letter, a spelled value, a value
// that runs to the end of the fetched bytes, more digits) consumes nothing and
// returns false, leaving the value to the character-by-character reader.
bool FreeFormReader::readPlainRealValue() {
    if (pushed_ == emptySlot) return false;
    const std::string_view fetched = conn_.pendingInput();
    const char* p = fetched.data();
    const char* const end = p + fetched.size();
    int ch = pushed_;
    auto advance = [&] { ch = p < end ? static_cast<unsigned char>(*p++) : -1; };

    bool negative = false;
    if (ch == '+' || ch == '-') {
        negative = ch == '-';
        advance();
    }
    std::uint64_t digits = 0;
    int significant = 0;
    int scale = 0;
    bool anyDigit = false;
    auto mantissaDigit = [&](bool afterPoint) {
        anyDigit = true;
        if (afterPoint) --scale;
        if (digits == 0 && ch == '0') return true;  // leading zeros carry no digit
        if (++significant > 19) return false;
        digits = digits * 10 + static_cast<std::uint64_t>(ch - '0');
        return true;
    };
    for (; ch >= 0 && isDigit(ch); advance()) {
        if (!mantissaDigit(false)) return false;
    }
    if (ch == '.') {
        for (advance(); ch >= 0 && isDigit(ch); advance()) {
            if (!mantissaDigit(true)) return false;
        }
    }
    if (!anyDigit) return false;
    if (ch >= 0 && is(ch, exponentClass)) {
        advance();
        bool negativeExponent = false;
        if (ch == '+' || ch == '-') {
            negativeExponent = ch == '-';
            advance();
        }
        if (ch < 0 || !isDigit(ch)) return false;
        int exponent = 0;
        for (; ch >= 0 && isDigit(ch); advance()) {
            exponent = exponent * 10 + (ch - '0');
            if (exponent > 1000) return false;
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    if (ch < 0 || !isSeparator(ch)) return false;
    double magnitude = 0.0;
    if (!scaledDecimal(digits, scale, magnitude)) return false;

    // The common separators are taken here as consumeSeparator would take
    // them: blanks, then the LF that ends the row or the first character of
    // the next value, which goes into the push-back slot.  Commas, semicolons,
    // slashes, CRs and blanks that run to the end of the fetched bytes are
    // left to consumeSeparator.
    const char* next = p - 1;  // the separator after the number
    while (next < end && (*next == ' ' || *next == '\t')) ++next;
    if (next < end && *next != ',' && *next != ';' && *next != '/' && *next != '\r') {
        conn_.consumeInput(static_cast<std::size_t>(next + 1 - fetched.data()));
        comma_ = false;
        recordEnd_ = *next == '\n';
        pushed_ = recordEnd_ ? emptySlot : static_cast<unsigned char>(*next);
    } else {
        conn_.consumeInput(static_cast<std::size_t>(p - 1 - fetched.data()));
        pushed_ = emptySlot;
        consumeSeparator();
    }
    savedReal_ = negative ? -magnitude : magnitude;
    saved_ = Saved::Real;
    remaining_ = 0;
    return true;
}

// INF, INFINITY or NAN in any letter case, followed by a separator, which is
// pushed back.  `first` is the I or N already taken.
void FreeFormReader::spelledValue(int first) {
    auto expect = [this](char letter) {
        if (lower(take()) != letter) badReal();
    };
    int ch;
    if (lower(first) == 'i') {
        expect('n');
        expect('f');
        ch = take();
        if (!isSeparator(ch)) {
            if (lower(ch) != 'i') badReal();
            for (char letter : {'n', 'i', 't', 'y'}) expect(letter);
            ch = take();
            if (!isSeparator(ch)) badReal();
        }
        for (char c : {'i', 'n', 'f'}) collect(c);
    } else {
        expect('a');
        expect('n');
        ch = take();
        if (!isSeparator(ch)) badReal();
        for (char c : {'n', 'a', 'n'}) collect(c);
    }
    pushBack(ch);
}

// The rest of the record is passed over before the report, not counting the
// character that made the value bad: if that was an LF, the next record goes
// too.  Running past the end of the file turns this into the end-of-file
// condition instead.
void FreeFormReader::badReal() {
    while (take() != '\n') {
    }
    failAtItem("Bad real number in item ", " of list input");
}

}  // namespace aratio
