// The calendar times the recording formats write, checked field by field
// before they become UTC nanoseconds since 1970-01-01 (a Trace's start): a
// damaged date must be refused, not carried into the next month.
#pragma once

#include <cstdint>
#include <optional>

namespace aratio::convert {

// A time of the proleptic Gregorian calendar.  Years are limited to
// 1800..2200, well inside what nanoseconds in 64 bits hold; seconds may be
// 60 (a leap second, counted as the first second of the next minute, as
// POSIX time does).
struct CivilTime {
    int year = 1970;
    int month = 1;      // 1..12
    int day = 1;        // 1..days in the month
    int hour = 0;       // 0..23
    int minute = 0;     // 0..59
    std::int64_t secondNs = 0;  // nanoseconds into the minute, 0 .. 61e9 - 1
};

// Nanoseconds since 1970-01-01 00:00:00 of t, or nothing when a field is out
// of its range.  toEpochNs({2000, 3, 1, 0, 0, 0}) -> 951868800000000000.
std::optional<std::int64_t> toEpochNs(const CivilTime& t);

// The month and day of a day of the year (1..365, or 366 in a leap year), or
// nothing when the day is out of range.
std::optional<CivilTime> fromDayOfYear(int year, int dayOfYear);

}  // namespace aratio::convert
