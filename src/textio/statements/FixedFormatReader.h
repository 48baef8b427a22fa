#pragma once
// One fixed-format read statement: reads text fields by the A items of a
// FixedFormat from the current input record of a connection.
//
// An A item of width w takes the record's characters one by one until w are
// taken or a line end comes next.  A line feed, or a carriage return directly
// followed by one, ends the record and is consumed.  The characters taken are
// stored verbatim and the rest of the destination is set to blanks; finish
// passes over what is left of a record that was longer than the field.
//
//   "data/a.txt\n"            -> "data/a.txt" and 80 blanks (A90)
//   "\n"                      -> 90 blanks
//   "name.txt\r\n"            -> "name.txt" and 82 blanks; the CR is not part of it
//   95 characters then "\n"   -> the first 90; finish skips the other 5 and the LF
//
// The input ending before the record does (fewer than w characters taken, an
// empty input included) ends the run with the "End of file" report for the
// statement's line and connection; the destination is left as it was.  So
// does a carriage return that a line feed does not follow: it stops the field
// without ending the record, and the statement has no way to go on.  A failed
// read inside the field hands over to the connection's skipRecord, which ends
// the run with the system's text for the failure.
//
// Only A items are read: any other item, or a field wider than its
// destination, is a programming error and throws std::logic_error.

#include <cstddef>

#include "textio/runtime/Connection.h"
#include "textio/statements/FixedFormat.h"

namespace aratio {

class FixedFormatReader {
public:
    FixedFormatReader(Connection& connection, const FixedFormat& format, int line);
    FixedFormatReader(const FixedFormatReader&) = delete;
    FixedFormatReader& operator=(const FixedFormatReader&) = delete;

    // Fills destination[0 .. length) by the next A item (an A item without a
    // width takes `length` characters).
    void readText(char* destination, int length);
    void finish();

private:
    Connection& connection_;
    const FixedFormat& format_;
    int line_;
    std::size_t index_ = 0;   // the next top-level item
    int itemRepetition_ = 0;  // repetitions done of a counted A item
    bool recordEnded_ = false;
};

}  // namespace aratio
