// What the assemblies share: the component-instance entries of their
// architectures, the unit records of the units they instantiate as their
// tables carry them, and the generic words they hand on to their children.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "child.h"
#include "decl_tables.h"
#include "generic_map.h"

namespace ams {

// One component instance of an architecture, in elaboration order: its
// label, the instantiated unit as this library carries it, the architecture
// asked of it, and the unit path the kernel resolves ("stdparts.igbt").
struct decl_component {
    const char* label;
    const decl_unit* unit;
    const char* architecture;
    const char* unit_path;
};

// Asks the kernel for the component's child with these actuals; the
// result is the kernel's, non-zero when the child was built.
inline int32_t add_component(kernel_context* ctx, const decl_component& component,
                             std::initializer_list<void*> ports, const int32_t* kinds,
                             std::initializer_list<generic_actual> generics = {}) {
    return add_child(ctx, component.unit_path, component.architecture, component.label, ports,
                     kinds, generics);
}

// Whether a declarations macro's interface_symbols[] are its ports and then
// its generics, in order: the summary lists the interface in that order.
template <size_t N, size_t P>
constexpr bool interface_in_order(const decl_symbol* const (&symbols)[N],
                                  const decl_port_entry* const (&ports)[P],
                                  const decl_symbol* const* generics, size_t generic_count) {
    if (N != P + generic_count) return false;
    for (size_t i = 0; i < N; ++i) {
        if (symbols[i] != (i < P ? ports[i]->symbol : generics[i - P])) return false;
    }
    return true;
}

}  // namespace ams

// The interface record and unit record of an instantiated unit, over the
// ports[] and architectures[] its declarations macro wrote into the same
// namespace; `entity` is the unit's external entity scope. The carried
// tables hold no summary, so interface_symbols[] is only checked here.
#define AMS_CARRIED_UNIT(unit_name, entity, decl_number, generic_array, generic_count)     \
    static_assert(                                                                         \
        ::ams::interface_in_order(interface_symbols, ports, generic_array, generic_count), \
        "interface_symbols[] lists the ports, then the generics");                         \
    constexpr ::ams::decl_interface interface = {std::size(ports), ports, generic_count,   \
                                                 generic_array};                           \
    constexpr ::ams::decl_unit unit = {                                                    \
        unit_name,     &(entity),        &interface, 0, std::size(architectures),          \
        architectures, {decl_number, 0}, 0}
