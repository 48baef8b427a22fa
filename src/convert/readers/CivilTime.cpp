#include "convert/readers/CivilTime.h"

namespace aratio::convert {

namespace {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil, for years that are never negative here).
std::int64_t daysFromCivil(int year, int month, int day) {
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int monthFromMarch = month > 2 ? month - 3 : month + 9;
    const int dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<std::int64_t> toEpochNs(const CivilTime& t) {
    if (t.year < 1800 || t.year > 2200 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > daysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.secondNs < 0 || t.secondNs >= 61'000'000'000) {
        return std::nullopt;
    }
    const std::int64_t minutes = (daysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute;
    return minutes * 60'000'000'000 + t.secondNs;
}

std::optional<CivilTime> fromDayOfYear(int year, int dayOfYear) {
    if (year < 1800 || year > 2200 || dayOfYear < 1 || dayOfYear > (isLeapYear(year) ? 366 : 365)) {
        return std::nullopt;
    }
    CivilTime t;
    t.year = year;
    t.month = 1;
    int day = dayOfYear;
    while (day > daysInMonth(year, t.month)) {
        day -= daysInMonth(year, t.month);
        ++t.month;
    }
    t.day = day;
    return t;
}

}  // namespace aratio::convert
