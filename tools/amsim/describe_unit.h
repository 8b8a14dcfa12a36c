// amsim inspect: a unit's interface read from its model library's tables,
// or every unit the mapped design libraries hold.
#pragma once

#include <string>
#include <vector>

#include "loader/library.h"

namespace amsim {

// The unit "library.unit" among the registry's design libraries, names in
// any case (as a netlist takes them): its library, and in `mapped_name` the
// design library's name as mapped. nullptr and amsim's one line in `error`
// when there is none. amsim inspect and the Python module read it.
const sc::ModelLibrary* find_unit(sc::LibraryRegistry& registry, const std::string& unit_path,
                                  std::string& mapped_name, std::string& error);

// `lib_maps` are name=folder pairs that add or replace design libraries.
int inspect_unit(const std::string& unit_path, const std::vector<std::string>& lib_maps);
int list_units(const std::vector<std::string>& lib_maps);

}  // namespace amsim
