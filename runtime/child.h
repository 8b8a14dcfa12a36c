// The child-device call every assembly makes: one child instance asked of
// the kernel, with its port actuals and 8-byte generic values laid out as
// the child's own elaborate receives them (the names end with a null entry,
// the sizes with -1; all three generic arguments are null without generics).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "solvercore.h"

namespace ams {

struct generic_actual {
    const char* name;
    uint64_t word;  // a real's bits, or a boolean's 8-byte word
};

inline uint64_t generic_word_of(const unsigned char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline uint64_t real_generic(double value) {
    uint64_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// `kinds` is the call site's own constant array in the child's port order.
// Returns the kernel's result: non-zero when the child was built.
int32_t add_child(kernel_context* ctx, const char* unit_path, const char* architecture,
                  const char* label, std::initializer_list<void*> ports, const int32_t* kinds,
                  std::initializer_list<generic_actual> generics = {});

}  // namespace ams
