// Analog traces as CSV: a header row, then one row per accepted point.
// Signals belong to the VCD file and are not written here.
#include <stdexcept>

#include "output/csv.h"
#include "output/writer.h"

namespace sc::output {
namespace {

class CsvWriter final : public Writer {
public:
    explicit CsvWriter(const std::string& path) : file_(path) {}
    ~CsvWriter() override {
        try {
            finish(false);
        } catch (...) {
            // A destructor has no one to tell; the data written so far stays.
        }
    }

    void begin(const RunInfo&, const std::vector<TraceInfo>& analog,
               const std::vector<TraceInfo>&) override {
        if (begun_) throw std::logic_error("csv writer: begin() called twice");
        begun_ = true;
        columns_ = analog.size();
        file_.field("time");
        for (const TraceInfo& trace : analog) file_.field(trace.name);
        file_.end_row();
        file_.flush();
    }

    void point(double time, const double* values) override {
        if (!begun_ || finished_) throw std::logic_error("csv writer: point() outside a run");
        file_.field(time);
        for (size_t i = 0; i < columns_; ++i) file_.field(values[i]);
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

private:
    CsvFile file_;
    size_t columns_ = 0;
    size_t unflushed_ = 0;
    bool begun_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Writer> make_csv_writer(const std::string& path) {
    return std::make_unique<CsvWriter>(path);
}

}  // namespace sc::output
