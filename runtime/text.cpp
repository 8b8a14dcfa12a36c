#include "text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace ams {

namespace {

struct time_unit {
    const char* name;
    size_t length;
    double seconds;
};

// Reading takes the first name that matches and writing the first unit that
// compares equal, so the order matters to both.
constexpr time_unit time_units[] = {
    {"fs", 2, 1e-15}, {"ps", 2, 1e-12}, {"ns", 2, 1e-9},  {"us", 2, 1e-6},
    {"ms", 2, 1e-3},  {"sec", 3, 1.0},  {"min", 3, 60.0}, {"hr", 2, 3600.0},
};

struct image_buffer {
    char* bytes = nullptr;
    size_t capacity = 0;
    ~image_buffer() { delete[] bytes; }
};

// A function-local static: nothing runs at load, and its destructor joins the
// exit list when the first image creates it, so unloading releases it.
image_buffer& library_image_buffer() {
    static image_buffer buffer;
    return buffer;
}

char* reserve_image(size_t bytes) {
    image_buffer& buffer = library_image_buffer();
    if (buffer.capacity < bytes) {
        const size_t capacity = bytes > 2 * buffer.capacity ? bytes : 2 * buffer.capacity;
        char* grown = new char[capacity];
        delete[] buffer.bytes;
        buffer.bytes = grown;
        buffer.capacity = capacity;
    }
    return buffer.bytes;
}

int64_t words_of(const array_descriptor* descriptor) {
    return descriptor ? element_words(*descriptor) : 1;
}

int64_t element_bytes(const array_descriptor& descriptor) {
    return descriptor.element ? descriptor.element->size : 8;
}

int64_t dimensions_length(const array_descriptor* descriptor) {
    if (!descriptor || descriptor->dimension_count < 1 || !descriptor->ranges) return 0;
    int64_t length = 1;
    bool saturated = false;
    for (int64_t i = 0; i < descriptor->dimension_count; ++i) {
        const int64_t n = range_length(descriptor->ranges[i]);
        if (n == 0) return 0;
        // No storage holds that many: saturate rather than wrap.
        if (__builtin_mul_overflow(length, n, &length)) saturated = true;
    }
    return saturated ? INT64_MAX : length;
}

void grow(growth_holder& holder, int64_t position, int64_t words) {
    uint64_t capacity = holder.capacity ? holder.capacity : 1;  // doubling 0 never gets there
    while (capacity <= uint64_t(position)) {
        capacity *= 2;
        if (capacity > UINT32_MAX) throw std::bad_alloc();
    }
    // Room for whole elements: an element may take more than one word.
    if (uint64_t(words) > SIZE_MAX / 8 / capacity) throw std::bad_alloc();
    int64_t* storage = element_storage_allocate(size_t(capacity) * size_t(words));
    if (holder.data) {
        std::memcpy(storage, holder.data, size_t(holder.capacity) * size_t(words) * 8);
    }
    element_storage_release(holder.data);
    holder.data = storage;
    holder.capacity = uint32_t(capacity);
}

char character_at(const int64_t* data, int64_t position, int64_t words) {
    return char(data[position * words] & 0xff);
}

// The position of the first 0 character, or the length when there is none.
int64_t text_length(const array_object& line) {
    const int64_t length = array_length(line);
    const int64_t* data = array_data(line);
    const int64_t words = words_of(array_descriptor_of(line));
    int64_t position = 0;
    while (position < length && character_at(data, position, words) != 0) ++position;
    return position;
}

// False at the end of a fixed line: nothing more fits.
bool put_character(array_object& line, int64_t position, char c) {
    int64_t* slot = element_slot(line, position);
    if (!slot) return false;
    const int64_t words = words_of(array_descriptor_of(line));
    slot[0] = static_cast<unsigned char>(c);
    for (int64_t i = 1; i < words; ++i) slot[i] = 0;
    return true;
}

bool put_repeated(array_object& line, int64_t& position, char c, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (!put_character(line, position, c)) return false;
        ++position;
    }
    return true;
}

