// The voltmeter library as the kernel meets it: its exports, and the
// declaration tables they lead to, read record by record.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "models/model_library.h"
#include "models/table_checks.h"
#include "models/table_walker.h"

namespace {

using namespace model_test;

using model_test::join;

// One copy of vm.so and of its walk for the whole program, as the kernel
// would hold it.
struct vm_library {
    // Declared first, so it is constructed before the walk and the summary that are filled from
    // it. Tests compare record addresses from the walk with addresses from the exports, which only
    // works when both come from this one load.
    model_library library{model_path("vm")};
    table_walk walk;
    ams::decl_summary summary{};
    // A failed load leaves the walk and the summary empty instead of reading through missing
    // exports. The failure is reported later, by the fixture's SetUp, with the text in
    // library.error.
    vm_library() {
        if (!library.ok()) return;
        walk = walk_library(library);
        summary = library.summary();
    }
};

// The function-local static is built on the first call and returned by each later one, so loading
// and walking happen once however many tests run.
const vm_library& vm() {
    static const vm_library loaded;
    return loaded;
}

// The fixture keeps no state of its own: its static accessors forward to vm(), so the tests share
// the same tables.
class VmTables : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body. The bodies rely on that when they index
    // ports 0 to 2 and dereference the unit record without checking again.
    void SetUp() override {
        ASSERT_TRUE(vm().library.ok()) << vm().library.error;
        ASSERT_EQ(summary().interface_count, 3u);
        ASSERT_NE(summary().unit, nullptr);
    }
    static const model_library& library() { return vm().library; }
    static const ams::decl_summary& summary() { return vm().summary; }
    static const table_walk& walk() { return vm().walk; }
    // There is no bounds check: i must be 0, 1 or 2, which the interface_count check in SetUp
    // covers.
    static const ams::decl_symbol* port(int i) { return summary().interface_symbols[i]; }
    // The list ends with a null pointer, as ScopesAndDependencies checks at index 2. Indices 0 to
    // 2 may be read, and anything higher would pass the terminator. The same holds for
    // dependency().
    static const ams::decl_scope* local_scope(int i) { return library().get_local_scopes()[i]; }
    static const ams::decl_scope* dependency(int i) { return library().get_dependencies()[i]; }
    // Finds a type by name among those the walk reached. An unknown name records a failure but
    // still returns null, because gtest's ASSERT macros cannot be used in a function that returns
    // a value. A caller that must stop on null needs its own ASSERT_NE.
    static const ams::decl_type* type(const char* name) {
        const ams::decl_type* t = walk().type_named(name);
        EXPECT_NE(t, nullptr) << "type " << name << " not reached";
        return t;
    }
};

// The {low, high} literals of a scalar type's range record.
struct bounds {
    const ams::decl_expr* low;
    const ams::decl_expr* high;
};
// Follows class_record to the range expression and returns its two operands. The casts are
// unchecked, so t must be a type whose class record is a decl_range, as the integer and floating
// types here are. An array or enumeration type would have its record misread.
bounds range_bounds(const ams::decl_type* t) {
    const auto* r = static_cast<const ams::decl_range*>(t->class_record);
    const auto* pair = static_cast<const ams::decl_operand_pair*>(r->range->operands);
    return {pair->left, pair->right};
}

// ---- reachability ---------------------------------------------------------------

TEST_F(VmTables, EveryReachableRecordAndStringLiesInTheLibrary) {
    const std::string suffix = "/vm.so";
    // Checked first because the subtraction in the next line is unsigned and would wrap for a path
    // shorter than the suffix. Only the end of the path is compared, so the library may lie in any
    // directory.
    ASSERT_GE(walk().image.size(), suffix.size());
    EXPECT_EQ(walk().image.substr(walk().image.size() - suffix.size()), suffix);
    EXPECT_TRUE(walk().faults.empty()) << join(walk().faults);
    // A walk that stopped early would also find nothing wrong.
    EXPECT_EQ(walk().types.size(), 16u);
    EXPECT_EQ(walk().symbols.size(), 5u);  // v, p, m, vg, electrical_ref
    // Two for each electrical subtype: symbol and unit for voltage, and the same again for
    // current.
    EXPECT_EQ(walk().attributes.size(), 4u);
    // The entity and architecture scopes of the unit, plus the packages standard and
    // electrical_systems.
    EXPECT_EQ(walk().scopes.size(), 4u);
    EXPECT_EQ(walk().count(record_kind::unit), 1u);
    // One literal for each character position from 0 to 255.
    EXPECT_EQ(walk().count(record_kind::literal), 256u);
}

