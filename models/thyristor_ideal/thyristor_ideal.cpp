// thyristor_ideal: a latching switch from anode to cathode fired by the
// boolean gate. Both states are lines through the knee point (vknee,
// goff * vknee) parameterised by s, so the sign of s says which side of the
// knee the switch is on; zero'above(s) turns that sign into events, and three
// small processes latch it with the gate into the state signal off.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "conditions.h"
#include "decl_build.h"
#include "generic_map.h"
#include "instance.h"
#include "process.h"
#include "thyristor_ideal_declarations.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_STRING_LITERAL(lit_V, "V", 1, 401);
AMS_STRING_LITERAL(lit_volt, "volt", 2, 405);
AMS_STRING_LITERAL(lit_A, "A", 3, 409);
AMS_STRING_LITERAL(lit_ampere, "ampere", 4, 413);
AMS_ELECTRICAL_SUBTYPE(voltage, lit_V, lit_volt, 419);
AMS_ELECTRICAL_SUBTYPE(current, lit_A, lit_ampere, 425);
AMS_NATURE_ELECTRICAL(431);

AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);

// The expansion names type_voltage, type_current and type_electrical, so the subtype and nature
// lines must come first. It takes the odd numbers 435 to 461; other declarations have to stay
// clear of them.
AMS_THYRISTOR_IDEAL_DECLARATIONS(entity_scope, behav_scope, 435);

constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_electrical_systems, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, nullptr};
constexpr decl_order_entry decl_order[] = {
    {2, &sym_gate}, {2, &sym_ron}, {2, &sym_goff}, {2, &sym_vknee}};
AMS_UNIT_TABLES("thyristor_ideal", 417, generics, std::size(generics));

// The order is that of ports[] and of the indices into port_handles in elaborate_behav: 0 gate, 1
// powerloss, 2 anode, 3 cathode. Reordering one means changing all of them, port_kinds included.
const char* port_name_list[] = {sym_gate.name, sym_powerloss.name, sym_anode.name, sym_cathode.name,
                                nullptr};
constexpr int32_t port_kinds[] = {port_kind_of(port_gate), port_kind_of(port_powerloss),
                                  port_kind_of(port_anode), port_kind_of(port_cathode)};

constexpr branch_descriptor descriptor = {"v", 0};

// ---- instance data ------------------------------------------------------------
enum node_entry { node_anode, node_cathode, node_i, node_powerloss, node_s, node_zero, node_count };

// elaborate_behav fills this by position, and the first three fields are all double, so a changed
// order would still compile while swapping values.
struct parameters {
    double goff;
    double ron;
    double vknee;
    // Driven by the latch process and read by the equations through is_off.
    signal_record* off;
    // Holds zero'above(s), true while s is below 0. zero_above_s finds it by its offset in this
    // struct, and resume_track_knee reads it.
    signal_record* crossing;
};
static_assert(sizeof(parameters) == 5 * 8, "five 8-byte fields");

// Both state blocks: the off flag, the crossing value zero - s, its flags byte.
enum state_word { word_off, word_crossing, word_flags, state_word_count };

// zero'above(s): E is the quantity s, so it is read before zero.
constexpr above_attribute zero_above_s[] = {{offsetof(parameters, crossing), word_crossing,
                                             8 * word_flags, node_zero, node_s, 0.0, nullptr}};
constexpr int above_count = int(std::size(zero_above_s));

// ---- equations ----------------------------------------------------------------
struct point {
    double v, i, s, zero, powerloss;
};

// The accessor is a parameter, so the caller chooses which solution the values come from. v is no
// unknown of its own: it is formed here from the two terminal voltages.
point read_point(const vhdl_node* n, double (*value)(vhdl_node)) {
    const double anode = value(n[node_anode]);
    const double cathode = value(n[node_cathode]);
    const double i = value(n[node_i]);
    const double s = value(n[node_s]);
    const double zero = value(n[node_zero]);
    const double powerloss = value(n[node_powerloss]);
    return {anode - cathode, i, s, zero, powerloss};
}

