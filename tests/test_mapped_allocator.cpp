// Large arrays from mappings: zeros until written, aligned for huge pages,
// and the same contents as ordinary memory across a move between the two.
#include "mapped_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using MappedFloats = std::vector<float, MappedAllocator<float>>;

TEST(MappedAllocator, LargeBlocksAreAlignedZerosThatHoldWhatIsWritten) {
    const std::size_t cells = 1000 * 1000 + 3;  // a little past two huge pages
    MappedFloats values(cells);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kMappedFrom, 0u);
    for (float v : values) ASSERT_EQ(v, 0.0f);
    std::iota(values.begin(), values.end(), 1.0f);
    EXPECT_EQ(values.front(), 1.0f);
    EXPECT_EQ(values.back(), static_cast<float>(cells));

    // A block that is not mapped, grown into one that is, keeps its values.
    MappedFloats growing(1000, 2.5f);
    growing.resize(cells, 7.0f);
    EXPECT_EQ(growing[999], 2.5f);
    EXPECT_EQ(growing[1000], 7.0f);
    EXPECT_EQ(growing.back(), 7.0f);
    MappedFloats shrunk(growing.begin(), growing.begin() + 1001);
    EXPECT_EQ(shrunk.back(), 7.0f);
}

TEST(MappedAllocator, SizesThatCannotBeHadAreRefused) {
    MappedAllocator<double> allocator;
    EXPECT_THROW(allocator.allocate(static_cast<std::size_t>(-1) / sizeof(double) + 1), std::bad_alloc);
    EXPECT_THROW(allocator.allocate(static_cast<std::size_t>(-1) / sizeof(double)), std::bad_alloc);
}

}  // namespace
