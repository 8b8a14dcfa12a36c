// Whether the entries the instances declared make a system that can be
// solved at all, before any value is known: every quantity has an equation,
// there are as many equations as unknowns, the netlist names ground, every
// terminal reaches it and every unknown and equation appears in some entry. A fault is named at the
// netlist element that brought the node in, when its place is known.
#pragma once

#include <string>

#include "circuit/circuit.h"
#include "solver/system.h"

namespace sc {

class StructureCheck {
public:
    StructureCheck(const Circuit& circuit, const System& sys) : circuit_(circuit), sys_(sys) {}
    // Throws netlist::NetlistError (with a place) or Error for the first fault.
    void verify() const;

private:
    [[noreturn]] void fail_at(const Node* node, const std::string& message) const;

    const Circuit& circuit_;
    const System& sys_;
};

}  // namespace sc
