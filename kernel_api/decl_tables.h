// The static declaration tables a model library carries and the kernel reads
// through the pkg_dllif_* exports: the record layouts, their codes, and the
// lookup and declaration-order records those exports return. Every record is
// a run of 8-byte words; "pair" words hold two int32 values, the first in the
// low half. Part of the contract, beside solvercore.h.
#pragma once

#include <cstdint>

namespace ams {

// Declared ahead because the records point at one another in circles: a type leads to its
// attributes, and an attribute to its type.
struct decl_type;
struct decl_symbol;
struct decl_scope;

// On a little-endian machine {3, 7} reads as the single word 0x0000000700000003.
struct decl_pair {
    int32_t lo;
    int32_t hi;
};

// Word 4 of an expression: an integer literal, the bits of a real literal,
// a C string, or the referenced symbol record.
union decl_value {
    int64_t integer;
    double real;
    const char* text;
    const void* pointer;
    constexpr decl_value() : integer(0) {}
    // Without this overload a plain 0 would be ambiguous, converting equally well to int64_t,
    // double and either pointer.
    constexpr decl_value(int v) : integer(v) {}
    constexpr decl_value(int64_t v) : integer(v) {}
    constexpr decl_value(double v) : real(v) {}
    constexpr decl_value(const char* v) : text(v) {}
    // Takes the address of a record, such as a symbol; a string literal prefers the const char*
    // overload. The union keeps no note of which member was set, so a reader must choose by the
    // expression kind.
    constexpr decl_value(const void* v) : pointer(v) {}
};

enum scope_kind : int32_t { scope_entity = 1, scope_local = 2, scope_package = 3 };

struct decl_scope {
    decl_pair kind_external;  // {scope kind, 1 for a scope of another library}
    const char* name;
    const char* library;
    uint64_t zero;
};

enum expr_kind : int32_t {
    expr_subtract = 2,
    expr_multiply = 3,
    expr_divide = 4,
    expr_ascending_range = 14,
    expr_conversion = 108,
    expr_integer = 109,
    expr_real = 110,
    expr_string = 111,
    expr_name = 115,
};

// Both non-null forms of operands lead to a run of decl_expr pointers, so a reader can walk it by
// the operand count. With &operand the record points into itself: a copy would still point into
// the original, so build each one in place.
struct decl_expr {
    const decl_type* type;  // null for a range
    const void* operands;   // null, a decl_operand_pair, or &operand
    decl_pair count_kind;   // {operand count, expression kind}
    decl_value value;
    decl_pair line_column;
    uint64_t zero;
    decl_pair declaration;  // {0, declaration number}
    const decl_expr* operand;
};

struct decl_operand_pair {
    const decl_expr* left;
    const decl_expr* right;
    uint64_t zero0;
    uint64_t zero1;
};

enum type_class : int32_t {
    class_integer = 1,
    class_enumeration = 2,
    class_floating = 3,
    class_physical = 4,
    class_nature = 5,
    class_array = 6,
};
constexpr int32_t type_flags_base = 0x1;
// Contains the base bit: 0x101 & 0x1 is 1, so a mask test for type_flags_base is true here as
// well. Compare the whole value to tell the two apart.
constexpr int32_t type_flags_synthesized = 0x101;

struct decl_attribute_list;

// Read the class before casting class_record: the pointer is untyped because enumerations,
// physical types, natures and arrays each have a record layout of their own.
struct decl_type {
    const char* name;
    const decl_type* base;
    decl_pair class_flags;
    const void* class_record;
    const decl_scope* owner;
    const decl_attribute_list* attributes;
    decl_pair numbers;  // {declaration number, second number}
    uint64_t zero;
};

struct decl_range {
    const decl_expr* range;
    uint64_t zero;
};

struct decl_literal {
    const char* name;
    decl_pair character_position;  // {1 for character literals else 0, position}
    uint64_t zero0;
    uint64_t zero1;
};

struct decl_enumeration {
    decl_pair one_count;
    const decl_literal* const* literals;
};

// The multipliers are packed int32 values, not words: entry 3 lies 12 bytes in, while entry 3 of
// secondary_units lies 24 bytes in.
struct decl_physical {
    const decl_range* range;
    const char* primary_unit;
    uint64_t secondary_count;
    const char* const* secondary_units;
    const int32_t* multipliers;
    uint64_t zero;
};

struct decl_nature {
    const decl_type* across;
    const decl_type* through;
    const decl_symbol* reference;
    uint64_t zero;
};

struct decl_index_entry {
    uint64_t one;
    const decl_type* index_subtype;
};

// index_entries is a run of records in place, 16 bytes apart, not a list of pointers to records
// like the ports of an interface.
struct decl_array {
    const decl_type* element;
    uint64_t dimensions;
    const decl_index_entry* index_entries;
    uint64_t zero;
};

struct decl_attribute {
    const char* name;
    const decl_type* type;
    const decl_scope* scope;
    uint64_t declaration_number;
};

// One count serves both arrays, so the value at an index must belong to the declaration at that
// same index.
struct decl_attribute_list {
    uint64_t count;
    const decl_attribute* const* declarations;
    const decl_expr* const* values;
    uint64_t zero;
};

enum quantity_kind : uint64_t { quantity_free = 1, quantity_across = 2, quantity_through = 3 };

struct decl_quantity {
    uint64_t kind;
    const decl_expr* plus;
    const decl_expr* minus;
    uint64_t zero;
};

enum object_kind : uint64_t {
    object_terminal = 1,
    object_quantity = 2,
    object_signal = 3,
    object_constant = 4,
    object_generic = 5,
};
// The flags are separate bits and can be joined: a symbol that is implicit and has a default
// carries 0x10100.
constexpr uint64_t symbol_has_default = 0x100;
constexpr uint64_t symbol_implicit = 0x10000;
constexpr uint64_t symbol_reference_terminal = 0x1;

struct decl_symbol {
    uint64_t kind;
    const char* name;
    const decl_type* type;
    const decl_expr* default_value;
    const decl_quantity* quantity;
    uint64_t flags;
    const decl_scope* owner;
    uint64_t zero;
    decl_pair numbers;  // {declaration number, storage index}
    uint64_t column;
};

// Not the port kind codes of solvercore.h: an output is 2 here and 3 there, a terminal 3 here and
// 2 there, so a mode has to be translated before it is used as a port kind.
enum port_mode : uint64_t { mode_in = 1, mode_out = 2, mode_terminal = 3 };

struct decl_port_entry {
    const decl_symbol* symbol;
    uint64_t mode;
};

struct decl_interface {
    uint64_t port_count;
    const decl_port_entry* const* ports;
    uint64_t generic_count;
    const decl_symbol* const* generics;
};

// An architecture without objects of its own has a count of 0 and null declarations, as in
// abc2dq0, so test the count first.
struct decl_block {
    uint64_t zero;
    uint64_t count;
    const decl_symbol* const* declarations;
    uint64_t further_count;
};

struct decl_architecture {
    const char* name;
    const decl_block* block;
};

struct decl_unit {
    const char* name;
    const decl_scope* entity;
    const decl_interface* interface;
    uint64_t zero0;
    uint64_t architecture_count;
    const decl_architecture* const* architectures;
    decl_pair declaration;  // {declaration number, 0}
    uint64_t zero1;
};

// The digits in the filler names are one-based word positions: zero3 is word 3 and null11 word 11,
// which puts unit at word 12.
struct decl_summary {
    uint64_t two;
    uint64_t interface_count;
    uint64_t zero3;
    decl_pair units_architectures;  // {1, number of architectures}
    uint64_t zero5;
    uint64_t zero6;
    const decl_symbol* const* interface_symbols;
    const void* null8;
    const void* null9;
    const void* null10;
    const void* null11;
    const decl_unit* unit;
    const decl_architecture* const* architectures;
};

struct lookup_entry {
    int32_t kind;  // 5: unit record, 2: interface symbol
    int32_t unwritten;
    const void* pointer;
};

struct lookup_result {
    int32_t count;
    lookup_entry* entries;
};

struct decl_order_entry {
    uint64_t kind;  // always 2
    const decl_symbol* symbol;
};

// These pin sizes, not order: an added or lost word stops the build, but two swapped words do not,
// so keep the field order by hand.
static_assert(sizeof(decl_scope) == 4 * 8, "scope record");
static_assert(sizeof(decl_expr) == 8 * 8, "expression record");
static_assert(sizeof(decl_operand_pair) == 4 * 8, "operand array");
static_assert(sizeof(decl_type) == 8 * 8, "type record");
static_assert(sizeof(decl_range) == 2 * 8, "range record");
static_assert(sizeof(decl_literal) == 4 * 8, "literal record");
static_assert(sizeof(decl_enumeration) == 2 * 8, "enumeration record");
static_assert(sizeof(decl_physical) == 6 * 8, "physical record");
static_assert(sizeof(decl_nature) == 4 * 8, "nature record");
static_assert(sizeof(decl_array) == 4 * 8, "array record");
static_assert(sizeof(decl_index_entry) == 2 * 8, "index entry");
static_assert(sizeof(decl_attribute) == 4 * 8, "attribute declaration");
static_assert(sizeof(decl_attribute_list) == 4 * 8, "attribute list");
static_assert(sizeof(decl_quantity) == 4 * 8, "quantity record");
static_assert(sizeof(decl_symbol) == 10 * 8, "symbol record");
static_assert(sizeof(decl_port_entry) == 2 * 8, "port entry");
static_assert(sizeof(decl_interface) == 4 * 8, "interface record");
static_assert(sizeof(decl_block) == 4 * 8, "declaration block");
static_assert(sizeof(decl_architecture) == 2 * 8, "architecture record");
static_assert(sizeof(decl_unit) == 8 * 8, "unit record");
static_assert(sizeof(decl_summary) == 13 * 8, "declaration summary");
static_assert(sizeof(lookup_entry) == 16, "lookup entry");
static_assert(sizeof(lookup_result) == 16, "lookup result");
static_assert(sizeof(decl_order_entry) == 16, "declaration-order entry");

}  // namespace ams
