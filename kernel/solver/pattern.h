// The sparse pattern of the Jacobian and where each entry lands in it: every
// entry the instances declared, the diagonal of every terminal (for gmin) and
// the operating point's held and coupled entries. Constant entries are summed
// once into the system's constant values; each instance keeps the slots of
// its variable entries in declaration order, which is the order it writes
// them in; entries on ground or on a constant land in a slot past the end.
#pragma once

#include "circuit/circuit.h"
#include "solver/system.h"

namespace sc {

class PatternBuilder {
public:
    PatternBuilder(Circuit& circuit, System& sys) : circuit_(circuit), sys_(sys) {}
    // Sets the matrix pattern and every slot; throws Error when the matrix
    // refuses the pattern. Built again when the held entries change.
    void build();

private:
    Circuit& circuit_;
    System& sys_;
};

}  // namespace sc