TEST_F(VmTables, DeclarationNumbersAreOddUniqueAndFrom303) {
    // types, symbols, attribute declarations and the unit record
    ASSERT_EQ(walk().declaration_numbers.size(), 16u + 5u + 4u + 1u);
    model_test::expect_sound_declaration_numbers(walk());
    // The types of package standard keep below 401, where a unit's own numbers start.
    for (const named_type& named : walk().types) {
        const ams::decl_type* t = named.type;
        // Synthesized subtypes are exempt from the bound. They have to be skipped by flag, because
        // those made for the string literals also name standard as their owner and would pass the
        // owner test below.
        if (t->class_flags.hi == ams::type_flags_synthesized) continue;
        if (std::strcmp(t->owner->name, "standard") != 0) continue;
        EXPECT_LT(t->numbers.lo, 401) << t->name;
    }
}

TEST_F(VmTables, ReachesOnlyTheTypesItUses) {
    // Eight declared types and eight synthesized ones. Each of the four attribute strings brings a
    // pair: an array subtype and the index subtype that gives its length.
    const std::set<std::string> expected = {"voltage",
                                            "current",
                                            "electrical",
                                            "real",
                                            "integer",
                                            "natural",
                                            "character",
                                            "string",
                                            "string_synth_cons_array1",
                                            "string_synth_cons_array2",
                                            "string_synth_cons_array3",
                                            "string_synth_cons_array4",
                                            "natural_synth_cons_dimrt1",
                                            "natural_synth_cons_dimrt2",
                                            "natural_synth_cons_dimrt3",
                                            "natural_synth_cons_dimrt4"};
    const std::vector<std::string> names = walk().type_names();
    // Comparing sets makes the order of the walk irrelevant, but a set also swallows duplicates.
    // The size comparison that follows catches a name that occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size()) << "two type records of one name";
    for (const ams::decl_scope* s : walk().scopes) {
        EXPECT_STRNE(s->name, "math_real");
    }
}

// ---- the vm tables, record by record ------------------------------------------------

TEST_F(VmTables, Summary) {
    const ams::decl_summary& s = summary();
    EXPECT_EQ(s.two, 2u);
    EXPECT_EQ(s.interface_count, 3u);
    EXPECT_EQ(s.zero3, 0u);
    EXPECT_EQ(s.units_architectures.lo, 1);
    EXPECT_EQ(s.units_architectures.hi, 1);
    EXPECT_EQ(s.zero5, 0u);
    EXPECT_EQ(s.zero6, 0u);
    EXPECT_STREQ(port(0)->name, "v");
    EXPECT_STREQ(port(1)->name, "p");
    EXPECT_STREQ(port(2)->name, "m");
    EXPECT_EQ(s.null8, nullptr);
    EXPECT_EQ(s.null9, nullptr);
    EXPECT_EQ(s.null10, nullptr);
    EXPECT_EQ(s.null11, nullptr);
    // Fatal, because the next line reads the first element through this pointer.
    ASSERT_NE(s.architectures, nullptr);
    EXPECT_STREQ(s.architectures[0]->name, "behav");
}

TEST_F(VmTables, GetAllDeclaredCopiesThirteenWords) {
    // Thirteen words for the summary and two more as sentinels. All 120 bytes are filled with
    // 0xa5, so a copy of 13 * 8 = 104 bytes must leave words 13 and 14 holding the pattern.
    uint64_t words[15];
    std::memset(words, 0xa5, sizeof words);
    library().get_all_declared(reinterpret_cast<ams::decl_summary*>(words));
    // Shows that the copy took place. Without it, an export that wrote nothing would satisfy the
    // sentinel checks.
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[13], 0xa5a5a5a5a5a5a5a5u) << "wrote past the summary";
    EXPECT_EQ(words[14], 0xa5a5a5a5a5a5a5a5u);
}

TEST_F(VmTables, UnitAndInterfaceRecords) {
    const ams::decl_unit& u = *summary().unit;
    EXPECT_STREQ(u.name, "vm");
    // These comparisons are of addresses: the unit must point at the very scope record and
    // architecture array that the other exports return, not at equal copies.
    EXPECT_EQ(u.entity, local_scope(0));
    EXPECT_EQ(u.zero0, 0u);
    EXPECT_EQ(u.architecture_count, 1u);
    EXPECT_EQ(u.architectures, summary().architectures);
    EXPECT_EQ(u.declaration.lo, 417);
    EXPECT_EQ(u.declaration.hi, 0);
    EXPECT_EQ(u.zero1, 0u);

    ASSERT_NE(u.interface, nullptr);
    const ams::decl_interface& f = *u.interface;
    ASSERT_EQ(f.port_count, 3u);
    EXPECT_EQ(f.generic_count, 0u);
    // In port order: v is an output, while p and m are terminals.
    const uint64_t modes[] = {ams::mode_out, ams::mode_terminal, ams::mode_terminal};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.ports[i]->symbol, port(i)) << "port " << i;
        EXPECT_EQ(f.ports[i]->mode, modes[i]) << "port " << i;
    }
}

