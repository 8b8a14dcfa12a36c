// The predefined scopes and the types of package standard. Every table here is
// a constant expression, so the loader maps it ready-made and no code runs at
// load. Declaration numbers 303 to 399 belong to these declarations; a unit
// numbers its own from 401.
#include "predefined.h"

#include <cstdint>
#include <iterator>

#include "decl_build.h"

namespace ams {

constexpr decl_scope scope_standard = {{scope_package, 1}, "standard", "std", 0};
constexpr decl_scope scope_electrical_systems = {
    {scope_package, 1}, "electrical_systems", "ieee", 0};
constexpr decl_scope scope_math_real = {{scope_package, 1}, "math_real", "ieee", 0};

namespace {

// Declaration numbers and second numbers of the standard types.
enum standard_numbers : int32_t {
    decl_integer = 303,
    decl_natural = 305,
    decl_real = 307,
    decl_boolean = 309,
    decl_character = 311,
    decl_time = 313,
    decl_string = 315,
    decl_internal_time = 317,
};
constexpr int32_t second_integer = 109;
constexpr int32_t second_real = 119;
constexpr int32_t second_boolean = 123;
constexpr int32_t second_character = 131;
constexpr int32_t second_time = 149;
constexpr int32_t second_natural = 189;
constexpr int32_t second_string = 215;

constexpr decl_type standard_type(const char* name, const decl_type* base, int32_t type_class,
                                  const void* class_record, int32_t declaration, int32_t second) {
    return {name,
            base,
            {type_class, type_flags_base},
            class_record,
            &scope_standard,
            nullptr,
            {declaration, second},
            0};
}

// ---- integer, natural ---------------------------------------------------------
AMS_INT_LITERAL(integer_low, &type_integer, INT32_MIN, 0, 0);
AMS_INT_LITERAL(integer_high, &type_integer, INT32_MAX, 0, 0);
AMS_RANGE(integer_range, integer_low, integer_high);

AMS_INT_LITERAL(natural_low, &type_integer, 0, 0, 0);
AMS_INT_LITERAL(natural_high, &type_integer, INT32_MAX, 0, 0);
AMS_RANGE(natural_range, natural_low, natural_high);

// ---- real ---------------------------------------------------------------------
// The bounds are the decimal values 1.7e308, not the largest finite double.
AMS_REAL_LITERAL(real_low, &type_real, -1.7e308, 0, 0);
AMS_REAL_LITERAL(real_high, &type_real, 1.7e308, 0, 0);
AMS_BINARY(real_range_expr, nullptr, expr_ascending_range, real_low, real_high, 0, 0);

// ---- boolean ------------------------------------------------------------------
constexpr decl_literal boolean_false = {"false", {0, 0}, 0, 0};
constexpr decl_literal boolean_true = {"true", {0, 1}, 0, 0};
constexpr const decl_literal* boolean_literals[] = {&boolean_false, &boolean_true};
constexpr decl_enumeration boolean_enumeration = {{1, 2}, boolean_literals};

// ---- character ----------------------------------------------------------------
// 0-31 carry the ASCII control names (FSP..USP for the separators), 128-159 "C<n>",
// and every other position its byte between single quotes, Latin-1 as it is.
constexpr int character_count = 256;
constexpr int character_name_size = 5;  // "C159" or "'x'" plus the terminator

constexpr const char* control_names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "SUB", "ESC", "FSP", "GSP", "RSP", "USP"};

struct character_name_table {
    char text[character_count][character_name_size];
};

constexpr character_name_table make_character_names() {
    character_name_table table{};
    for (int position = 0; position < character_count; ++position) {
        char* name = table.text[position];
        if (position < 32) {
            for (int i = 0; control_names[position][i] != '\0'; ++i) {
                name[i] = control_names[position][i];
            }
        } else if (position >= 128 && position < 160) {
            name[0] = 'C';
            name[1] = char('0' + position / 100);
            name[2] = char('0' + position / 10 % 10);
            name[3] = char('0' + position % 10);
        } else {
            name[0] = '\'';
            name[1] = char(position);
            name[2] = '\'';
        }
    }
    return table;
}
constexpr character_name_table character_names = make_character_names();

// Names, records and the position-ordered pointer array are three objects, each
// built from the finished one before it: a constant expression may take the
// address of a static object but not of the one it is still building.
struct character_literal_records {
    decl_literal record[character_count];
};
constexpr character_literal_records make_character_records() {
    character_literal_records table{};
    for (int position = 0; position < character_count; ++position) {
        table.record[position] = {character_names.text[position], {1, position}, 0, 0};
    }
    return table;
}
constexpr character_literal_records character_records = make_character_records();

struct character_literal_pointers {
    const decl_literal* pointer[character_count];
};
constexpr character_literal_pointers make_character_pointers() {
    character_literal_pointers table{};
    for (int position = 0; position < character_count; ++position) {
        table.pointer[position] = &character_records.record[position];
    }
    return table;
}
constexpr character_literal_pointers character_pointers = make_character_pointers();

constexpr decl_enumeration character_enumeration = {{1, character_count},
                                                    character_pointers.pointer};

// ---- time ---------------------------------------------------------------------
// Bounds in the primary unit; each multiplier expresses a unit in the one before it.
AMS_INT_LITERAL(time_low, &type_time, INT64_MIN, 0, 0);
AMS_INT_LITERAL(time_high, &type_time, INT64_MAX, 0, 0);
AMS_RANGE(time_range, time_low, time_high);
constexpr const char* time_secondary_units[] = {"PS", "NS", "US", "MS", "sec", "min", "hr"};
constexpr int32_t time_multipliers[] = {1000, 1000, 1000, 1000, 1000, 60, 60};
static_assert(std::size(time_secondary_units) == std::size(time_multipliers),
              "one multiplier per secondary unit");
constexpr decl_physical time_physical = {
    &time_range, "FS", std::size(time_multipliers), time_secondary_units, time_multipliers, 0};

// ---- string -------------------------------------------------------------------
constexpr decl_index_entry string_index[] = {{1, &type_natural}};
constexpr decl_array string_array = {&type_character, 1, string_index, 0};

}  // namespace

constexpr decl_range range_real = {&real_range_expr, 0};

constexpr decl_type type_integer =
    standard_type("integer", nullptr, class_integer, &integer_range, decl_integer, second_integer);
constexpr decl_type type_natural = standard_type("natural", &type_integer, class_integer,
                                                 &natural_range, decl_natural, second_natural);
constexpr decl_type type_real =
    standard_type("real", nullptr, class_floating, &range_real, decl_real, second_real);
constexpr decl_type type_boolean = standard_type(
    "boolean", nullptr, class_enumeration, &boolean_enumeration, decl_boolean, second_boolean);
constexpr decl_type type_character =
    standard_type("character", nullptr, class_enumeration, &character_enumeration, decl_character,
                  second_character);
constexpr decl_type type_time =
    standard_type("time", nullptr, class_physical, &time_physical, decl_time, second_time);
constexpr decl_type type_string =
    standard_type("string", nullptr, class_array, &string_array, decl_string, second_string);
// Only the default of the implicit time constant uses it.
constexpr decl_type type_internal_time = standard_type(
    "_internal_time", &type_real, class_floating, &range_real, decl_internal_time, second_real);

}  // namespace ams
