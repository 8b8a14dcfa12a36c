// The declarations an assembly library carries of each unit it instantiates
// are written by that unit's declarations macro; here each macro is written
// out once more and compared, record by record, with the tables the child's
// own library exports. A child whose tables change without its macro (or the
// other way round) fails here before any assembly describes it wrongly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../models/am/am_declarations.h"
#include "../../models/c/c_declarations.h"
#include "../../models/d/d_declarations.h"
#include "../../models/igbt/igbt_declarations.h"
#include "../../models/l/l_declarations.h"
#include "../../models/pwm_b/pwm_b_declarations.h"
#include "../../models/thyristor_ideal/thyristor_ideal_declarations.h"
#include "../../models/vm/vm_declarations.h"
#include "models/model_library.h"

namespace {
using namespace ams;

AMS_QUANTITY_TYPE(voltage, "V", "volt", 1, 2, 1001);
AMS_QUANTITY_TYPE(current, "A", "ampere", 3, 4, 1015);
AMS_QUANTITY_TYPE(resistance, "ohm", "ohm", 5, 6, 1029);
AMS_QUANTITY_TYPE(capacitance, "F", "farad", 7, 8, 1043);
AMS_QUANTITY_TYPE(charge, "C", "coulomb", 9, 10, 1057);
AMS_QUANTITY_TYPE(inductance, "H", "henry", 11, 12, 1071);
AMS_QUANTITY_TYPE(magnetic_flux, "Wb", "weber", 13, 14, 1085);
AMS_NATURE_ELECTRICAL(1099);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);
AMS_OWN_SCOPE(equiv_scope, scope_local);

// Each with the first declaration number its own library gives it.
namespace vm_carried {
AMS_VM_DECLARATIONS(entity_scope, behav_scope, 435);
}
namespace am_carried {
AMS_AM_DECLARATIONS(entity_scope, behav_scope, 435);
}
namespace c_carried {
AMS_C_DECLARATIONS(entity_scope, behav_scope, 463);
}
namespace l_carried {
AMS_L_DECLARATIONS(entity_scope, behav_scope, 463);
}
namespace d_carried {
AMS_D_DECLARATIONS(entity_scope, behav_scope, equiv_scope, 449);
}
namespace igbt_carried {
AMS_IGBT_DECLARATIONS(entity_scope, behav_scope, equiv_scope, 449);
}
namespace thyristor_ideal_carried {
AMS_THYRISTOR_IDEAL_DECLARATIONS(entity_scope, behav_scope, 435);
}
namespace pwm_b_carried {
AMS_PWM_B_DECLARATIONS(entity_scope, behav_scope, 403);
}

// Everything a record says but its addresses: types by name, scopes by kind.
std::string describe(const decl_expr* e);

std::string describe(const decl_symbol* s) {
    if (!s) return "-";
    std::string out = std::string(s->name) + "{kind " + std::to_string(s->kind) + " flags " +
                      std::to_string(s->flags) + " number " + std::to_string(s->numbers.lo) +
                      " storage " + std::to_string(s->numbers.hi) + " column " +
                      std::to_string(s->column) + " type " + (s->type ? s->type->name : "-") +
                      " owner " + std::to_string(s->owner->kind_external.lo) + " default " +
                      describe(s->default_value);
    if (s->quantity) {
        out += " quantity " + std::to_string(s->quantity->kind) + " " +
               describe(s->quantity->plus) + " " + describe(s->quantity->minus);
    }
    return out + "}";
}

std::string describe(const decl_expr* e) {
    if (!e) return "-";
    std::string out = "(" + std::to_string(e->count_kind.hi) + " " +
                      (e->type ? e->type->name : "-") + " at " + std::to_string(e->line_column.lo) +
                      ":" + std::to_string(e->line_column.hi);
    switch (e->count_kind.hi) {
    case expr_integer:
    case expr_real: out += " value " + std::to_string(e->value.integer); break;
    case expr_string: out += std::string(" \"") + e->value.text + "\""; break;
    case expr_name:
        out += std::string(" name ") + static_cast<const decl_symbol*>(e->value.pointer)->name;
        break;
    default: break;
    }
    if (e->count_kind.lo == 1) out += " " + describe(e->operand);
    if (e->count_kind.lo == 2) {
        const auto* pair = static_cast<const decl_operand_pair*>(e->operands);
        out += " " + describe(pair->left) + " " + describe(pair->right);
    }
    return out + ")";
}