TEST_F(VmTables, Symbols) {
    const ams::decl_architecture& behav = *summary().architectures[0];
    ASSERT_NE(behav.block, nullptr);
    EXPECT_EQ(behav.block->zero, 0u);
    ASSERT_EQ(behav.block->count, 1u);
    EXPECT_EQ(behav.block->further_count, 0u);
    // The count is asserted to be 1 before this read, so index 0 exists. vg is the only object
    // declared in the architecture block.
    const ams::decl_symbol* vg = behav.block->declarations[0];

    struct expected_symbol {
        const ams::decl_symbol* symbol;
        const char* name;
        uint64_t kind;
        const char* type;
        uint64_t quantity_kind;  // 0: no quantity record
        // Compared with numbers.hi, which is 0 for the three ports and 1 for vg.
        int32_t storage;
        uint64_t column;
        // The ports belong to the entity scope and vg to the architecture's scope, so a symbol
        // attached to the wrong one fails here.
        const ams::decl_scope* owner;
    };
    const expected_symbol cases[] = {
        {port(0), "v", ams::object_quantity, "voltage", ams::quantity_free, 0, 20, local_scope(0)},
        {port(1), "p", ams::object_terminal, "electrical", 0, 0, 20, local_scope(0)},
        {port(2), "m", ams::object_terminal, "electrical", 0, 0, 22, local_scope(0)},
        {vg, "vg", ams::object_quantity, "voltage", ams::quantity_across, 1, 14, local_scope(1)},
    };
    for (const expected_symbol& c : cases) {
        SCOPED_TRACE(c.name);
        const ams::decl_symbol& s = *c.symbol;
        EXPECT_STREQ(s.name, c.name);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_STREQ(s.type->name, c.type);
        EXPECT_EQ(s.default_value, nullptr);
        EXPECT_EQ(s.flags, 0u);
        EXPECT_EQ(s.owner, c.owner);
        EXPECT_EQ(s.zero, 0u);
        EXPECT_EQ(s.numbers.hi, c.storage);
        EXPECT_EQ(s.column, c.column);
        // Terminals must have no quantity record at all, so a null pointer is the expected result
        // for p and m and not an error.
        if (c.quantity_kind == 0) {
            EXPECT_EQ(s.quantity, nullptr);
        } else {
            // A failed ASSERT leaves the whole test, not just this round of the loop. The checks
            // after the loop depend on that when they dereference the quantity of v.
            ASSERT_NE(s.quantity, nullptr);
            EXPECT_EQ(s.quantity->kind, c.quantity_kind);
            EXPECT_EQ(s.quantity->zero, 0u);
        }
    }
    // A free quantity lies between no terminals, so both ends are null. The across quantity vg has
    // both, and BranchQuantityNamesItsTerminals checks them.
    EXPECT_EQ(port(0)->quantity->plus, nullptr);
    EXPECT_EQ(port(0)->quantity->minus, nullptr);
}

TEST_F(VmTables, BranchQuantityNamesItsTerminals) {
    const ams::decl_quantity& q = *summary().architectures[0]->block->declarations[0]->quantity;
    struct expected_name {
        const char* side;
        const ams::decl_expr* expr;
        const ams::decl_symbol* terminal;
        int32_t line;
        int32_t column;
    };
    const expected_name cases[] = {{"plus", q.plus, port(1), 2, 24},
                                   {"minus", q.minus, port(2), 2, 29}};
    for (const expected_name& c : cases) {
        SCOPED_TRACE(c.side);
        ASSERT_NE(c.expr, nullptr);
        // A name expression is a leaf: its operand count is 0, its operand pointer is null, and
        // the value holds the address of the symbol it names.
        EXPECT_EQ(c.expr->count_kind.lo, 0);
        EXPECT_EQ(c.expr->count_kind.hi, ams::expr_name);
        EXPECT_EQ(c.expr->operands, nullptr);
        EXPECT_EQ(c.expr->value.pointer, c.terminal);
        // The expression takes its type from the terminal by sharing the record, which is
        // electrical for both ends.
        EXPECT_EQ(c.expr->type, c.terminal->type);
        EXPECT_EQ(c.expr->line_column.lo, c.line);
        EXPECT_EQ(c.expr->line_column.hi, c.column);
    }
}

