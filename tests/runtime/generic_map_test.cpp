// The generic map every elaboration reads its generics through.
#include <gtest/gtest.h>

#include <cstring>

#include "generic_map.h"

namespace {

TEST(GenericMap, FindsByExactNameWithZeroPaddedCopies) {
    const char* names[] = {"v0", "use_v0", "flag"};
    const int32_t sizes[] = {8, 8, 1};
    unsigned char values[17] = {};
    const double v0 = 5.0;
    const uint64_t use_v0 = 1;
    std::memcpy(values, &v0, 8);
    std::memcpy(values + 8, &use_v0, 8);
    values[16] = 0x7f;
    ams::generic_map map;
    ASSERT_TRUE(ams::generic_map_build(map, 3, names, sizes, values));
    EXPECT_EQ(ams::generic_real(map, "v0", 0.0), 5.0);
    EXPECT_EQ(ams::generic_word(map, "use_v0", 0), 1);
    // Another letter case is another name: the default comes back.
    const unsigned char fallback[8] = {};
    EXPECT_EQ(ams::generic_map_find(map, "V0", fallback), fallback);
    // A one-byte value is padded with zeros to eight bytes.
    EXPECT_EQ(ams::generic_word(map, "flag", 0), 0x7f);
    int32_t size = -5;
    ams::generic_map_find_sized(map, "flag", nullptr, &size);
    EXPECT_EQ(size, 1);
    ams::generic_map_find_sized(map, "absent", nullptr, &size);
    EXPECT_EQ(size, 0);
    ams::generic_map_clear(map);
    EXPECT_EQ(ams::generic_map_find(map, "v0", nullptr), nullptr);
}

TEST(GenericMap, RepeatedNameKeepsFirstKeyAndLastValue) {
    const char first[] = "v0", second[] = "v0";
    const char* names[] = {first, second};
    const int32_t sizes[] = {8, 8};
    double values[] = {1.0, 2.0};
    ams::generic_map map;
    ASSERT_TRUE(ams::generic_map_build(map, 2, names, sizes, values));
    ASSERT_EQ(map.entries.size(), 1u);
    EXPECT_EQ(map.entries.begin()->first, first);
    EXPECT_EQ(ams::generic_real(map, "v0", 0.0), 2.0);
}

TEST(GenericMap, NothingForNoCountAndRefusalForANegativeSize) {
    ams::generic_map map;
    EXPECT_TRUE(ams::generic_map_build(map, 0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(ams::generic_map_build(map, -3, nullptr, nullptr, nullptr));
    EXPECT_TRUE(map.entries.empty());
    const char* names[] = {"a", "b"};
    const int32_t sizes[] = {8, -1};
    double values[] = {1.0, 2.0};
    EXPECT_FALSE(ams::generic_map_build(map, 2, names, sizes, values));
    EXPECT_EQ(ams::generic_map_find(map, "b", nullptr), nullptr);
}

}  // namespace
