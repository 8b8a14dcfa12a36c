#include "output/csv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace sc::output {

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

void CsvFile::field(std::string_view text) {
    const std::string quoted = csv_field(text);  // a header or a message: no hot path
    char* out = room(1 + quoted.size());
    if (started_) *out++ = ',';
    started_ = true;
    std::memcpy(out, quoted.data(), quoted.size());
    used_ = size_t(out + quoted.size() - row_.data());
}

char* CsvFile::room(size_t size) {
    if (row_.size() < used_ + size) row_.resize(std::max(2 * row_.size(), used_ + size));
    return row_.data() + used_;
}

namespace {

// "00" to "99": digits are laid out two at a time, half the divisions.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (int k = 0; k < 100; ++k) {
        pairs[size_t(2 * k)] = char('0' + k / 10);
        pairs[size_t(2 * k + 1)] = char('0' + k % 10);
    }
    return pairs;
}();

char* two_digits(char* out, unsigned value) {
    std::memcpy(out, &digit_pairs[2 * value], 2);
    return out + 2;
}

// The decimal digits of value > 0, ending at `end`; returns the first.
char* digits_before(char* end, uint32_t value) {
    while (value >= 100) {
        end -= 2;
        two_digits(end, value % 100);
        value /= 100;
    }
    if (value >= 10) {
        end -= 2;
        two_digits(end, value);
    } else {
        *--end = char('0' + value);
    }
    return end;
}

// The same for a double's significand (at most 17 digits), in 32-bit
// halves: 64-bit divisions cost twice as much.
char* digits_before(char* end, uint64_t value) {
    if (value < 100000000) return digits_before(end, uint32_t(value));
    uint32_t low = uint32_t(value % 100000000);
    for (int k = 0; k < 4; ++k, low /= 100) {
        end -= 2;
        two_digits(end, low % 100);
    }
    return digits_before(end, uint32_t(value / 100000000));
}

// Room a number's text needs: its longest, -d.(16 digits)e-308, plus the
// slack of the fixed-size copies below.
constexpr size_t number_room = 64;

// The text fmt's "{}" gives a finite, non-zero double: its shortest
// round-trip digits in fixed notation when the leading digit's exponent is
// in [-4, 16), in exponent notation (at least two exponent digits)
// otherwise. fmt's own layout of those digits took as long as finding
// them, and a table is mostly numbers: here every copy has a fixed length
// (the bytes past the text are overwritten or left beyond the row's end).
char* shortest_text(char* out, double number) {
    const auto decimal = fmt::detail::dragonbox::to_decimal(number);
    constexpr size_t copied = 24;  // at least the 17 digits of a double
    char digits[2 * copied] = {};
    char* end = digits + copied;
    const char* first = digits_before(end, decimal.significand);
    const int count = int(end - first);
    const int exponent = decimal.exponent + count - 1;  // of the leading digit
    if (number < 0) *out++ = '-';
    if (exponent < -4 || exponent >= 16) {
        *out++ = *first;
        if (count > 1) {
            *out++ = '.';
            std::memcpy(out, first + 1, copied);
            out += count - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const unsigned magnitude = unsigned(exponent < 0 ? -exponent : exponent);
        if (magnitude >= 100) *out++ = char('0' + magnitude / 100);
        return two_digits(out, magnitude % 100);
    }
    if (decimal.exponent >= 0) {  // an integer: the digits, then at most 15 zeros
        std::memcpy(out, first, copied);
        out += count;
        std::memset(out, '0', 16);
        return out + decimal.exponent;
    }
    if (exponent >= 0) {
        std::memcpy(out, first, copied);
        out += exponent + 1;
        *out++ = '.';
        std::memcpy(out, first + exponent + 1, copied);
        return out + (count - exponent - 1);
    }
    std::memcpy(out, "0.000000", 8);  // "0." and at most four zeros, then the digits
    out += 1 - exponent;
    std::memcpy(out, first, copied);
    return out + count;
}

}  // namespace

void CsvFile::field(double number) {
    char* out = room(1 + number_room);
    if (started_) *out++ = ',';
    started_ = true;
    const char* end = std::isfinite(number) && number != 0.0
                          ? shortest_text(out, number)
                          : fmt::format_to(out, FMT_COMPILE("{}"), number);
    used_ = size_t(end - row_.data());
}

void CsvFile::end_row() {
    *room(1) = '\n';
    file_.write(row_.data(), used_ + 1);
    used_ = 0;
    started_ = false;
}

}  // namespace sc::output