TEST_F(VmTables, ScopesAndDependencies) {
    struct expected_scope {
        const ams::decl_scope* scope;
        int32_t kind;
        int32_t external;
        const char* name;
        const char* library;
    };
    const expected_scope cases[] = {
        {local_scope(0), ams::scope_entity, 0, "", ""},
        {local_scope(1), ams::scope_local, 0, "", ""},
        {dependency(0), ams::scope_package, 1, "standard", "std"},
        {dependency(1), ams::scope_package, 1, "electrical_systems", "ieee"},
    };
    for (const expected_scope& c : cases) {
        SCOPED_TRACE(std::string("scope ") + c.name);
        ASSERT_NE(c.scope, nullptr);
        EXPECT_EQ(c.scope->kind_external.lo, c.kind);
        // 0 marks the scopes that belong to the unit itself and 1 the packages it depends on.
        EXPECT_EQ(c.scope->kind_external.hi, c.external);
        // EXPECT_STREQ tells a null pointer from an empty string, so the two unnamed scopes must
        // carry a real "" for both name and library.
        EXPECT_STREQ(c.scope->name, c.name);
        EXPECT_STREQ(c.scope->library, c.library);
        EXPECT_EQ(c.scope->zero, 0u);
    }
    EXPECT_EQ(local_scope(2), nullptr);
    EXPECT_EQ(dependency(2), nullptr);
    // The two local scopes look alike in name and library, so their addresses are compared to show
    // that they are separate records.
    EXPECT_NE(local_scope(0), local_scope(1));
}

TEST_F(VmTables, ElectricalSubtypesCarrySymbolAndUnit) {
    struct expected_subtype {
        const char* name;
        const char* symbol;
        const char* unit;
    };
    const expected_subtype cases[] = {{"voltage", "V", "volt"}, {"current", "A", "ampere"}};
    for (const expected_subtype& c : cases) {
        SCOPED_TRACE(c.name);
        const ams::decl_type* t = type(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->base, type("real"));
        EXPECT_EQ(t->class_flags.lo, ams::class_floating);
        EXPECT_EQ(t->class_flags.hi, ams::type_flags_base);
        EXPECT_EQ(t->owner, dependency(1));
        EXPECT_EQ(t->numbers.hi, 0);
        const bounds b = range_bounds(t);
        // Exact comparison of doubles is sound here, because the expected bound is a decimal
        // constant and no arithmetic is done on either side.
        EXPECT_EQ(b.low->value.real, -1.7e308);
        EXPECT_EQ(b.high->value.real, 1.7e308);

        ASSERT_NE(t->attributes, nullptr);
        const ams::decl_attribute_list& list = *t->attributes;
        // Fatal, since the loop below reads entries 0 and 1 of two parallel arrays:
        // declarations[i] describes values[i].
        ASSERT_EQ(list.count, 2u);
        const char* names[] = {"symbol", "unit"};
        const char* values[] = {c.symbol, c.unit};
        for (int i = 0; i < 2; ++i) {
            EXPECT_STREQ(list.declarations[i]->name, names[i]);
            // The declaration has the general type string, while the value attached to it has a
            // constrained subtype of its own, checked in
            // EachStringLiteralHasItsSynthesizedSubtype.
            EXPECT_EQ(list.declarations[i]->type, type("string"));
            EXPECT_EQ(list.declarations[i]->scope, dependency(0));
            EXPECT_EQ(list.values[i]->count_kind.hi, ams::expr_string);
            EXPECT_STREQ(list.values[i]->value.text, values[i]);
        }
    }
    // Every attribute declaration is a record of its own.
    EXPECT_NE(type("voltage")->attributes->declarations[0],
              type("current")->attributes->declarations[0]);
}

