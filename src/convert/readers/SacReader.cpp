// Placeholder until the SAC reader lands: refuses every file.
#include "convert/readers/SacReader.h"

namespace aratio::convert {

std::vector<Trace> readSac(std::string_view file, std::span<const unsigned char>) {
    throw ConversionError(std::string(file), "SAC reader not built yet");
}

}  // namespace aratio::convert
