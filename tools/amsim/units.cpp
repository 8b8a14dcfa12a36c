/*
 * Turns values, units and counts into readable text; the functions share no changing state.
 * with_prefix takes its factor and prefix from scale_for, while quantity_of_unit and grouped each
 * work alone.
 */
#include "units.h"

#include <fmt/format.h>
#include <cmath>

namespace amsim {

Scale scale_for(double magnitude) {
    static const char* const prefixes[] = {"f", "p", "n", "µ", "m", "", "k", "M", "G", "T"};
    magnitude = std::fabs(magnitude);
    // Zero has no logarithm; it and non-finite values keep factor 1 and no prefix.
    if (!std::isfinite(magnitude) || magnitude == 0.0) return {};
    // A hair below 1000 reads as 1000, not as 999.99...
    int step = int(std::floor(std::log10(magnitude * (1.0 + 1e-9)) / 3.0));
    // Keeps step + 5 inside the ten prefixes: 1e-18 gives step -6, clamped to -5, and scales to
    // 0.001 with "f".
    step = std::max(-5, std::min(4, step));
    return {std::pow(10.0, -3.0 * step), prefixes[step + 5]};
}

std::string with_prefix(double value, const std::string& unit, int digits) {
    if (value == 0.0) return unit.empty() ? "0" : "0 " + unit;
    const Scale s = scale_for(value);
    const std::string number = fmt::format("{:.{}g}", value * s.factor, digits);
    // Without this a bare number would end in a space.
    if (unit.empty() && s.prefix.empty()) return number;
    return number + " " + s.prefix + unit;
}

std::string quantity_of_unit(const std::string& unit) {
    static const struct {
        const char* unit;
        const char* quantity;
    } names[] = {
        {"V", "voltage"},      {"A", "current"},           {"W", "power"},
        {"s", "time"},         {"Hz", "frequency"},        {"C", "charge"},
        {"Wb", "flux"},        {"F", "capacitance"},       {"H", "inductance"},
        {"Ohm", "resistance"}, {"K", "temperature"},       {"N", "force"},
        {"m/s", "speed"},      {"rad/s", "angular speed"}, {"rad", "angle"},
        {"Nm", "torque"},
    };
    for (const auto& n : names) {
        if (unit == n.unit) return n.quantity;
    }
    return unit.empty() ? "value" : unit;
}

std::string grouped(long long count) {
    std::string digits = std::to_string(count < 0 ? -count : count), out;
    if (digits.size() <= 4) return std::to_string(count);  // 4162, but 41 620
    // A space goes in where a multiple of three digits remains: 41620 gets one at i = 2, with 5 -
    // 2 = 3 left.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return count < 0 ? "-" + out : out;
}

}  // namespace amsim
