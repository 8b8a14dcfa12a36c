// Reading an analog instance's parameter block as the unit's own record.
#pragma once

#include "solvercore.h"

namespace ams {

template <typename P>
const P& params_of(const analog_instance* self) {
    return *static_cast<const P*>(self->params);
}

}  // namespace ams
