// Analog traces as comma-separated text: a header row, then one row per
// accepted point. Numbers are the shortest text that reads back to the same
// double, so a script loses nothing against the binary raw file. Signals
// belong to the VCD file and are not written here.
#include <fmt/compile.h>
#include <fmt/format.h>

#include <stdexcept>

#include "output/output_file.h"
#include "output/writer.h"

namespace sc::output {
namespace {

// Quoted when the name holds a separator: "v(dcp,dcm)" is a common probe.
void append_field(fmt::memory_buffer& out, const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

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
        line_.clear();
        line_.append(std::string_view("time"));
        for (const TraceInfo& trace : analog) {
            line_.push_back(',');
            append_field(line_, trace.name);
        }
        line_.push_back('\n');
        file_.write(line_.data(), line_.size());
        file_.flush();
    }

    void point(double time, const double* values) override {
        if (!begun_ || finished_) throw std::logic_error("csv writer: point() outside a run");
        line_.clear();
        // Formats compiled in: no format string is parsed per number.
        fmt::format_to(fmt::appender(line_), FMT_COMPILE("{}"), time);
        for (size_t i = 0; i < columns_; ++i) {
            line_.push_back(',');
            fmt::format_to(fmt::appender(line_), FMT_COMPILE("{}"), values[i]);
        }
        line_.push_back('\n');
        file_.write(line_.data(), line_.size());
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
    OutputFile file_;
    fmt::memory_buffer line_;  // reused for every row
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
