// What the readers of the text formats (K-NET/KiK-net, SAF, PEER) share: a
// stream of lines and blank-separated tokens, the widths of fixed-width
// fields, points to resume a walk of the data from, the reading of a range
// of values from the nearest of them, whole-token number parsing and the
// quoting of file content in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/InputFile.h"
#include "convert/Trace.h"

namespace aratio::convert {

// The lines of an input, read as a stream: blocks of blockBytes by positioned
// reads, so that a day-long text file costs a block and a line, never the
// file.  A line ends at LF; a CR just before the LF belongs to the line end
// (CR LF files), any other CR to the line.  The last line need not end in LF;
// an empty input has no lines.
//
// A line may be at most longestLine bytes: no line of a recording format is
// near it, and a longer one (a binary file, a file of one 200 MB line) is
// refused naming the line instead of being gathered in memory.
class LineStream {
public:
    static constexpr std::size_t blockBytes = std::size_t{1} << 20;
    static constexpr std::size_t longestLine = std::size_t{1} << 20;

    // The lines from byte `offset` on (a line start), the first of them
    // numbered lineNumber + 1.
    explicit LineStream(const InputFile& input, std::int64_t offset = 0, std::int64_t lineNumber = 0);

    // The next line, valid until the next call, or nothing at the end of the
    // input.  Throws ConversionError naming the file for a line longer than
    // longestLine (naming the line) or a read the system refuses.
    std::optional<std::string_view> next();
    // The 1-based number of the line next() returned last.
    std::int64_t lineNumber() const { return lineNumber_; }
    // Whether the line next() returned last ended in LF.
    bool lineEnded() const { return lineEnded_; }
    // The byte offset at which the line after the one returned last starts.
    std::int64_t nextOffset() const { return bufferOffset_ + static_cast<std::int64_t>(begin_); }

private:
    void refill();

    const InputFile& input_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
    std::size_t end_ = 0;
    std::size_t searched_ = 0;  // [begin_, searched_) holds no LF
    std::int64_t bufferOffset_ = 0;  // the file offset of buffer_[0]
    bool atEnd_ = false;
    std::int64_t lineNumber_ = 0;
    bool lineEnded_ = false;
};

// The columns the fields of a data line take, for telling a value cut short
// at the end of a file.  A field is a value and the blanks before it; in a
// file written in fixed-width fields (eight integers of 8 columns, five
// reals of 15) every field of a kind takes the same columns, a line's first
// field perhaps a few more (a leading blank before the five).  Files whose fields differ in width show no fixed width, and
// nothing is known of them.
class FieldWidths {
public:
    void add(std::size_t width, bool opensLine);
    // The width every field of the kind added so far takes, or nothing when
    // none was added or the fields of either kind differ (a file not written
    // in fixed-width fields).
    std::optional<std::size_t> shared(bool opensLine) const;

private:
    struct Kind {
        std::size_t width = 0;
        bool seen = false;
        bool differ = false;
    };
    Kind first_;
    Kind inner_;
};

// Where the values of a text recording can be taken up again without
// walking the file from its start: the offset of a data line, how many lines
// and how many values come before it.
struct ResumePoint {
    std::int64_t offset = 0;
    std::int64_t linesBefore = 0;
    std::int64_t valuesBefore = 0;
};

// Resume points a scan of the data leaves every `spacing` values or more, so
// that reading a window near the end of a long text file walks only the
// lines from the nearest point before it.  A few dozen points cover a day.
class ResumePoints {
public:
    static constexpr std::int64_t spacing = std::int64_t{1} << 16;

    // The start of the data: its first line's offset and the lines before it.
    void start(std::int64_t offset, std::int64_t linesBefore);
    // A data line starts at `offset` with linesBefore lines and valuesBefore
    // values before it.
    void atLine(std::int64_t offset, std::int64_t linesBefore, std::int64_t valuesBefore);
    // The last point at or before value `first`.
    const ResumePoint& before(std::int64_t first) const;

private:
    std::vector<ResumePoint> points_;
};

// The values of one data line in file order: parse(line, lineNumber, values)
// appends them to values, none for a line that holds none (a blank line SAF
// skips).  It checks the line as the scan did and throws ConversionError
// naming the line where it cannot be read.
using LineValues = std::function<void(std::string_view line, std::int64_t lineNumber, std::vector<double>& values)>;

// The samples of a text recording: a range is read by walking the data
// lines again from the nearest resume point before it, each line through
// the format's parser, so that a window costs the lines from that point to
// the window's end.  A file that ends before the range does (it was cut
// after the scan counted its values) is refused.
class TextRangeSource final : public SampleSource {
public:
    TextRangeSource(std::shared_ptr<const InputFile> input, std::shared_ptr<const ResumePoints> points, LineValues parse);

    void read(std::int64_t first, std::int64_t count, double* into) const override;

private:
    std::shared_ptr<const InputFile> input_;
    std::shared_ptr<const ResumePoints> points_;  // may be shared by a file's channels
    LineValues parse_;
};

// Blanks are spaces and tabs.
std::string_view trimBlanks(std::string_view s);

// Takes the next blank-separated token off the front of rest; nothing when
// only blanks are left.
std::optional<std::string_view> nextToken(std::string_view& rest);

// The whole token as a finite decimal number, correctly rounded: an optional
// sign, digits with an optional point, an optional exponent (E or e).
// "nan", "inf", hexadecimal and anything out of the double range give
// nothing.  parseDecimal("-.1234E-02") -> -0.001234.
std::optional<double> parseDecimal(std::string_view token);

// The whole token as an integer: an optional sign and decimal digits that fit
// in 64 bits.  parseInteger("-0042") -> -42; parseInteger("1.0") -> nothing.
std::optional<std::int64_t> parseInteger(std::string_view token);

// A number of seconds written in fixed notation ("33.450", "-0.5") as whole
// nanoseconds, rounded half away from zero beyond the ninth decimal; nothing
// for any other text or a magnitude above 1e9 seconds (31 years), so that
// the result added to any time of 1800..2200 stays within 64 bits.
// decimalSecondsToNs("33.450") -> 33450000000.
std::optional<std::int64_t> decimalSecondsToNs(std::string_view text);

// File content for a message: in single quotes, at most 40 characters (then
// "..."), with bytes outside printable ASCII written as \xHH, so that a
// damaged file cannot put control characters on the user's terminal.
std::string quotedContent(std::string_view text);

}  // namespace aratio::convert
