/*
 * Checks calendar fields against the month lengths of leap and common years before utcFromCivil
 * counts them, and splits a day of the year by the same lengths.
 */
#include "convert/readers/CivilTime.h"

#include "convert/UtcTime.h"

namespace aratio::convert {

namespace {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::int64_t> toEpochNs(const CivilTime& t) {
    // The month is tested before daysInMonth runs, since that indexes its table with month - 1.
    if (t.year < 1800 || t.year > 2200 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > daysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.secondNs < 0 || t.secondNs >= 61'000'000'000) {
        return std::nullopt;
    }
    // Seconds are added separately, so second 60 runs on into the next minute.
    return utcFromCivil(t.year, t.month, t.day, t.hour, t.minute, 0) + t.secondNs;
}

std::optional<CivilTime> fromDayOfYear(int year, int dayOfYear) {
    if (year < 1800 || year > 2200 || dayOfYear < 1 || dayOfYear > (isLeapYear(year) ? 366 : 365)) {
        return std::nullopt;
    }
    CivilTime t;
    t.year = year;
    t.month = 1;
    int day = dayOfYear;
    // Day 60 less January's 31 leaves 29: 29 February in 2000, but 1 March in 2001.
    while (day > daysInMonth(year, t.month)) {
        day -= daysInMonth(year, t.month);
        ++t.month;
    }
    t.day = day;
    return t;
}

}  // namespace aratio::convert