// The line is chosen by the latched signal and not by the sign of s, because a switch that has not
// been fired must stay on its off line even when s is above 0.
bool is_off(const parameters& par) { return vhdl_get_signal_value_for_analog(par.off) != 0; }

// E2 and E3 of one state: the lines through the knee point.
struct switch_rows {
    // e2 and e3 are the residuals of the voltage and current equations; e2_s and e3_s are their
    // derivatives by s, which change with the state.
    double e2, e2_s, e3, e3_s;
};

// At s = 0 both lines give v = vknee and i = goff * vknee, 0.8 V and 8 uA with the default
// generics, so changing state at the knee causes no jump.
switch_rows switch_equations(bool off, const parameters& par, const point& x) {
    if (off) {
        // Here s counts volts from the knee. With the defaults, s = -0.8 gives v = 0 and i = 0,
        // and s = 100 is forward blocking: 100.8 V with about 1 mA leaking.
        return {x.v - (par.vknee + x.s), -1.0, x.i - (par.goff * par.vknee + par.goff * x.s),
                -par.goff};
    }
    // Here s counts amperes from the knee. With the defaults, s = 10 gives v = 0.8001 V and i just
    // above 10 A.
    return {x.v - (par.vknee + par.ron * x.s), -par.ron, x.i - (par.goff * par.vknee + x.s), -1.0};
}

// ---- callbacks --------------------------------------------------------------
void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    vhdl_node* n = self->nodes;
    // Entries with flag 1 are constant and get their value here. Those with flag 0 are filled
    // later by update calls that name no row or column, so the order of the flag 0 calls must
    // match evaluate and evaluate_small_signal.
    vhdl_setup_jacobian_contribution(setup_pass, n[node_anode], n[node_i], 1, -1.0);
    vhdl_setup_jacobian_contribution(setup_pass, n[node_cathode], n[node_i], 1, 1.0);
    // Four equation rows balance the four unknowns besides the terminal voltages: i, s, zero and
    // powerloss. This first one holds zero at 0.
    vhdl_node e1 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, e1, n[node_zero], 1, 1.0);
    vhdl_node e2 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, e2, n[node_anode], 1, 1.0);
    vhdl_setup_jacobian_contribution(setup_pass, e2, n[node_cathode], 1, -1.0);
    vhdl_setup_jacobian_contribution(setup_pass, e2, n[node_s], 0, 0.0);
    vhdl_node e3 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, e3, n[node_i], 1, 1.0);
    vhdl_setup_jacobian_contribution(setup_pass, e3, n[node_s], 0, 0.0);
    vhdl_node e4 = get_equation_node(self);
    vhdl_setup_jacobian_contribution(setup_pass, e4, n[node_anode], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e4, n[node_i], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e4, n[node_cathode], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, e4, n[node_powerloss], 1, 1.0);
}

void evaluate(analog_instance* self, int32_t eval_flags) {
    vhdl_node* n = self->nodes;
    const parameters& par = params_of<parameters>(self);
    const point x = read_point(n, vhdl_get_analog_node_value);
    vhdl_node* row_cursor = self->rows;
    if (eval_flags & eval_residual) {
        vhdl_fill_rhs_entry(n[node_anode], -x.i);
        vhdl_fill_rhs_entry(n[node_cathode], x.i);
        // The cursor takes the rows in the order setup_jacobian requested them: zero, voltage
        // line, current line, power. It moves only when residuals are asked for.
        vhdl_fill_rhs_entry(*row_cursor++, x.zero);
    }
    // The state word follows the signal whatever eval_flags asks for.
    const bool off = is_off(par);
    state_words(self->state_trial)[word_off] = off ? 1 : 0;
    const switch_rows eq = switch_equations(off, par, x);
    if (eval_flags & eval_residual) {
        vhdl_fill_rhs_entry(*row_cursor++, eq.e2);
        vhdl_fill_rhs_entry(*row_cursor++, eq.e3);
        vhdl_fill_rhs_entry(*row_cursor++, x.powerloss - x.v * x.i);
    }
    if (eval_flags & eval_jacobian) {
        // Five values for the five flag 0 entries, in their order: e2 by s, e3 by s, then the
        // power row by anode, i and cathode. As that residual is powerloss - v * i, its
        // derivatives are -i, -v and +i.
        vhdl_update_jacobian_entry(eq.e2_s);
        vhdl_update_jacobian_entry(eq.e3_s);
        vhdl_update_jacobian_entry(-x.i);
        vhdl_update_jacobian_entry(-x.v);
        vhdl_update_jacobian_entry(x.i);
    }
}

