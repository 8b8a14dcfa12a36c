// What a run saves: the probes of a netlist resolved to the circuit's
// objects, sampled at every accepted point into the waveform writers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/csv.h"
#include "output/writer.h"
#include "simulator.h"

namespace sc {
namespace netlist {
struct Probe;
}

namespace output {

struct AnalogProbe {
    TraceInfo info;
    const Node* a = nullptr;  // value(a) - value(b), or a built-in's current
    const Node* b = nullptr;
    const Instance* builtin = nullptr;
    int power_meter = -1;  // p(X): the simulator's meter of X's power
};

// The unit of measure of a net or quantity: its own, or for a quantity a
// model declares inside itself, its declared type's; "" when none is known.
SC_ENGINE_API std::string unit_of(const Simulator& sim, const Node& n);

class SC_ENGINE_API ProbeSet {
public:
    // Every top-level net and quantity and every signal, when no .probe is given.
    static ProbeSet defaults(Simulator& sim);
    // Throws netlist::NetlistError naming the probe that matches nothing.
    static ProbeSet from_netlist(Simulator& sim, const std::vector<netlist::Probe>& probes);

    std::vector<AnalogProbe> analog;
    std::vector<Signal*> signals;
    std::vector<TraceInfo> analog_info() const;
    std::vector<TraceInfo> signal_info() const;
    void sample(const Simulator& sim, double* out) const;
    // Small-signal values, (re, im) per analog probe.
    void sample_complex(const Simulator& sim, double* out) const;
    // Takes out the p() probes: a power is a product of two waveforms, not
    // a small-signal quantity. Returns their names.
    std::vector<std::string> drop_powers();
};

// Writes every accepted point and signal change to the writers as the run goes.
class SC_ENGINE_API FileObserver : public TranObserver {
public:
    FileObserver(Simulator& sim, ProbeSet probes, std::vector<std::unique_ptr<Writer>> writers,
                 const RunInfo& run);
    ~FileObserver() override;
    void point(double time) override;
    void signals_changed(double time) override;
    void finish(bool complete);

private:
    Simulator& sim_;
    ProbeSet probes_;
    std::vector<std::unique_ptr<Writer>> writers_;
    std::vector<double> buffer_;
    std::vector<uint64_t> last_;
    bool finished_ = false;
};

// Writes one CSV row per frequency: magnitude and phase (degrees) of each probe.
class SC_ENGINE_API AcCsvObserver : public AcObserver {
public:
    AcCsvObserver(Simulator& sim, ProbeSet probes, const std::string& path);
    void point(double frequency) override;

private:
    Simulator& sim_;
    ProbeSet probes_;
    std::vector<double> buffer_;
    CsvFile file_;
};

}  // namespace output
}  // namespace sc
