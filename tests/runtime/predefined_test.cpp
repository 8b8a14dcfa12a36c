// The predefined declarations no small unit reaches (boolean, time,
// _internal_time, math_real), read from the runtime as it is linked here.
#include "predefined.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "models/table_walker.h"

namespace {

using namespace model_test;

const ams::decl_type* const all_types[] = {
    &ams::type_integer,   &ams::type_natural, &ams::type_real,   &ams::type_boolean,
    &ams::type_character, &ams::type_time,    &ams::type_string, &ams::type_internal_time};

struct bounds {
    const ams::decl_expr* low;
    const ams::decl_expr* high;
};
bounds range_bounds(const ams::decl_range* r) {
    const auto* pair = static_cast<const ams::decl_operand_pair*>(r->range->operands);
    return {pair->left, pair->right};
}

TEST(Predefined, TablesAreWholeAndNumberedBelowTheUnits) {
    table_walker walker(library_image::containing(&ams::type_integer));
    for (const ams::decl_type* t : all_types) walker.type(t, t->name);
    walker.scope(&ams::scope_math_real, "math_real");
    walker.scope(&ams::scope_electrical_systems, "electrical_systems");
    const table_walk walk = walker.finish();
    std::string faults;
    for (const std::string& f : walk.faults) faults += f + "\n";
    EXPECT_TRUE(walk.faults.empty()) << faults;
    EXPECT_EQ(walk.types.size(), std::size(all_types));
    ASSERT_EQ(walk.declaration_numbers.size(), std::size(all_types));
    for (const declaration_number_use& use : walk.declaration_numbers) {
        EXPECT_LT(use.number, 401) << use.where;  // a unit numbers its own from 401
    }
}

TEST(Predefined, Scopes) {
    const struct {
        const ams::decl_scope* scope;
        const char* name;
        const char* library;
    } cases[] = {{&ams::scope_standard, "standard", "std"},
                 {&ams::scope_electrical_systems, "electrical_systems", "ieee"},
                 {&ams::scope_math_real, "math_real", "ieee"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.scope->kind_external.lo, ams::scope_package);
        EXPECT_EQ(c.scope->kind_external.hi, 1);
        EXPECT_STREQ(c.scope->name, c.name);
        EXPECT_STREQ(c.scope->library, c.library);
    }
}

TEST(Predefined, SecondNumbersAndOwner) {
    const struct {
        const ams::decl_type* type;
        const char* name;
        int32_t type_class;
        int32_t second;
    } cases[] = {
        {&ams::type_integer, "integer", ams::class_integer, 109},
        {&ams::type_natural, "natural", ams::class_integer, 189},
        {&ams::type_real, "real", ams::class_floating, 119},
        {&ams::type_boolean, "boolean", ams::class_enumeration, 123},
        {&ams::type_character, "character", ams::class_enumeration, 131},
        {&ams::type_time, "time", ams::class_physical, 149},
        {&ams::type_string, "string", ams::class_array, 215},
        {&ams::type_internal_time, "_internal_time", ams::class_floating, 119},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.type->name, c.name);
        EXPECT_EQ(c.type->class_flags.lo, c.type_class);
        EXPECT_EQ(c.type->class_flags.hi, ams::type_flags_base);
        EXPECT_EQ(c.type->owner, &ams::scope_standard);
        EXPECT_EQ(c.type->attributes, nullptr);
        EXPECT_EQ(c.type->numbers.hi, c.second);
    }
}

TEST(Predefined, Boolean) {
    const auto& e = *static_cast<const ams::decl_enumeration*>(ams::type_boolean.class_record);
    EXPECT_EQ(e.one_count.lo, 1);
    ASSERT_EQ(e.one_count.hi, 2);
    const char* names[] = {"false", "true"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(e.literals[i]->name, names[i]);
        EXPECT_EQ(e.literals[i]->character_position.lo, 0) << "not a character literal";
        EXPECT_EQ(e.literals[i]->character_position.hi, i);
    }
}

TEST(Predefined, Time) {
    const auto& p = *static_cast<const ams::decl_physical*>(ams::type_time.class_record);
    const bounds b = range_bounds(p.range);
    EXPECT_EQ(b.low->count_kind.hi, ams::expr_integer);
    EXPECT_EQ(b.low->value.integer, INT64_MIN);
    EXPECT_EQ(b.high->count_kind.hi, ams::expr_integer);
    EXPECT_EQ(b.high->value.integer, INT64_MAX);
    EXPECT_STREQ(p.primary_unit, "FS");

    const struct {
        const char* name;
        int32_t multiplier;  // of the unit before it
    } units[] = {{"PS", 1000},  {"NS", 1000}, {"US", 1000}, {"MS", 1000},
                 {"sec", 1000}, {"min", 60},  {"hr", 60}};
    ASSERT_EQ(p.secondary_count, std::size(units));
    for (size_t i = 0; i < std::size(units); ++i) {
        EXPECT_STREQ(p.secondary_units[i], units[i].name);
        EXPECT_EQ(p.multipliers[i], units[i].multiplier) << units[i].name;
    }
}

TEST(Predefined, InternalTimeIsAFloatingSubtypeOfReal) {
    EXPECT_EQ(ams::type_internal_time.base, &ams::type_real);
    EXPECT_EQ(ams::type_internal_time.class_record, &ams::range_real);
    EXPECT_EQ(ams::type_real.class_record, &ams::range_real);
    const bounds b = range_bounds(&ams::range_real);
    EXPECT_EQ(b.low->value.real, -1.7e308);
    EXPECT_EQ(b.high->value.real, 1.7e308);
}

}  // namespace
