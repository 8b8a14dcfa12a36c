#include <cctype>
#include <charconv>
#include <cmath>

#include "netlist/netlist.h"
#include "text.h"

namespace sc::netlist {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using text::lower;

// The scale of the SI suffix at the start of `rest`; 1 when there is none.
// "meg" and "mil" (a thousandth of an inch) are looked for before "m"
// (milli), as SPICE reads them.
double suffix_scale(std::string_view rest) {
    if (rest.empty()) return 1.0;
    auto starts = [&](const char* word) {
        for (size_t k = 0; word[k]; ++k)
            if (k >= rest.size() || lower(rest[k]) != word[k]) return false;
        return true;
    };
    if (starts("meg")) return 1e6;
    if (starts("mil")) return 25.4e-6;
    switch (lower(rest[0])) {
    case 'f': return 1e-15;
    case 'p': return 1e-12;
    case 'n': return 1e-9;
    case 'u': return 1e-6;
    case 'm': return 1e-3;
    case 'k': return 1e3;
    case 'g': return 1e9;
    case 't': return 1e12;
    default: return 1.0;  // a unit letter such as the V of "5V"
    }
}

enum class Fault { None, Malformed, Overflow, Underflow };

Fault read_number(const std::string& token, double& value) {
    const std::string_view s(token);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return Fault::Malformed;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const size_t exponent_digits = j;
        while (j < s.size() && is_digit(s[j])) ++j;
        // "1e" and "1e+" are malformed, not 1 with a unit "e".
        if (j == exponent_digits) return Fault::Malformed;
        i = j;
    }
    const size_t end = i;
    for (size_t k = end; k < s.size(); ++k)
        if (!is_letter(s[k])) return Fault::Malformed;

    // from_chars takes no leading '+' and ignores the locale.
    const size_t first = s[0] == '+' ? 1 : 0;
    value = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data() + first, s.data() + end, value);
    if (ec == std::errc::result_out_of_range) {
        // Out of range one way or the other: a negative exponent is too small.
        const size_t e = s.find_first_of("eE", first);
        return e < end && s[e + 1] == '-' ? Fault::Underflow : Fault::Overflow;
    }
    if (ec != std::errc() || ptr != s.data() + end) return Fault::Malformed;
    const double mantissa = value;
    value *= suffix_scale(s.substr(end));
    if (!std::isfinite(value)) return Fault::Overflow;
    if (value == 0.0 && mantissa != 0.0) return Fault::Underflow;
    return Fault::None;
}

}  // namespace

std::optional<double> parse_number(const std::string& token) {
    double value = 0.0;
    if (read_number(token, value) != Fault::None) return std::nullopt;
    return value;
}

std::string number_fault(const std::string& token) {
    double value = 0.0;
    switch (read_number(token, value)) {
    case Fault::Overflow:
        return "number " + text::in_quotes(token) +
               " overflows: above 1.8e308, the largest a double holds";
    case Fault::Underflow:
        return "number " + text::in_quotes(token) +
               " underflows: below 4.9e-324, the smallest a double holds (write 0 for zero)";
    default: return "malformed number " + text::in_quotes(token);
    }
}

}  // namespace sc::netlist
