#pragma once
// Eight input bytes at a time: finding where a run of decimal digits ends and
// taking the value of up to eight digits in a few integer operations, for the
// scanners of real values.  The words are little-endian (the first byte in
// the lowest eight bits); callers on other machines keep to their byte loops.

#include <bit>
#include <cstdint>
#include <cstring>

namespace aratio::digitWords {

inline constexpr bool available = std::endian::native == std::endian::little;

constexpr std::uint64_t eachByte(std::uint8_t b) { return 0x0101010101010101u * b; }

// The eight bytes at p, the first in the lowest eight bits.
inline std::uint64_t load(const char* p) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return bytes;
}

// The bytes of a word that are not '0'..'9' get their high bit set: a byte
// below '0' borrows in the subtraction, one above '9' carries into its high
// bit when 0x46 is added, and one above 127 has it set in either.  Borrows and
// carries only ever start at such a byte, so the lowest flagged byte is
// exactly the first non-digit.
constexpr std::uint64_t nonDigitBytes(std::uint64_t bytes) {
    return ((bytes + eachByte(0x46)) | (bytes - eachByte('0'))) & eachByte(0x80);
}

// How many of the word's bytes, from the first, are digits: 0..8.
inline int leadingDigits(std::uint64_t bytes) {
    const std::uint64_t nonDigits = nonDigitBytes(bytes);
    return nonDigits == 0 ? 8 : std::countr_zero(nonDigits) / 8;
}

// The value of eight digit values 0..9, the first (most significant) in the
// lowest byte, by combining neighbours: pairs, then fours, then all eight.
constexpr std::uint64_t eightDigitsValue(std::uint64_t digitValues) {
    std::uint64_t v = digitValues;
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;    // 2-digit values in bytes 0, 2, 4, 6
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;  // 4-digit values in 16-bit lanes 0 and 2
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;     // the 8-digit value
}

inline constexpr std::uint64_t powersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// `digits` followed by the first `count` (1..8) digits of the word.  The
// digits move to the top bytes, and the zeros shifted in below them count as
// leading zeros.  Beyond 19 digits in all the result wraps.
constexpr std::uint64_t appendDigits(std::uint64_t digits, std::uint64_t bytes, int count) {
    const std::uint64_t values = (bytes - eachByte('0')) << (64 - 8 * count);
    return digits * powersOfTen[count] + eightDigitsValue(values);
}

static_assert(eightDigitsValue(0x0807060504030201u) == 12345678);
static_assert(nonDigitBytes(0x3837363534333231u) == 0);                    // "12345678"
static_assert(nonDigitBytes(0x3837363534332E31u) == 0x0000000000008000u);  // "1.345678"
static_assert(appendDigits(7, 0x2020202020333231u, 3) == 7123);          // "123     "

}  // namespace aratio::digitWords
