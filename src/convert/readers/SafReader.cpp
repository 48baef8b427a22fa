// Placeholder until the SESAME ASCII reader lands: refuses every file.
#include "convert/readers/SafReader.h"

namespace aratio::convert {

std::vector<Trace> readSaf(std::string_view file, std::span<const unsigned char>) {
    throw ConversionError(std::string(file), "SESAME ASCII reader not built yet");
}

}  // namespace aratio::convert
