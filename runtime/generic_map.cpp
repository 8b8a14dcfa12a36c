/*
 * Splits one packed block of generic values into separately owned buffers and looks them up by
 * name, as raw bytes or as an 8-byte word. generic_map_build fills the map, the find functions
 * lend out pointers into it, and generic_word turns to the declaration's literal when a name has
 * no entry. A lent pointer dies once the map is cleared or destroyed, or is given a new value for
 * that name.
 */
#include "generic_map.h"

#include <algorithm>

#include "decl_build.h"

namespace ams {

generic_map::~generic_map() { generic_map_clear(*this); }

bool generic_map_build(generic_map& map, int32_t generic_count, const char* const* generic_names,
                       const int32_t* generic_sizes, const void* generic_values) {
    if (generic_count <= 0) return true;
    if (!generic_names || !generic_sizes || !generic_values) return false;
    const auto* position = static_cast<const unsigned char*>(generic_values);
    for (int32_t i = 0; i < generic_count; ++i) {
        const char* name = generic_names[i];
        const int32_t size = generic_sizes[i];
        // A negative size would read as a huge unsigned one: refuse it.
        if (!name || size < 0) return false;
        // At least 8 bytes are allocated so that generic_word can read a whole word from a shorter
        // value: a 1-byte value is followed by seven zeros.
        const size_t bytes = std::max<size_t>(size_t(size), 8);
        auto* copy = new unsigned char[bytes]();
        std::memcpy(copy, position, size_t(size));
        auto found = map.entries.find(name);
        if (found != map.entries.end()) {
            delete[] found->second.bytes;  // the first key stays, the last value wins
            found->second = {copy, size};
        } else {
            map.entries.emplace(name, generic_value{copy, size});
        }
        // Values lie back to back without alignment: after sizes 1 and 8, the third value starts
        // at offset 9.
        position += size;
    }
    return true;
}

const unsigned char* generic_map_find(const generic_map& map, const char* name,
                                      const unsigned char* fallback) {
    if (!name) return fallback;
    auto found = map.entries.find(name);
    return found == map.entries.end() ? fallback : found->second.bytes;
}

const unsigned char* generic_map_find_sized(const generic_map& map, const char* name,
                                            const unsigned char* fallback, int32_t* size) {
    auto found = name ? map.entries.find(name) : map.entries.end();
    if (found == map.entries.end()) {
        if (size) *size = 0;
        return fallback;
    }
    if (size) *size = found->second.size;
    return found->second.bytes;
}

void generic_map_clear(generic_map& map) {
    // generic_value has no destructor, so the buffers must go before the entries that point to
    // them.
    for (auto& entry : map.entries) delete[] entry.second.bytes;
    map.entries.clear();
}

uint64_t generic_word(const generic_map& map, const decl_symbol& generic) {
    const unsigned char* bytes = generic_map_find(map, generic.name, nullptr);
    if (!bytes) return literal_word(generic, 0);
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

double generic_real(const generic_map& map, const decl_symbol& generic) {
    const uint64_t word = generic_word(map, generic);
    double value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

}  // namespace ams
