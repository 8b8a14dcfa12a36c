// Numbers as an engineer reads them: 12.5 ms, 4.7 kOhm, 230 V.
#pragma once

#include <string>

namespace amsim {

// An SI prefix for values of this size: factor multiplies the value, so that
// 0.0125 s reads as 12.5 ms (factor 1e3, prefix "m").
struct Scale {
    double factor = 1.0;
    std::string prefix;
};
Scale scale_for(double magnitude);

// "12.5 ms", "0 s", "1.59 kHz", "3" (no unit): `digits` significant digits.
std::string with_prefix(double value, const std::string& unit, int digits = 4);

// The name of what a unit measures, for an axis: "voltage" for V.
std::string quantity_of_unit(const std::string& unit);

// "1 234 567": digits in groups of three from five digits on (4162, 41 620).
std::string grouped(long long count);

}  // namespace amsim
