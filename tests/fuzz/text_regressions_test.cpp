// What the text fuzzer found, written out: ranges at the ends of int64.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "text.h"

namespace ams {
namespace {

constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
constexpr int64_t highest = std::numeric_limits<int64_t>::max();

TEST(TextRegressions, RangeLengthsAtTheEndsOfInt64DoNotOverflow) {
    const struct {
        index_range range;
        int64_t length;
    } cases[] = {
        {{highest, lowest, 1}, 0},        // integer'high to integer'low: a null range
        {{lowest, highest, 0}, 0},        // the same, downto
        {{lowest, highest, 1}, highest},  // the whole of int64: more than any storage, saturated
        {{highest, lowest, 0}, highest}, {{highest - 1, highest, 1}, 2},
        {{lowest, lowest + 2, 1}, 3},    {{-1, highest, 1}, highest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(range_length(c.range), c.length) << c.range.left << " " << c.range.right;
    }
}

TEST(TextRegressions, ACopyGrowingPastInt64HighStopsTheBoundThere) {
    index_range range{highest, highest, 1};  // one element, at the last index there is
    array_descriptor descriptor{0, 8, 1, &range, nullptr};
    growth_holder holder{&descriptor, element_storage_allocate(1), 1, 1};
    array_object destination{&descriptor, &holder, holder.data};

    index_range source_range{1, 3, 1};
    array_descriptor source_descriptor{0, 24, 1, &source_range, nullptr};
    int64_t words[3] = {'a', 'b', 'c'};
    const array_object source{&source_descriptor, nullptr, words};

    EXPECT_EQ(copy_array(source, destination), 1);
    EXPECT_EQ(holder.used, 3);
    EXPECT_EQ(range.left, highest);
    EXPECT_EQ(range.right, highest);
    EXPECT_EQ(array_length(destination), 3);  // the used length still counts every element
    EXPECT_STREQ(string_image(destination, 0), "abc");
    element_storage_release(holder.data);
}

}  // namespace
}  // namespace ams
