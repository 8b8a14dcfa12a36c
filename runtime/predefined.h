// The predefined declarations every library's tables may refer to: the
// scopes of the packages a unit depends on and the types of package standard.
// One copy is linked into each model library, so pointers stay in its data.
#pragma once

#include "decl_tables.h"

namespace ams {

extern const decl_scope scope_standard;            // {3, 1} "standard" of "std"
extern const decl_scope scope_electrical_systems;  // {3, 1} "electrical_systems" of "ieee"
extern const decl_scope scope_math_real;           // {3, 1} "math_real" of "ieee"

extern const decl_type type_integer;
extern const decl_type type_natural;
extern const decl_type type_real;
extern const decl_type type_boolean;
extern const decl_type type_character;
extern const decl_type type_time;
extern const decl_type type_string;
extern const decl_type type_internal_time;

// -1.7e308 to 1.7e308: the range of real and of the electrical subtypes.
extern const decl_range range_real;

}  // namespace ams
