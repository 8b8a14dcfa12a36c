// Macros that write one declaration-table record each, so that a unit's
// tables read like its VHDL-AMS declarations. Every macro defines
// constant-initialised objects; use them inside an unnamed namespace.
#pragma once

#include <cstring>

#include "decl_tables.h"
#include "predefined.h"

// ---- expressions ----------------------------------------------------------
#define AMS_INT_LITERAL(id, type, v, line, col) \
    constexpr ::ams::decl_expr id = {           \
        type, nullptr, {0, ::ams::expr_integer}, {int64_t(v)}, {line, col}, 0, {0, 0}, nullptr}
#define AMS_REAL_LITERAL(id, type, v, line, col) \
    constexpr ::ams::decl_expr id = {            \
        type, nullptr, {0, ::ams::expr_real}, {double(v)}, {line, col}, 0, {0, 0}, nullptr}
#define AMS_STRING_EXPR(id, type, text, line, col)                     \
    constexpr ::ams::decl_expr id = {type,                             \
                                     nullptr,                          \
                                     {0, ::ams::expr_string},          \
                                     {static_cast<const char*>(text)}, \
                                     {line, col},                      \
                                     0,                                \
                                     {0, 0},                           \
                                     nullptr}
#define AMS_NAME_EXPR(id, type, symbol, line, col)                          \
    constexpr ::ams::decl_expr id = {type,                                  \
                                     nullptr,                               \
                                     {0, ::ams::expr_name},                 \
                                     {static_cast<const void*>(&(symbol))}, \
                                     {line, col},                           \
                                     0,                                     \
                                     {0, 0},                                \
                                     nullptr}
// A one-operand expression is its own operand array: word 2 points at word 8.
// Its address is taken through &id, which clang does not count as reading id
// before it is initialised (&id.operand it does).
#define AMS_CONVERSION(id, type, operand_expr, line, col)                                  \
    constexpr ::ams::decl_expr id = {type,   &(&id)->operand, {1, ::ams::expr_conversion}, \
                                     {},     {line, col},     0,                           \
                                     {0, 0}, &(operand_expr)}
#define AMS_BINARY(id, type, kind, left, right, line, col)                             \
    constexpr ::ams::decl_operand_pair id##_operands = {&(left), &(right), 0, 0};      \
    constexpr ::ams::decl_expr id = {type, &id##_operands, {2, kind}, {}, {line, col}, \
                                     0,    {0, 0},         nullptr}