void append_field(array_object& line, const char* text, int64_t size, int32_t right_justified,
                  int64_t width) {
    const int64_t pad = size < width ? width - size : 0;
    int64_t position = text_length(line);
    if (right_justified && !put_repeated(line, position, ' ', pad)) return;
    for (int64_t i = 0; i < size; ++i) {
        if (!put_character(line, position, text[i])) return;
        ++position;
    }
    if (!right_justified && !put_repeated(line, position, ' ', pad)) return;
    // A fixed line filled to its end needs no terminator: its text ends there.
    put_character(line, position, 0);
}

// Moves the text after the first `count` characters to the front of the line
// and ends it there. Only elements holding text move, so the line is never
// written beyond what it already holds.
void remove_front(array_object& line, int64_t count, int64_t text) {
    if (count <= 0) return;
    int64_t* data = array_data(line);
    const int64_t words = words_of(array_descriptor_of(line));
    std::memmove(data, data + count * words, size_t((text - count) * words) * 8);
    std::memset(data + (text - count) * words, 0, size_t(words) * 8);
}

bool same_letters(const char* text, const char* lower_name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower_name[i]) return false;  // also stops at the end of the text
    }
    return true;
}

const char* skip_blanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

void fit_bounds(growth_holder& holder) {
    array_descriptor* descriptor = holder.descriptor;
    if (!descriptor || descriptor->dimension_count < 1 || !descriptor->ranges) return;
    index_range& range = descriptor->ranges[0];
    // At the top of int64 a bound stops there: no index beyond it exists.
    const int64_t last = holder.used - 1;
    if (range.ascending) {
        if (__builtin_add_overflow(range.left, last, &range.right)) range.right = INT64_MAX;
    } else {
        if (__builtin_add_overflow(range.right, last, &range.left)) range.left = INT64_MAX;
    }
    if (__builtin_mul_overflow(element_bytes(*descriptor), dimensions_length(descriptor),
                               &descriptor->total_size)) {
        descriptor->total_size = INT64_MAX;
    }
}

}  // namespace

int64_t* element_storage_allocate(size_t words) {
    void* storage = std::calloc(words ? words : 1, 8);
    if (!storage) throw std::bad_alloc();
    return static_cast<int64_t*>(storage);
}

void element_storage_release(int64_t* data) { std::free(data); }

int64_t range_length(const index_range& range) {
    // A null range may run from one end of int64 to the other (integer'high
    // to integer'low): the span is taken unsigned and saturates.
    const int64_t low = range.ascending ? range.left : range.right;
    const int64_t high = range.ascending ? range.right : range.left;
    if (high < low) return 0;
    const uint64_t span = uint64_t(high) - uint64_t(low);
    return span >= uint64_t(INT64_MAX) ? INT64_MAX : int64_t(span + 1);
}

int64_t element_words(const array_descriptor& descriptor) {
    const int64_t words = element_bytes(descriptor) / 8;
    return words > 0 ? words : 1;
}

const array_descriptor* array_descriptor_of(const array_object& array) {
    return array.growth ? array.growth->descriptor : array.descriptor;
}

int64_t* array_data(const array_object& array) {
    return array.growth ? array.growth->data : array.data;
}

int64_t array_length(const array_object& array) {
    if (!array_data(array)) return 0;
    int64_t length = dimensions_length(array_descriptor_of(array));
    if (const growth_holder* holder = array.growth) {
        // Appends grow a line without moving its bounds; what they wrote still counts.
        if (holder->used > length) length = holder->used;
        if (length > int64_t(holder->capacity)) length = holder->capacity;
    }
    return length;
}

int64_t* element_slot(array_object& array, int64_t position) {
    if (position < 0) return nullptr;
    growth_holder* holder = array.growth;
    if (!holder) {
        if (position >= array_length(array)) return nullptr;
        return array.data + position * words_of(array.descriptor);
    }
    const int64_t words = words_of(holder->descriptor);
    if (uint64_t(position) >= holder->capacity) grow(*holder, position, words);
    if (holder->used <= position) holder->used = position + 1;
    array.data = holder->data;
    return holder->data + position * words;
}

