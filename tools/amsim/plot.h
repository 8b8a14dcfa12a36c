// Pictures of a run drawn by gnuplot: the analog traces grouped by unit and
// the event signals stacked under them on one time axis, or magnitude and
// phase against frequency, each as a PNG and an SVG file.
#pragma once

#include <string>
#include <vector>

#include "output/plot_data.h"

namespace amsim {

struct Picture {
    std::string base;             // written to base.png and base.svg
    std::string title;            // the netlist's title
    double from = 0.0, to = 1.0;  // the time or frequency axis
    bool frequency = false;       // magnitude and phase against frequency
    bool log_axis = false;
    std::string note;  // appended to the title ("stopped at t = 12 ms")
};

// The gnuplot program that draws both files, the data inline; "" when
// nothing can be drawn. Traces without a finite point are left out and
// named in `left_out`.
std::string gnuplot_script(const sc::output::PlotRecorder& data, const Picture& picture,
                           std::vector<std::string>* left_out = nullptr);

enum class Drawn {
    Yes,
    Nothing,  // no trace or signal had a point: no file written
    Failed,   // gnuplot is missing or failed
};

// Runs gnuplot; `error` says why when no picture came out.
Drawn draw_picture(const sc::output::PlotRecorder& data, const Picture& picture, std::string& error,
                   std::vector<std::string>& left_out);

}  // namespace amsim
