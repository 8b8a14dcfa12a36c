/* The contract between the solver kernel (libsolvercore.so) and the model
 * libraries: the shared record layouts and the operations the models import.
 * Every record layout is pinned with static_assert at the end of this file. */
#ifndef SOLVERCORE_H
#define SOLVERCORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SOLVERCORE_BUILD)
/* Keeps the operations exported when the kernel is built with hidden symbols as the default;
   without SOLVERCORE_BUILD a model library sees plain declarations. */
#define SOLVERCORE_API __attribute__((visibility("default")))
#else
#define SOLVERCORE_API
#endif

/* Opaque kernel handles. A row handle and a node handle share one type
 * because a terminal's node handle is also the row of its current balance. */
typedef struct kernel_context_s kernel_context;
/* Pointers to incomplete structs: a model can store and pass them but not look inside, and the
   compiler refuses a driver handle where a node is wanted. */
typedef struct vhdl_node_s* vhdl_node;
typedef struct vhdl_driver_s* vhdl_driver;

/* An integer, so equal times compare exactly; go through the two conversion functions below rather
   than scaling by hand. */
typedef int64_t dig_time;

/* ---- analog instance --------------------------------------------------- */
typedef struct analog_instance analog_instance;

typedef void (*setup_jacobian_fn)(analog_instance*, uint8_t setup_pass);
typedef void (*evaluate_fn)(analog_instance*, int32_t eval_flags);
typedef int32_t (*check_step_fn)(analog_instance*, double step, double tolerance, double* new_step);
typedef void (*update_conditions_fn)(analog_instance*);
typedef void (*branch_value_fn)(analog_instance*, double* out);
typedef void (*branch_value_complex_fn)(analog_instance*, double* out);
typedef void (*evaluate_small_signal_fn)(analog_instance*);
typedef void (*reserved_fn)(void);

/* Separate bits, so a request for both is 3; test eval_flags with a mask, not for equality. */
enum { eval_residual = 1, eval_jacobian = 2 };

typedef struct branch_descriptor {
    const char* name;
    uint64_t zero;
} branch_descriptor;

/* One record holds the callbacks and the data they work on, and each callback outside the reserved
   slots gets the record itself as its first argument. During elaboration a model obtains it from
   vhdl_new_analog_instance, then sets its callbacks and node handles before returning, as
   elaborate_behav in abc2dq0 does. */
struct analog_instance {
    setup_jacobian_fn setup_jacobian;
    evaluate_fn evaluate;
    check_step_fn check_step;
    update_conditions_fn update_conditions;
    branch_value_fn branch_value;
    reserved_fn reserved_slot_6;
    branch_value_complex_fn branch_value_complex;
    evaluate_small_signal_fn evaluate_small_signal;
    reserved_fn reserved_slot_9;
    const branch_descriptor* descriptor;
    /* Ready to be written when vhdl_new_analog_instance returns, with room for its n_nodes
       handles: abc2dq0 asks for 7 and fills entries 0 to 6. */
    vhdl_node* nodes;
    void* params;
    void* state_accepted;
    void* state_trial;
    uint64_t reserved_word_15;
    vhdl_node* rows;
};

/* ---- signals, processes, transactions --------------------------------- */
enum { signal_kind_discrete = 1, signal_kind_real = 2 };

/* The kernel's signal object starts with this layout; the model touches
 * only value, value_copy, driver and initialized. */
typedef struct signal_record {
    /* Use this record through pointers only: its 72 bytes are just the shared start of the
       kernel's object, so a copy or an allocation of sizeof(signal_record) need not hold all of
       it. */
    uint64_t kernel_word_0;
    uint64_t kernel_word_1;
    /* A raw word whatever the signal kind. A real must have its bits copied in and out, since a
       numeric cast would turn 2.5 into 2. */
    uint64_t value;
    uint64_t kernel_word_3;
    uint64_t value_copy;
    uint64_t kernel_word_5;
    vhdl_driver driver;
    uint64_t kernel_word_7;
    uint8_t kernel_byte_64;
    uint8_t initialized;
    uint8_t kernel_bytes_66[6];
} signal_record;

typedef struct process_instance process_instance;
typedef int (*resume_fn)(process_instance*, dig_time now);

/* The sizes given to vhdl_new_process_instance match inputs, drivers, consts and state in that
   order. It takes no resume function, so the model has to set that field itself. */
struct process_instance {
    resume_fn resume;
    signal_record** inputs;
    vhdl_driver* drivers;
    void* consts;
    void* state;
};

typedef struct transaction {
    dig_time time;
    uint64_t value;
} transaction;

/* ---- derivative lists -------------------------------------------------- */
typedef struct derivd_node {
    /* The int32 index leaves four bytes of padding before the pointer, which puts next at byte 16:
       8 + 4 + 4. The complex node has one more double and so has next at byte 24. */
    double value;
    int32_t index;
    struct derivd_node* next;
} derivd_node;

