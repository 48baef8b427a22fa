#pragma once
// One fixed-format write statement: runs a FixedFormat over the values handed
// to it and writes the records to a connection.
//
// The format is advanced item by item.  X items add to a pending skip that is
// written as blanks only when a literal or a field follows; a slash drops the
// pending skip and ends the record; literals are always written; an F or E
// item takes the waiting value, or, when none waits, stops the advance and
// stays where the next value will go.  Advancing happens at creation and
// after every writeReal, so items that need no value are carried out up to
// the next F or E item or the end of the format.  finish ends the current
// record.
//
//   "(1X,/'Enter input file No.1 of waveform data')", no values
//       -> "\r\n" "Enter input file No.1 of waveform data\r\n"
//   "(f8.4,6(',',e12.4))" with 0, 1, 2, 3
//       -> "  0.0000,  0.1000E+01,  0.2000E+01,  0.3000E+01,\r\n"
//          (48 characters: the fourth repetition's comma is written before
//          its E item stops for want of a value)
//
// More values than the format has fields, or a value for an A item, is a
// programming error and throws std::logic_error.

#include <cstddef>

#include "textio/runtime/Connection.h"
#include "textio/statements/FixedFormat.h"

namespace aratio {

class FixedFormatWriter {
public:
    FixedFormatWriter(Connection& connection, const FixedFormat& format, int line);
    FixedFormatWriter(const FixedFormatWriter&) = delete;
    FixedFormatWriter& operator=(const FixedFormatWriter&) = delete;

    void writeReal(double value);
    void finish();

private:
    struct Frame {
        const std::vector<FormatItem>* items;
        std::size_t index;
        int repeat;          // repetitions of this list
        int repetitionsDone;
        int itemRepetition;  // repetitions done of the current counted item
    };

    void advance();
    void carryOutSkip();
    void writeField(const FormatItem& item, double value);

    Connection& connection_;
    Frame frames_[FixedFormat::maxDepth];
    int depth_ = 1;
    bool valueWaiting_ = false;
    double value_ = 0;
    int pendingSkip_ = 0;
};

}  // namespace aratio
