// Placeholder until the PEER reader lands: refuses every file.
#include "convert/readers/PeerReader.h"

namespace aratio::convert {

std::vector<Trace> readPeer(std::string_view file, std::span<const unsigned char>) {
    throw ConversionError(std::string(file), "PEER reader not built yet");
}

}  // namespace aratio::convert
