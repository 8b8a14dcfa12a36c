// svpwm: space-vector modulation of a three-phase bridge. A sawtoothr child
// ramps the carrier sawtooth_val from 0 to 1 once per 1 / freq; at the top of
// each ramp and at each period start (trigger) sv_process recomputes the
// three compare levels; each level's 'above crossing against the carrier
// switches one leg, and sw_process turns the leg's switch signal into a
// complementary pair of gate signals with dead_time between them. The gate
// signals reach the analog side as the quantities t1 to t6.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "../sawtoothr/sawtoothr_declarations.h"
#include "assembly.h"
#include "child.h"
#include "decl_build.h"
#include "decl_time.h"
#include "generic_map.h"
#include "instance.h"
#include "process.h"
#include "sv_process.h"
#include "svpwm_declarations.h"
#include "unit.h"

namespace {
using namespace ams;

// ---- declarations -----------------------------------------------------------
AMS_OWN_SCOPE(entity_scope, scope_entity);
AMS_OWN_SCOPE(behav_scope, scope_local);

// Declaration numbers go up in steps of two: 401 is the unit itself, its forty symbols run from
// 403 to 481, and the carried sawtoothr follows with 483 for the unit and 485 for its first
// declaration. One more symbol here would take 483, so the carrier's two numbers would have to
// move with it.
AMS_SVPWM_DECLARATIONS(entity_scope, behav_scope, 403);

// The carrier's unit, as this library was built against it: its interface,
// owned by its entity scope in design library stdparts, and the declarations
// of its architecture behav, owned by a local scope of this library. The
// kernel elaborates the carrier from its own library.
AMS_EXTERNAL_ENTITY(sawtoothr_entity_scope, "sawtoothr", "stdparts");
AMS_OWN_SCOPE(sawtoothr_behav_scope, scope_local);

namespace carried {
// The namespace is needed because both declaration macros define names such as sym_freq;
// add_carrier reaches the carrier's own through carried::.
AMS_SAWTOOTHR_DECLARATIONS(sawtoothr_entity_scope, sawtoothr_behav_scope, 485);
AMS_CARRIED_UNIT("sawtoothr", sawtoothr_entity_scope, 483, generics, std::size(generics));
}  // namespace carried

// The carrier: one sawtoothr driving sawtooth_val from 0 to 1 at freq.
constexpr decl_component carrier = {"sawtoothr1", &carried::unit, "behav", "stdparts.sawtoothr"};

// The carrier's entity scope counts as a dependency, since it belongs to stdparts, while the scope
// of its architecture stands in local_scopes because this library owns it. Both lists end with a
// null entry, so a new scope goes before it.
constexpr const decl_scope* dependencies[] = {&scope_standard, &scope_math_real,
                                              &sawtoothr_entity_scope, nullptr};
constexpr const decl_scope* local_scopes[] = {&entity_scope, &behav_scope, &sawtoothr_behav_scope,
                                              nullptr};
constexpr decl_order_entry decl_order[] = {{2, &sym_v_dc}, {2, &sym_freq}, {2, &sym_dead_time}};
AMS_UNIT_TABLES("svpwm", 401, generics, std::size(generics));

// The names, the kinds below and the port handles passed to elaborate_behav share one order: v_dc
// at 0, v_alpha at 1, v_beta at 2, then t1 to t6 at 3 to 8. port_index relies on these positions,
// so a port moved here must move there as well.
const char* port_name_list[] = {sym_v_dc.name, sym_v_alpha.name, sym_v_beta.name, sym_t1.name,
                                sym_t2.name,   sym_t3.name,      sym_t4.name,     sym_t5.name,
                                sym_t6.name,   nullptr};
constexpr int32_t port_kinds[] = {
    port_kind_of(port_v_dc), port_kind_of(port_v_alpha), port_kind_of(port_v_beta),
    port_kind_of(port_t1),   port_kind_of(port_t2),      port_kind_of(port_t3),
    port_kind_of(port_t4),   port_kind_of(port_t5),      port_kind_of(port_t6)};

// ---- instance data ------------------------------------------------------------
// The node table, in alphabetical order of the quantities.
enum node_entry {
    // The alphabetical order interleaves the gate quantities with the level copies: t1 is 3,
    // t1_intern_q is 4 and t2 is 5. Code that walks the six gates therefore needs an explicit list
    // of entries and can't count up from node_t1.
    node_angle_temp,
    node_freq_quantity,
    node_sawtooth_val,
    node_t1,
    node_t1_intern_q,
    node_t2,
    node_t3,
    node_t3_intern_q,
    node_t4,
    node_t5,
    node_t5_intern_q,
    node_t6,
    node_v_alpha,
    node_v_beta,
    node_v_dc,
    node_v_dc_temp,
    node_count
};

// freq, then the signals the callbacks use, in alphabetical order.
struct parameters {
    double freq;
    signal_record* freq_quantity_crossing;
    signal_record* sawtooth_val_crossing;
    signal_record* t1_intern;
    signal_record* t1_intern_q_crossing;
    signal_record* t1_out_s;
    signal_record* t2_out_s;
    signal_record* t3_intern;
    signal_record* t3_intern_q_crossing;
    signal_record* t3_out_s;
    signal_record* t4_out_s;
    signal_record* t5_intern;
    signal_record* t5_intern_q_crossing;
    signal_record* t5_out_s;
    signal_record* t6_out_s;
    signal_record* v_dc_temp_crossing;
};
// elaborate_behav fills this record by position, and fifteen of the sixteen members have the same
// pointer type, so two swapped entries would still compile. The crossing table finds its signals
// by offsetof, which follows a reordering by itself; the positional initializer does not.
static_assert(sizeof(parameters) == 16 * 8, "sixteen 8-byte words");

// Both state blocks hold crossing data only: six values, then six flags bytes
// in the same order.
enum state_word {
    word_freq_quantity,
    word_sawtooth_val,
    word_t1,
    word_t3,
    word_t5,
    word_v_dc_temp
};
// Six 8-byte values take bytes 0 to 47 and the six flags bytes take 48 to 53; 56 rounds that up to
// whole 8-byte words. For v_dc_temp, word 5, the value is at bytes 40 to 47 and the flags are at
// byte 53.
constexpr int flags_byte_0 = 48;
constexpr int state_bytes = 56;

// The carrier's generics and the threshold of its crossing.
constexpr double sawtooth_ampl = real_literal_of(sym_sawtooth_ampl);
// Amplitude 1.0 and offset 0.0 are tied to sv_process: its levels are fractions of the period, (P
// - on time) / P, and are compared with the ramp without any scaling. Another amplitude or offset
// would shift the switching instants.
constexpr double sawtooth_off = real_literal_of(sym_sawtooth_off);
constexpr double sawtooth_tdelay = real_literal_of(sym_sawtooth_tdelay);
// The threshold, 0.99, lies below the peak of 1.0, so the ramp really passes through it. At the
// default freq of 1000.0 the crossing comes about 0.99 ms into the 1 ms ramp, and the fall back to
// 0 crosses it again, which gives trigger two events per period.
constexpr double sawtooth_trigger = real_literal_of(sym_sawtooth_trigger);

// The order in which the crossings are set up, checked and ticked.
constexpr above_attribute crossings[] = {
    {offsetof(parameters, sawtooth_val_crossing), word_sawtooth_val,
     flags_byte_0 + word_sawtooth_val, node_sawtooth_val, no_node, sawtooth_trigger, nullptr},
    {offsetof(parameters, freq_quantity_crossing), word_freq_quantity,
     flags_byte_0 + word_freq_quantity, node_freq_quantity, no_node, 0.0, nullptr},
    {offsetof(parameters, v_dc_temp_crossing), word_v_dc_temp, flags_byte_0 + word_v_dc_temp,
     node_v_dc_temp, no_node, 0.0, nullptr},
    {offsetof(parameters, t1_intern_q_crossing), word_t1, flags_byte_0 + word_t1, node_t1_intern_q,
     node_sawtooth_val, 0.0, nullptr},
    {offsetof(parameters, t3_intern_q_crossing), word_t3, flags_byte_0 + word_t3, node_t3_intern_q,
     node_sawtooth_val, 0.0, nullptr},
    {offsetof(parameters, t5_intern_q_crossing), word_t5, flags_byte_0 + word_t5, node_t5_intern_q,
     node_sawtooth_val, 0.0, nullptr},
};
// Setup, step check and tick must all get the same table and count, since the entries carry the
// positions of their state. A further crossing needs a signal in parameters, a value word and a
// flags byte of its own, which also moves flags_byte_0 and state_bytes. The three level entries
// name sawtooth_val as second node with threshold 0.0, so they watch the level against the carrier
// and not against a fixed value.
constexpr int crossing_count = int(std::size(crossings));

// ---- the observed angle of (v_alpha, v_beta) -------------------------------------
using svpwm::half_pi;
using svpwm::pi;

// Row 3 solves angle_temp == theta; the branches that go through atan carry
// the partials of theta in v_alpha (index 0) and v_beta (index 1).
enum class angle_branch { atan, atan_plus_pi, atan_minus_pi, up, down, none };

// The cases match those of svpwm::vector_angle, so the observed angle and the one used for the
// sector agree on the quadrant. The point (-1, 0) falls under y >= 0 and gives +pi, not -pi. The
// zero vector, and an x that is not a number, fail every comparison and end in none.
angle_branch branch_of(double x, double y) {
    if (x > 0.0) return angle_branch::atan;
    if (x < 0.0 && y >= 0.0) return angle_branch::atan_plus_pi;
    if (x < 0.0 && y < 0.0) return angle_branch::atan_minus_pi;
    if (x == 0.0 && y > 0.0) return angle_branch::up;
    if (x == 0.0 && y < 0.0) return angle_branch::down;
    return angle_branch::none;
}

// The three atan branches differ by a constant of pi, which vanishes on differentiation, so one
// formula for the partials serves them all.
bool through_atan(angle_branch b) {
    return b == angle_branch::atan || b == angle_branch::atan_plus_pi ||
           b == angle_branch::atan_minus_pi;
}

double angle_of(double x, double y) {
    // For x == 0 this is infinite and u is infinite or not a number, but the branches reached then
    // do not read u. The division is left unchecked, so unlike checked_division it reports nothing
    // while the solver iterates. Example: (-1, 1) gives r = -1, u = -1, atan(u) = -pi/4, and
    // adding pi yields 3 pi/4, or 135 degrees.
    const double r = 1.0 / x;
    const double u = y * r;
    switch (branch_of(x, y)) {
    case angle_branch::atan: return std::atan(u);
    case angle_branch::atan_plus_pi: return std::atan(u) + pi;
    case angle_branch::atan_minus_pi: return std::atan(u) - pi;
    case angle_branch::up: return half_pi;
    case angle_branch::down: return -half_pi;
    case angle_branch::none: break;
    }
    return 0.0;
}

struct angle_partials {
    double x, y;  // d theta / d v_alpha, d theta / d v_beta
};

// With u = y / x (as y * r, r = 1 / x): du = -u r dx + r dy, and
// d atan(u) = g du with g = 1 / (u u + 1).
angle_partials real_partials(double x, double y) {
    // Leaving here keeps x == 0 away from the reciprocal below. The caller still gets a pair of
    // zeros, so it can write both Jacobian entries whatever the branch.
    if (!through_atan(branch_of(x, y))) return {0.0, 0.0};
    const double r = 1.0 / x;
    const double u = y * r;
    const double g = 1.0 / (u * u + 1.0);
    const double du_dx = -u * r;
    // The seeds are the unit vectors of the two inputs: position 0 stands for v_alpha and position
    // 1 for v_beta. The same indices come back in the result list.
    const double seed_x[] = {1.0, 0.0}, seed_y[] = {0.0, 1.0};
    derivd_node* dx = derivd_vu(seed_x, 2);
    derivd_node* dy = derivd_vu(seed_y, 2);
    derivd_node* du = derivd_mpmp(&du_dx, dx, &r, dy);
    derivd_node* dtheta = derivd_mp(&g, du);
    angle_partials out = {0.0, 0.0};
    // Values are picked by index, not by place in the list; an index that does not occur leaves
    // its partial at the 0.0 set above.
    for (const derivd_node* d = dtheta; d; d = d->next) {
        if (d->index == 0) out.x = d->value;
        if (d->index == 1) out.y = d->value;
    }
    // The values are already copied into out, so the four lists can go, last made first. The early
    // return comes before any of them exists.
    derivd_p(dtheta);
    derivd_p(du);
    derivd_p(dy);
    derivd_p(dx);
    return out;
}

// The same chain rule as real_partials, for the small-signal matrix. Each seed is now a row of
// (real, imaginary) pairs, so the four doubles make two entries, and v_beta's 1.0 stands at
// position 2. The inputs are real, so the real parts carry the whole result.
angle_partials complex_partials(double x, double y) {
    if (!through_atan(branch_of(x, y))) return {0.0, 0.0};
    const double r = 1.0 / x;
    const double u = y * r;
    const double g = 1.0 / (u * u + 1.0);
    const double du_dx = -u * r;
    const double seed_x[] = {1.0, 0.0, 0.0, 0.0}, seed_y[] = {0.0, 0.0, 1.0, 0.0};
    derivc_node* dx = derivc_vu(seed_x, 2);
    derivc_node* dy = derivc_vu(seed_y, 2);
    derivc_node* du = derivc_mpmp(&du_dx, dx, &r, dy);
    derivc_node* dtheta = derivc_mp(&g, du);
    angle_partials out = {0.0, 0.0};
    for (const derivc_node* d = dtheta; d; d = d->next) {
        if (d->index == 0) out.x = d->re;
        if (d->index == 1) out.y = d->re;
    }
    derivc_p(dtheta);
    derivc_p(du);
    derivc_p(dy);
    derivc_p(dx);
    return out;
}

// ---- callbacks --------------------------------------------------------------
void setup_jacobian(analog_instance* self, uint8_t setup_pass) {
    // Twelve rows are requested here, one for each quantity this unit determines: v_dc_temp,
    // freq_quantity, angle_temp, the three level copies and the six gates. v_dc, v_alpha, v_beta
    // and sawtooth_val get no row, since they are determined elsewhere. The order of the requests
    // is the order in which evaluate fills the right-hand side, so the two must change together.
    const vhdl_node* n = self->nodes;
    auto row_of = [&](node_entry column) {
        vhdl_node row = get_equation_node(self);
        vhdl_setup_jacobian_contribution(setup_pass, row, n[column], 1, 1.0);
        return row;
    };
    vhdl_node row_v_dc = row_of(node_v_dc_temp);
    vhdl_setup_jacobian_contribution(setup_pass, row_v_dc, n[node_v_dc], 1, -1.0);
    row_of(node_freq_quantity);
    vhdl_node row_angle = row_of(node_angle_temp);
    // These two entries depend on the operating point and start at 0.0, while the others are fixed
    // at 1.0 or -1.0. evaluate and evaluate_small_signal update exactly these two, v_alpha before
    // v_beta.
    vhdl_setup_jacobian_contribution(setup_pass, row_angle, n[node_v_alpha], 0, 0.0);
    vhdl_setup_jacobian_contribution(setup_pass, row_angle, n[node_v_beta], 0, 0.0);
    // The order matches the copies table in evaluate. A quantity moved in one list alone would
    // pair its residual with another quantity's row.
    for (node_entry copy : {node_t1_intern_q, node_t3_intern_q, node_t5_intern_q, node_t1, node_t2,
                            node_t3, node_t4, node_t5, node_t6}) {
        row_of(copy);
    }
}

// Signal values travel as words; word_real turns one back into the double that the processes
// stored with real_word.
double signal_real(signal_record* signal) {
    return word_real(vhdl_get_signal_value_for_analog(signal));
}

void evaluate(analog_instance* self, int32_t eval_flags) {
    const vhdl_node* n = self->nodes;
    const parameters& par = params_of<parameters>(self);
    auto value = [&](node_entry k) { return vhdl_get_analog_node_value(n[k]); };
    // The cursor moves on by one with every residual written, so skipping or swapping a fill would
    // shift all the rows after it.
    vhdl_node* row_cursor = self->rows;
    const bool residuals = (eval_flags & eval_residual) != 0;

    const double x = value(node_v_alpha);
    const double y = value(node_v_beta);
    if (residuals) {
        // Each residual is left side minus right side and is zero once the equation holds.
        vhdl_fill_rhs_entry(*row_cursor++, value(node_v_dc_temp) - value(node_v_dc));
        vhdl_fill_rhs_entry(*row_cursor++, value(node_freq_quantity) - par.freq);
        vhdl_fill_rhs_entry(*row_cursor++, value(node_angle_temp) - angle_of(x, y));
    }
    if (eval_flags & eval_jacobian) {
        const angle_partials d = real_partials(x, y);
        // The sign is negative because the row is angle_temp - theta. The call names neither row
        // nor column, so the entries are matched by the order of the setup: v_alpha, then v_beta.
        // Both must be written on every Jacobian pass, zeros included.
        vhdl_update_jacobian_entry(-d.x);
        vhdl_update_jacobian_entry(-d.y);
    }
    // The copy rows add nothing to the Jacobian beyond the fixed 1.0 from the setup, so a pass
    // without residuals is finished here.
    if (!residuals) return;
    // The level copies, then the gates: each quantity follows its signal.
    const struct {
        node_entry quantity;
        signal_record* signal;
    } copies[] = {
        {node_t1_intern_q, par.t1_intern}, {node_t3_intern_q, par.t3_intern},
        {node_t5_intern_q, par.t5_intern}, {node_t1, par.t1_out_s},
        {node_t2, par.t2_out_s},           {node_t3, par.t3_out_s},
        {node_t4, par.t4_out_s},           {node_t5, par.t5_out_s},
        {node_t6, par.t6_out_s},
    };
    // A signal steps while its quantity still holds the old value, so the residual is the size of
    // the step until the solver has moved the quantity. Example: a gate going from 0.0 to 1.0
    // gives 0.0 - 1.0 = -1.0.
    for (const auto& c : copies) {
        vhdl_fill_rhs_entry(*row_cursor++, value(c.quantity) - signal_real(c.signal));
    }
}

int32_t check_step(analog_instance* self, double step, double tolerance, double* new_step) {
    return above_check_step(self, crossings, crossing_count, step, tolerance, new_step);
}

// No simultaneous if: the crossings are all there is to bring up to date.
void update_conditions(analog_instance* self) {
    tick_above_signals(self, crossings, crossing_count);
}

// The rows are linearized at the DC operating point, hence the DC values of the inputs. The angle
// depends on v_alpha and v_beta without any time derivative, so the imaginary parts are 0.0. The
// calls keep the order of the setup, as in evaluate.
void evaluate_small_signal(analog_instance* self) {
    const vhdl_node* n = self->nodes;
    const double x = vhdl_get_analog_node_DC_value(n[node_v_alpha]);
    const double y = vhdl_get_analog_node_DC_value(n[node_v_beta]);
    const angle_partials d = complex_partials(x, y);
    vhdl_update_jacobian_entry_complex(-d.x, 0.0);
    vhdl_update_jacobian_entry_complex(-d.y, 0.0);
}

// ---- processes --------------------------------------------------------------
constexpr assertion_report freq_positive = {"Error: freq must be greater than 0.", "svpwm",
                                            ":svpwm:behav:", 79, 3};
// 84 is the source line of the assert statement and 3 is severity failure, as the listing in
// svpwm_declarations.h shows.
constexpr assertion_report v_dc_positive = {"Error: v_dc must be greater than 0.", "svpwm",
                                            ":svpwm:behav:", 84, 3};

// sw_process: the dead time, then the legs' compare quantities.
struct sw_constants {
    // The positional initializer in elaborate_behav depends on this layout, and compare is indexed
    // by leg, 0 to 2.
    dig_time dead_time_igbt;
    vhdl_node sawtooth_val;
    vhdl_node compare[3];  // t1_intern_q, t3_intern_q, t5_intern_q
};
static_assert(sizeof(sw_constants) == 40, "five 8-byte words");

// Drivers: t1_out_s to t6_out_s, the upper and the lower gate of each leg in turn.
// Each leg is one section opened by its own analog-sample point (1 to 3); a
// suspension resumes at its section and the sections run on into each other.
// The gate that opens goes to 0.0 at once, its partner to 1.0 only after the
// dead time; a leg that switches back first cancels that pending 1.0, since
// a new transaction removes every later one on its driver.
int resume_sw_process(process_instance* p, dig_time now) {
    const sw_constants& k = *static_cast<const sw_constants*>(p->consts);
    const int32_t point = resumption_point(p);
    if (point > 3) return 1;
    // The leg is worked out again from the resumption point, since locals do not outlive a
    // suspension: points 0 and 1 start at leg 0, point 2 at leg 1, point 3 at leg 2. Legs before
    // it were already assigned when the process suspended.
    for (int leg = point > 1 ? point - 1 : 0; leg < 3; ++leg) {
        if (!analog_sample_ready(p, leg + 1)) return 1;
        // Both values are read after the sample point, so the comparison uses one analog solution
        // and nothing kept from before a suspension.
        const double c = vhdl_get_analog_node_value(k.compare[leg]);
        const double s = vhdl_get_analog_node_value(k.sawtooth_val);
        vhdl_driver upper = p->drivers[2 * leg];
        vhdl_driver lower = p->drivers[2 * leg + 1];
        // The level is the fraction of the ramp before the upper switch turns on. With a level of
        // 0.25 at 1000 Hz the lower gate has the first 0.25 ms and the upper one the remaining
        // 0.75 ms, each shortened by the dead time at its start. Equality goes to the upper
        // switch.
        if (c > s) {
            assign(upper, now, real_word(0.0));
            // An event on one leg runs the loop over the others too, which get their values again.
            // If leg 0 switched at 0 ns with 100 ns of dead time and leg 1 follows at 60 ns, leg
            // 0's new 1.0 is due at 160 ns and the one due at 100 ns, being earlier, stays.
            assign_after(lower, now, k.dead_time_igbt, real_word(1.0));
        } else {
            assign(lower, now, real_word(0.0));
            assign_after(upper, now, k.dead_time_igbt, real_word(1.0));
        }
    }
    return 1;
}

// ---- elaboration ------------------------------------------------------------
enum port_index { port_v_dc_in, port_v_alpha_in, port_v_beta_in, port_t1_out };

// The carrier gets the same freq that sv_process turns into its period 1 / freq; the levels are
// fractions of that period, so the two must not differ. The node is the caller's, and the child
// drives it through its single port.
int add_carrier(kernel_context* ctx, vhdl_node sawtooth_val, double freq) {
    static constexpr int32_t kinds[] = {port_kind_of(carried::port_val)};
    return add_component(ctx, carrier, {sawtooth_val}, kinds,
                         {{carried::sym_ampl.name, real_generic(sawtooth_ampl)},
                          {carried::sym_freq.name, real_generic(freq)},
                          {carried::sym_off.name, real_generic(sawtooth_off)},
                          {carried::sym_tdelay.name, real_generic(sawtooth_tdelay)}});
}

// Nodes and signals come first because the processes and the instance hold pointers to them. The
// numbered processes keep the order of their creation, with the carrier built between the fifth
// and the sixth. The analog instance comes last, when everything its nodes and parameters refer to
// exists.
int32_t elaborate_behav(kernel_context* ctx, void* const* port_handles, int32_t, const int32_t*,
                        int32_t generic_count, const char* const* generic_names,
                        const int32_t* generic_sizes, const void* generic_values) {
    generic_map map;
    generic_map_build(map, generic_count, generic_names, generic_sizes, generic_values);
    const double freq = generic_real(map, sym_freq);
    const double dead_time = generic_real(map, sym_dead_time);
    // The generic is in seconds and the kernel delays by dig_time; the default of 1.0e-7 becomes
    // 100 ns.
    const dig_time dead_time_igbt = vhdl_double_to_dig_time(dead_time);
    auto port = [&](int k) { return static_cast<vhdl_node>(port_handles[k]); };

    vhdl_node sawtooth_val = vhdl_new_node(nullptr, "sawtooth_val", ctx, 1);
    signal_record* trigger = new_declared_signal(ctx, sym_trigger);
    signal_record* t1_intern = new_declared_signal(ctx, sym_t1_intern);
    signal_record* t3_intern = new_declared_signal(ctx, sym_t3_intern);
    signal_record* t5_intern = new_declared_signal(ctx, sym_t5_intern);
    signal_record* sw_t1 = new_declared_signal(ctx, sym_sw_t1);
    signal_record* sw_t3 = new_declared_signal(ctx, sym_sw_t3);
    signal_record* sw_t5 = new_declared_signal(ctx, sym_sw_t5);
    signal_record* gate[6];
    static constexpr const decl_symbol* gate_signals[] = {
        &sym_t1_out_s, &sym_t2_out_s, &sym_t3_out_s, &sym_t4_out_s, &sym_t5_out_s, &sym_t6_out_s};
    // gate[k] belongs to output t(k + 1), so leg i has its upper gate at 2 i and its lower gate at
    // 2 i + 1, the same indexing resume_sw_process uses on its drivers.
    for (int k = 0; k < 6; ++k) gate[k] = new_declared_signal(ctx, *gate_signals[k]);

    // A quantity with its initial value, which a literal declares or the
    // caller gives.
    auto valued_node = [&](const decl_symbol& quantity, double value) {
        vhdl_node node = vhdl_new_node(nullptr, quantity.name, ctx, 1);
        vhdl_set_analog_node_value(node, value);
        return node;
    };
    auto declared_node = [&](const decl_symbol& quantity) {
        // This reads the literal from the declaration table, so it suits only quantities whose
        // default is a literal.
        return valued_node(quantity, word_real(literal_word(quantity, 0)));
    };
    vhdl_node t1_intern_q = declared_node(sym_t1_intern_q);
    vhdl_node t3_intern_q = declared_node(sym_t3_intern_q);
    vhdl_node t5_intern_q = declared_node(sym_t5_intern_q);
    // The declared default is the name freq and not a literal, so the value has to come from the
    // generic map.
    vhdl_node freq_quantity = valued_node(sym_freq_quantity, freq);
    // It starts at 1.0, above the 0.0 threshold of its crossing, which agrees with v_dc_signal
    // starting as true.
    vhdl_node v_dc_temp = declared_node(sym_v_dc_temp);

    signal_record* n = new_declared_signal(ctx, sym_n);
    signal_record* angle = new_declared_signal(ctx, sym_angle);
    vhdl_node angle_temp = vhdl_new_node(nullptr, "angle_temp", ctx, 1);
    signal_record* freq_signal = new_declared_signal(ctx, sym_freq_signal);
    signal_record* v_dc_signal = new_declared_signal(ctx, sym_v_dc_signal);
    signal_record* sawtooth_val_crossing = new_crossing_signal(ctx, "sawtooth_val_attr_above1");
    signal_record* freq_quantity_crossing = new_crossing_signal(ctx, "freq_quantity_attr_above1");
    signal_record* v_dc_temp_crossing = new_crossing_signal(ctx, "v_dc_temp_attr_above1");
    signal_record* t1_crossing = new_crossing_signal(ctx, "t1_intern_q_attr_above1");
    signal_record* t3_crossing = new_crossing_signal(ctx, "t3_intern_q_attr_above1");
    signal_record* t5_crossing = new_crossing_signal(ctx, "t5_intern_q_attr_above1");

    new_above_assignment(sawtooth_val_crossing, trigger);                       // 1
    new_above_assignment(freq_quantity_crossing, freq_signal);                  // 2
    new_signal_assertion(freq_signal, resume_signal_assertion<freq_positive>);  // 3
    new_above_assignment(v_dc_temp_crossing, v_dc_signal);                      // 4
    new_signal_assertion(v_dc_signal, resume_signal_assertion<v_dc_positive>);  // 5
    // The result is kept until the end, so a carrier that could not be built does not skip the
    // release of the generic map.
    const int carrier_built = add_carrier(ctx, sawtooth_val, freq);

    process_instance* sv =
        new_process(0, svpwm::sv_driver_count, int(sizeof(svpwm::sv_constants)),
                    int(sizeof(svpwm::sv_state)), svpwm::resume_sv_process);  // 6
    // The positions come from the enum that resume_sv_process assigns through, so the order of
    // these calls may change but the pairs may not.
    add_driver(sv, svpwm::sv_angle, angle);
    add_driver(sv, svpwm::sv_n, n);
    add_driver(sv, svpwm::sv_t1_intern, t1_intern);
    add_driver(sv, svpwm::sv_t3_intern, t3_intern);
    add_driver(sv, svpwm::sv_t5_intern, t5_intern);
    // trigger alone activates the process: v_alpha, v_beta and v_dc_temp may move during a ramp
    // without changing the levels until its next event.
    add_sensitivity(sv, {trigger});
    *static_cast<svpwm::sv_constants*>(sv->consts) = {freq, port(port_v_alpha_in),
                                                      port(port_v_beta_in), v_dc_temp};

    // sw_t1 is true while the level is above the carrier, that is, before the upper switch's share
    // of the ramp. Its events wake sw_process, which compares the quantities itself and does not
    // read the signal.
    new_above_assignment(t1_crossing, sw_t1);  // 7
    new_above_assignment(t3_crossing, sw_t3);  // 8
    new_above_assignment(t5_crossing, sw_t5);  // 9

    // The state is 4 bytes, room for the resumption point alone, since this process keeps no
    // variables between activations.
    process_instance* sw =
        new_process(0, 6, int(sizeof(sw_constants)), 4, resume_sw_process);  // 10
    for (int k = 0; k < 6; ++k) add_driver(sw, k, gate[k]);
    add_sensitivity(sw, {sw_t1, sw_t3, sw_t5});
    *static_cast<sw_constants*>(sw->consts) = {
        dead_time_igbt, sawtooth_val, {t1_intern_q, t3_intern_q, t5_intern_q}};

    // When a level or a gate steps, the right side of its copy row in evaluate jumps; the break
    // tells the solver of the discontinuity, so that it does not integrate across it. A signal
    // newly copied into a quantity belongs in this list.
    new_break_process({trigger, sw_t1, sw_t3, sw_t5, t1_intern, t3_intern, t5_intern, gate[0],
                       gate[1], gate[2], gate[3], gate[4], gate[5]});  // 11

    analog_instance* self =
        vhdl_new_analog_instance(node_count, int(sizeof(parameters)), state_bytes, ctx, nullptr);
    self->setup_jacobian = setup_jacobian;
    self->evaluate = evaluate;
    self->check_step = check_step;
    self->update_conditions = update_conditions;
    self->evaluate_small_signal = evaluate_small_signal;
    vhdl_node* nodes = self->nodes;
    nodes[node_angle_temp] = angle_temp;
    nodes[node_freq_quantity] = freq_quantity;
    nodes[node_sawtooth_val] = sawtooth_val;
    nodes[node_t1_intern_q] = t1_intern_q;
    nodes[node_t3_intern_q] = t3_intern_q;
    nodes[node_t5_intern_q] = t5_intern_q;
    const node_entry gate_nodes[] = {node_t1, node_t2, node_t3, node_t4, node_t5, node_t6};
    // The gate ports follow one another in the handle array, 3 to 8, while their node entries do
    // not, hence the lookup through gate_nodes.
    for (int k = 0; k < 6; ++k) nodes[gate_nodes[k]] = port(port_t1_out + k);
    nodes[node_v_alpha] = port(port_v_alpha_in);
    nodes[node_v_beta] = port(port_v_beta_in);
    nodes[node_v_dc] = port(port_v_dc_in);
    nodes[node_v_dc_temp] = v_dc_temp;
    *static_cast<parameters*>(self->params) = {freq,
                                               freq_quantity_crossing,
                                               sawtooth_val_crossing,
                                               t1_intern,
                                               t1_crossing,
                                               gate[0],
                                               gate[1],
                                               t3_intern,
                                               t3_crossing,
                                               gate[2],
                                               gate[3],
                                               t5_intern,
                                               t5_crossing,
                                               gate[4],
                                               gate[5],
                                               v_dc_temp_crossing};
    // This has to follow the filling of nodes and params: the table refers to its nodes by index
    // and to its signals by offset into the parameter block.
    above_setup(self, crossings, crossing_count);

    generic_map_clear(map);
    // A carrier that failed to build makes the whole elaboration report 0, even though the rest of
    // the unit has been created by then.
    return carrier_built ? 1 : 0;
}

constexpr architecture_entry architecture_list[] = {{"behav", elaborate_behav}};

}  // namespace

AMS_THIS_UNIT(architecture_list);