typedef struct derivc_node {
    double re;
    double im;
    int32_t index;
    struct derivc_node* next;
} derivc_node;

/* ---- port kind codes --------------------------------------------------- */
enum { port_signal = 0, port_quantity_in = 1, port_terminal = 2, port_quantity_out = 3 };

/* ---- the model library's own entry (exported by every model library) -- */
typedef int32_t (*elaborate_fn)(kernel_context* ctx, const char* architecture_name,
                                void* const* port_handles, int32_t port_count,
                                const int32_t* port_kinds, const char* const** port_names_out,
                                int32_t generic_count, const char* const* generic_names,
                                const int32_t* generic_sizes, const void* generic_values);

/* ---- operations used during elaboration -------------------------------- */
SOLVERCORE_API vhdl_node vhdl_new_node(const char* nature, const char* name, kernel_context* ctx,
                                       int one);
SOLVERCORE_API vhdl_node vhdl_new_node_const(const char* name, kernel_context* ctx, double value);
SOLVERCORE_API void vhdl_set_analog_node_value(vhdl_node node, double value);
SOLVERCORE_API vhdl_node vhdl_get_ground_cnode(kernel_context* ctx);
SOLVERCORE_API signal_record* vhdl_get_domain_signal(void);
/* A model with no state passes 0 for state_bytes, and one without a branch descriptor passes null,
   as abc2dq0 does for both. */
SOLVERCORE_API analog_instance* vhdl_new_analog_instance(int n_nodes, int param_bytes,
                                                         int state_bytes, kernel_context* ctx,
                                                         const branch_descriptor* descriptor);
SOLVERCORE_API signal_record* vhdl_new_signal(int signal_kind, const char* name,
                                              kernel_context* ctx);
/* The returned handle is what vhdl_merge_transaction_list takes, so a process needs it in its
   drivers array to schedule values later. */
SOLVERCORE_API vhdl_driver vhdl_add_new_driver_to_signal(signal_record* signal);
SOLVERCORE_API process_instance* vhdl_new_process_instance(int n_inputs, int n_drivers,
                                                           int const_size, int state_size);
SOLVERCORE_API void vhdl_add_instance_to_signal(signal_record* signal, process_instance* process);
/* The parallel arrays must agree with their counts, and the handles follow the unit's port order:
   abc2dq0 reads port_handles[6] as i_0, its seventh port. Handles are untyped, so port_kinds tells
   which type each one has, and generic_sizes gives the size of each value in the untyped
   generic_values. */
SOLVERCORE_API int vhdl_add_child_device(const char* unit_path, const char* architecture_name,
                                         const char* label, kernel_context* ctx,
                                         void* const* port_handles, int port_count,
                                         const int* port_kinds, int generic_count,
                                         const char* const* generic_names, const int* generic_sizes,
                                         const void* generic_values);
SOLVERCORE_API void vhdl_report_assert(const char* message, const char* unit_name,
                                       const char* library_name, const char* instance_path,
                                       int line, int severity, int statement_flag);

/* ---- operations used during evaluation --------------------------------- */
SOLVERCORE_API vhdl_node get_equation_node(analog_instance* instance);
/* Names the row and column of an entry during setup. An entry marked constant has its value given
   here and needs no update later, which is why the small-signal callback of abc2dq0 is empty. */
SOLVERCORE_API void vhdl_setup_jacobian_contribution(uint8_t setup_pass, vhdl_node row,
                                                     vhdl_node column, int is_constant,
                                                     double value);
SOLVERCORE_API void vhdl_fill_rhs_entry(vhdl_node row, double value);
/* Has no row or column argument, so the entry it writes can only follow from the order of calls:
   keep the updates in the order in which the non-constant entries were set up, with none left out.
   vhdl_fill_rhs_entry, by contrast, names its row. */
SOLVERCORE_API void vhdl_update_jacobian_entry(double value);
SOLVERCORE_API void vhdl_update_jacobian_entry_complex(double re, double im);
SOLVERCORE_API double vhdl_get_analog_node_value(vhdl_node node);
SOLVERCORE_API double vhdl_get_analog_node_DC_value(vhdl_node node);
SOLVERCORE_API void vhdl_get_analog_node_value_complex(vhdl_node node, double* re, double* im);
SOLVERCORE_API double vhdl_get_analog_node_dot_value(vhdl_node node);
SOLVERCORE_API double vhdl_get_analog_node_dhb_value(void);
SOLVERCORE_API void vhdl_get_analog_node_complex_dhb_value(double* re, double* im);
/* Returns the raw word, as in signal_record: for a real signal reinterpret the bits, do not
   convert the number. */
