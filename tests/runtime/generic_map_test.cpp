// The generic map every elaboration reads its generics through.
#include <gtest/gtest.h>

#include <cstring>

#include "decl_build.h"
#include "generic_map.h"

namespace {

// Declarations the generics below are read through: their defaults are the
// literals in these records (a conversion of a real literal for vt).
AMS_OWN_SCOPE(entity_scope, ams::scope_entity);
AMS_REAL_GENERIC(v0, 2.5, 2, 30, entity_scope, 403, 1, 14);
AMS_BOOLEAN_GENERIC(use_v0, true, 3, 34, entity_scope, 405, 2, 14);
AMS_SUBTYPE_GENERIC(vt, &ams::type_real, 0.035, 4, 30, entity_scope, 407, 3, 14);
AMS_BOOLEAN_GENERIC(flag, false, 5, 30, entity_scope, 409, 4, 14);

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
    EXPECT_EQ(ams::generic_real(map, sym_v0), 5.0);
    EXPECT_EQ(ams::generic_word(map, sym_use_v0), 1u);
    // Another letter case is another name: the default comes back.
    const unsigned char fallback[8] = {};
    EXPECT_EQ(ams::generic_map_find(map, "V0", fallback), fallback);
    // A one-byte value is padded with zeros to eight bytes.
    EXPECT_EQ(ams::generic_word(map, sym_flag), 0x7fu);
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
    EXPECT_EQ(ams::generic_real(map, sym_v0), 2.0);
}

// An absent generic reads as the literal its declaration holds, through the
// conversion when there is one: a real's bits, a boolean's word.
TEST(GenericMap, AbsentGenericsTakeTheDefaultsOfTheirDeclarations) {
    ams::generic_map map;
    const char* names[] = {"use_v0"};
    const int32_t sizes[] = {8};
    const uint64_t given = 0;  // false, given: not the default true
    ASSERT_TRUE(ams::generic_map_build(map, 1, names, sizes, &given));
    EXPECT_EQ(ams::generic_real(map, sym_v0), 2.5);
    EXPECT_EQ(ams::generic_real(map, sym_vt), 0.035);
    EXPECT_EQ(ams::generic_word(map, sym_flag), 0u);
    EXPECT_EQ(ams::generic_word(map, sym_use_v0), 0u);
    ams::generic_map_clear(map);
    EXPECT_EQ(ams::generic_word(map, sym_use_v0), 1u);
    const double vt = 0.035;
    uint64_t vt_bits;
    std::memcpy(&vt_bits, &vt, sizeof vt_bits);
    EXPECT_EQ(ams::generic_word(map, sym_vt), vt_bits);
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
