// What a model library tells the runtime about its unit: the tables of its
// declarations, its ports in port order and its architectures. Each model
// library defines exactly one `ams::this_unit`; the runtime's exports and its
// `elaborate` entry are written once against it.
#pragma once

#include <cstdint>

#include "decl_tables.h"
#include "solvercore.h"

namespace ams {

// elaborate_<architecture>: the entry's arguments without the architecture
// name and the port-name cell.
using architecture_elaborate_fn = int32_t (*)(kernel_context* ctx, void* const* port_handles,
                                              int32_t port_count, const int32_t* port_kinds,
                                              int32_t generic_count,
                                              const char* const* generic_names,
                                              const int32_t* generic_sizes,
                                              const void* generic_values);

struct architecture_entry {
    const char* name;
    architecture_elaborate_fn elaborate;
};

struct unit_description {
    const char* name;
    // port order: non-terminal ports first, then terminals
    const char* const* port_names;  // null-terminated port_name_list
    const int32_t* port_kinds;
    int32_t port_count;
    // the first architecture is the default
    const architecture_entry* architectures;
    int32_t architecture_count;
    const decl_summary* summary;
    const decl_scope* const* dependencies;
    const decl_scope* const* local_scopes;
    const decl_order_entry* decl_order;
    int32_t decl_order_count;
    lookup_entry* lookup_buffer;  // room for the unit entry plus every interface symbol
    int64_t compilation_time;     // 100 ns intervals since 1601-01-01 UTC
};

extern const unit_description this_unit;

}  // namespace ams

// The build passes the library's build time as Unix seconds.
#ifndef AMS_BUILD_UNIX_SECONDS
#define AMS_BUILD_UNIX_SECONDS 0
#endif
#define AMS_COMPILATION_TIME ((int64_t(AMS_BUILD_UNIX_SECONDS) + 11644473600LL) * 10000000LL)
