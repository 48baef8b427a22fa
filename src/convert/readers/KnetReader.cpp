// Placeholder until the K-NET/KiK-net reader lands: refuses every file.
#include "convert/readers/KnetReader.h"

namespace aratio::convert {

std::vector<Trace> readKnet(std::string_view file, std::span<const unsigned char>) {
    throw ConversionError(std::string(file), "K-NET/KiK-net reader not built yet");
}

}  // namespace aratio::convert