TEST_F(VmTables, EachStringLiteralHasItsSynthesizedSubtype) {
    struct expected_literal {
        const char* type;
        int attribute;
        const char* text;
        // The suffix shared by the array subtype and its index subtype. It runs from 1 to 4 across
        // both electrical types and does not restart at current.
        int number;
        // The upper index bound, counted from 0: "V" has one character and gives 0, "ampere" has
        // six and gives 5.
        int64_t high;
    };
    const expected_literal cases[] = {
        {"voltage", 0, "V", 1, 0},
        {"voltage", 1, "volt", 2, 3},
        {"current", 0, "A", 3, 0},
        {"current", 1, "ampere", 4, 5},
    };
    for (const expected_literal& c : cases) {
        SCOPED_TRACE(c.text);
        const ams::decl_expr* literal = type(c.type)->attributes->values[c.attribute];
        ASSERT_STREQ(literal->value.text, c.text);
        const ams::decl_type* subtype = literal->type;
        ASSERT_NE(subtype, nullptr);
        // One side is a std::string, so this compares the text and not the addresses.
        EXPECT_EQ(subtype->name, "string_synth_cons_array" + std::to_string(c.number));
        EXPECT_EQ(subtype->base, type("string"));
        EXPECT_EQ(subtype->class_flags.lo, ams::class_array);
        EXPECT_EQ(subtype->class_flags.hi, ams::type_flags_synthesized);
        EXPECT_EQ(subtype->owner, dependency(0));
        EXPECT_EQ(subtype->numbers.hi, 215);

        // class_record has no type of its own. The class in class_flags.lo says which record it
        // points to, here class_array and so a decl_array.
        const auto& array = *static_cast<const ams::decl_array*>(subtype->class_record);
        EXPECT_EQ(array.element, type("character"));
        ASSERT_EQ(array.dimensions, 1u);
        EXPECT_EQ(array.index_entries[0].one, 1u);
        const ams::decl_type* index = array.index_entries[0].index_subtype;
        EXPECT_EQ(index->name, "natural_synth_cons_dimrt" + std::to_string(c.number));
        // The base is integer, even though the name of the subtype begins with natural.
        EXPECT_EQ(index->base, type("integer"));
        EXPECT_EQ(index->class_flags.lo, ams::class_integer);
        EXPECT_EQ(index->class_flags.hi, ams::type_flags_synthesized);
        EXPECT_EQ(index->numbers.hi, 189);
        const bounds b = range_bounds(index);
        EXPECT_EQ(b.low->count_kind.hi, ams::expr_integer);
        EXPECT_EQ(b.low->value.integer, 0);
        EXPECT_EQ(b.high->count_kind.hi, ams::expr_integer);
        EXPECT_EQ(b.high->value.integer, c.high);
        // Ties the bound to the text itself and not just to the table above: "volt" has 4
        // characters, so high must be 3.
        EXPECT_EQ(b.high->value.integer, int64_t(std::strlen(c.text)) - 1);
    }
}

TEST_F(VmTables, NatureElectrical) {
    const ams::decl_type* electrical = type("electrical");
    ASSERT_NE(electrical, nullptr);
    EXPECT_EQ(port(1)->type, electrical);
    EXPECT_EQ(port(2)->type, electrical);
    // A nature is not derived from another type, so it has no base.
    EXPECT_EQ(electrical->base, nullptr);
    EXPECT_EQ(electrical->class_flags.lo, ams::class_nature);
    EXPECT_EQ(electrical->owner, dependency(1));
    const auto& nature = *static_cast<const ams::decl_nature*>(electrical->class_record);
    // The nature points at the same subtype records that are found by name. Together with the
    // reference terminal, whose type is electrical again, the records form a cycle.
    EXPECT_EQ(nature.across, type("voltage"));
    EXPECT_EQ(nature.through, type("current"));
    EXPECT_EQ(nature.zero, 0u);
    // The fifth symbol of the walk. It belongs to the electrical_systems package and is told apart
    // from the ports by its flag, which is 0 on them.
    const ams::decl_symbol& reference = *nature.reference;
    EXPECT_STREQ(reference.name, "electrical_ref");
    EXPECT_EQ(reference.kind, ams::object_terminal);
    EXPECT_EQ(reference.type, electrical);
    EXPECT_EQ(reference.flags, ams::symbol_reference_terminal);
    EXPECT_EQ(reference.owner, dependency(1));
}

TEST_F(VmTables, DeclOrderHoldsTheFirstPortOnly) {
    // Starts at a value the export cannot leave in place unnoticed: if count were not written, the
    // check for 1 would fail.
    int32_t count = -1;
    const ams::decl_order_entry* order = library().get_symbols_in_decl_order(&count);
    // Fatal, so that order[0] is read only when the export reports an entry. One is expected
    // although the unit has three ports.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(order[0].kind, 2u);
    EXPECT_EQ(order[0].symbol, port(0));
}

// ---- predefined types as vm reaches them ------------------------------------------

