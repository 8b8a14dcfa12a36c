// Text services over the runtime's array objects: the image of a string
// value, reading a bit string or a time from the front of a line, and
// appending text, bit strings and times to a line with a field width.
//
// Positions are storage positions: position k is the k-th element counted
// from the low bound, whatever the direction of the range. A fixed-size
// destination is never written past its end; writes that do not fit are
// dropped there. Growing storage that cannot be had throws std::bad_alloc.
// Nothing here takes a lock: the services run on the kernel's one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ams {

struct index_range {
    int64_t left;
    int64_t right;
    uint8_t ascending;  // 1 for "to", 0 for "downto"
};

struct element_type {
    int64_t reserved;
    int64_t size;  // bytes per element, a multiple of 8
};

struct array_descriptor {
    int64_t reserved;    // not used by the services
    int64_t total_size;  // bytes: element size times the product of the lengths
    int64_t dimension_count;
    index_range* ranges;          // one per dimension
    const element_type* element;  // null: 8-byte elements
};

// When an array object has one, its descriptor and element data are the
// holder's; after a growth the object's data pointer follows the holder's.
struct growth_holder {
    array_descriptor* descriptor;
    int64_t* data;
    int64_t used;       // highest position written plus one
    uint32_t capacity;  // in elements
};

struct array_object {
    array_descriptor* descriptor;
    growth_holder* growth;  // null for an array of fixed size
    int64_t* data;
};

static_assert(sizeof(index_range) == 3 * 8, "index range record");
static_assert(sizeof(array_descriptor) == 5 * 8, "array descriptor record");
static_assert(sizeof(growth_holder) == 4 * 8, "growth holder record");
static_assert(sizeof(array_object) == 3 * 8, "array object record");

// Element storage is taken from, and given back to, these two: growth frees
// the old storage, so a growable array must have been given storage by them.
// The new words are zero. Throws std::bad_alloc.
int64_t* element_storage_allocate(size_t words);
void element_storage_release(int64_t* data);

int64_t range_length(const index_range& range);
// 8-byte words one element occupies.
int64_t element_words(const array_descriptor& descriptor);
// The number of elements: the product of the dimension lengths. A growable
// array also counts every position written so far, but never more than its
// storage holds.
int64_t array_length(const array_object& array);
const array_descriptor* array_descriptor_of(const array_object& array);
int64_t* array_data(const array_object& array);

// The first word of the element at `position`, growing a growable array as
// needed and recording the write in its used length. Null when a fixed array
// has no such position.
int64_t* element_slot(array_object& array, int64_t position);

// Valid until the next image: every image shares one library-wide buffer.
const char* string_image(const array_object& array, int32_t maximum);

// Return 1 when something was read (and removed from the front of the line),
// 0 leaving both arguments unchanged.
int32_t read_bit_string(array_object& source, array_object& destination);
int32_t read_time(array_object& source, double* value);

int32_t copy_array(const array_object& source, array_object& destination);

// `right_justified` non-zero pads in front of the text, zero after it.
void append_text(array_object& line, const char* text, int32_t right_justified, int64_t width);
void append_bit_string(array_object& line, const array_object& bits, int32_t right_justified,
                       int64_t width);
void append_string(array_object& line, const array_object& source, int32_t right_justified,
                   int64_t width);
// A unit of 0.0 means nanoseconds; a unit without a name is written without one.
void append_time(array_object& line, double value, int32_t right_justified, int64_t width,
                 double unit);

// 1 when a is within a relative 1e-6 of b, taken as |a - b| / b, so b is
// meant to be positive; against 0.0 only 0.0 itself matches.
int32_t relative_compare(double a, double b);

}  // namespace ams
