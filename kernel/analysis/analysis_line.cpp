/*
 * Copies the positional arguments of a parsed analysis line into the settings of its analysis;
 * required ones are read with at(), which throws when an argument is absent.
 */
#include "analysis/analysis_line.h"

#include <fmt/format.h>

namespace sc {

TranSettings tran_settings(const netlist::Analysis& a) {
    TranSettings ts;
    if (a.kind == netlist::Analysis::Kind::Pss) {
        ts.tstep = pss_settings(a).print_step();
        // The first .pss argument is the frequency, so 1000 Hz gives a stop time of 0.001 s.
        ts.tstop = 1.0 / a.args.at(0);
        return ts;
    }
    ts.tstep = a.args.at(0);
    ts.tstop = a.args.at(1);
    // Optional arguments are tested by count, and an absent one leaves the default of
    // TranSettings.
    if (a.args.size() > 2) ts.tstart = a.args[2];
    if (a.args.size() > 3) ts.tmax = a.args[3];
    return ts;
}

PssSettings pss_settings(const netlist::Analysis& a) {
    PssSettings ps;
    ps.frequency = a.args.at(0);
    ps.tstab = a.args.at(1);
    // The conversion drops any fraction: 2.9 becomes 2.
    ps.periods = int(a.args.at(2));
    ps.reltol = a.args.at(3);
    ps.tstep = a.args.at(4);
    return ps;
}

AcSettings ac_settings(const netlist::Analysis& a) {
    AcSettings as;
    as.sweep = a.sweep;
    as.points = int(a.args.at(0));
    as.fstart = a.args.at(1);
    as.fstop = a.args.at(2);
    return as;
}

const char* analysis_kind_name(netlist::Analysis::Kind kind) {
    switch (kind) {
    case netlist::Analysis::Kind::Op: return "op";
    case netlist::Analysis::Kind::Tran: return "tran";
    case netlist::Analysis::Kind::Pss: return "pss";
    case netlist::Analysis::Kind::Ac: return "ac";
    }
    return "op";
}

std::string analysis_place(const netlist::Analysis& a, const netlist::Netlist& nl) {
    if (a.loc.line > 0) return fmt::format("{}:{}", a.loc.file, a.loc.line);
    return nl.file;
}

}  // namespace sc