TEST_F(VmTables, PredefinedScalarTypes) {
    struct expected_scalar {
        const char* name;
        int32_t type_class;
        const char* base;  // null for a base type
        int32_t second;
        int64_t low;
        int64_t high;
    };
    // The constants are 64-bit like the fields they are compared with. The low bound needs it,
    // because 2147483648 does not fit a 32-bit int before the minus is applied.
    const expected_scalar cases[] = {
        {"integer", ams::class_integer, nullptr, 109, -2147483648LL, 2147483647},
        {"natural", ams::class_integer, "integer", 189, 0, 2147483647},
    };
    for (const expected_scalar& c : cases) {
        SCOPED_TRACE(c.name);
        const ams::decl_type* t = type(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->class_flags.lo, c.type_class);
        EXPECT_EQ(t->class_flags.hi, ams::type_flags_base);
        // Integer has a null base in the table and must have one in the library. Natural must
        // point at the integer record itself.
        EXPECT_EQ(t->base, c.base ? type(c.base) : nullptr);
        EXPECT_EQ(t->owner, dependency(0));
        EXPECT_EQ(t->attributes, nullptr);
        EXPECT_EQ(t->numbers.hi, c.second);
        const bounds b = range_bounds(t);
        EXPECT_EQ(b.low->count_kind.hi, ams::expr_integer);
        EXPECT_EQ(b.low->value.integer, c.low);
        EXPECT_EQ(b.high->count_kind.hi, ams::expr_integer);
        EXPECT_EQ(b.high->value.integer, c.high);
    }

    // Checked apart from the table above because its bounds are real literals, read from
    // value.real and not from value.integer.
    const ams::decl_type* real = type("real");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->base, nullptr);
    EXPECT_EQ(real->class_flags.lo, ams::class_floating);
    EXPECT_EQ(real->owner, dependency(0));
    EXPECT_EQ(real->numbers.hi, 119);
    const bounds b = range_bounds(real);
    EXPECT_EQ(b.low->count_kind.hi, ams::expr_real);
    EXPECT_EQ(b.high->count_kind.hi, ams::expr_real);
    // the decimal values, not the largest finite double
    EXPECT_EQ(b.low->value.real, -1.7e308);
    EXPECT_EQ(b.high->value.real, 1.7e308);
    // the electrical subtypes share real's range
    EXPECT_EQ(type("voltage")->class_record, real->class_record);
}

TEST_F(VmTables, CharacterLiterals) {
    const ams::decl_type* character = type("character");
    ASSERT_NE(character, nullptr);
    EXPECT_EQ(character->class_flags.lo, ams::class_enumeration);
    EXPECT_EQ(character->owner, dependency(0));
    EXPECT_EQ(character->numbers.hi, 131);
    const auto& e = *static_cast<const ams::decl_enumeration*>(character->class_record);
    EXPECT_EQ(e.one_count.lo, 1);
    // Fatal, because the code below reads positions up to 255.
    ASSERT_EQ(e.one_count.hi, 256);

    struct expected_literal {
        int position;
        const char* name;
    };
    // Samples on both sides of each change of naming: 31 and 32, 127 and 128, 159 and 160.
    // Position 127 is a quoted byte, while 128 to 159 are C followed by the number.
    const expected_literal cases[] = {
        {0, "NUL"},      {1, "SOH"},    {7, "BEL"},    {8, "BS"},       {27, "ESC"},
        {28, "FSP"},     {29, "GSP"},   {30, "RSP"},   {31, "USP"},     {32, "' '"},
        {39, "'''"},     {48, "'0'"},   {65, "'A'"},   {126, "'~'"},    {127, "'\x7f'"},
        {128, "C128"},   {143, "C143"}, {159, "C159"}, {160, "'\xa0'"}, {233, "'\xe9'"},
        {255, "'\xff'"},
    };
    for (const expected_literal& c : cases) {
        EXPECT_STREQ(e.literals[c.position]->name, c.name) << "position " << c.position;
    }
    // Holds copies of the text, so two positions with the same name would leave fewer than 256
    // entries.
    std::set<std::string> names;
    for (int i = 0; i < 256; ++i) {
        const ams::decl_literal& l = *e.literals[i];
        EXPECT_EQ(l.character_position.lo, 1) << "position " << i;
        EXPECT_EQ(l.character_position.hi, i);
        names.insert(l.name);
        // Positions 32 to 127 and 160 to 255 are quoted characters. The others, 0 to 31 and 128 to
        // 159, have names spelled in letters and digits.
        if (i >= 32 && (i < 128 || i >= 160)) {
            // one byte, not its UTF-8 encoding, between quotes
            EXPECT_EQ(std::strlen(l.name), 3u) << "position " << i;
            // Without the cast, a platform with signed char would read byte 0xe9 as -23 and not as
            // position 233.
            EXPECT_EQ(static_cast<unsigned char>(l.name[1]), i);
        }
    }
    EXPECT_EQ(names.size(), 256u);
}

