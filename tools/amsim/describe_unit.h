// amsim inspect: a unit's interface read from its model library's tables,
// or every unit the mapped design libraries hold.
#pragma once

#include <string>
#include <vector>

namespace amsim {

// `lib_maps` are name=folder pairs that add or replace design libraries.
int inspect_unit(const std::string& unit_path, const std::vector<std::string>& lib_maps);
int list_units(const std::vector<std::string>& lib_maps);

}  // namespace amsim