const char* string_image(const array_object& array, int32_t maximum) {
    const int64_t length = array_length(array);
    const int64_t size = maximum > 0 && maximum <= length ? maximum : length;
    char* image = reserve_image(size_t(size) + 1);
    const int64_t* data = array_data(array);
    const int64_t words = words_of(array_descriptor_of(array));
    int64_t i = 0;
    for (; i < size; ++i) {
        const char c = character_at(data, i, words);
        if (c == 0) break;
        image[i] = c;
    }
    image[i] = 0;
    return image;
}

int32_t read_bit_string(array_object& source, array_object& destination) {
    const char* image = string_image(source, 0);
    const char* bits = skip_blanks(image);
    if (*bits != '0' && *bits != '1') return 0;
    const char* end = bits;
    for (; *end == '0' || *end == '1'; ++end) {
        // A fixed destination takes what fits; the rest stays on the line.
        int64_t* slot = element_slot(destination, end - bits);
        if (!slot) break;
        const int64_t words = words_of(array_descriptor_of(destination));
        slot[0] = *end - '0';
        for (int64_t i = 1; i < words; ++i) slot[i] = 0;
    }
    if (end == bits) return 0;  // not even one bit fitted
    remove_front(source, end - image, int64_t(std::strlen(image)));
    return 1;
}

int32_t read_time(array_object& source, double* value) {
    const char* image = string_image(source, 0);
    char* number_end = nullptr;
    const double number = std::strtod(image, &number_end);
    if (number_end == image) return 0;
    const char* end = skip_blanks(number_end);
    double factor = 0.0;
    for (const time_unit& unit : time_units) {
        if (same_letters(end, unit.name, unit.length)) {
            factor = unit.seconds;
            end += unit.length;
            break;
        }
    }
    *value = number * factor;
    remove_front(source, end - image, int64_t(std::strlen(image)));
    return 1;
}

int32_t copy_array(const array_object& source, array_object& destination) {
    const int64_t count = array_length(source);
    const int64_t source_words = words_of(array_descriptor_of(source));
    const int64_t destination_words = words_of(array_descriptor_of(destination));
    const int64_t words = source_words < destination_words ? source_words : destination_words;
    for (int64_t k = 0; k < count; ++k) {
        int64_t* to = element_slot(destination, k);
        if (!to) break;  // a fixed destination ends here
        // Read after the slot: a growth may have moved storage the source shares.
        const int64_t* from = array_data(source) + k * source_words;
        std::memmove(to, from, size_t(words) * 8);
        if (destination.growth) fit_bounds(*destination.growth);
    }
    return 1;
}

void append_text(array_object& line, const char* text, int32_t right_justified, int64_t width) {
    const int64_t size = text ? int64_t(std::strlen(text)) : 0;
    append_field(line, text, size, right_justified, width);
}

void append_bit_string(array_object& line, const array_object& bits, int32_t right_justified,
                       int64_t width) {
    const int64_t count = array_length(bits);
    const int64_t* data = array_data(bits);
    const int64_t words = words_of(array_descriptor_of(bits));
    std::string text;
    text.reserve(size_t(count));
    for (int64_t k = 0; k < count; ++k) text.push_back(data[k * words] != 0 ? '1' : '0');
    append_field(line, text.data(), count, right_justified, width);
}

void append_string(array_object& line, const array_object& source, int32_t right_justified,
                   int64_t width) {
    append_text(line, string_image(source, 0), right_justified, width);
}

void append_time(array_object& line, double value, int32_t right_justified, int64_t width,
                 double unit) {
    if (unit == 0.0) unit = 1e-9;
    const char* name = "";
    for (const time_unit& candidate : time_units) {
        if (relative_compare(unit, candidate.seconds)) {
            name = candidate.name;
            break;
        }
    }
    char text[32] = {};
    std::snprintf(text, sizeof text, "%G %s", value / unit, name);
    append_text(line, text, right_justified, width);
}

int32_t relative_compare(double a, double b) {
    if (b == 0.0) return a == 0.0 ? 1 : 0;
    return std::fabs(a - b) / b < 1e-6 ? 1 : 0;
}

}  // namespace ams
