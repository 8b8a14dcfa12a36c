/*
 * Evaluates a two-terminal switch at one point and hands the kernel its residuals and partials.
 * The terminal rows receive the current, and the unit's own row receives one of two laws:
 * exponential or resistive (behav), or piecewise linear (equiv). For the exponential, one
 * forward_point carries x, E and E' to both the residual and the partials, so they agree. Jacobian
 * updates name no row or column, so the laws must pass their variable entries in the order
 * switch_setup_pattern declares them.
 */
#include "semiconductor.h"

#include <cmath>

namespace ams {

namespace {

constexpr double one = 1.0;  // the factor of an additive step

// The gradient of x over the three columns.
void x_gradient(const forward_point& f, double dx[forward_columns]) {
    // x is (plus - minus) / vt, so the terminal partials are equal and opposite and the current
    // has none. With vt = 0.035 they are about 28.57 and -28.57.
    dx[column_plus] = f.inv_vt;
    dx[column_current] = 0.0;
    dx[column_minus] = -f.inv_vt;
}

// A list back into a dense gradient: a missing index is a zero partial.
void dense(const derivd_node* list, double g[forward_columns]) {
    for (int k = 0; k < forward_columns; ++k) g[k] = 0.0;
    for (; list; list = list->next) {
        if (list->index >= 0 && list->index < forward_columns) g[list->index] = list->value;
    }
}

void dense(const derivc_node* list, double g[2 * forward_columns]) {
    for (int k = 0; k < 2 * forward_columns; ++k) g[k] = 0.0;
    for (; list; list = list->next) {
        if (list->index < 0 || list->index >= forward_columns) continue;
        // Real and imaginary parts alternate, so column_minus (2) lands in g[4] and g[5].
        g[2 * list->index] = list->re;
        g[2 * list->index + 1] = list->im;
    }
}

constexpr double current_partial[forward_columns] = {0.0, 1.0, 0.0};

// grad(E(x) - 1.0) from the list of x: the exponential step, then the
// additive one. The list of x stays with the caller.
derivd_node* law_list(const forward_point& f, const derivd_node* x_list) {
    // Chain rule: grad E(x) is E'(x) times grad x.
    derivd_node* e_list = derivd_mp(&f.e.slope, x_list);
    derivd_node* law = derivd_mp(&one, e_list);
    // Only the intermediate list is released here; the returned one belongs to the caller, who
    // must release it.
    derivd_p(e_list);
    return law;
}

derivc_node* law_list(const forward_point& f, const derivc_node* x_list) {
    derivc_node* e_list = derivc_mp(&f.e.slope, x_list);
    derivc_node* law = derivc_mp(&one, e_list);
    derivc_p(e_list);
    return law;
}

}  // namespace

switch_generics read_switch_generics(const generic_map& map, const decl_symbol* const* generics) {
    // Matched by position only: the members are all double, so a swapped pair would still compile.
    return {generic_real(map, *generics[0]), generic_real(map, *generics[1]),
            generic_real(map, *generics[2]), generic_real(map, *generics[3]),
            generic_real(map, *generics[4])};
}

double knee_voltage(const switch_generics& g) {
    // With rb = 0.001, rr = 100000 and vf = 0.8 the ratio is 1e-8 and the knee lies at about
    // 0.800000008, barely above vf.
    const double ratio = g.rb / g.rr;
    const double denominator = 1.0 - ratio;
    return g.vf / denominator;
}

limited_exp limited_exponential(double x) {
    if (x < explimit) {
        // The exponential is its own derivative, so one call gives both value and slope.
        const double e = std::exp(x);
        return {e, e};
    }
    // At x = 50 the factor is 1, so the value joins exp(50) without a step. At x = 60 it is 11,
    // giving about 5.7e22 where exp(60) would be about 1.1e26.
    return {exp_explimit * (x - explimit + 1.0), exp_explimit};
}

forward_point forward_point_at(double v, double vt) {
    const double inv_vt = 1.0 / vt;
    // With vt = 0.035, v = 0.7 gives x = 20, and the tangent takes over from about v = 1.75.
    const double x = v * inv_vt;
    return {inv_vt, x, limited_exponential(x)};
}

double forward_residual(const forward_point& f, double i, double isat) {
    return i - isat * (f.e.value - 1.0);
}

void pass_forward_entries(const forward_point& f, double isat) {
    double dx[forward_columns];
    x_gradient(f, dx);
    derivd_node* x_list = derivd_vu(dx, forward_columns);
    derivd_node* law = law_list(f, x_list);
    double g[forward_columns];
    dense(law, g);
    for (int k = 0; k < forward_columns; ++k) {
        // The current's entry comes out as 1.0 because its gradient is zero. The plus entry is
        // -isat * E'(x) / vt and the minus entry its opposite.
        vhdl_update_jacobian_entry(current_partial[k] - isat * g[k]);
    }
    derivd_p(x_list);
    derivd_p(law);
}

void pass_forward_entries_complex(const forward_point& f, double isat) {
    double dx[forward_columns];
    x_gradient(f, dx);
    // Real partials as (re, 0) pairs; the factors stay real.
    const double dx_complex[2 * forward_columns] = {dx[0], 0.0, dx[1], 0.0, dx[2], 0.0};
    // The count is in columns, not doubles: three pairs, six values.
    derivc_node* x_list = derivc_vu(dx_complex, forward_columns);
    derivc_node* law = law_list(f, x_list);
    double g[2 * forward_columns];
    dense(law, g);
    for (int k = 0; k < forward_columns; ++k) {
        // 0.0 - ..., not a negation: a real partial keeps a +0 imaginary part.
        vhdl_update_jacobian_entry_complex(current_partial[k] - isat * g[2 * k],
                                           0.0 - isat * g[2 * k + 1]);
    }
    derivc_p(x_list);
    derivc_p(law);
}

// ---- the two-terminal plumbing of both switches ----------------------------------

double switch_terminal_rows(const vhdl_node* n, const switch_nodes& at, int32_t eval_flags) {
    if (!(eval_flags & eval_residual)) return 0.0;
    const double i = vhdl_get_analog_node_value(n[at.current]);
    // The signs match the constant -1.0 and 1.0 that switch_setup_pattern declares for these rows;
    // change them together.
    vhdl_fill_rhs_entry(n[at.plus], -i);
    vhdl_fill_rhs_entry(n[at.minus], i);
    return i;
}

double switch_across(const vhdl_node* n, const switch_nodes& at, double (*value)(vhdl_node)) {
    const double p = value(n[at.plus]);
    const double m = value(n[at.minus]);
    return p - m;
}

void switch_setup_pattern(analog_instance* self, uint8_t setup_pass, const switch_nodes& at,
                          bool current_constant) {
    vhdl_node* n = self->nodes;
    vhdl_setup_jacobian_contribution(setup_pass, n[at.plus], n[at.current], 1, -1.0);
    vhdl_setup_jacobian_contribution(setup_pass, n[at.minus], n[at.current], 1, 1.0);
    vhdl_node e = get_equation_node(self);
    // These three calls set the order in which behav_law passes its entries. With current_constant
    // the middle one is fixed here, and equiv_law passes only the outer two.
    vhdl_setup_jacobian_contribution(setup_pass, e, n[at.plus], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e, n[at.current], current_constant ? 1 : 0,
                                     current_constant ? 1.0 : 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e, n[at.minus], 0, 0.0);
}

void behav_law(analog_instance* self, int32_t eval_flags, bool forward, double v, double i,
               double vt, double isat, double rr) {
    if (forward) {
        const forward_point f = forward_point_at(v, vt);
        if (eval_flags & eval_residual)
            vhdl_fill_rhs_entry(self->rows[0], forward_residual(f, i, isat));
        if (eval_flags & eval_jacobian) pass_forward_entries(f, isat);
        return;
    }
    // v == rr * i
    if (eval_flags & eval_residual) vhdl_fill_rhs_entry(self->rows[0], v - rr * i);
    if (eval_flags & eval_jacobian) {
        // Plus, current, minus: all three are passed although 1.0 and -1.0 never change here,
        // because the exponential branch needs the same slots to vary.
        vhdl_update_jacobian_entry(1.0);
        vhdl_update_jacobian_entry(-rr);
        vhdl_update_jacobian_entry(-1.0);
    }
}

void behav_law_small_signal(bool forward, double v, double vt, double isat, double rr) {
    if (forward) {
        pass_forward_entries_complex(forward_point_at(v, vt), isat);
        return;
    }
    vhdl_update_jacobian_entry_complex(1.0, 0.0);
    vhdl_update_jacobian_entry_complex(-rr, 0.0);
    vhdl_update_jacobian_entry_complex(-1.0, 0.0);
}

void equiv_law(analog_instance* self, int32_t eval_flags, bool on, double v, double i, double vf,
               double rb, double rr) {
    const double g = on ? 1.0 / rb : 1.0 / rr;
    if (eval_flags & eval_residual) {
        // On, with v = 1.0, vf = 0.8 and rb = 0.001, the row balances at i = 200; off, with v =
        // 0.5 and rr = 100000, at i = 5e-6.
        vhdl_fill_rhs_entry(self->rows[0], on ? i - g * (v - vf) : i - g * v);
    }
    if (eval_flags & eval_jacobian) {
        // vf only shifts the segment, so it drops out of the partials.
        vhdl_update_jacobian_entry(-g);
        vhdl_update_jacobian_entry(g);
    }
}

void equiv_law_small_signal(bool on, double rb, double rr) {
    const double g = on ? 1.0 / rb : 1.0 / rr;
    vhdl_update_jacobian_entry_complex(-g, 0.0);
    vhdl_update_jacobian_entry_complex(g, 0.0);
}

}  // namespace ams