int32_t check_step(analog_instance* self, double step, double tolerance, double* new_step) {
    return above_check_step(self, zero_above_s, above_count, step, tolerance, new_step);
}

void update_conditions(analog_instance* self) {
    // The same table serves here, in check_step and in above_setup, so all three work on one
    // crossing. The off flag is no crossing, so it is reported separately below.
    tick_above_signals(self, zero_above_s, above_count);
    static constexpr int words[] = {word_off};
    report_condition_changes(self, words, int(std::size(words)));
}

void branch_value(analog_instance* self, double* out) {
    out[0] = vhdl_get_analog_node_value(self->nodes[node_anode]) -
             vhdl_get_analog_node_value(self->nodes[node_cathode]);
}

// Unlike branch_value this writes two numbers, the real and then the imaginary part, so out needs
// room for both.
void branch_value_complex(analog_instance* self, double* out) {
    double a_re, a_im, c_re, c_im;
    vhdl_get_analog_node_value_complex(self->nodes[node_anode], &a_re, &a_im);
    vhdl_get_analog_node_value_complex(self->nodes[node_cathode], &c_re, &c_im);
    out[0] = a_re - c_re;
    out[1] = a_im - c_im;
}

// Linearises around the DC solution, with the state still taken from the off signal. The
// derivatives repeat those of switch_equations and the power row, so a change to either equation
// must be made here too.
void evaluate_small_signal(analog_instance* self) {
    vhdl_node* n = self->nodes;
    const parameters& par = params_of<parameters>(self);
    const double anode = vhdl_get_analog_node_DC_value(n[node_anode]);
    const double cathode = vhdl_get_analog_node_DC_value(n[node_cathode]);
    const double i = vhdl_get_analog_node_DC_value(n[node_i]);
    const double v = anode - cathode;
    const bool off = is_off(par);
    // Same five entries in the same order as in evaluate. With v = 2 and i = 3 the last three are
    // -3, -2 and 3.
    vhdl_update_jacobian_entry_complex(off ? -1.0 : -par.ron, 0.0);
    vhdl_update_jacobian_entry_complex(off ? -par.goff : -1.0, 0.0);
    vhdl_update_jacobian_entry_complex(-i, 0.0);
    vhdl_update_jacobian_entry_complex(-v, 0.0);
    vhdl_update_jacobian_entry_complex(i, 0.0);
}

// ---- processes --------------------------------------------------------------
// A: x <= not zero'above(s), so x is true while s >= 0.
enum { a_crossing };
int resume_track_knee(process_instance* p, dig_time now) {
    // The crossing is strict, so s = 0 exactly counts as above the knee and x is true.
    assign(p->drivers[0], now, p->inputs[a_crossing]->value == 0 ? boolean_true : boolean_false);
    return 1;
}

