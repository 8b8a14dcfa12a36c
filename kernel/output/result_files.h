// Where a run's result files go, for amsim and the sweep tools alike.
#pragma once

#include <string>

namespace sc::output {

// The stem of a netlist's result files: "dir/rc.cir" gives "dir/rc", or
// "OUT/rc" when out_dir is given; each file appends its own ending.
std::string output_base(const std::string& netlist_path, const std::string& out_dir);

// mkdir -p: a results folder that does not exist yet is made. False with
// the reason when it cannot be.
bool make_folder(const std::string& path, std::string& error);

}  // namespace sc::output
