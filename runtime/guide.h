// The export of a unit's guide (kernel_api/unit_guide.h), written once: each
// model folder's <unit>_guide.cpp fills the records and names them here.
#pragma once

#include <iterator>

#include "unit_guide.h"

// At namespace scope, after the records; `guide` is a unit_guide.
#define AMS_EXPORT_UNIT_GUIDE(guide)                                           \
    extern "C" __attribute__((visibility("default"))) const ::ams::unit_guide* \
    ams_get_unit_guide() {                                                     \
        return &(guide);                                                       \
    }