// An ascending range and the range record of a scalar type.
#define AMS_RANGE(id, left, right)                                                  \
    AMS_BINARY(id##_expr, nullptr, ::ams::expr_ascending_range, left, right, 0, 0); \
    constexpr ::ams::decl_range id = {&id##_expr, 0}

// A string literal of the tables (an attribute value) with its synthesized
// constrained subtype "string_synth_cons_arrayN" over the index subtype
// "natural_synth_cons_dimrtN" (0 to length - 1). N counts the literals of one
// library in emission order; decl and decl+2 are the subtypes' numbers.
#define AMS_STRING_LITERAL(id, text, N, decl)                                            \
    AMS_INT_LITERAL(id##_low, &::ams::type_integer, 0, 0, 0);                            \
    AMS_INT_LITERAL(id##_high, &::ams::type_integer, sizeof(text) - 2, 0, 0);            \
    AMS_RANGE(id##_range, id##_low, id##_high);                                          \
    constexpr ::ams::decl_type id##_dimrt = {                                            \
        "natural_synth_cons_dimrt" #N,                                                   \
        &::ams::type_integer,                                                            \
        {::ams::class_integer, ::ams::type_flags_synthesized},                           \
        &id##_range,                                                                     \
        &::ams::scope_standard,                                                          \
        nullptr,                                                                         \
        {decl, 189},                                                                     \
        0};                                                                              \
    constexpr ::ams::decl_index_entry id##_index[] = {{1, &id##_dimrt}};                 \
    constexpr ::ams::decl_array id##_array = {&::ams::type_character, 1, id##_index, 0}; \
    constexpr ::ams::decl_type id##_subtype = {                                          \
        "string_synth_cons_array" #N,                                                    \
        &::ams::type_string,                                                             \
        {::ams::class_array, ::ams::type_flags_synthesized},                             \
        &id##_array,                                                                     \
        &::ams::scope_standard,                                                          \
        nullptr,                                                                         \
        {(decl) + 2, 215},                                                               \
        0};                                                                              \
    AMS_STRING_EXPR(id, &id##_subtype, text, 0, 0)

// A floating subtype of real from electrical_systems with its two string
// attributes, symbol and unit, in that order (decl, decl+2, decl+4).
#define AMS_ELECTRICAL_SUBTYPE(name, symbol_literal, unit_literal, decl)                           \
    constexpr ::ams::decl_attribute name##_attr_symbol = {"symbol", &::ams::type_string,           \
                                                          &::ams::scope_standard, (decl) + 2};     \
    constexpr ::ams::decl_attribute name##_attr_unit = {"unit", &::ams::type_string,               \
                                                        &::ams::scope_standard, (decl) + 4};       \
    constexpr const ::ams::decl_attribute* name##_attr_decls[] = {&name##_attr_symbol,             \
                                                                  &name##_attr_unit};              \
    constexpr const ::ams::decl_expr* name##_attr_values[] = {&(symbol_literal), &(unit_literal)}; \
    constexpr ::ams::decl_attribute_list name##_attributes = {2, name##_attr_decls,                \
                                                              name##_attr_values, 0};              \
    constexpr ::ams::decl_type type_##name = {#name,                                               \
                                              &::ams::type_real,                                   \
                                              {::ams::class_floating, ::ams::type_flags_base},     \
                                              &::ams::range_real,                                  \
                                              &::ams::scope_electrical_systems,                    \
                                              &name##_attributes,                                  \
                                              {decl, 0},                                           \
                                              0}

// One electrical_systems subtype with its symbol and unit strings, in one
// line: the strings are the synthesized literals N_symbol and N_unit (plain
// numbers: they become part of the subtype names); the declarations use the
// numbers decl to decl+12.
#define AMS_QUANTITY_TYPE(name, symbol, unit, N_symbol, N_unit, decl) \
    AMS_STRING_LITERAL(name##_symbol_text, symbol, N_symbol, decl);   \
    AMS_STRING_LITERAL(name##_unit_text, unit, N_unit, (decl) + 4);   \
    AMS_ELECTRICAL_SUBTYPE(name, name##_symbol_text, name##_unit_text, (decl) + 8)

// The nature electrical (decl) and its reference terminal "electrical_ref"
// (decl+2); needs type_voltage and type_current.
#define AMS_NATURE_ELECTRICAL(decl)                                                          \
    extern const ::ams::decl_type type_electrical;                                           \
    constexpr ::ams::decl_symbol electrical_ref = {::ams::object_terminal,                   \
                                                   "electrical_ref",                         \
                                                   &type_electrical,                         \
                                                   nullptr,                                  \
                                                   nullptr,                                  \
                                                   ::ams::symbol_reference_terminal,         \
                                                   &::ams::scope_electrical_systems,         \
                                                   0,                                        \
                                                   {(decl) + 2, 0},                          \
                                                   0};                                       \
    constexpr ::ams::decl_nature electrical_nature = {&type_voltage, &type_current,          \
                                                      &electrical_ref, 0};                   \
    const ::ams::decl_type type_electrical = {"electrical",                                  \
                                              nullptr,                                       \
                                              {::ams::class_nature, ::ams::type_flags_base}, \
                                              &electrical_nature,                            \
                                              &::ams::scope_electrical_systems,              \
                                              nullptr,                                       \
                                              {decl, 0},                                     \
                                              0}

// ---- scopes -----------------------------------------------------------------
#define AMS_OWN_SCOPE(id, kind) constexpr ::ams::decl_scope id = {{kind, 0}, "", "", 0}
#define AMS_EXTERNAL_ENTITY(id, unit, library) \
    constexpr ::ams::decl_scope id = {{::ams::scope_entity, 1}, unit, library, 0}

// ---- symbols ----------------------------------------------------------------
#define AMS_DEFAULT_FLAGS(default_expr) ((default_expr) ? ::ams::symbol_has_default : 0)

#define AMS_TERMINAL(id, owner, decl, storage, column)                                     \
    constexpr ::ams::decl_symbol sym_##id = {                                              \
        ::ams::object_terminal, #id,   &type_electrical, nullptr, nullptr, 0, &(owner), 0, \
        {decl, storage},        column}
#define AMS_FREE_QUANTITY(id, type, default_expr, owner, decl, storage, column)                 \
    constexpr ::ams::decl_quantity id##_quantity = {::ams::quantity_free, nullptr, nullptr, 0}; \
    constexpr ::ams::decl_symbol sym_##id = {                                                   \
        ::ams::object_quantity,          #id,      type, default_expr,    &id##_quantity,       \
        AMS_DEFAULT_FLAGS(default_expr), &(owner), 0,    {decl, storage}, column}
#define AMS_BRANCH_QUANTITY(id, type, kind, plus_expr, minus_expr, owner, decl, storage, column) \
    constexpr ::ams::decl_quantity id##_quantity = {kind, &(plus_expr), &(minus_expr), 0};       \
    constexpr ::ams::decl_symbol sym_##id = {::ams::object_quantity, #id,   type,     nullptr,   \
                                             &id##_quantity,         0,     &(owner), 0,         \
                                             {decl, storage},        column}
#define AMS_GENERIC(id, type, default_expr, owner, decl, storage, column)          \
    constexpr ::ams::decl_symbol sym_##id = {                                      \
        ::ams::object_generic,           #id,      type, default_expr,    nullptr, \
        AMS_DEFAULT_FLAGS(default_expr), &(owner), 0,    {decl, storage}, column}
