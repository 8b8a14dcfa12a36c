// The elaborate entry: the port interface check, the port name list, the
// choice of architecture and the hand-over to elaborate_<architecture>.
#include <cstdio>
#include <cstring>

#include "unit.h"

namespace {

using ams::this_unit;

// Generic actuals come from outside: a null array or a negative size would
// make the copy read far beyond the value buffer.
const char* bad_generic_actuals(int32_t generic_count, const char* const* names,
                                const int32_t* sizes, const void* values, char* message,
                                size_t message_size) {
    if (generic_count <= 0) return nullptr;
    if (!names || !sizes || !values) return "generic actuals missing";
    for (int32_t i = 0; i < generic_count; ++i) {
        if (!names[i]) return "generic actual without a name";
        if (sizes[i] < 0) {
            std::snprintf(message, message_size, "negative size %d for generic %.64s", sizes[i],
                          names[i]);
            return message;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t elaborate(
    kernel_context* ctx, const char* architecture_name, void* const* port_handles,
    int32_t port_count, const int32_t* port_kinds, const char* const** port_names_out,
    int32_t generic_count, const char* const* generic_names, const int32_t* generic_sizes,
    const void* generic_values) {
    if (port_count != this_unit.port_count) return 0;
    for (int32_t i = 0; i < port_count; ++i) {
        if (!port_kinds || port_kinds[i] != this_unit.port_kinds[i]) return 0;
    }
    if (port_names_out) *port_names_out = this_unit.port_names;
    if (!architecture_name) return 0;

    const ams::architecture_entry* chosen = nullptr;
    const ams::architecture_entry* archs = this_unit.architectures;
    // strcmp over the stored name and its terminator: only the exact name matches.
    if (architecture_name[0] == '\0' || std::strcmp(architecture_name, archs[0].name) == 0) {
        chosen = &archs[0];
    } else if (this_unit.architecture_count > 1 &&
               std::strcmp(architecture_name, archs[1].name) == 0) {
        chosen = &archs[1];
    } else {
        vhdl_report_assert("request for non-existent architecture", this_unit.name, "", "", 0, 2,
                           0);
        return 0;
    }

    // A unit without generics never looks at the generic arguments, whatever they hold.
    char message[128];
    const char* why = this_unit.summary->unit->interface->generic_count == 0
                          ? nullptr
                          : bad_generic_actuals(generic_count, generic_names, generic_sizes,
                                                generic_values, message, sizeof message);
    if (why) {
        vhdl_report_assert(why, this_unit.name, "", "", 0, 2, 0);
        return 0;
    }
    return chosen->elaborate(ctx, port_handles, port_count, port_kinds, generic_count,
                             generic_names, generic_sizes, generic_values);
}
