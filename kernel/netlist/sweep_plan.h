// What a netlist asks of a sweep: .step lines (nested as a grid), a Monte
// Carlo count with its seed, tolerances on top-level .param values and .meas
// measurements. The reader skips these lines and takes every tolerance at
// its nominal value; the sweep driver reads them here and turns them into
// points, each one run with its own parameter overrides. A plain run reads
// the measurements here too.
//
//   .step param rl list 10 20 50        the values as given
//   .step param rl lin 10 100 10        start stop increment (both ends included)
//   .step param f dec 1k 1meg 10        start stop points per decade (oct: per octave)
//   .mc runs=100 seed=7                 every grid point run 100 times
//   .param r1={gauss(1k, 5%)}           normal, sigma = 5 % of the nominal value
//   .param r2={gauss(1k, 5%, 3)}        normal, 5 % is three sigma
//   .param c1={uniform(1u, 10%)}        uniform within +-10 % of the nominal value
//   .meas tran vdc avg v(p,m) from=100m to=200m     also rms, min, max, pp, integ
//   .meas tran v5 find v(out) at=5m                 also deriv; or when v(x)=1 in place of at=
//   .meas tran t1 when v(out)=2.5 rise=1 td=1m      rise, fall or cross; =last for the last one
//   .meas tran d trig v(a) val=1 rise=1 targ v(b) val=1 rise=1    the time from one to the other
//   .meas tran eff param={pout/pin}                 of measurements on the lines above
//   .meas op vout find v(out)
//   .meas pss ripple pp v(p,m)                    over the settled period of a .pss
//
// The first .step is the outermost loop; the Monte Carlo runs are innermost.
// Tolerance functions may stand anywhere in a top-level .param expression;
// their arguments are expressions of the other parameters, the tolerance
// may end in '%'. Measurement times and thresholds are numbers or
// {expressions} of the parameters, taken at each point's values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netlist/netlist.h"

namespace sc::netlist {

struct Step {
    std::string name;  // a top-level .param
    std::vector<double> values;
    bool logarithmic = false;  // dec or oct: drawn on a logarithmic axis
    SourceLoc loc;
};

struct MonteCarlo {
    int runs = 0;  // 0: no Monte Carlo
    uint64_t seed = 1;
    SourceLoc loc;
};

// A number as written in a .meas line: a number or {expression}.
struct MeasureArg {
    std::string text;
    SourceLoc loc;
};

struct Measurement {
    enum class Analysis { Op, Tran, Pss };  // pss: over the settled period, from 0
    enum class Kind { Avg, Rms, Min, Max, Pp, Integ, Find, Deriv, When, TrigTarg, Param };
    enum class Edge { Cross, Rise, Fall };
    // Where a trace crosses a level: item=threshold (when) or item
    // val=threshold (trig, targ); a trig may name a time (at=) instead.
    struct Crossing {
        Probe item;
        std::optional<MeasureArg> threshold;
        std::optional<MeasureArg> at;
        std::optional<MeasureArg> delay;  // crossings before td are not counted
        Edge edge = Edge::Cross;
        int count = 1;  // the count-th crossing; -1 for the last one
    };
    std::string name;
    Analysis analysis = Analysis::Tran;
    Kind kind = Kind::Avg;
    Probe item;  // written as a .probe item: v(out), v(a,b), i(R1), a quantity; none for
                 // trig/targ and param
    std::optional<MeasureArg> from, to;    // avg, rms, min, max, pp, integ: the window (the run)
    std::optional<MeasureArg> at;          // find and deriv in tran
    std::optional<Crossing> when;          // when; find and deriv ... when; the trig of trig/targ
    std::optional<Crossing> targ;          // trig/targ
    std::optional<MeasureArg> expression;  // param: {expression} of measurements and parameters
    SourceLoc loc;
};

// A top-level .param as written.
struct PlanParameter {
    std::string name;
    std::string value;  // the value token's text: "1k", "{gauss(1k, 5%)}", a name
    bool is_string = false;
    bool has_tolerance = false;  // gauss() or uniform() in its value
    SourceLoc loc;               // of the value
};

struct SweepPlan {
    std::string file;
    std::vector<Step> steps;  // outermost first
    MonteCarlo monte_carlo;
    std::vector<Measurement> measurements;
    std::vector<PlanParameter> parameters;  // top-level .param, in order
};

// Reads the sweep lines of a netlist and of the files it includes. Throws
// NetlistError naming the line of anything malformed; the rest of the netlist
// is the reader's business.
SC_ENGINE_API SweepPlan read_sweep_plan(const std::string& path);
SC_ENGINE_API SweepPlan parse_sweep_plan(const std::string& text, const std::string& file);

// The analysis line whose run a measurement reads, and back: an .op, a
// .tran or a .pss (none for an .ac).
SC_ENGINE_API Analysis::Kind analysis_measured(Measurement::Analysis analysis);
SC_ENGINE_API std::optional<Measurement::Analysis> measurement_analysis(Analysis::Kind kind);
// Throws NetlistError naming the first measurement whose analysis is not
// among `analyses` (none at all: an operating point).
SC_ENGINE_API void check_measured_analyses(const SweepPlan& plan,
                                           const std::vector<Analysis>& analyses);

// A step given on a command line: name=v1,v2,... (a list), or
// name=list|lin|dec followed by its numbers, separated by commas or blanks:
// "rl=lin,10,100,10". Throws NetlistError (with no line) when malformed.
SC_ENGINE_API Step parse_step_option(const std::string& text);

// name=value, as a command line's -p gives it. Throws NetlistError when there is no '='.
SC_ENGINE_API std::pair<std::string, std::string> parse_override_option(const std::string& text);

// The numbers the top-level parameters stand for at one point of a sweep:
// the netlist's values with the point's overrides (written as ReadOptions
// has them) in place, and the tolerances drawn for Monte Carlo run `run`
// (nominal values when run < 0). A draw depends only on the seed, the run,
// the parameter's name and the place of the call in its value, so adding a
// parameter or a step changes no other draw, and every grid point sees the
// same draws in a given run.
class SC_ENGINE_API ParameterValues {
public:
    ParameterValues(const SweepPlan& plan,
                    const std::vector<std::pair<std::string, std::string>>& overrides, int run = -1,
                    uint64_t seed = 1);
    ~ParameterValues();
    ParameterValues(const ParameterValues&) = delete;
    ParameterValues& operator=(const ParameterValues&) = delete;

    // Throws NetlistError when the name is no parameter or not a number.
    double value(const std::string& name) const;
    // A number or {expression} of the parameters.
    double number(const MeasureArg& arg) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
// The standard normal and uniform [-1, 1) variates of a draw, exposed for tests.
SC_ENGINE_API double normal_draw(uint64_t seed, int run, const std::string& name, int call);
SC_ENGINE_API double uniform_draw(uint64_t seed, int run, const std::string& name, int call);
}  // namespace detail

}  // namespace sc::netlist
