// The table walker itself: a walk that finds nothing in a library means
// something only if it does find the faults it looks for. Small tables in this
// program's own image stand in for a library's.
#include "models/table_walker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace model_test;

constexpr ams::decl_scope package = {{ams::scope_package, 1}, "pkg", "lib", 0};

// Declared ahead of its definition because the records form a ring: low and high point at
// count_type as their type, and count_type points at range, which leads back to low and high.
extern const ams::decl_type count_type;
constexpr ams::decl_expr low = {&count_type, nullptr, {0, ams::expr_integer}, {0}, {0, 0}, 0,
                                {0, 0},      nullptr};
constexpr ams::decl_expr high = {&count_type, nullptr, {0, ams::expr_integer}, {9}, {0, 0}, 0,
                                 {0, 0},      nullptr};
constexpr ams::decl_operand_pair bounds = {&low, &high, 0, 0};
constexpr ams::decl_expr range_expr = {
    nullptr, &bounds, {2, ams::expr_ascending_range}, {}, {0, 0}, 0, {0, 0}, nullptr};
constexpr ams::decl_range range = {&range_expr, 0};
// Its number 303 is the floor the walk measures other numbers against, which is what makes early,
// at 301, too low.
constexpr ams::decl_type count_type = {
    "count", nullptr, {ams::class_integer, 0x1}, &range, &package, nullptr, {303, 0}, 0};

// The record has no default and a flags word of 0, which agree with each other, so a symbol made
// here is faulty just where the caller's arguments make it so.
constexpr ams::decl_symbol make_constant(const char* name, int32_t number,
                                         const ams::decl_type* type = &count_type) {
    return {ams::object_constant, name, type, nullptr, nullptr, 0, &package, 0, {number, 0}, 1};
}

constexpr ams::decl_symbol good = make_constant("good", 305);
constexpr ams::decl_symbol twin = make_constant("twin", 305);
constexpr ams::decl_symbol even = make_constant("even", 306);
constexpr ams::decl_symbol early = make_constant("early", 301);
// a symbol record where a type record belongs
const ams::decl_symbol confused =
    make_constant("confused", 307, reinterpret_cast<const ams::decl_type*>(&good));
// A plain array rather than a literal, so its characters sit in the image's writable data.
char writable_name[] = "writable";
ams::decl_symbol in_writable = make_constant(writable_name, 309);
constexpr ams::decl_expr unknown_kind = {&count_type, nullptr, {0, 99}, {},
                                         {0, 0},      0,       {0, 0},  nullptr};
constexpr ams::decl_symbol odd_default = {
    ams::object_constant,    "odd_default", &count_type, &unknown_kind, nullptr,
    ams::symbol_has_default, &package,      0,           {311, 0},      1};
// Carries the default low while its flags word is 0. odd_default sets the flag, so that kind 99
// stays its one fault.
constexpr ams::decl_symbol no_flag = {
    ams::object_constant, "no_flag", &count_type, &low, nullptr, 0, &package, 0, {313, 0}, 1};

// The image is found by an address inside it, so good selects this test program itself.
table_walker walker() { return table_walker(library_image::containing(&good)); }

std::string faults_of(const table_walk& walk) {
    std::string all;
    for (const std::string& f : walk.faults) all += f + "\n";
    return all;
}

// The walk goes from good to count_type and on to its range: the three expressions are range_expr,
// low and high, and the two declaration numbers are 305 and 303.
TEST(TableWalker, CleanTablesGiveNoFault) {
    table_walker w = walker();
    w.symbol(&good, "good");
    const table_walk walk = w.finish();
    EXPECT_TRUE(walk.faults.empty()) << faults_of(walk);
    EXPECT_EQ(walk.types.size(), 1u);
    EXPECT_EQ(walk.count(record_kind::expression), 3u);
    EXPECT_EQ(walk.declaration_numbers.size(), 2u);
}

TEST(TableWalker, FindsEachFault) {
    // Records the walker must reject, each added to the clean table.
    static const std::string heap_name(64, 'h');  // too long to live inside the object
    static ams::decl_symbol named_on_heap = make_constant(heap_name.c_str(), 315);
    static const auto heap_type = std::make_unique<ams::decl_type>(count_type);
    static ams::decl_symbol typed_on_heap = make_constant("typed_on_heap", 317, heap_type.get());

    const struct {
        const ams::decl_symbol* symbol;
        const char* fault;
    } cases[] = {
        {&twin, "declaration number 305 also used by good"},
        {&even, "declaration number 306 even"},
        {&early, "declaration number 301 below 303"},
        {&confused, "reached as type and as symbol"},
        {&in_writable, "string in writable memory"},
        {&named_on_heap, "string outside the image"},
        {&typed_on_heap, "type outside the image"},
        {&odd_default, "expression kind 99"},
        {&no_flag, "flag 0x100 does not match"},
    };
    // A fresh walker per case keeps faults from adding up. Walking good first gives twin a number
    // to collide with and makes the record that confused uses as a type already known as a symbol.
    // Requiring exactly one fault also shows that good adds none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        table_walker w = walker();
        w.symbol(&good, "good");
        w.symbol(c.symbol, "bad");
        const table_walk walk = w.finish();
        ASSERT_EQ(walk.faults.size(), 1u) << faults_of(walk);
        EXPECT_NE(walk.faults[0].find(c.fault), std::string::npos) << walk.faults[0];
    }
}

}  // namespace
