#pragma once
// The powers of ten that a double holds exactly: 10^0 to 10^22.  Beyond
// 10^22 a power of ten needs more than 53 significant bits.

namespace aratio {

inline constexpr int maxExactPowerOfTen = 22;

inline constexpr double exactPowersOfTen[maxExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace aratio
