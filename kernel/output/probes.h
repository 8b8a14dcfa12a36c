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

// Writers fed together. A writer that fails is left alone from then on,
// its error kept (its file stays readable up to its last whole point), and
// the call that met the failure throws it, so the run stops there.
class SC_ENGINE_API WriterSet {
public:
    explicit WriterSet(std::vector<std::unique_ptr<Writer>> writers);
    void begin(const RunInfo& run, const std::vector<TraceInfo>& analog,
               const std::vector<TraceInfo>& signals);
    void point(double time, const double* values);
    void signal_change(double time, size_t signal_index, uint64_t value);
    // Finishes every writer; never throws: see error().
    void finish(bool complete) noexcept;
    size_t size() const { return writers_.size(); }
    // What went wrong with writer k ("" when nothing did).
    const std::string& error(size_t k) const { return errors_[k]; }

private:
    template <typename F>
    void each(F&& call);
    std::vector<std::unique_ptr<Writer>> writers_;
    std::vector<std::string> errors_;
    bool finished_ = false;
};

// Writes every accepted point and signal change to the writers as the run goes.
class SC_ENGINE_API FileObserver : public TranObserver {
public:
    FileObserver(Simulator& sim, ProbeSet probes, std::vector<std::unique_ptr<Writer>> writers,
                 const RunInfo& run);
    ~FileObserver() override;
    void point(double time) override;
    void signals_changed(double time) override;
    // Finishes every writer, then throws the first failure of any of them.
    void finish(bool complete);
    const WriterSet& writers() const { return writers_; }
    WriterSet& writers() { return writers_; }

private:
    Simulator& sim_;
    ProbeSet probes_;
    WriterSet writers_;
    std::vector<double> buffer_;
    std::vector<uint64_t> last_;
};

// The complex values of the probes at every frequency into the writers.
class SC_ENGINE_API AcFileObserver : public AcObserver {
public:
    AcFileObserver(Simulator& sim, ProbeSet probes, std::vector<std::unique_ptr<Writer>> writers,
                   const RunInfo& run);
    void point(double frequency) override;
    void finish(bool complete);  // as FileObserver::finish
    const WriterSet& writers() const { return writers_; }
    WriterSet& writers() { return writers_; }

private:
    Simulator& sim_;
    ProbeSet probes_;
    WriterSet writers_;
    std::vector<double> buffer_;
};

}  // namespace output
}  // namespace sc
