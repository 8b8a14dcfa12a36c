// The binary SPICE raw format: a text header naming the variables, then the
// points as native doubles, point after point, abscissa first. The point
// count sits in the header but is only known at the end, so the header gets
// a fixed-width field that is rewritten at every flush. Points reach the file
// only at a flush, together with the new count: readers (ngspice among them)
// refuse data beyond the count, so a run that dies leaves a file whose count
// and data agree.
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "output/output_file.h"
#include "output/writer.h"

namespace sc::output {
namespace {

// How a plot is laid out: the abscissa, if any, and how many doubles make
// one value (2 for the complex values of a small-signal sweep).
struct PlotLayout {
    const char* abscissa_name = nullptr;  // nullptr: no abscissa column
    const char* abscissa_type = nullptr;
    size_t doubles_per_value = 1;
    const char* flags = "real";
};

PlotLayout layout_for(const std::string& analysis) {
    if (analysis == "Transient Analysis") return {"time", "time", 1, "real"};
    if (analysis == "Operating Point") return {nullptr, nullptr, 1, "real"};
    if (analysis == "AC Analysis") return {"frequency", "frequency", 2, "complex"};
    throw std::invalid_argument("raw writer: no layout for the plot \"" + analysis + "\"");
}

// The variable types SPICE readers know, from the trace's kind and unit.
const char* variable_type(const TraceInfo& trace) {
    switch (trace.kind) {
    case TraceKind::Voltage: return "voltage";
    case TraceKind::Current: return "current";
    default: break;
    }
    static const struct {
        const char* unit;
        const char* type;
    } by_unit[] = {
        {"V", "voltage"},     {"A", "current"},     {"s", "time"},       {"Hz", "frequency"},
        {"C", "charge"},      {"F", "capacitance"}, {"H", "inductance"}, {"W", "power"},
        {"K", "temperature"}, {"Ohm", "impedance"}, {"Wb", "flux"},
    };
    for (const auto& entry : by_unit) {
        if (trace.unit == entry.unit) return entry.type;
    }
    return "notype";
}

// Wide enough for any count a 64-bit run can reach; readers skip the blanks.
constexpr int kCountWidth = 20;

class RawWriter final : public Writer {
public:
    explicit RawWriter(const std::string& path) : file_(path) {}
    ~RawWriter() override {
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

    void begin(const RunInfo& run, const std::vector<TraceInfo>& analog,
               const std::vector<TraceInfo>&) override {
        if (begun_) throw std::logic_error("raw writer: begin() called twice");
        layout_ = layout_for(run.analysis);
        begun_ = true;
        values_ = analog.size();
        const size_t variables = values_ + (layout_.abscissa_name ? 1 : 0);
        row_size_ = variables * layout_.doubles_per_value;
        block_.assign(row_size_ * kFlushPeriod, 0.0);

        std::string header;
        header += "Title: " + one_line(run.title) + "\n";
        header += "Date: " + one_line(run.date.empty() ? run_date() : run.date) + "\n";
        header += "Plotname: " + one_line(run.analysis) + "\n";
        header += fmt::format("Flags: {}\n", layout_.flags);
        header += fmt::format("No. Variables: {}\n", variables);
        header += "No. Points: ";
        count_offset_ = long(header.size());
        header += fmt::format("{:>{}}\n", 0, kCountWidth);
        header += "Variables:\n";
        size_t index = 0;
        if (layout_.abscissa_name) {
            header += fmt::format("\t{}\t{}\t{}\n", index++, layout_.abscissa_name,
                                  layout_.abscissa_type);
        }
        for (const TraceInfo& trace : analog) {
            header += fmt::format("\t{}\t{}\t{}\n", index++, without_blanks(trace.name),
                                  variable_type(trace));
        }
        header += "Binary:\n";
        file_.write(header);
        file_.flush();
    }

    void point(double time, const double* values) override {
        if (!begun_ || finished_) throw std::logic_error("raw writer: point() outside a run");
        double* out = block_.data() + unflushed_ * row_size_;
        if (layout_.abscissa_name) {
            *out++ = time;
            // A complex plot's abscissa is complex too, with no imaginary part.
            if (layout_.doubles_per_value == 2) *out++ = 0.0;
        }
        const size_t doubles = values_ * layout_.doubles_per_value;
        for (size_t i = 0; i < doubles; ++i) *out++ = values[i];
        if (++unflushed_ >= kFlushPeriod) publish();
    }

    void signal_change(double, size_t, uint64_t) override {}

    void finish(bool) override {
        if (finished_) return;
        finished_ = true;
        if (begun_) publish();
        file_.close();
    }

    void abandon() noexcept override {
        finished_ = true;
        file_.abandon();
    }

private:
    // The data goes to disk before the count that covers it, so a count on
    // disk never promises points that are not there.
    void publish() {
        file_.write(block_.data(), unflushed_ * row_size_ * sizeof(double));
        file_.flush();
        points_ += unflushed_;
        unflushed_ = 0;
        char field[kCountWidth + 1];
        auto end = fmt::format_to_n(field, sizeof field, "{:>{}}", points_, kCountWidth);
        file_.overwrite(count_offset_, field, end.size);
        file_.flush();
    }

    OutputFile file_;
    PlotLayout layout_;
    std::vector<double> block_;  // the points since the last flush, row after row
    size_t row_size_ = 0;        // doubles per point
    size_t values_ = 0;
    size_t points_ = 0;
    size_t unflushed_ = 0;
    long count_offset_ = 0;
    bool begun_ = false;
    bool finished_ = false;
};

}  // namespace

std::string run_date() {
    std::time_t now = std::time(nullptr);
    bool utc = false;
    if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH"); fixed && *fixed) {
        char* end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(fixed, &end, 10);
        if (errno == 0 && *end == '\0' && seconds >= 0) {
            now = std::time_t(seconds);
            utc = true;
        }
    }
    std::tm parts{};
    if (!(utc ? gmtime_r(&now, &parts) : localtime_r(&now, &parts))) return "";
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &parts);
    return std::string(text, n);
}

std::unique_ptr<Writer> make_raw_writer(const std::string& path) {
    return std::make_unique<RawWriter>(path);
}

}  // namespace sc::output
