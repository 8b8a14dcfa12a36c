// Analog traces as CSV: a header row, then one row per accepted point.
// Signals belong to the VCD file and are not written here. An AC table has
// the magnitude and phase of each trace at each frequency.
#include <cmath>
#include <stdexcept>

#include "output/csv.h"
#include "output/writer.h"

namespace sc::output {
namespace {

class CsvWriter final : public Writer {
public:
    CsvWriter(const std::string& path, bool complex) : file_(path), complex_(complex) {}
    ~CsvWriter() override {
        // Never begun (another file of the run could not be opened): the
        // earlier file stays as it was.
        if (!begun_) {
            file_.abandon();
            return;
        }
        try {
            finish(false);
        } catch (...) {
            // A destructor has no one to tell; the data flushed so far stays readable.
        }
    }

    void begin(const RunInfo&, const std::vector<TraceInfo>& analog,
               const std::vector<TraceInfo>&) override {
        if (begun_) throw std::logic_error("csv writer: begin() called twice");
        begun_ = true;
        columns_ = analog.size();
        file_.field(complex_ ? "frequency" : "time");
        for (const TraceInfo& trace : analog) {
            if (complex_) {
                file_.field("mag(" + trace.name + ")");
                file_.field("phase_deg(" + trace.name + ")");
            } else {
                file_.field(trace.name);
            }
        }
        file_.end_row();
        file_.flush();
    }

    void point(double time, const double* values) override {
        if (!begun_ || finished_) throw std::logic_error("csv writer: point() outside a run");
        file_.field(time);
        if (complex_) {
            for (size_t i = 0; i < columns_; ++i) {
                const double re = values[2 * i], im = values[2 * i + 1];
                file_.field(std::hypot(re, im));
                file_.field(std::atan2(im, re) * 180.0 / M_PI);
            }
        } else {
            for (size_t i = 0; i < columns_; ++i) file_.field(values[i]);
        }
        file_.end_row();
        if (++unflushed_ >= kFlushPeriod) {
            file_.flush();
            unflushed_ = 0;
        }
    }

    void signal_change(double, size_t, uint64_t) override {}

    void finish(bool) override {
        if (finished_) return;
        finished_ = true;
        file_.close();
    }

    void abandon() noexcept override {
        finished_ = true;
        file_.abandon();
    }

private:
    CsvFile file_;
    bool complex_ = false;  // (re, im) per trace, written as magnitude and phase
    size_t columns_ = 0;
    size_t unflushed_ = 0;
    bool begun_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Writer> make_csv_writer(const std::string& path) {
    return std::make_unique<CsvWriter>(path, false);
}

std::unique_ptr<Writer> make_ac_csv_writer(const std::string& path) {
    return std::make_unique<CsvWriter>(path, true);
}

}  // namespace sc::output
