// A unit's guide for its users: what the unit is, what each port, generic
// and architecture means, the unit of measure of values whose declared type
// has none, and the names inside an instance that can be probed. It is a
// data library of its own beside the model library (vm.so, vm.guide) that
// exports `ams_get_unit_guide`, so the model library's exports and
// declaration tables stay as they are. The kernel reads it when present
// (amsim inspect shows it); a unit without one still loads.
// Records are runs of 8-byte words, like the declaration tables'.
#pragma once

#include <cstdint>

namespace ams {

constexpr uint64_t unit_guide_version = 1;

// The unit of measure of a pure number: a ratio, a command compared with 0.
constexpr const char* pure_number = "1";
// The unit of measure of whatever the unit is given: a transform's phases.
constexpr const char* as_given = "*";

struct guide_entry {
    const char* name;  // a port, generic or architecture of the unit
    // The unit of measure where the declared type carries none ("H", "W",
    // "Hz", "deg", "s", pure_number or as_given); null where the type has one
    // (voltage: V) or the value has none (a terminal, a boolean, an
    // architecture).
    const char* unit;
    const char* meaning;  // one line
};

struct guide_probe {
    // Below the instance's path: "i" is q(X.i), "la.i" is q(X.la.i), the
    // current of the child la.
    const char* name;
    const char* kind;           // "q" a quantity, "v" a net, "s" a signal
    const char* architectures;  // null for all, else names apart by blanks
    const char* unit;           // null where none
    const char* meaning;
};

struct unit_guide {
    uint64_t version;     // unit_guide_version
    const char* library;  // the design library that holds the unit: "stdparts"
    const char* summary;  // one line
    uint64_t port_count;
    const guide_entry* ports;
    uint64_t generic_count;
    const guide_entry* generics;
    uint64_t architecture_count;
    const guide_entry* architectures;
    uint64_t probe_count;
    const guide_probe* probes;
};

using get_unit_guide_fn = const unit_guide* (*)();

static_assert(sizeof(guide_entry) == 3 * 8, "guide entry");
static_assert(sizeof(guide_probe) == 5 * 8, "guide probe");
static_assert(sizeof(unit_guide) == 11 * 8, "unit guide");

}  // namespace ams
