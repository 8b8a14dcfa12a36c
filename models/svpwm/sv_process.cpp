// The space-vector computation: sector, active-vector and zero-vector times
// over one switching period, and from them the fraction of the carrier
// period before each leg's upper switch turns on.
#include "sv_process.h"

#include <cmath>

#include "process.h"

namespace svpwm {

namespace {

using namespace ams;

constexpr double two_pi = 6.283185307179586;

double value_of(vhdl_node node) { return vhdl_get_analog_node_value(node); }

// How long each leg's upper switch is on in a period with the zero-vector
// time split as h at both ends: the legs of the sector's two active vectors
// get them in addition.
struct on_times {
    double t1, t3, t5;
};

on_times on_times_of(const sv_state& v) {
    const double h = v.t_zero / 2.0;
    const double s = v.t_active1 + v.t_active2;
    const double a1 = v.t_active1 + h, a2 = v.t_active2 + h;
    if (v.sector == 1.0) return {s + h, a2, h};
    if (v.sector == 2.0) return {a1, s + h, h};
    if (v.sector == 3.0) return {h, s + h, a2};
    if (v.sector == 4.0) return {h, a1, s + h};
    if (v.sector == 5.0) return {a2, h, s + h};
    return {s + h, h, a1};
}

// Step 3: the three times from the stored angle, sector and period, then the
// levels (P - on time) / P, the sector and the angle, all with zero delay.
void assign_levels(process_instance* p, sv_state& v, double v_dc, dig_time now) {
    v.mod_time = (std::sqrt(3.0) * checked_division(v.magnitude, v_dc)) * v.t_period;
    v.t_active1 = std::sin((v.sector * pi) / 3.0 - v.theta) * v.mod_time;
    v.t_active2 = std::sin(v.theta - ((v.sector - 1.0) * pi) / 3.0) * v.mod_time;
    v.t_zero = (v.t_period - v.t_active1) - v.t_active2;

    const on_times on = on_times_of(v);
    const double P = v.t_period;
    assign(p->drivers[sv_t1_intern], now, real_word(checked_division(P - on.t1, P)));
    assign(p->drivers[sv_t3_intern], now, real_word(checked_division(P - on.t3, P)));
    assign(p->drivers[sv_t5_intern], now, real_word(checked_division(P - on.t5, P)));
    assign(p->drivers[sv_n], now, real_word(v.sector));
    assign(p->drivers[sv_angle], now, real_word(v.theta_deg));
}

}  // namespace

double checked_division(double a, double b) {
    if (b == 0.0) {
        // An arithmetic check of the runtime, not an assertion of the unit:
        // no unit, path or line. The text is fixed, spelling included.
        vhdl_report_assert("VHDL-AMS: Divison by zero detected", nullptr, nullptr, nullptr, 0, 1,
                           0);
    }
    return a / b;
}

double vector_angle(double x, double y) {
    if (x > 0.0) return std::atan(checked_division(y, x));
    if (x < 0.0 && y >= 0.0) return std::atan(checked_division(y, x)) + pi;
    if (x < 0.0 && y < 0.0) return std::atan(checked_division(y, x)) - pi;
    if (x == 0.0 && y > 0.0) return half_pi;
    if (x == 0.0 && y < 0.0) return -half_pi;
    return 0.0;  // the zero vector, or an operand that is not a number
}

double sector_of(double theta_deg) {
    // Each range is closed at its upper end, so 0 degrees belongs to sector 6;
    // an angle that is not a number fails every test and lands there too.
    if (0.0 < theta_deg && theta_deg <= 60.0) return 1.0;
    if (60.0 < theta_deg && theta_deg <= 120.0) return 2.0;
    if (120.0 < theta_deg && theta_deg <= 180.0) return 3.0;
    if (-180.0 < theta_deg && theta_deg <= -120.0) return 4.0;
    if (-120.0 < theta_deg && theta_deg <= -60.0) return 5.0;
    return 6.0;
}

// Three analog-sample points, one per step; a suspension resumes at its own
// step, which reads what the earlier steps of the activation stored.
int resume_sv_process(process_instance* p, dig_time now) {
    const sv_constants& k = *static_cast<const sv_constants*>(p->consts);
    sv_state& v = *static_cast<sv_state*>(p->state);
    switch (resumption_point(p)) {
    case 0:
    case 1:
        if (!analog_sample_ready(p, 1)) return 1;
        {
            const double x = value_of(k.v_alpha);
            const double y = value_of(k.v_beta);
            v.magnitude = std::sqrt(x * x + y * y);
        }
        [[fallthrough]];
    case 2:
        if (!analog_sample_ready(p, 2)) return 1;
        {
            const double x = value_of(k.v_alpha);
            const double y = value_of(k.v_beta);
            v.theta = vector_angle(x, y);
        }
        v.theta_deg = (v.theta / two_pi) * 360.0;
        v.sector = sector_of(v.theta_deg);
        v.t_period = checked_division(1.0, k.freq);
        [[fallthrough]];
    case 3:
        if (!analog_sample_ready(p, 3)) return 1;
        assign_levels(p, v, value_of(k.v_dc_temp), now);
        return 1;
    default: return 1;  // no such point
    }
}

}  // namespace svpwm
