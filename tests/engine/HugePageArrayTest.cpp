#include "engine/HugePageArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace aratio::engine {
namespace {

TEST(HugePageArray, StartsAsZerosOnAHugePageBoundaryAndMovesItsMemory) {
    // More than one huge page and not a whole number of them: the last values
    // lie in the rounded-up tail of the mapping.
    const std::size_t count = (std::size_t{5} << 20) / sizeof(double) + 3;
    HugePageArray array(count);
    ASSERT_EQ(array.size(), count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % (std::uintptr_t{2} << 20), 0u);
    for (const std::size_t k : {std::size_t{0}, count / 2, count - 1}) EXPECT_EQ(array.data()[k], 0.0);
    array.data()[0] = 1.5;
    array.data()[count - 1] = 2.5;

    HugePageArray moved(std::move(array));
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(array.data(), nullptr);
    ASSERT_EQ(moved.size(), count);
    EXPECT_EQ(moved.data()[0], 1.5);
    EXPECT_EQ(moved.data()[count - 1], 2.5);

    HugePageArray other(1);
    other = std::move(moved);
    EXPECT_EQ(other.size(), count);
    EXPECT_EQ(other.data()[count - 1], 2.5);
    EXPECT_TRUE(HugePageArray().empty());
    EXPECT_TRUE(HugePageArray(0).empty());
}

}  // namespace
}  // namespace aratio::engine
