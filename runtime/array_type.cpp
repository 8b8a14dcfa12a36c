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

constexpr element_type real_element = {0, 8};

const array_descriptor& descriptor_of(array_type& type) {
    if (type.descriptor) return *type.descriptor;
    void* descriptor = ams_array_storage.allocate(sizeof(array_descriptor));
    if (!descriptor) throw std::bad_alloc();
    void* range = ams_array_storage.allocate(sizeof(index_range));
    if (!range) {
        ams_array_storage.release(descriptor);
        throw std::bad_alloc();
    }
    index_range* ranges = new (range) index_range{type.left, type.right, 1};
    type.descriptor = new (descriptor)
        array_descriptor{0, range_length(*ranges) * real_element.size, 1, ranges, &real_element};
    return *type.descriptor;
}

}  // namespace

extern "C" {
array_storage_functions ams_array_storage = {system_allocate, system_release};
}

array_type::~array_type() {
    if (!descriptor) return;
    ams_array_storage.release(descriptor->ranges);
    ams_array_storage.release(descriptor);
    descriptor = nullptr;
}

int64_t array_type_length(array_type& type) {
    const array_descriptor& descriptor = descriptor_of(type);
    int64_t length = 1;
    for (int64_t i = 0; i < descriptor.dimension_count; ++i) {
        length *= range_length(descriptor.ranges[i]);
    }
    return length;
}

double* array_allocate(array_type& type, const allocation_site& site) {
    const int64_t count = array_type_length(type);
    if (void* storage = ams_array_storage.allocate(size_t(type.descriptor->total_size))) {
        return static_cast<double*>(storage);
    }
    char message[192];
    std::snprintf(message, sizeof message,
                  "dynamic storage allocation failed (attempting to allocate %s with %" PRId64
                  " elements)",
                  type.name, count);
    vhdl_report_assert(message, site.unit, site.subprogram, "", site.line, 2, 0);
    throw std::bad_alloc();
}

void array_release(double* elements) {
    if (elements) ams_array_storage.release(elements);
}

}  // namespace ams
