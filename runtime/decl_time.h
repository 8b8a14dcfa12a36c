// The tables of a unit that writes "1 sec": the implicit constant "tcon01"
// that the time literal becomes, with its default time(_internal_time(1.0)),
// and a declared time constant (unit_time) whose default names it. Use next
// to decl_build.h, inside the unit's unnamed namespace.
#pragma once

#include "decl_build.h"

// sym_tcon01, owned by the architecture scope `owner`; it has no source position.
#define AMS_IMPLICIT_ONE_SECOND(owner, decl, storage)                                             \
    AMS_REAL_LITERAL(tcon01_seconds, &::ams::type_real, 1.0, 0, 0);                               \
    AMS_CONVERSION(tcon01_internal, &::ams::type_internal_time, tcon01_seconds, 0, 0);            \
    AMS_CONVERSION(tcon01_default, &::ams::type_time, tcon01_internal, 0, 0);                     \
    AMS_CONSTANT(tcon01, &::ams::type_time, &tcon01_default, ::ams::symbol_implicit, owner, decl, \
                 storage, 0)

// sym_<id>: constant id : time := 1 sec, at the given position of "1 sec".
#define AMS_ONE_SECOND_CONSTANT(id, owner, decl, storage, column, line, value_column) \
    AMS_NAME_EXPR(id##_default, &::ams::type_time, sym_tcon01, line, value_column);   \
    AMS_CONSTANT(id, &::ams::type_time, &id##_default, 0, owner, decl, storage, column)
