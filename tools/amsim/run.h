// Running a netlist's analyses and writing what they computed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console.h"

namespace amsim {

constexpr int exit_ok = 0;      // every analysis ran and every file was written
constexpr int exit_failed = 1;  // a simulation failed, or a result could not be written or drawn
constexpr int exit_usage = 2;   // the command line, the netlist or its elaboration is wrong

struct RunSettings {
    std::string netlist;
    std::string out_dir;  // "" for the netlist's folder
    bool csv = true, raw = true, vcd = true;
    bool formats_given = false;  // --format named them: say when one has nothing to hold
    bool plot = false;           // --plot: pictures of every analysis that has an axis
    bool no_plot = false;        // --no-plot: none, whatever .plot says
    bool stats = false;
    long max_steps = 0;  // --max-steps: accepted steps a transient may take (0: no bound)
    bool continue_after_failure = false;  // --continue-after-failure
    double max_time = 0.0;  // --max-time: wall-clock seconds for the whole run (0: no bound)
    std::vector<std::pair<std::string, std::string>> overrides;  // -p name=value
};

int simulate(const RunSettings& settings, Console& console);

}  // namespace amsim
