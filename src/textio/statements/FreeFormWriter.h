#pragma once
// One free-form write statement: lays its items out in one record with the
// writer's own fixed layouts.
//
// The first item is preceded by one blank, every later item by one separator
// blank, except a text item directly after another text item.  Layouts:
//   text     the characters as they are
//   integer  right-justified in 11 columns
//   real     25 columns: F editing with width 20 and 17 - s digits after the
//            point (s = digits before it; 16 after it for a zero) followed by
//            5 blanks when x is +-0 or 0.1 <= |x| < 1e17, else E editing with
//            width 25, 17 digits after the point, a 3-digit exponent and one
//            digit before the point; NaN and infinities as 25-column
//            non-finite fields.
// A statement without items writes an empty record.
//
//   writeText("NT1 and DT1="), writeInteger(1024), writeReal(0.25)
//     -> " NT1 and DT1=        1024  0.25000000000000000     "  (51 characters)
//
// Real fields (between the quotes):
//   1.0       -> "  1.0000000000000000     "
//   50.0      -> "  50.000000000000000     "
//   0.1       -> " 0.10000000000000001     "
//   1e-5      -> " 1.00000000000000008E-005"
//   1e16      -> "  10000000000000000.     "
//   1e17      -> " 1.00000000000000000E+017"
//   -0.0      -> " -0.0000000000000000     "
//   NaN       -> "                      NaN"
//   -Infinity -> "                -Infinity"

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/runtime/Connection.h"

namespace aratio {

inline constexpr int freeFormIntegerWidth = 11;
inline constexpr int freeFormRealWidth = 25;

// The 25-column field of a real item, written to out; returns out + 25.
char* putFreeFormReal(char* out, double x);
std::string freeFormReal(double x);

class FreeFormWriter {
public:
    FreeFormWriter(Connection& connection, int line);
    FreeFormWriter(const FreeFormWriter&) = delete;
    FreeFormWriter& operator=(const FreeFormWriter&) = delete;

    void writeText(std::string_view text);
    void writeInteger(std::int32_t value);
    void writeReal(double value);
    // Ends the record and the statement.
    void finish();

private:
    void prefix(bool text);

    Connection& connection_;
    bool firstItem_ = true;
    bool previousText_ = false;
};

}  // namespace aratio
