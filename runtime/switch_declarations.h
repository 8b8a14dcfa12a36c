// Declarations the diode and the IGBT write alike: their five generics and
// the default of the knee constant vlimit of their equiv architectures. Used
// inside a unit's declaration macro; the types voltage, current and
// resistance are the including library's.
#pragma once

#include "decl_build.h"

// generic (isat : current := 1.0e-12;     -- source lines 2 to 6
//          vt : voltage := 0.035;
//          rr : resistance := 100000.0;
//          vf : voltage := 0.8;
//          rb : resistance := 0.001);
// sym_isat to sym_rb, numbered decl0 to decl0 + 8, storage indices 1 to 5.
#define AMS_SWITCH_GENERICS(owner, decl0)                                      \
    AMS_REAL_LITERAL(isat_literal, &::ams::type_real, 1.0e-12, 2, 32);         \
    AMS_CONVERSION(isat_default, &type_current, isat_literal, 2, 32);          \
    AMS_REAL_LITERAL(vt_literal, &::ams::type_real, 0.035, 3, 30);             \
    AMS_CONVERSION(vt_default, &type_voltage, vt_literal, 3, 30);              \
    AMS_REAL_LITERAL(rr_literal, &::ams::type_real, 100000.0, 4, 33);          \
    AMS_CONVERSION(rr_default, &type_resistance, rr_literal, 4, 33);           \
    AMS_REAL_LITERAL(vf_literal, &::ams::type_real, 0.8, 5, 30);               \
    AMS_CONVERSION(vf_default, &type_voltage, vf_literal, 5, 30);              \
    AMS_REAL_LITERAL(rb_literal, &::ams::type_real, 0.001, 6, 33);             \
    AMS_CONVERSION(rb_default, &type_resistance, rb_literal, 6, 33);           \
    AMS_GENERIC(isat, &type_current, &isat_default, owner, (decl0), 1, 14);    \
    AMS_GENERIC(vt, &type_voltage, &vt_default, owner, (decl0) + 2, 2, 14);    \
    AMS_GENERIC(rr, &type_resistance, &rr_default, owner, (decl0) + 4, 3, 14); \
    AMS_GENERIC(vf, &type_voltage, &vf_default, owner, (decl0) + 6, 4, 14);    \
    AMS_GENERIC(rb, &type_resistance, &rb_default, owner, (decl0) + 8, 5, 14); \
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
