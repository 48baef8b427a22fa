// Which of the field's formats a file is in, decided from its content alone
// (never from its name), and the reader of each.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "convert/InputFile.h"
#include "convert/Trace.h"

namespace aratio::convert {

enum class Format { Mseed, Sac, Knet, Saf, Peer };

// The name a user gives to --format and sees in --info: mseed, sac, knet,
// saf, peer.  formatNamed also takes miniseed and kiknet; case does not matter.
std::string_view formatName(Format format);
std::optional<Format> formatNamed(std::string_view name);
// "mseed, sac, knet, saf, peer", for messages.
std::string_view formatNames();

// The format the bytes are in, or nothing when none is recognised:
//   SESAME ASCII   the first line starts "SESAME ASCII data format"
//   K-NET/KiK-net  the first line starts "Origin Time"
//   miniSEED       a record header libmseed recognises at the start
//   SAC            632 bytes or more, the header version word 6 or 7 in
//                  either byte order
//   PEER           text whose fourth line gives NPTS and DT
std::optional<Format> detectFormat(std::span<const unsigned char> bytes);

// How many bytes from the start of a file decide its format: a miniSEED
// record's header and blockettes lie within its first 64 KiB (their offsets
// are 16-bit), which covers every other test too.  No more is read, since
// every input is read this far once more to be described or converted.
inline constexpr std::size_t detectionBytes = std::size_t{1} << 16;

// The traces of a file in the given format, through that format's reader.
std::vector<Trace> readFormat(Format format, std::string_view file, std::span<const unsigned char> bytes);
// The same from an input, whose samples are read only when asked for.
std::vector<Trace> readFormat(Format format, const std::shared_ptr<const InputFile>& input);

}  // namespace aratio::convert
