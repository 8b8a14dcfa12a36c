// Waveform files written as a run goes, so that a failure keeps what was
// computed: CSV and the binary SPICE raw format for analog traces on one
// time base, VCD for event signals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_api.h"

namespace sc::output {

enum class TraceKind { Voltage, Current, Quantity, Signal };

struct TraceInfo {
    std::string name;  // hierarchical: "v(a)", "i(R1)", "xbr.d1.i"
    TraceKind kind = TraceKind::Quantity;
    std::string unit;  // "V", "A", "" (for axis labels and the raw file's type)
    // Signals only: discrete (boolean/integer, written as VCD wires/integers) or real.
    bool signal_is_real = false;
    bool signal_is_boolean = true;
};

struct RunInfo {
    std::string title;     // netlist title
    std::string analysis;  // "Transient Analysis", "Operating Point", "AC Analysis"
    std::string date;      // free text; run_date() when left empty
};

// The time of a run as SPICE readers show it ("Mon Dec 21 07:05:00 2026",
// local time). SOURCE_DATE_EPOCH (seconds, UTC) fixes it, so that two runs
// of one netlist can give the same bytes.
SC_ENGINE_API std::string run_date();

// One writer per file. begin() once, then point() in increasing time, then
// finish(). Each call leaves the file in a state a reader accepts as far as
// it goes (flush at least every few hundred points and at finish()).
class Writer {
public:
    virtual ~Writer() = default;
    // Analog traces (every point has one value per trace) and signals.
    virtual void begin(const RunInfo& run, const std::vector<TraceInfo>& analog,
                       const std::vector<TraceInfo>& signals) = 0;
    // One accepted time point with the value of every analog trace. In an
    // "AC Analysis" run `time` is the frequency and each trace has two
    // doubles, real part then imaginary part.
    virtual void point(double time, const double* values) = 0;
    // A signal changed at this time (value word as the kernel keeps it: a
    // 64-bit integer for discrete signals, the bits of a double for reals).
    // The changes at time 0 are the initial values; a signal without one is
    // unknown until its first change. Of several changes at one time the
    // last counts.
    virtual void signal_change(double time, size_t signal_index, uint64_t value) = 0;
    // Writes what is still buffered and closes; `complete` false after a failure.
    virtual void finish(bool complete) = 0;
    // Instead of finish(): nothing of this run is kept, and a file the
    // writer would have replaced stays as it was.
    virtual void abandon() noexcept {}
};

// Factories; throw std::runtime_error with the path when the file cannot be
// opened. Each file is written under a temporary name and put in place by
// finish() (or the writer's destruction), whole up to its last point.
SC_ENGINE_API std::unique_ptr<Writer> make_csv_writer(const std::string& path);
// An "AC Analysis" as a table: the frequency, then magnitude and phase in
// degrees of each trace.
SC_ENGINE_API std::unique_ptr<Writer> make_ac_csv_writer(const std::string& path);
// Binary SPICE raw; its begin() takes "Transient Analysis", "Operating Point"
// and "AC Analysis" (complex values against frequency) and throws
// std::invalid_argument for a plot it cannot lay out yet.
SC_ENGINE_API std::unique_ptr<Writer> make_raw_writer(const std::string& path);
SC_ENGINE_API std::unique_ptr<Writer> make_vcd_writer(const std::string& path);

}  // namespace sc::output
