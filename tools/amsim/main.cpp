// amsim: run a netlist's analyses, or show the units of the model libraries.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <cstdio>

#include "console.h"
#include "describe_unit.h"
#include "netlist/sweep_plan.h"
#include "run.h"
#include "sweep.h"

namespace {

// A raw string, so the line breaks and indentation typed here are what --help prints below the
// options. The exit statuses are a promise to scripts: a change to what main returns needs a
// change here too.
constexpr const char* kFooter =
    R"(Results go beside the netlist, or into -o DIR (made when missing): NAME.csv,
NAME.raw and NAME.vcd for a transient, NAME.ac.csv and NAME.ac.raw for an AC
sweep, NAME.op.csv and NAME.op.raw for an operating point, and NAME.png and
NAME.svg (NAME.ac.png, NAME.ac.svg) with --plot or a .plot line.

Exit status:
  0  every analysis ran and every file was written
  1  a simulation failed (no convergence, a step too small), a model reported
     an error (the run goes on) or a failure, or the run was stopped (SIGINT, SIGTERM, SIGHUP,
     SIGPIPE, --max-steps, --max-time), or a result could not be written or
     drawn; what was computed up to then is kept
  2  a usage, netlist or elaboration error: one line names the place)";

// "csv,raw" into the three switches; false with a message for anything else.
bool parse_formats(const std::string& list, amsim::RunSettings& s, std::string& error) {
    // All three start off, so the list replaces the default choice instead of adding to it. On an
    // error some may already be switched on, which does no harm because main then exits without
    // using them.
    s.csv = s.raw = s.vcd = false;
    s.formats_given = true;
    size_t at = 0;
    bool any = false;
    // For "csv,raw" the first comma is at 3, giving "csv" and at = 4; then no comma is found,
    // "raw" is taken and at becomes 8, past the size of 7, which ends the loop.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string f = list.substr(at, comma - at);
        at = comma + 1;
        // Empty items are skipped, so "csv,,raw" and a trailing comma are accepted. A list with
        // nothing else, such as ",", leaves `any` false and is refused below.
        if (f.empty()) continue;
        if (f == "csv") {
            s.csv = true;
        } else if (f == "raw") {
            s.raw = true;
        } else if (f == "vcd") {
            s.vcd = true;
        } else {
            error = fmt::format(
                "--format: unknown format '{}'; choose from csv, raw, vcd, e.g. --format csv,raw",
                f);
            return false;
        }
        any = true;
    }
    if (!any) {
        error = "--format: no format given; choose from csv, raw, vcd, e.g. --format csv,raw";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"amsim: a mixed-signal circuit simulator for power electronics", "amsim"};
    app.footer(kFooter);
    // No subcommand means a simulation; at most one may be given.
    app.require_subcommand(0, 1);
    amsim::RunSettings settings;
    // The options below are bound to these variables by reference and filled in by app.parse; one
    // that is not given keeps its starting value, here "auto".
    std::string formats, progress = "auto";
    bool quiet = false;
    app.add_option("netlist", settings.netlist, "the circuit to simulate (.cir)")
        ->type_name("FILE");
    app.add_option("-o,--output", settings.out_dir,
                   "folder for the result files (default: beside the netlist)")
        ->type_name("DIR");
    app.add_option("--format", formats,
                   "result files to write: any of csv,raw,vcd (default: all that apply)")
        ->type_name("LIST");
    app.add_flag("--plot", settings.plot,
                 "draw the probed waveforms into PNG and SVG files (needs gnuplot)");
    app.add_flag("--no-plot", settings.no_plot, "draw nothing, even when the netlist has .plot");
    app.add_option(
           "--progress", progress,
           "auto: a status line when stderr is a terminal; plain: one line per 10% (for logs); off")
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "plain", "off"}));
    app.add_option("--max-steps", settings.max_steps,
                   "stop a transient after this many accepted steps (files complete up to there)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--max-time", settings.max_time,
                   "stop after this many seconds of wall-clock time, as SIGINT or SIGTERM do")
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--continue-after-failure", settings.continue_after_failure,
                 "go on after a model's failure report (as .options onfailure=continue)");
    app.add_flag("--stats", settings.stats, "print the solver statistics as a table");
    app.add_flag("-q,--quiet", quiet, "print only errors: no tables, summary or progress");
    // Holds --param as well as the sweep options, so the overrides arrive here even for a single
    // run and are carried over to the settings further down.
    sweep::SweepRequest sweep_request;
    app.add_option("--step", sweep_request.steps,
                   "run the netlist once for each value of a .param: name=v1,v2,... or "
                   "name=lin|dec|oct,start,stop,n; several --step make a grid")
        ->type_name("NAME=VALUES");
    app.add_option("-p,--param", sweep_request.overrides, "set a top-level .param: name=value")
        ->type_name("NAME=VALUE");
    app.add_option("-j,--jobs", sweep_request.jobs,
                   "points of a sweep run at a time (default: one per core)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_flag(
        "--mpi", sweep_request.mpi,
        "under mpirun: rank 0 hands out the points of the sweep, the other ranks run them");

    auto* inspect_cmd = app.add_subcommand(
        "inspect",
        "show what a unit's ports, generics and architectures mean, and what to probe inside it");
    std::string unit_path;
    std::vector<std::string> lib_maps;
    bool list = false;
    inspect_cmd->add_option("unit", unit_path, "library.unit, e.g. stdparts.vm")->type_name("UNIT");
    inspect_cmd->add_flag("--list", list, "list every unit, by the design library that holds it");
    inspect_cmd->add_option("--lib", lib_maps, "map a design library to a folder: name=folder")
        ->type_name("NAME=DIR")
        ->allow_extra_args(false);  // one pair per --lib; a unit after it stays the unit
    inspect_cmd->footer("Exit status: 0 shown, 2 no such unit or library.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help by throwing as well, with exit code 0; app.exit then prints the
        // help text. Real mistakes are reduced to one line in amsim's own form.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::string what = e.what();
        // The message follows "amsim: ", so its first letter is made small. The cast matters
        // because tolower is undefined for negative char values.
        if (!what.empty()) what[0] = char(std::tolower(static_cast<unsigned char>(what[0])));
        fmt::print(stderr, "amsim: {} (amsim --help lists the options)\n", what);
        return amsim::exit_usage;
    }
    // Handled before the netlist checks, since inspect needs no netlist. Each branch returns, so
    // nothing below runs for it.
    if (*inspect_cmd) {
        if (list) {
            if (!unit_path.empty()) {
                fmt::print(stderr, "amsim: inspect takes a unit or --list, not both\n");
                return amsim::exit_usage;
            }
            return amsim::list_units(lib_maps);
        }
        if (unit_path.empty()) {
            fmt::print(
                stderr,
                "amsim: inspect needs a unit such as stdparts.vm, or --list for all of them\n");
            return amsim::exit_usage;
        }
        return amsim::inspect_unit(unit_path, lib_maps);
    }
    // The parser cannot be told that the netlist is required, because inspect runs without one, so
    // it is checked here.
    if (settings.netlist.empty()) {
        fmt::print(stderr,
                   "amsim: no netlist given; usage: amsim circuit.cir [options] (amsim --help for "
                   "more)\n");
        return amsim::exit_usage;
    }
    if (settings.plot && settings.no_plot) {
        fmt::print(stderr, "amsim: --plot and --no-plot contradict each other; give one\n");
        return amsim::exit_usage;
    }
    // The count tells --format given with an empty value from --format left out; the first must
    // reach parse_formats to be refused.
    if (!formats.empty() || app.count("--format")) {
        std::string error;
        if (!parse_formats(formats, settings, error)) {
            fmt::print(stderr, "amsim: {}\n", error);
            return amsim::exit_usage;
        }
    }
    // The parser has let through only auto, plain and off, so whatever is neither plain nor off is
    // auto.
    const amsim::ProgressMode mode = progress == "plain" ? amsim::ProgressMode::Plain
                                     : progress == "off" ? amsim::ProgressMode::Off
                                                         : amsim::ProgressMode::Auto;
    // The parser filled in the steps, overrides, jobs and mpi; the options shared with a single
    // run are copied here. This has to come before is_sweep and run_sweep, which get nothing but
    // the request.
    sweep_request.netlist = settings.netlist;
    sweep_request.out_dir = settings.out_dir;
    sweep_request.plot = settings.plot;
    sweep_request.quiet = quiet;
    sweep_request.max_time = settings.max_time;  // each point's bounds
    sweep_request.max_steps = settings.max_steps;
    // A sweep takes its overrides as text and returns before the console below exists. Only a
    // single run goes on to parse them here.
    if (sweep::is_sweep(sweep_request)) return sweep::run_sweep(sweep_request);
    for (const auto& text : sweep_request.overrides) {
        try {
            // Stops at the first override that cannot be read, before any simulation has started.
            settings.overrides.push_back(sc::netlist::parse_override_option(text));
        } catch (const sc::netlist::NetlistError& e) {
            fmt::print(stderr, "amsim: {}\n", e.what());
            return 2;
        }
    }
    // Made only after all the option checks, which print straight to stderr. It outlives simulate,
    // and its destructor then clears a progress line that is still showing.
    amsim::Console console(quiet, mode);
    return amsim::simulate(settings, console);
}
