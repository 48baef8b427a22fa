/*
 * Converts between civil UTC dates, nanoseconds since 1970-01-01 and text, without the C library's
 * time functions or any time zone. parseUtc checks its text and goes through utcFromCivil, while
 * formatUtc takes the way back through civilFromDays; formatSeconds writes plain durations. Each
 * day has 86400 seconds, so leap seconds do not exist here.
 */
#include "convert/UtcTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace aratio::convert {

namespace {

constexpr std::int64_t nsPerSecond = 1000000000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based algorithms, exact over the whole range of int).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 falls
    // in era -1, not 0. An era is 400 years, or 146097 days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
    // April, 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so the latter gives 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year, month, day;
};

Civil civilFromDays(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing. On the last day of an era, 146096, the
    // sum is 145999 and the year 399; a bare division by 365 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of daysFromCivil: day 31 gives 157 / 153 = 1, April, and the next
    // line makes it the 1st.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// Does not validate its fields. 64 bits of nanoseconds reach about 292 years either side of 1970,
// so the date must lie within that span.
std::int64_t utcFromCivil(int year, int month, int day, int hour, int minute, int second) {
    return (daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) * nsPerSecond;
}

std::string formatUtc(std::int64_t ns) {
    std::int64_t seconds = ns / nsPerSecond;
    std::int64_t fraction = ns % nsPerSecond;
    // Remainders of times before 1970 are negative, so one unit is borrowed here and again for the
    // day. For -1 ns this gives 1969-12-31T23:59:59.999999999Z.
    if (fraction < 0) {
        fraction += nsPerSecond;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t inDay = seconds % 86400;
    if (inDay < 0) {
        inDay += 86400;
        --days;
    }
    const Civil date = civilFromDays(days);
    char text[64];
    // Six decimals where they are exact, nine otherwise, so no nanosecond is lost.
    if (fraction % 1000 == 0) {
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ",
                      static_cast<long long>(date.year), static_cast<long long>(date.month),
                      static_cast<long long>(date.day), static_cast<long long>(inDay / 3600),
                      static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60),
                      static_cast<long long>(fraction / 1000));
    } else {
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09lldZ",
                      static_cast<long long>(date.year), static_cast<long long>(date.month),
                      static_cast<long long>(date.day), static_cast<long long>(inDay / 3600),
                      static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60),
                      static_cast<long long>(fraction));
    }
    return text;
}

std::string formatSeconds(double seconds) {
    // Beyond 9e9 s (285 years) no recording's span lies; such a value is
    // written as the double it is.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9e9) {
        // Large enough for the longest double in fixed notation, 309 digits and a sign.
        char text[400];
        return std::string(text, std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed).ptr);
    }
    // The limit above keeps the product at or below 9e18, which fits in 64 bits.
    const std::int64_t ns = std::llround(seconds * static_cast<double>(nsPerSecond));
    const std::uint64_t magnitude = ns < 0 ? static_cast<std::uint64_t>(-ns) : static_cast<std::uint64_t>(ns);
    constexpr std::uint64_t perSecond = nsPerSecond;
    std::string text = (ns < 0 ? "-" : "") + std::to_string(magnitude / perSecond);
    // Adding a whole second puts a 1 in front that preserves leading zeros until substr drops it:
    // 5000000 ns becomes 1005000000, then "005000000", and trimmed "005".
    std::string fraction = std::to_string(magnitude % perSecond + perSecond).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

std::optional<std::int64_t> parseUtc(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size test stands before the first direct index, so shorter text is refused without
    // reading past its end. The shortest form accepted is YYYY-MM-DDTHH:MM.
    if (!digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute)) {
        return std::nullopt;
    }
    std::size_t at = 16;
    std::int64_t fraction = 0;
    if (at < text.size() && text[at] == ':') {
        if (!digits(text, at + 1, 2, second)) return std::nullopt;
        at += 3;
        if (at < text.size() && text[at] == '.') {
            ++at;
            std::int64_t scale = nsPerSecond;
            const std::size_t first = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                // Each digit is worth a tenth of the one before: ".25" adds 200000000 and
                // 50000000. A tenth digit brings scale to 0 and is refused, even if it is a zero.
                scale /= 10;
                if (scale == 0) return std::nullopt;  // finer than a nanosecond
                fraction += (text[at] - '0') * scale;
                ++at;
            }
            if (at == first) return std::nullopt;
        }
    }
    if (at < text.size() && text[at] == 'Z') ++at;
    // Anything left over is refused, so an offset such as +09:00 is not silently read as UTC.
    if (at != text.size()) return std::nullopt;
    static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked first because it indexes monthDays. February has 29 there, and leap
    // decides whether that day exists.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return utcFromCivil(year, month, day, hour, minute, second) + fraction;
}

}  // namespace aratio::convert
