// UTC times as the converter writes and reads them: nanoseconds since
// 1970-01-01T00:00:00 (no leap seconds, as the recording formats count).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aratio::convert {

// "2017-05-04T05:31:00.000000Z": microseconds, or nanoseconds where the time
// has them.
std::string formatUtc(std::int64_t ns);

// Seconds as the converter writes a span without a start time: rounded to
// the nanosecond, the resolution of every time it handles, then in the
// fewest decimals, so that 2999 x 0.02 is "59.98" and not the
// 59.980000000000004 the product holds.
std::string formatSeconds(double seconds);

// ISO 8601 in UTC: YYYY-MM-DDThh:mm[:ss[.fffffffff]] with an optional Z
// (a blank may stand for the T).  Nothing when the text is not such a time.
std::optional<std::int64_t> parseUtc(std::string_view text);

// Nanoseconds since 1970 of a proleptic Gregorian date and time of day.
std::int64_t utcFromCivil(int year, int month, int day, int hour, int minute, int second);

}  // namespace aratio::convert
