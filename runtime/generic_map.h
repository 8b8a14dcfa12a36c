// The per-call map from generic name to an owned, zero-padded copy of its
// value. Keys are the caller's name pointers, so a map lives only within one
// elaborate call.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "decl_tables.h"

namespace ams {

struct generic_value {
    unsigned char* bytes;  // max(size, 8) bytes, zero-padded
    int32_t size;
};

struct name_less {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

struct generic_map {
    std::map<const char*, generic_value, name_less> entries;
    generic_map() = default;
    generic_map(const generic_map&) = delete;
    generic_map& operator=(const generic_map&) = delete;
    ~generic_map();
};

// Returns false, having built nothing more, at a null name or a negative
// size: such a value cannot be copied.
bool generic_map_build(generic_map& map, int32_t generic_count, const char* const* generic_names,
                       const int32_t* generic_sizes, const void* generic_values);
const unsigned char* generic_map_find(const generic_map& map, const char* name,
                                      const unsigned char* fallback);
const unsigned char* generic_map_find_sized(const generic_map& map, const char* name,
                                            const unsigned char* fallback, int32_t* size);
void generic_map_clear(generic_map& map);

// A generic's 8-byte value, found by its declaration: the actual's bytes when
// the map holds its name, else the default the declaration record holds (a
// literal, seen through its conversions), so each default is written once.
// A boolean keeps whatever word it was given.
uint64_t generic_word(const generic_map& map, const decl_symbol& generic);
double generic_real(const generic_map& map, const decl_symbol& generic);

}  // namespace ams
