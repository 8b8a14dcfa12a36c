// The forward law the diode and the IGBT share:
//     i == isat * (E(x) - 1.0),  x = v * (1/vt),
// with E the exponential continued along its tangent from x = explimit on,
// so a far-forward Newton iterate stays finite and E, E' stay continuous.
// The partials are formed with the kernel's derivative lists over the three
// variable entries of the unit's equation row, in their declared order: the
// plus terminal (p or c), the current i, the minus terminal (m or e).
#pragma once

#include "generic_map.h"
#include "solvercore.h"

namespace ams {

// The five generics of both switches. Every architecture reads all five, in
// this order, and drops what it does not use.
struct switch_generics {
    double isat, vt, rr, vf, rb;
};
// `generics`: the unit's declarations of the five in the same order, the
// generics[] of AMS_SWITCH_GENERICS, whose records hold the defaults.
switch_generics read_switch_generics(const generic_map& map, const decl_symbol* const* generics);

// The knee where rr and rb in series with vf meet: vf / (1.0 - rb / rr),
// in exactly these operations. Nothing is checked: rr == rb gives inf (NaN
// when vf is 0).
double knee_voltage(const switch_generics& g);

constexpr double explimit = 50.0;
// exp(50) correctly rounded: the value and the slope of the continuation.
constexpr double exp_explimit = 5.184705528587072e21;

struct limited_exp {
    double value;  // E(x)
    double slope;  // E'(x): exp(x) below explimit, exp_explimit from it on
};
// x < explimit is the test, so a NaN takes the continuation and stays NaN.
limited_exp limited_exponential(double x);

enum forward_column { column_plus, column_current, column_minus, forward_columns };

struct forward_point {
    double inv_vt;  // 1/vt, formed before it scales v
    double x;
    limited_exp e;
};
forward_point forward_point_at(double v, double vt);

// i - isat * (E(x) - 1.0)
double forward_residual(const forward_point& f, double i, double isat);

// The three entries (0, 1, 0) - isat * grad(E(x) - 1.0), carried through the
// real derivative lists and passed in column order with
// vhdl_update_jacobian_entry; the lists are released after the entries.
void pass_forward_entries(const forward_point& f, double isat);
// The small-signal twin over the complex lists, passed with
// vhdl_update_jacobian_entry_complex.
void pass_forward_entries_complex(const forward_point& f, double isat);

// ---- the two-terminal plumbing of both switches ----------------------------------

// Where a switch's node table holds its plus and minus terminals and its
// current (p, m or c, e; then i).
struct switch_nodes {
    int plus, minus, current;
};

// The terminal rows carry the current. The current is read only when the
// residuals are asked for; 0.0 stands for it otherwise.
double switch_terminal_rows(const vhdl_node* n, const switch_nodes& at, int32_t eval_flags);
double switch_across(const vhdl_node* n, const switch_nodes& at, double (*value)(vhdl_node));
// The current's entries in the terminal rows, then the unit's one equation
// over plus, current, minus: the current's entry is constant 1.0 for the
// piecewise-linear architecture, variable for the exponential one.
void switch_setup_pattern(analog_instance* self, uint8_t setup_pass, const switch_nodes& at,
                          bool current_constant);

// behav, once its branch is chosen: the forward law, or v == rr * i.
void behav_law(analog_instance* self, int32_t eval_flags, bool forward, double v, double i,
               double vt, double isat, double rr);
void behav_law_small_signal(bool forward, double v, double vt, double isat, double rr);
// equiv: i == (v - vf) / rb on its rb segment, i == v / rr on its rr segment.
void equiv_law(analog_instance* self, int32_t eval_flags, bool on, double v, double i, double vf,
               double rb, double rr);
void equiv_law_small_signal(bool on, double rb, double rr);

}  // namespace ams
