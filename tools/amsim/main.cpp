// amsim: run a netlist's analyses, or show a model unit's interface.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>

#include "netlist/netlist.h"
#include "output/probes.h"
#include "simulator.h"

namespace {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2;

std::string with_unit(double v, const std::string& unit) {
    return unit.empty() ? fmt::format("{:.6g}", v) : fmt::format("{:.6g} {}", v, unit);
}

std::string port_class_name(const sc::PortInfo& p) {
    switch (p.port_class) {
    case sc::PortClass::Terminal: return "terminal";
    case sc::PortClass::Signal: return p.mode == 2 ? "signal out" : "signal in";
    case sc::PortClass::Quantity: return p.mode == 2 ? "quantity out" : "quantity in";
    }
    return "";
}

int inspect(const std::string& unit_path, const std::vector<std::string>& lib_maps) {
    sc::LibraryRegistry registry;
    for (const auto& m : lib_maps) {
        const auto eq = m.find('=');
        if (eq == std::string::npos) {
            fmt::print(stderr, "amsim: --lib expects name=folder, got '{}'\n", m);
            return exit_usage;
        }
        registry.map(m.substr(0, eq), m.substr(eq + 1));
    }
    try {
        const sc::ModelLibrary& lib = registry.find_path(unit_path);
        const sc::UnitInterface& u = lib.interface();
        fmt::print("unit {} ({})\n", u.unit, lib.path());
        fmt::print("ports (in port order):\n");
        for (size_t i = 0; i < u.ports.size(); ++i) {
            const auto& p = u.ports[i];
            fmt::print("  {:<3} {:<14} {:<13} {:<14} kind {}{}\n", i, p.name, port_class_name(p),
                       p.type_name, p.kind_code,
                       p.has_default ? fmt::format("  default {}", p.default_text) : std::string());
        }
        fmt::print("generics:\n");
        if (u.generics.empty()) fmt::print("  none\n");
        for (const auto& g : u.generics) {
            fmt::print("  {:<14} {:<14} default {}\n", g.name, g.type_name,
                       g.has_default ? g.default_text : std::string("none"));
        }
        fmt::print("architectures:");
        for (size_t i = 0; i < u.architectures.size(); ++i) {
            fmt::print(" {}{}", u.architectures[i], i == 0 ? " (default)" : "");
        }
        fmt::print("\n");
        return exit_ok;
    } catch (const sc::Error& e) {
        fmt::print(stderr, "amsim: {}\n", e.what());
        return exit_usage;
    }
}

void print_operating_point(sc::Simulator& sim, const sc::OpResult& r, std::FILE* csv, bool show) {
    auto out = [show](auto&&... args) {
        if (show) fmt::print(std::forward<decltype(args)>(args)...);
    };
    out("Operating point ({}, {} iterations)\n", r.strategy, r.iterations);
    out("  {:<24} {}\n", "name", "value");
    if (csv) fmt::print(csv, "name,value,unit\n");
    for (const auto* n : sim.unknowns()) {
        if (!n->top_level) continue;
        const double v = sim.value(n);
        out("  {:<24} {}\n", n->name, with_unit(v, n->unit_symbol));
        if (csv) fmt::print(csv, "{},{:.17g},{}\n", n->name, v, n->unit_symbol);
    }
    bool header = false;
    for (auto& in : sim.circuit.instances) {
        std::string quantity;
        double v = 0.0;
        std::string unit;
        if (in.builtin) {
            if (in.builtin_letter == 'Q') continue;
            quantity = "i";
            v = sim.builtin_current(in);
            unit = "A";
        } else if (in.record.descriptor && in.record.descriptor->name && sim.branch_value(in, v)) {
            quantity = in.record.descriptor->name;
            unit = "V";
        } else {
            continue;
        }
        if (!header) {
            out("Branches\n");
            header = true;
        }
        const std::string name = fmt::format("{}({})", quantity, in.element);
        out("  {:<24} {}\n", name, with_unit(v, unit));
        if (csv) fmt::print(csv, "{},{:.17g},{}\n", name, v, unit);
    }
}

int run_transient(sc::Simulator& sim, const sc::netlist::Netlist& nl, const sc::netlist::Analysis& a,
                  const std::string& base, bool quiet) {
    sc::TranSettings settings;
    settings.tstep = a.args.at(0);
    settings.tstop = a.args.at(1);
    if (a.args.size() > 2) settings.tstart = a.args[2];
    if (a.args.size() > 3) settings.tmax = a.args[3];
    sc::output::ProbeSet probes;
    try {
        probes = nl.probes.empty() ? sc::output::ProbeSet::defaults(sim)
                                   : sc::output::ProbeSet::from_netlist(sim, nl.probes);
    } catch (const sc::netlist::NetlistError& e) {
        fmt::print(stderr, "{}\n", e.what());
        return exit_usage;
    }
    std::vector<std::unique_ptr<sc::output::Writer>> writers;
    std::vector<std::string> paths = {base + ".csv", base + ".raw"};
    try {
        writers.push_back(sc::output::make_csv_writer(paths[0]));
        writers.push_back(sc::output::make_raw_writer(paths[1]));
        if (!probes.signals.empty()) {
            paths.push_back(base + ".vcd");
            writers.push_back(sc::output::make_vcd_writer(paths.back()));
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "amsim: {}\n", e.what());
        return exit_usage;
    }
    sc::output::RunInfo run{nl.title, "Transient Analysis", ""};
    sc::output::FileObserver observer(sim, std::move(probes), std::move(writers), run);
    const sc::TranResult r = sim.run_tran(settings, &observer);
    observer.finish(r.completed);
    if (!r.completed) {
        fmt::print(stderr, "{}: transient failed: {}\n", nl.file, r.failure);
    }
    if (!quiet) {
        fmt::print("Transient to {:g} s: {} time points, {} rejected steps, {} Newton iterations\n",
                   r.end_time, sim.stats.time_points, sim.stats.rejected_steps,
                   sim.stats.newton_iterations);
        for (const auto& p : paths) fmt::print("wrote {}\n", p);
    }
    return r.completed ? exit_ok : exit_failed;
}

int run_small_signal(sc::Simulator& sim, const sc::netlist::Netlist& nl, const sc::netlist::Analysis& a,
                     const std::string& base, bool quiet) {
    sc::AcSettings settings;
    settings.sweep = a.sweep;
    settings.points = int(a.args.at(0));
    settings.fstart = a.args.at(1);
    settings.fstop = a.args.at(2);
    sc::output::ProbeSet probes;
    try {
        probes = nl.probes.empty() ? sc::output::ProbeSet::defaults(sim)
                                   : sc::output::ProbeSet::from_netlist(sim, nl.probes);
    } catch (const sc::netlist::NetlistError& e) {
        fmt::print(stderr, "{}\n", e.what());
        return exit_usage;
    }
    const std::string path = base + ".ac.csv";
    try {
        sc::output::AcCsvObserver observer(sim, std::move(probes), path);
        const sc::AcResult r = sim.run_ac(settings, &observer);
        if (!r.completed) {
            fmt::print(stderr, "{}: AC analysis failed: {}\n", nl.file, r.failure);
            return exit_failed;
        }
        if (!quiet) fmt::print("AC analysis: {} frequencies\nwrote {}\n", r.frequencies, path);
    } catch (const std::exception& e) {
        fmt::print(stderr, "amsim: {}\n", e.what());
        return exit_usage;
    }
    return exit_ok;
}

std::string output_base(const std::string& netlist_path, const std::string& out_dir) {
    std::string base = netlist_path;
    const auto slash = base.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : base.substr(0, slash);
    std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
    const auto dot = file.find_last_of('.');
    if (dot != std::string::npos && dot > 0) file = file.substr(0, dot);
    return (out_dir.empty() ? dir : out_dir) + "/" + file;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"amsim: a mixed-signal circuit simulator for power electronics"};
    app.require_subcommand(0, 1);
    std::string netlist_path, out_dir;
    bool stats = false, quiet = false;
    app.add_option("netlist", netlist_path, "the circuit to simulate (.cir)");
    app.add_option("-o,--output", out_dir, "folder for the result files (default: beside the netlist)");
    app.add_flag("--stats", stats, "print solver statistics");
    app.add_flag("-q,--quiet", quiet, "print only errors");
    auto* inspect_cmd = app.add_subcommand("inspect", "show a model unit's ports, generics and architectures");
    std::string unit_path;
    std::vector<std::string> lib_maps;
    inspect_cmd->add_option("unit", unit_path, "library.unit, e.g. stdparts.vm")->required();
    inspect_cmd->add_option("--lib", lib_maps, "map a design library to a folder: name=folder");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? exit_ok : exit_usage;
    }
    if (*inspect_cmd) return inspect(unit_path, lib_maps);
    if (netlist_path.empty()) {
        fmt::print(stderr, "amsim: no netlist given (try amsim --help)\n");
        return exit_usage;
    }

    sc::Simulator sim;
    sim.diagnostics.set_consumer([](const sc::Diagnostic& d) {
        fmt::print(stderr, "{}\n", sc::format_diagnostic(d));
    });
    sc::netlist::Netlist nl;
    try {
        nl = sc::netlist::read_netlist_file(netlist_path);
        sim.load(nl);
        sim.finalize();
    } catch (const sc::netlist::NetlistError& e) {
        fmt::print(stderr, "{}\n", e.what());
        return exit_usage;
    } catch (const sc::Error& e) {
        fmt::print(stderr, "{}: {}\n", netlist_path, e.what());
        return exit_usage;
    }

    std::vector<sc::netlist::Analysis> analyses = nl.analyses;
    if (analyses.empty()) analyses.push_back({});  // an operating point by default
    const std::string base = output_base(netlist_path, out_dir);
    int status = exit_ok;
    for (const auto& a : analyses) {
        if (a.kind == sc::netlist::Analysis::Kind::Tran) {
            status = std::max(status, run_transient(sim, nl, a, base, quiet));
            continue;
        }
        if (a.kind == sc::netlist::Analysis::Kind::Ac) {
            status = std::max(status, run_small_signal(sim, nl, a, base, quiet));
            continue;
        }
        if (a.kind != sc::netlist::Analysis::Kind::Op) {
            fmt::print(stderr, "{}:{}: this analysis is not available yet\n", a.loc.file, a.loc.line);
            status = exit_usage;
            continue;
        }
        const sc::OpResult r = sim.run_op();
        if (!r.converged) {
            fmt::print(stderr, "{}: operating point failed: {}\n", netlist_path, r.failure);
            status = exit_failed;
            continue;
        }
        const std::string csv_path = base + ".op.csv";
        std::FILE* csv = std::fopen(csv_path.c_str(), "w");
        if (!csv) fmt::print(stderr, "amsim: cannot write {}\n", csv_path);
        print_operating_point(sim, r, csv, !quiet);
        if (csv) {
            std::fclose(csv);
            if (!quiet) fmt::print("wrote {}\n", csv_path);
        }
    }
    if (stats) {
        const auto& k = sim.matrix().stats;
        const auto& st = sim.stats;
        fmt::print("unknowns {}  nonzeros {}  time points {}  rejected steps {}  failed steps {}  "
                   "Newton iterations {}  loads {}  factorizations {}  refactorizations {}  "
                   "fallbacks {}  delta cycles {}  restarts {}\n",
                   sim.unknowns().size(), sim.matrix().nonzeros(), st.time_points, st.rejected_steps,
                   st.failed_steps, st.newton_iterations, st.loads, k.factorizations,
                   k.refactorizations, k.fallbacks, st.delta_cycles, st.restarts);
    }
    return status;
}