// B: the latch. Off at the operating point and below the knee; otherwise a
// gate fires a switch that is off, and nothing turns one off that is on.
enum { b_domain, b_gate, b_off_p, b_x, b_input_count };
int resume_latch(process_instance* p, dig_time now) {
    // Off is the default, which covers both the operating point and s < 0. On the on line s < 0
    // means that i has dropped below goff * vknee, which is how a conducting switch opens.
    bool off = true;
    if (p->inputs[b_domain]->value != 0 && p->inputs[b_x]->value != 0) {
        // With off_p true and no gate it stays off; a gate makes it false. Once off_p is false the
        // result is false whatever the gate does, which is the latching.
        off = p->inputs[b_off_p]->value != 0 && p->inputs[b_gate]->value == 0;
    }
    assign(p->drivers[0], now, off ? boolean_true : boolean_false);
    return 1;
}

// ---- elaboration ------------------------------------------------------------
int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const double ron = generic_real(map, sym_ron);
    const double goff = generic_real(map, sym_goff);
    const double vknee = generic_real(map, sym_vknee);
    signal_record* domain = vhdl_get_domain_signal();
    vhdl_get_ground_cnode(ctx);

    // The gate belongs to the instantiating context; it is read, never driven.
    signal_record* gate = static_cast<signal_record*>(port_handles[0]);
    default_out_port(gate, literal_word(sym_gate, boolean_false));

    signal_record* off = new_declared_signal(ctx, sym_off);
    signal_record* x = new_declared_signal(ctx, sym_x);
    signal_record* off_p = new_declared_signal(ctx, sym_off_p);

    // s, zero and i are internal unknowns created for each instance; powerloss and the terminals
    // arrive through port_handles.
    vhdl_node s = vhdl_new_node(nullptr, "s", ctx, 1);
    vhdl_node zero = vhdl_new_node(nullptr, "zero", ctx, 1);
    vhdl_set_analog_node_value(zero, 0.0);
    vhdl_node i = vhdl_new_node(nullptr, "i", ctx, 1);

    signal_record* crossing = new_crossing_signal(ctx, "zero_attr_above1");

    process_instance* a = new_process(1, 1, 0, 0, resume_track_knee);
    a->inputs[a_crossing] = crossing;
    add_driver(a, 0, x);
    add_sensitivity(a, {crossing});

    process_instance* b = new_process(b_input_count, 1, 0, 0, resume_latch);
    b->inputs[b_domain] = domain;
    b->inputs[b_gate] = gate;
    b->inputs[b_off_p] = off_p;
    b->inputs[b_x] = x;
    add_driver(b, 0, off);
    // Only x and gate wake the latch. The domain and off_p are just read when it runs, so the
    // feedback through off_p does not retrigger it.
    add_sensitivity(b, {x, gate});

    // Closes the loop: the latch learns its previous output from off_p.
    new_above_assignment(off, off_p);  // C: off_p <= off

    analog_instance* self = vhdl_new_analog_instance(node_count, int(sizeof(parameters)),
                                                     state_word_count * 8, ctx, &descriptor);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->check_step = check_step;
    self->update_conditions = update_conditions;
    self->branch_value = branch_value;
    self->branch_value_complex = branch_value_complex;
    self->evaluate_small_signal = evaluate_small_signal;
    self->descriptor = &descriptor;
    self->nodes[node_anode] = static_cast<vhdl_node>(port_handles[2]);
    self->nodes[node_cathode] = static_cast<vhdl_node>(port_handles[3]);
    self->nodes[node_i] = i;
    self->nodes[node_powerloss] = static_cast<vhdl_node>(port_handles[1]);
    self->nodes[node_s] = s;
    self->nodes[node_zero] = zero;
    *static_cast<parameters*>(self->params) = {goff, ron, vknee, off, crossing};

    // Comes after nodes and params are filled, since the table refers to both: zero and s by node
    // index, the crossing signal by offset.
    above_setup(self, zero_above_s, above_count);

    // The generics were copied into params as doubles, so the instance no longer needs the map.
    generic_map_clear(map);
    return 1;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
