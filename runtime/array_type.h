// A unit's own constrained array type (one ascending index range, 8-byte real
// elements) and the arrays of it that the unit allocates on every call of its
// subprograms and equations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text.h"

namespace ams {

// The type's static record, constant-initialised (nothing runs at load). Its
// descriptor is made the first time an array of the type is allocated; the
// runtime releases every descriptor it made, the range record first, when
// the library is unloaded.
struct array_type {
    const char* name;  // as the allocation-failure report names the type
    int64_t left;
    int64_t right;
    array_descriptor* descriptor;  // null until first sized
    array_type* next_made;         // the library's other types with a descriptor
};

// Elements of one array of the type, from its descriptor. Allocate an array
// first: that makes the descriptor, reporting a failure at its site.
int64_t array_type_length(array_type& type);

// Where an array is allocated, as the failure report names it: the unit, the
// subprogram ("" in the equations) and the source line fixed at the site.
struct allocation_site {
    const char* unit;
    const char* subprogram;
    int32_t line;
};

// Storage for one array of the type, and on first use its descriptor. Without
// either: the report "dynamic storage allocation failed (attempting to
// allocate <type> with <n> elements)" with severity 2 and statement flag 0,
// then std::bad_alloc.
double* array_allocate(array_type& type, const allocation_site& site);
void array_release(double* elements);

// One array of the type, released at the end of its scope, also when a later
// allocation throws.
class array_hold {
public:
    array_hold(array_type& type, const allocation_site& site)
        : elements_(array_allocate(type, site)) {}
    array_hold(array_hold&& other) noexcept : elements_(other.elements_) {
        other.elements_ = nullptr;
    }
    array_hold(const array_hold&) = delete;
    array_hold& operator=(const array_hold&) = delete;
    array_hold& operator=(array_hold&&) = delete;
    ~array_hold() { array_release(elements_); }

    double& operator[](int64_t k) { return elements_[k]; }
    double operator[](int64_t k) const { return elements_[k]; }

private:
    double* elements_;
};

// Every allocation and release above goes through these two (the C library's
// malloc and free). They exist so that a test can make an allocation fail
// and watch what is released, reaching the record through the library's
// symbol table; nothing else ever changes them.
struct array_storage_functions {
    void* (*allocate)(size_t bytes);
    void (*release)(void* storage);
};
extern "C" array_storage_functions ams_array_storage;

}  // namespace ams