struct unit_view {
    std::vector<std::string> ports;  // with their modes
    std::vector<std::string> architectures;
};

template <size_t P, size_t A>
unit_view view(const decl_port_entry* const (&ports)[P],
               const decl_architecture* const (&architectures)[A]) {
    unit_view v;
    for (const decl_port_entry* p : ports) {
        v.ports.push_back(describe(p->symbol) + " mode " + std::to_string(p->mode));
    }
    for (const decl_architecture* a : architectures) {
        std::string text =
            std::string(a->name) + " further " + std::to_string(a->block->further_count) + ":";
        for (uint64_t k = 0; k < a->block->count; ++k) {
            text += " " + describe(a->block->declarations[k]);
        }
        v.architectures.push_back(text);
    }
    return v;
}

unit_view view(const decl_unit& u) {
    unit_view v;
    for (uint64_t k = 0; k < u.interface->port_count; ++k) {
        const decl_port_entry* p = u.interface->ports[k];
        v.ports.push_back(describe(p->symbol) + " mode " + std::to_string(p->mode));
    }
    for (uint64_t k = 0; k < u.architecture_count; ++k) {
        const decl_architecture* a = u.architectures[k];
        std::string text =
            std::string(a->name) + " further " + std::to_string(a->block->further_count) + ":";
        for (uint64_t j = 0; j < a->block->count; ++j) {
            text += " " + describe(a->block->declarations[j]);
        }
        v.architectures.push_back(text);
    }
    return v;
}

template <size_t G>
std::vector<std::string> describe_all(const decl_symbol* const (&symbols)[G]) {
    std::vector<std::string> out;
    for (const decl_symbol* s : symbols) out.push_back(describe(s));
    return out;
}

std::vector<std::string> generics_of(const decl_unit& u) {
    std::vector<std::string> out;
    for (uint64_t k = 0; k < u.interface->generic_count; ++k) {
        out.push_back(describe(u.interface->generics[k]));
    }
    return out;
}

std::vector<std::string> interface_of(const decl_summary& s) {
    std::vector<std::string> out;
    for (uint64_t k = 0; k < s.interface_count; ++k)
        out.push_back(describe(s.interface_symbols[k]));
    return out;
}

struct carried_unit {
    const char* unit;
    unit_view carried;
    std::vector<std::string> carried_generics;
    std::vector<std::string> carried_interface;  // ports, then generics
};

TEST(CarriedDeclarations, EachMacroWritesWhatTheChildLibraryExports) {
    const carried_unit units[] = {
        {"vm",
         view(vm_carried::ports, vm_carried::architectures),
         {},
         describe_all(vm_carried::interface_symbols)},
        {"am",
         view(am_carried::ports, am_carried::architectures),
         {},
         describe_all(am_carried::interface_symbols)},
        {"c", view(c_carried::ports, c_carried::architectures), describe_all(c_carried::generics),
         describe_all(c_carried::interface_symbols)},
        {"l", view(l_carried::ports, l_carried::architectures), describe_all(l_carried::generics),
         describe_all(l_carried::interface_symbols)},
        {"d", view(d_carried::ports, d_carried::architectures), describe_all(d_carried::generics),
         describe_all(d_carried::interface_symbols)},
        {"igbt", view(igbt_carried::ports, igbt_carried::architectures),
         describe_all(igbt_carried::generics), describe_all(igbt_carried::interface_symbols)},
        {"thyristor_ideal",
         view(thyristor_ideal_carried::ports, thyristor_ideal_carried::architectures),
         describe_all(thyristor_ideal_carried::generics),
         describe_all(thyristor_ideal_carried::interface_symbols)},
        {"pwm_b", view(pwm_b_carried::ports, pwm_b_carried::architectures),
         describe_all(pwm_b_carried::generics), describe_all(pwm_b_carried::interface_symbols)},
    };
    for (const carried_unit& u : units) {
        SCOPED_TRACE(u.unit);
        model_test::model_library lib(model_test::model_path(u.unit));
        ASSERT_TRUE(lib.ok()) << lib.error;
        const decl_unit& own = *lib.summary().unit;
        const unit_view exported = view(own);
        EXPECT_EQ(u.carried.ports, exported.ports);
        EXPECT_EQ(u.carried.architectures, exported.architectures);
        EXPECT_EQ(u.carried_generics, generics_of(own));
        EXPECT_EQ(u.carried_interface, interface_of(lib.summary()));
    }
}

}  // namespace
