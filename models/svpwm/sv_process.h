// sv_process, the process of svpwm that turns the reference vector
// (v_alpha, v_beta) and the DC-link voltage into the three compare levels of
// the space-vector modulation, at initialization and on every event of
// trigger. Its records are laid out here; svpwm.cpp creates it.
#pragma once

#include <cstdint>

#include "solvercore.h"

namespace svpwm {

constexpr double pi = 3.141592653589793;
constexpr double half_pi = 1.5707963267948966;

// The constant block: freq, then the nodes of the three quantities it samples.
struct sv_constants {
    double freq;
    vhdl_node v_alpha;
    vhdl_node v_beta;
    vhdl_node v_dc_temp;
};
static_assert(sizeof(sv_constants) == 32, "four 8-byte words");

// The state block: the resumption point, then the process variables, which
// keep their values from one activation (or suspension) to the next.
struct sv_state {
    int32_t resumption_point;  // 0 to 3
    int32_t unused;
    double mod_time;
    double sector;  // 1.0 to 6.0
    double t_period;
    double t_zero;
    double t_active1;
    double t_active2;
    double magnitude;
    double theta_deg;
    double theta;  // radians
};
static_assert(sizeof(sv_state) == 80, "80 bytes");

// The drivers table, in the order the process record holds them.
enum sv_driver { sv_angle, sv_n, sv_t1_intern, sv_t3_intern, sv_t5_intern, sv_driver_count };

int resume_sv_process(process_instance* process, dig_time now);

// a / b, warning first when b is zero (not when it is not a number).
double checked_division(double a, double b);

// The angle of (x, y) in radians, in (-pi, pi]; 0.0 for the zero vector.
double vector_angle(double x, double y);

// The sector, 1.0 to 6.0, of an angle in degrees; 6.0 for one that is not a number.
double sector_of(double theta_deg);

}  // namespace svpwm