TEST_F(VmTables, StringIsAnArrayOfCharacterOverNatural) {
    const ams::decl_type* string = type("string");
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->base, nullptr);
    EXPECT_EQ(string->class_flags.lo, ams::class_array);
    EXPECT_EQ(string->class_flags.hi, ams::type_flags_base);
    EXPECT_EQ(string->owner, dependency(0));
    EXPECT_EQ(string->numbers.hi, 215);
    const auto& array = *static_cast<const ams::decl_array*>(string->class_record);
    EXPECT_EQ(array.element, type("character"));
    ASSERT_EQ(array.dimensions, 1u);
    EXPECT_EQ(array.index_entries[0].one, 1u);
    // The general string type is indexed by natural itself. Only the subtypes of literals use a
    // synthesized index with a fixed upper bound.
    EXPECT_EQ(array.index_entries[0].index_subtype, type("natural"));
}

// ---- the identification and lookup exports ----------------------------------------

TEST_F(VmTables, Identification) {
    const char* package = library().get_package_name();
    EXPECT_STREQ(package, "vm");
    // Compares addresses: both exports must return the same string, not two equal ones.
    EXPECT_EQ(library().get_entity_name(), package);
    // The library name is empty but must still be a string, so a caller can read it without a null
    // check.
    ASSERT_NE(library().get_library_name(), nullptr);
    EXPECT_STREQ(library().get_library_name(), "");
    EXPECT_EQ(library().get_major_version(), 1);
    EXPECT_EQ(library().get_minor_version(), 9);

    // 100 ns ticks since 1601: after 2020-01-01 and not after now.
    const int64_t ticks_per_second = 10000000;
    // 11644473600 is the number of seconds from the start of 1601 to the start of 1970, which
    // moves Unix time onto the 1601 scale.
    const int64_t unix_epoch = 11644473600LL * ticks_per_second;
    const int64_t year_2020 = unix_epoch + 1577836800LL * ticks_per_second;
    const int64_t now = unix_epoch + int64_t(std::time(nullptr)) * ticks_per_second;
    EXPECT_GT(library().get_compilation_time(), year_2020);
    EXPECT_LE(library().get_compilation_time(), now);
}

TEST_F(VmTables, LookupIdentifier) {
    struct expected_lookup {
        const char* name;
        int32_t count;
        int32_t kind;
        const void* pointer;
    };
    // Matching is exact: "VM" and "V" fail on case, and "vmx" fails although it begins with the
    // unit name. The unit is found with kind 5 and the ports with kind 2.
    const expected_lookup cases[] = {
        {"vm", 1, 5, summary().unit},
        {"v", 1, 2, port(0)},
        {"p", 1, 2, port(1)},
        {"m", 1, 2, port(2)},
        {"vg", 0, 0, nullptr},  // declared in the architecture, not
                                // in the interface
        {"VM", 0, 0, nullptr},
        {"V", 0, 0, nullptr},
        {"vmx", 0, 0, nullptr},
        {"", 0, 0, nullptr},
        {"behav", 0, 0, nullptr},
    };
    for (const expected_lookup& c : cases) {
        SCOPED_TRACE(std::string("lookup \"") + c.name + "\"");
        // The values set here are ones no lookup should leave, so the checks show that count and
        // entries are both written even when nothing is found.
        ams::lookup_result result{-1, nullptr};
        library().lookup_identifier(c.name, &result);
        ASSERT_EQ(result.count, c.count);
        // Required on a miss too: the entries pointer stays usable and only the count says that
        // there is nothing to read.
        ASSERT_NE(result.entries, nullptr);
        if (c.count == 0) continue;
        EXPECT_EQ(result.entries[0].kind, c.kind);
        EXPECT_EQ(result.entries[0].pointer, c.pointer);
    }
}

TEST_F(VmTables, LookupResultsShareOneBuffer) {
    ams::lookup_result first{}, second{};
    library().lookup_identifier("vm", &first);
    ASSERT_EQ(first.count, 1);
    library().lookup_identifier("v", &second);
    ASSERT_EQ(second.count, 1);
    // A caller must copy what it needs before the next lookup. Here the entry for vm, of kind 5,
    // is overwritten by the one for v, of kind 2.
    EXPECT_EQ(first.entries, second.entries);
    // the first result now shows the second
    EXPECT_EQ(first.entries[0].kind, 2);
    EXPECT_EQ(first.entries[0].pointer, port(0));
}

