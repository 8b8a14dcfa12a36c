// gnuplot, which draws the pictures of amsim and of the sweep tools.
#pragma once

#include <string>

#include "engine_api.h"

namespace sc::output {

// A gnuplot string: single quotes, in which only a doubled quote is special.
SC_ENGINE_API std::string gnuplot_string(const std::string& text);

// Runs gnuplot on a script file. False with a one-line reason (gnuplot's
// own, when it gives one) when gnuplot is missing or fails.
SC_ENGINE_API bool run_gnuplot(const std::string& script_path, std::string& error);

}  // namespace sc::output
