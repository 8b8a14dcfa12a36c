// The twelve exports of a model library, written once against this_unit.
#include <cstring>

#include "unit.h"

// Answers queries about the library from the tables behind this_unit. Most exports just return a
// stored value or pointer; identifier lookup also fills the unit's one lookup buffer, which all
// calls share.
#define AMS_EXPORT extern "C" __attribute__((visibility("default")))

using ams::this_unit;

AMS_EXPORT const char* pkg_dllif_get_package_name() { return this_unit.name; }
AMS_EXPORT const char* pkg_dllif_get_entity_name() { return this_unit.name; }
AMS_EXPORT const char* pkg_dllif_get_library_name() { return ""; }
AMS_EXPORT const ams::decl_scope* const* pkg_dllif_get_dependencies() {
    return this_unit.dependencies;
}
AMS_EXPORT const ams::decl_scope* const* pkg_dllif_get_local_scopes() {
    return this_unit.local_scopes;
}
AMS_EXPORT int64_t pkg_dllif_get_compilation_time() { return this_unit.compilation_time; }
AMS_EXPORT int32_t pkg_dllif_get_major_version() { return 1; }
AMS_EXPORT int32_t pkg_dllif_get_minor_version() { return 9; }

AMS_EXPORT void pkg_dllif_get_all_declared(ams::decl_summary* out) {
    // A shallow copy: the pointers inside it still lead to the unit's own tables.
    if (out) std::memcpy(out, this_unit.summary, sizeof *out);
}

AMS_EXPORT const ams::decl_order_entry* pkg_dllif_get_symbols_in_decl_order(int32_t* count) {
    if (count) *count = this_unit.decl_order_count;
    return this_unit.decl_order;
}

AMS_EXPORT void pkg_dllif_lookup_identifier(const char* name, ams::lookup_result* result) {
    if (!result) return;
    result->count = 0;
    // Each lookup refills this buffer from slot 0, so entries must be used before the next call.
    result->entries = this_unit.lookup_buffer;
    if (!name) return;
    // strcmp stops at the caller's terminator: a shorter name is never read past its end.
    if (std::strcmp(name, this_unit.name) == 0) {
        // The unit's own match comes first; with 1 + interface_count slots, a match on every name
        // still fits.
        this_unit.lookup_buffer[result->count++] = {5, 0, this_unit.summary->unit};
    }
    const ams::decl_summary& summary = *this_unit.summary;
    // The scan goes on after a match: a name shared by the unit and one port gives a count of 2.
    for (uint64_t i = 0; i < summary.interface_count; ++i) {
        const ams::decl_symbol* symbol = summary.interface_symbols[i];
        if (std::strcmp(name, symbol->name) == 0) {
            ams::lookup_entry& entry = this_unit.lookup_buffer[result->count++];
            entry.kind = 2;  // the 4 bytes after the kind are left as they are
            entry.pointer = symbol;
        }
    }
}
