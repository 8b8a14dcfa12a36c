// Where a run's result files go, for amsim and the sweep tools alike.
#pragma once

#include <cstdio>
#include <string>

#include "engine_api.h"

namespace sc::output {

// The stem of a netlist's result files: "dir/rc.cir" gives "dir/rc", or
// "OUT/rc" when out_dir is given; each file appends its own ending.
SC_ENGINE_API std::string output_base(const std::string& netlist_path, const std::string& out_dir);

// mkdir -p: a results folder that does not exist yet is made. False with
// the reason when it cannot be.
SC_ENGINE_API bool make_folder(const std::string& path, std::string& error);

// Copies the file at `path` onto the end of `to`: raw files written back to
// back are one file of several plots. False when either side fails.
SC_ENGINE_API bool append_file(std::FILE* to, const std::string& path);

}  // namespace sc::output
