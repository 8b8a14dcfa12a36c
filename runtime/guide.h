// The export of a unit's guide (kernel_api/unit_guide.h), written once: each
// model folder's <unit>_guide.cpp fills the records and names them here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unit_guide.h"

namespace ams {

// One table of a guide, its records and their count; {} for none.
template <typename T>
struct guide_table {
    uint64_t count = 0;
    const T* items = nullptr;
};
template <typename T, size_t N>
constexpr guide_table<T> table(const T (&items)[N]) {
    return {N, items};
}

constexpr unit_guide make_unit_guide(const char* library, const char* summary,
                                     guide_table<guide_entry> ports,
                                     guide_table<guide_entry> generics = {},
                                     guide_table<guide_entry> architectures = {},
                                     guide_table<guide_probe> probes = {}) {
    return {unit_guide_version,  library,        summary,        ports.count,
            ports.items,         generics.count, generics.items, architectures.count,
            architectures.items, probes.count,   probes.items};
}

}  // namespace ams

// At namespace scope, after the records; `guide` is a unit_guide.
#define AMS_EXPORT_UNIT_GUIDE(guide)                                           \
    extern "C" __attribute__((visibility("default"))) const ::ams::unit_guide* \
    ams_get_unit_guide() {                                                     \
        return &(guide);                                                       \
    }