// Two pages, the second unmapped for reading: a string placed at the end of the
// first shows any read past its terminator as a crash.
class guarded_page {
public:
    // On any failure base_ stays or becomes null, which ok() reports and the destructor respects.
    // A mapping whose guard could not be set is released at once, since without the guard an
    // overrun would go unnoticed.
    guarded_page() {
        void* map =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap signals failure with MAP_FAILED, which is not null, so it must be caught before it
        // reaches base_.
        if (map == MAP_FAILED) return;
        base_ = static_cast<char*>(map);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~guarded_page() {
        if (base_) munmap(base_, 2 * page_);
    }
    // A copy would hold the same base_, and the two destructors would unmap the same pages twice.
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;

    bool ok() const { return base_ != nullptr; }
    // `text` with its terminator as the last bytes before the guard
    const char* place(const char* text) {
        const size_t size = std::strlen(text) + 1;
        char* at = base_ + page_ - size;
        std::memcpy(at, text, size);
        return at;
    }

private:
    // Member initializers run before the constructor body, so the size is known when mmap is
    // called. It must be the system's real page size, because mprotect accepts only page-aligned
    // addresses.
    size_t page_ = size_t(sysconf(_SC_PAGESIZE));
    char* base_ = nullptr;
};

// A name is read only up to its own terminator, even when it is shorter than
// the unit name it is compared with.
TEST_F(VmTables, LookupReadsNoFurtherThanTheName) {
    guarded_page page;
    ASSERT_TRUE(page.ok());
    // "v" and "m" are shorter than the unit name "vm", and "" is a lone terminator in the last
    // readable byte, so comparing a fixed number of bytes would run into the guard.
    const struct {
        const char* name;
        int32_t count;
    } cases[] = {{"v", 1}, {"", 0}, {"m", 1}, {"vm", 1}};
    for (const auto& c : cases) {
        ams::lookup_result result{};
        library().lookup_identifier(page.place(c.name), &result);
        EXPECT_EQ(result.count, c.count) << "lookup \"" << c.name << "\"";
    }
}

// ---- what the shared object itself exports and needs ------------------------------

std::vector<std::string> command_lines(const std::string& command) {
    std::vector<std::string> lines;
    // popen hands the command to a shell, which is why callers quote the path and can add 2>&1. If
    // it fails, the returned list is empty and the callers' checks fail on that.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    char buffer[4096];
    // fgets keeps the line end and reads at most 4095 characters at a time, so a longer line would
    // arrive as several entries.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

// The twelve entry points of the contract, and the guide amsim inspect reads.
TEST(VmObject, ExportsTheTwelveEntryPointsAndItsGuide) {
    // -D reads the dynamic symbol table and --defined-only leaves out the symbols the library
    // imports. Error output is merged in, so a failing nm shows its message in the test report.
    const std::vector<std::string> lines =
        command_lines("nm -D --defined-only '" + model_path("vm") + "' 2>&1");
    std::set<std::string> exported;
    for (const std::string& line : lines) {
        // "<address> <type> <name>"
        const size_t name = line.rfind(' ');
        // Takes what follows the last space: "0000000000001139 T elaborate" gives "elaborate". A
        // line without a space is ignored.
        if (name != std::string::npos) exported.insert(line.substr(name + 1));
    }
    const std::set<std::string> expected = {"elaborate",
                                            "pkg_dllif_get_package_name",
                                            "pkg_dllif_get_entity_name",
                                            "pkg_dllif_get_library_name",
                                            "pkg_dllif_get_dependencies",
                                            "pkg_dllif_get_local_scopes",
                                            "pkg_dllif_get_compilation_time",
                                            "pkg_dllif_get_major_version",
                                            "pkg_dllif_get_minor_version",
                                            "pkg_dllif_get_all_declared",
                                            "pkg_dllif_get_symbols_in_decl_order",
                                            "pkg_dllif_lookup_identifier"};
    // Equality works in both directions: a missing entry point fails, and so does any additional
    // exported symbol.
    EXPECT_EQ(exported, expected) << join(lines);
}

TEST(VmObject, NeedsSolvercore) {
    const std::vector<std::string> lines =
        command_lines("readelf -d --wide '" + model_path("vm") + "' 2>&1");
    bool needs_solvercore = false;
    for (const std::string& line : lines) {
        // Both parts must be on one line, as in "(NEEDED) Shared library: [libsolvercore.so]". The
        // brackets make the name exact, so libsolvercore.so.1 would not match, and (NEEDED) rules
        // out other entries that mention the name.
        if (line.find("(NEEDED)") != std::string::npos &&
            line.find("[libsolvercore.so]") != std::string::npos) {
            needs_solvercore = true;
        }
    }
    EXPECT_TRUE(needs_solvercore) << join(lines);
}

}  // namespace
