/*
 * Sizes and allocates arrays from a per-type descriptor built on first use. Both the length query
 * and the allocation go through make_descriptor, which links the type into made_types; the unload
 * hook walks that list to release the descriptors. Descriptors and elements alike get their
 * storage through ams_array_storage.
 */
#include "array_type.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "solvercore.h"

namespace ams {

namespace {

void* system_allocate(size_t bytes) { return std::malloc(bytes); }

void system_release(void* storage) { std::free(storage); }

// Shared by every descriptor made here and static, so the unload hook must not release it.
constexpr element_type real_element = {0, 8};

// The types whose descriptor this library made, newest first.
array_type* made_types = nullptr;

// False, with nothing kept, when storage for the descriptor or its range
// record is lacking.
bool make_descriptor(array_type& type) {
    // Both blocks are obtained before type is touched, so a failure leaves its descriptor null and
    // a later call tries again.
    void* descriptor = ams_array_storage.allocate(sizeof(array_descriptor));
    if (!descriptor) return false;
    void* range = ams_array_storage.allocate(sizeof(index_range));
    if (!range) {
        ams_array_storage.release(descriptor);
        return false;
    }
    index_range* ranges = new (range) index_range{type.left, type.right, 1};
    // The total size is in bytes: a range length of 5 gives 5 * 8 = 40.
    type.descriptor = new (descriptor)
        array_descriptor{0, range_length(*ranges) * real_element.size, 1, ranges, &real_element};
    type.next_made = made_types;
    made_types = &type;
    return true;
}

// At unload: the descriptors go with the library, each range record first.
__attribute__((destructor)) void release_made_descriptors() {
    for (array_type* type = made_types; type; type = type->next_made) {
        // The pointer to the range record is read from the descriptor, so the descriptor has to go
        // second.
        ams_array_storage.release(type->descriptor->ranges);
        ams_array_storage.release(type->descriptor);
        type->descriptor = nullptr;
    }
    made_types = nullptr;
}

}  // namespace

extern "C" {
array_storage_functions ams_array_storage = {system_allocate, system_release};
}

int64_t array_type_length(array_type& type) {
    // Failure here throws without a report, as no allocation site is known.
    if (!type.descriptor && !make_descriptor(type)) throw std::bad_alloc();
    const array_descriptor& descriptor = *type.descriptor;
    int64_t length = 1;
    for (int64_t i = 0; i < descriptor.dimension_count; ++i) {
        length *= range_length(descriptor.ranges[i]);
    }
    return length;
}

double* array_allocate(array_type& type, const allocation_site& site) {
    if (type.descriptor || make_descriptor(type)) {
        if (void* storage = ams_array_storage.allocate(size_t(type.descriptor->total_size))) {
            return static_cast<double*>(storage);
        }
    }
    // The count the descriptor holds, or would have held.
    const int64_t count = range_length(index_range{type.left, type.right, 1});
    char message[192];
    std::snprintf(message, sizeof message,
                  "dynamic storage allocation failed (attempting to allocate %s with %" PRId64
                  " elements)",
                  type.name, count);
    vhdl_report_assert(message, site.unit, site.subprogram, "", site.line, 2, 0);
    throw std::bad_alloc();
}

void array_release(double* elements) {
    // An array_hold that was moved from passes null.
    if (elements) ams_array_storage.release(elements);
}

}  // namespace ams