#define AMS_SIGNAL(id, type, default_expr, owner, decl, storage, column)      \
    constexpr ::ams::decl_symbol sym_##id = {::ams::object_signal,            \
                                             #id,                             \
                                             type,                            \
                                             default_expr,                    \
                                             nullptr,                         \
                                             AMS_DEFAULT_FLAGS(default_expr), \
                                             &(owner),                        \
                                             0,                               \
                                             {decl, storage},                 \
                                             column}
#define AMS_CONSTANT(id, type, default_expr, flags, owner, decl, storage, column)       \
    constexpr ::ams::decl_symbol sym_##id = {::ams::object_constant,                    \
                                             #id,                                       \
                                             type,                                      \
                                             default_expr,                              \
                                             nullptr,                                   \
                                             AMS_DEFAULT_FLAGS(default_expr) | (flags), \
                                             &(owner),                                  \
                                             0,                                         \
                                             {decl, storage},                           \
                                             column}

// generic id : <type> := <value>, each with its default written once, as the
// literal at value_line:value_column that the elaboration code reads back:
// a real generic with a bare literal; a generic of a subtype of real (voltage,
// current) over a real literal; a boolean over the integer literal 0 or 1.
#define AMS_REAL_GENERIC(id, value, value_line, value_column, owner, decl, storage, column) \
    AMS_REAL_LITERAL(id##_default, &::ams::type_real, value, value_line, value_column);     \
    AMS_GENERIC(id, &::ams::type_real, &id##_default, owner, decl, storage, column)
#define AMS_SUBTYPE_GENERIC(id, type, value, value_line, value_column, owner, decl, storage, \
                            column)                                                          \
    AMS_REAL_LITERAL(id##_literal, &::ams::type_real, value, value_line, value_column);      \
    AMS_CONVERSION(id##_default, type, id##_literal, value_line, value_column);              \
    AMS_GENERIC(id, type, &id##_default, owner, decl, storage, column)
#define AMS_BOOLEAN_GENERIC(id, value, value_line, value_column, owner, decl, storage, column)  \
    AMS_INT_LITERAL(id##_literal, &::ams::type_integer, value, value_line, value_column);       \
    AMS_CONVERSION(id##_default, &::ams::type_boolean, id##_literal, value_line, value_column); \
    AMS_GENERIC(id, &::ams::type_boolean, &id##_default, owner, decl, storage, column)

#define AMS_PORT_ENTRY(id, mode) constexpr ::ams::decl_port_entry port_##id = {&sym_##id, mode}

namespace ams {

// The value of a constant declared with a bare real literal, for the code
// that uses it: the declaration stays the one place it is written.
constexpr double real_literal_of(const decl_symbol& constant) {
    return constant.default_value->value.real;
}

// The 8-byte word of a declaration's literal default or initial value, seen
// through its conversions: an integer or enumeration literal's integer, a
// real literal's bits; `none` for a declaration without a literal.
inline uint64_t literal_word(const decl_symbol& declaration, uint64_t none) {
    const decl_expr* e = declaration.default_value;
    while (e && e->count_kind.hi == expr_conversion) e = e->operand;
    if (!e || (e->count_kind.hi != expr_integer && e->count_kind.hi != expr_real)) return none;
    uint64_t word;
    std::memcpy(&word, &e->value, sizeof word);
    return word;
}

// The kind code elaborate expects for a port, from its class and mode.
constexpr int32_t port_kind_of(const decl_port_entry& port) {
    return port.symbol->kind == object_terminal ? 2
           : port.symbol->kind == object_signal ? 0
           : port.mode == mode_out              ? 3
                                                : 1;
}

}  // namespace ams

// ---- the unit's own tables ---------------------------------------------------
// Expects, in the same unnamed namespace: entity_scope, ports[] (port entries
// in declaration order), interface_symbols[] (ports then generics),
// architectures[], dependencies[], local_scopes[], decl_order[]. generic_array
// is the generics' symbol array, or nullptr with a count of 0.
#define AMS_UNIT_TABLES(unit_name, decl_number, generic_array, generic_count)            \
    constexpr ::ams::decl_interface interface = {std::size(ports), ports, generic_count, \
                                                 generic_array};                         \
    constexpr ::ams::decl_unit unit = {                                                  \
        unit_name,     &entity_scope,    &interface, 0, std::size(architectures),        \
        architectures, {decl_number, 0}, 0};                                             \
    constexpr ::ams::decl_summary summary = {2,                                          \
                                             std::size(interface_symbols),               \
                                             0,                                          \
                                             {1, int32_t(std::size(architectures))},     \
                                             0,                                          \
                                             0,                                          \
                                             interface_symbols,                          \
                                             nullptr,                                    \
                                             nullptr,                                    \
                                             nullptr,                                    \
                                             nullptr,                                    \
                                             &unit,                                      \
                                             architectures};                             \
    ::ams::lookup_entry lookup_buffer[1 + std::size(interface_symbols)]

// The unit description the runtime's exports and entry read; at namespace
// scope, after the unnamed namespace that holds the tables.
#define AMS_THIS_UNIT(architecture_list)                                                   \
    const ::ams::unit_description ams::this_unit = {unit.name,                             \
                                                    port_name_list,                        \
                                                    port_kinds,                            \
                                                    int32_t(std::size(port_kinds)),        \
                                                    architecture_list,                     \
                                                    int32_t(std::size(architecture_list)), \
                                                    &summary,                              \
                                                    dependencies,                          \
                                                    local_scopes,                          \
                                                    decl_order,                            \
                                                    int32_t(std::size(decl_order)),        \
                                                    lookup_buffer,                         \
                                                    AMS_COMPILATION_TIME}