SOLVERCORE_API uint64_t vhdl_get_signal_value_for_analog(signal_record* signal);
SOLVERCORE_API double vhdl_get_analog_time(void);
SOLVERCORE_API dig_time vhdl_double_to_dig_time(double seconds);
/* A double holds every integer exactly only up to 2^53 = 9007199254740992, so compare and add long
   times as dig_time and convert last. */
SOLVERCORE_API double vhdl_dig_time_to_double(dig_time time);
SOLVERCORE_API void vhdl_set_analog_if_condition_changed(void);
SOLVERCORE_API int vhdl_get_analog_sample_status(void);
SOLVERCORE_API unsigned char vhdl_event_at_current_step(signal_record* signal);
SOLVERCORE_API void vhdl_merge_transaction_list(vhdl_driver driver, const transaction* transactions,
                                                int count, dig_time rejection_bound);
SOLVERCORE_API void vhdl_set_break(void);
SOLVERCORE_API void tickabove_crossing_helper(signal_record* crossing_signal,
                                              const double* crossing_value);

SOLVERCORE_API derivd_node* derivd_vu(const double* partials, int n);
SOLVERCORE_API derivd_node* derivd_mp(const double* factor, const derivd_node* list);
SOLVERCORE_API derivd_node* derivd_mpmp(const double* factor_a, const derivd_node* list_a,
                                        const double* factor_b, const derivd_node* list_b);
SOLVERCORE_API void derivd_p(derivd_node* list);
SOLVERCORE_API derivc_node* derivc_vu(const double* partials, int n);
SOLVERCORE_API derivc_node* derivc_mp(const double* factor, const derivc_node* list);
SOLVERCORE_API derivc_node* derivc_mpmp(const double* factor_a, const derivc_node* list_a,
                                        const double* factor_b, const derivc_node* list_b);
SOLVERCORE_API void derivc_p(derivc_node* list);

#ifdef __cplusplus
} /* extern "C" */

/* Kernel and model libraries are compiled apart, so a moved field would still link and then read
   the wrong word; these stop the build instead. Slot n lies at byte 8 * (n - 1): slot 2 at 8, word
   16 at 120. They are checked under C++ only. */
static_assert(sizeof(analog_instance) == 16 * 8, "analog_instance is sixteen words");
static_assert(offsetof(analog_instance, setup_jacobian) == 0, "slot 1");
static_assert(offsetof(analog_instance, evaluate) == 8, "slot 2");
static_assert(offsetof(analog_instance, check_step) == 16, "slot 3");
static_assert(offsetof(analog_instance, update_conditions) == 24, "slot 4");
static_assert(offsetof(analog_instance, branch_value) == 32, "slot 5");
static_assert(offsetof(analog_instance, reserved_slot_6) == 40, "slot 6");
static_assert(offsetof(analog_instance, branch_value_complex) == 48, "slot 7");
static_assert(offsetof(analog_instance, evaluate_small_signal) == 56, "slot 8");
static_assert(offsetof(analog_instance, reserved_slot_9) == 64, "slot 9");
static_assert(offsetof(analog_instance, descriptor) == 72, "word 10");
static_assert(offsetof(analog_instance, nodes) == 80, "word 11");
static_assert(offsetof(analog_instance, params) == 88, "word 12");
static_assert(offsetof(analog_instance, state_accepted) == 96, "word 13");
static_assert(offsetof(analog_instance, state_trial) == 104, "word 14");
static_assert(offsetof(analog_instance, reserved_word_15) == 112, "word 15");
static_assert(offsetof(analog_instance, rows) == 120, "word 16");
static_assert(sizeof(branch_descriptor) == 16, "branch_descriptor is two words");
static_assert(offsetof(signal_record, value) == 16, "signal value");
static_assert(offsetof(signal_record, value_copy) == 32, "signal value_copy");
static_assert(offsetof(signal_record, driver) == 48, "signal driver");
static_assert(offsetof(signal_record, initialized) == 65, "signal initialized");
static_assert(sizeof(signal_record) == 72, "signal_record");
static_assert(sizeof(process_instance) == 5 * 8, "process_instance is five words");
static_assert(offsetof(process_instance, inputs) == 8, "process inputs");
static_assert(offsetof(process_instance, drivers) == 16, "process drivers");
static_assert(offsetof(process_instance, consts) == 24, "process consts");
static_assert(offsetof(process_instance, state) == 32, "process state");
static_assert(sizeof(transaction) == 16, "transaction is 16 bytes");
static_assert(offsetof(transaction, value) == 8, "transaction value");
static_assert(offsetof(derivd_node, index) == 8, "derivd index");
static_assert(offsetof(derivd_node, next) == 16, "derivd next");
static_assert(offsetof(derivc_node, index) == 16, "derivc index");
static_assert(offsetof(derivc_node, next) == 24, "derivc next");
#endif

#endif /* SOLVERCORE_H */
