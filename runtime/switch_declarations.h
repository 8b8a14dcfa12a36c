// Declarations the diode and the IGBT write alike: their five generics and
// the default of the knee constant vlimit of their equiv architectures. Used
// inside a unit's declaration macro; the types voltage, current and
// resistance are the including library's.
#pragma once

#include "decl_build.h"

// generic (isat, vt, rr, vf, rb), one a source line from 2 to 6: sym_isat
// to sym_rb, numbered decl0 to decl0 + 8, storage indices 1 to 5.
#define AMS_SWITCH_GENERICS(owner, decl0)                                                  \
    AMS_SUBTYPE_GENERIC(isat, &type_current, 1.0e-12, 2, 32, owner, (decl0), 1, 14);       \
    AMS_SUBTYPE_GENERIC(vt, &type_voltage, 0.035, 3, 30, owner, (decl0) + 2, 2, 14);       \
    AMS_SUBTYPE_GENERIC(rr, &type_resistance, 100000.0, 4, 33, owner, (decl0) + 4, 3, 14); \
    AMS_SUBTYPE_GENERIC(vf, &type_voltage, 0.8, 5, 30, owner, (decl0) + 6, 4, 14);         \
    AMS_SUBTYPE_GENERIC(rb, &type_resistance, 0.001, 6, 33, owner, (decl0) + 8, 5, 14);    \
    constexpr const ::ams::decl_symbol* generics[] = {&sym_isat, &sym_vt, &sym_rr, &sym_vf, &sym_rb}

// vlimit_default: vf / (1.0 - rb / rr), written at source line `line`.
#define AMS_KNEE_DEFAULT(line)                                                                 \
    AMS_NAME_EXPR(vf_name, &type_voltage, sym_vf, line, 34);                                   \
    AMS_REAL_LITERAL(one, &::ams::type_real, 1.0, line, 40);                                   \
    AMS_NAME_EXPR(rb_name, &type_resistance, sym_rb, line, 46);                                \
    AMS_NAME_EXPR(rr_name, &type_resistance, sym_rr, line, 51);                                \
    AMS_BINARY(rb_over_rr, &::ams::type_real, ::ams::expr_divide, rb_name, rr_name, line, 46); \
    AMS_BINARY(one_minus, &::ams::type_real, ::ams::expr_subtract, one, rb_over_rr, line, 40); \
    AMS_BINARY(vlimit_default, &type_voltage, ::ams::expr_divide, vf_name, one_minus, line, 34)
