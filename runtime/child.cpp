/*
 * Flattens one child's port and generic lists into stack arrays and hands them to the kernel in a
 * single call.
 */
#include "child.h"

namespace ams {

namespace {
constexpr int max_child_generics = 16;  // the largest child here takes five
constexpr int max_child_ports = 32;
}  // namespace

int32_t add_child(kernel_context* ctx, const char* unit_path, const char* architecture,
                  const char* label, std::initializer_list<void*> ports, const int32_t* kinds,
                  std::initializer_list<generic_actual> generics) {
    void* handles[max_child_ports];
    int n_ports = 0;
    for (void* p : ports) {
        // Checked before the store, so a 33rd port returns 0 (no child built) without reaching the
        // kernel.
        if (n_ports == max_child_ports) return 0;
        handles[n_ports++] = p;
    }
    // One slot more than the values need: with 16 generics, the end marks land at index 16.
    const char* names[max_child_generics + 1];
    int sizes[max_child_generics + 1];
    unsigned char values[8 * max_child_generics];
    int n = 0;
    for (const generic_actual& g : generics) {
        if (n == max_child_generics) return 0;
        names[n] = g.name;
        sizes[n] = 8;
        // The third generic (n = 2) starts at byte 16.
        std::memcpy(values + 8 * n, &g.word, 8);
        ++n;
    }
    names[n] = nullptr;
    sizes[n] = -1;
    return vhdl_add_child_device(unit_path, architecture, label, ctx, handles, n_ports,
                                 reinterpret_cast<const int*>(kinds), n, n ? names : nullptr,
                                 n ? sizes : nullptr, n ? values : nullptr);
}

}  // namespace ams
