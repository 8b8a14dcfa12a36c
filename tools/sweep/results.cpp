// The sweep's files: the table and the raw file, written in point order as
// the results come in, and the gnuplot pictures of the measurements.
#include <fmt/format.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "engine.h"
#include "output/csv.h"
#include "output/gnuplot.h"
#include "output/measure.h"
#include "output/result_files.h"

namespace sweep {

namespace {

// Limits the messages, not the table: a failed point gets its row however many failed before it.
constexpr size_t max_reported_failures = 20;

using sc::output::csv_field;
std::FILE* open_output(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    return f;
}

using sc::output::append_file;

// The unit of what a measurement gives, from the voltage or current it
// reads; "" for a quantity, whose unit the plan cannot know.
std::string measurement_unit(const sc::netlist::Measurement& m) {
    // Without a parenthesis find() gives npos and fn is the whole text, which is why call is
    // tested separately below: a quantity named plain "v" must not get the unit V. "V(out)" gives
    // "v" and so "V".
    std::string fn = m.item.text.substr(0, m.item.text.find('('));
    for (char& c : fn) c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool call = m.item.text.find('(') != std::string::npos;
    return sc::output::measurement_unit(m.kind, !call       ? ""
                                                : fn == "v" ? "V"
                                                : fn == "i" ? "A"
                                                : fn == "p" ? "W"
                                                            : "");
}

// Each measurement against the innermost step, one line per setting of the
// other steps (and per Monte Carlo run); against the run without steps.
std::string plot_script(const Sweep& sweep, const std::vector<std::optional<PointResult>>& results,
                        const std::vector<std::string>& pictures) {
    const auto& plan = sweep.plan;
    const bool stepped = !plan.steps.empty();
    // The last step of the plan is the innermost one and becomes the x axis. Without steps there
    // is only the run number to draw against.
    const std::string x_name = stepped ? plan.steps.back().name : "run";
    const bool log_x = stepped && plan.steps.back().logarithmic;
    // Lines: the points that share everything but the x value.
    std::map<std::vector<double>, std::vector<size_t>> lines;
    for (const Point& p : sweep.points) {
        std::vector<double> key;
        // The last step value is left out because it is the x value. With steps temp and vdd, the
        // point 27, 1.8 of run 1 has the key {27, 1} and x = 1.8. Without steps the key stays
        // empty, and all runs fall into a single line.
        if (stepped) key.assign(p.step_values.begin(), p.step_values.end() - 1);
        if (stepped && p.run >= 0) key.push_back(p.run);
        lines[key].push_back(p.index);
    }
    auto line_title = [&](const std::vector<double>& key) {
        std::string t;
        // Takes the key apart in the order it was built: the outer steps first, then the run at
        // the back. The key {27, 1} above reads "temp=27, run 1".
        for (size_t k = 0; k + 1 < plan.steps.size(); ++k)
            t += fmt::format("{}{}={}", t.empty() ? "" : ", ", plan.steps[k].name, key[k]);
        if (stepped && sweep.points.front().run >= 0)
            t += fmt::format("{}run {}", t.empty() ? "" : ", ", key.back());
        return t;
    };
    std::string out;
    for (size_t m = 0; m < plan.measurements.size(); ++m) {
        size_t line = 0;
        // The data blocks are numbered by the map's order, and the plot commands below count
        // through the same map. The two loops must stay in step, or a line gets another line's
        // data and title. The blocks come before all plots because gnuplot must have read a block
        // before it is used; the png and the svg then share it.
        for (const auto& [key, members] : lines) {
            out += fmt::format("$m{}l{} << EOD\n", m, line++);
            for (size_t index : members) {
                const auto& r = results[index];
                // Points that failed, or lack this one measurement, are left out of the block, and
                // the line joins their neighbours.
                if (!r || !r->ok || !r->values[m]) continue;
                const Point& p = sweep.points[index];
                const double x = stepped ? p.step_values.back() : double(p.run);
                // 17 significant digits are enough to give back the same double.
                out += fmt::format("{:.17g} {:.17g}\n", x, *r->values[m]);
            }
            out += "EOD\n";
        }
    }
    for (size_t m = 0; m < plan.measurements.size(); ++m) {
        const std::string& name = plan.measurements[m].name;
        for (const char* format : {"png", "svg"}) {
            if (std::string(format) == "png") {
                // Without noenhanced gnuplot would read an underscore or a caret in a name as
                // markup for a subscript or superscript.
                out += "set terminal pngcairo size 900,600 font 'sans,10' noenhanced\n";
            } else {
                out += "set terminal svg size 900,600 font 'sans,10' noenhanced\n";
            }
            out += fmt::format("set output {}\n",
                               sc::output::gnuplot_string(pictures[m] + "." + format));
            out += fmt::format(
                "set title {}\n",
                sc::output::gnuplot_string((sweep.title.empty() ? "" : sweep.title + ": ") + name +
                                           " against " + x_name));
            const std::string unit = measurement_unit(plan.measurements[m]);
            out += fmt::format(
                "set xlabel {}\nset ylabel {}\nset grid\n", sc::output::gnuplot_string(x_name),
                sc::output::gnuplot_string(unit.empty() ? name : name + " (" + unit + ")"));
            // Room about the points, so that none sits on the frame.
            out += "set offsets graph 0.05, graph 0.05, graph 0.08, graph 0.08\n";
            out += "set lmargin 12\nset bmargin 4\n";
            out += log_x ? "set logscale x\n" : "unset logscale x\n";
            // One line needs no key, and more than 12 would crowd the plot out of the picture.
            out += lines.size() > 12 || lines.size() == 1 ? "set key off\n" : "set key outside\n";
            out += "plot ";
            size_t line = 0;
            for (const auto& entry : lines) {
                out += fmt::format("{}$m{}l{} using 1:2 with {} title {}", line ? ", " : "", m,
                                   line, stepped ? "linespoints" : "points",
                                   sc::output::gnuplot_string(line_title(entry.first)));
                ++line;
            }
            // Closes the picture, so that it is complete before the next one is begun.
            out += "\nunset output\n";
        }
    }
    return out;
}

}  // namespace

// results_ has one slot per point, and an empty slot means the point has not been reported. The
// constructor throws if the raw file cannot be opened, so that is known before any point is run.
Collector::Collector(const Sweep& sweep, Progress& progress, bool quiet)
    : sweep_(sweep), progress_(progress), quiet_(quiet), results_(sweep.points.size()) {
    const auto slash = sweep.base.find_last_of('/');
    // A slash at position 0 means a file directly under the root, where there is no folder to
    // make.
    if (slash != std::string::npos && slash > 0) {
        std::error_code ec;  // opening the files below reports a folder that cannot be made
        std::filesystem::create_directories(sweep.base.substr(0, slash), ec);
    }
    csv_path_ = sweep.base + ".sweep.csv";
    raw_path_ = sweep.base + ".sweep.raw";
    // Read as it grows, a row per finished point; sorted into place at the end.
    csv_ = std::make_unique<sc::output::CsvFile>(csv_path_, sc::output::Placement::InPlace);
    raw_ = open_output(raw_path_);
    header(*csv_);
    csv_->flush();
}

// The columns here must match the fields of row() one for one, including the test on the Monte
// Carlo runs. The names in toleranced head the values in a point's drawn.
void Collector::header(sc::output::CsvFile& csv) const {
    csv.field("point");
    for (const auto& s : sweep_.plan.steps) csv.field(s.name);
    if (sweep_.plan.monte_carlo.runs > 0) {
        csv.field("run");
        for (const auto& name : sweep_.toleranced) csv.field(name);
    }
    for (const auto& m : sweep_.plan.measurements) csv.field(m.name);
    csv.field("status");
    csv.field("message");
    csv.end_row();
}

// The slot must be filled, as it is read without a test. A good point's notes go into the message
// column, joined by "; "; a failed point shows its message alone.
void Collector::row(sc::output::CsvFile& csv, size_t index) const {
    const PointResult& r = *results_[index];
    const Point& p = sweep_.points[index];
    std::string message = r.message;
    if (r.ok) {
        for (const auto& note : r.notes) message += (message.empty() ? "" : "; ") + note;
    }
    csv.field(std::to_string(p.index));
    for (double v : p.step_values) csv.field(v);
    if (sweep_.plan.monte_carlo.runs > 0) {
        csv.field(std::to_string(p.run));
        for (double v : p.drawn) csv.field(v);
    }
    // A missing value still writes an empty field, otherwise status and message would slip to the
    // left under the wrong headings.
    for (const auto& v : r.values) {
        if (v) {
            csv.field(*v);
        } else {
            csv.field("");
        }
    }
    csv.field(r.ok ? "ok" : "failed");
    csv.field(message);
    csv.end_row();
}

Collector::~Collector() {
    // Only for a collector that never got through finish(), which closes the file itself and sets
    // the pointer to null.
    if (raw_) std::fclose(raw_);
}

// Points may come in any order. The table row is written at once, while the plots wait in
// write_ready() for the points before them.
void Collector::complete(size_t index, PointResult result) {
    // A second result for the same point would add another row and count it twice, so it is
    // dropped. This also covers a point already filled in by not_run().
    if (index >= results_.size() || results_[index]) {
        progress_.message(fmt::format("amsim: internal: point {} reported twice", index));
        return;
    }
    // Failed points count as completed too, so this reaches the number of points even when some
    // fail.
    ++completed_;
    if (!result.ok) {
        ++failed_;
        const Point& p = sweep_.points[index];
        // With the limit of 20, failures 1 to 20 are each reported, the 21st gives the closing
        // notice, and later ones are silent.
        if (reported_ < max_reported_failures) {
            progress_.message(fmt::format("amsim: point {}{} failed: {}", index,
                                          p.label.empty() ? "" : " (" + p.label + ")",
                                          result.message));
        } else if (reported_ == max_reported_failures) {
            progress_.message("amsim: more points failed; the table lists them all");
        }
        ++reported_;
    }
    results_[index] = std::move(result);
    // The row goes out as the point ends, whatever the points before it do;
    // finish() sorts the table.
    try {
        row(*csv_, index);
        csv_->flush();
    } catch (const std::runtime_error&) {
        // A failed write is remembered and not thrown: the remaining points are still collected,
        // and finish() reports the error and returns the failing exit status.
        write_failed_ = true;
    }
    write_ready();
}

// Fills each slot that is still empty, so that every point has a row. That also closes the gaps
// write_ready() stops at: plots of finished points held back behind a missing one are now written.
void Collector::not_run(const std::string& why) {
    size_t count = 0;
    for (size_t k = 0; k < results_.size(); ++k) {
        if (results_[k]) continue;
        PointResult r;
        r.message = why;
        // One empty value per measurement keeps this row as wide as the header.
        r.values.resize(sweep_.plan.measurements.size());
        results_[k] = std::move(r);
        ++completed_;
        ++failed_;
        ++count;
        try {
            row(*csv_, k);
        } catch (const std::runtime_error&) {
            write_failed_ = true;
        }
    }
    if (count == 0) return;
    progress_.message(
        fmt::format("amsim: {} point{} not run: {}", count, count == 1 ? "" : "s", why));
    try {
        csv_->flush();
    } catch (const std::runtime_error&) {
        write_failed_ = true;
    }
    write_ready();
}

void Collector::write_ready() {
    bool wrote = false;
    // Stops at the first point not yet reported. If 0 and 2 are in but 1 is not, the plots of 2
    // stay in their own file, and the arrival of 1 writes both. The folder holding those files
    // must therefore outlast the wait.
    while (next_ < results_.size() && results_[next_]) {
        PointResult& r = *results_[next_];
        if (r.ok && !r.raw.empty()) {
            if (!append_file(raw_, r.raw)) write_failed_ = true;
            // The point's file goes as soon as it has been appended, so that the temporary folder
            // does not hold the plots of the whole sweep.
            std::remove(r.raw.c_str());
            r.raw.clear();
        }
        ++next_;
        wrote = true;
    }
    if (wrote && std::fflush(raw_) != 0) write_failed_ = true;
}

// The table again in point order, put in place of the one written as the
// points ended only when it is whole.
bool Collector::sort_table() {
    // Written in the same folder as the table, so that the rename stays on one file system and
    // replaces the old table in one step.
    const std::string sorted = csv_path_ + ".sorted";
    try {
        sc::output::CsvFile csv(sorted);
        header(csv);
        for (size_t k = 0; k < results_.size(); ++k)
            if (results_[k]) row(csv, k);
        // Closed explicitly, so that an error in the last writes is caught here and the rename
        // below is not reached.
        csv.close();
    } catch (const std::runtime_error&) {
        // The half-written copy is removed, and the table in order of completion stays where it
        // is.
        std::remove(sorted.c_str());
        return false;
    }
    return std::rename(sorted.c_str(), csv_path_.c_str()) == 0;
}

// To be called once, after the last complete() or not_run(): it closes both files, and the raw
// file's pointer is null afterwards.
int Collector::finish(bool plot, double seconds) {
    bool ok = !write_failed_;
    try {
        csv_->close();
    } catch (const std::runtime_error&) {
        ok = false;
    }
    // After a write error the sorting is skipped, and the table stays as the points left it.
    ok = ok && sort_table();
    // Has to be read before the close. The file was opened empty, so a position of 0 means no
    // point gave any plots, and the empty file is removed below.
    const long raw_size = std::ftell(raw_);
    ok = std::fclose(raw_) == 0 && ok;
    raw_ = nullptr;
    if (raw_size == 0) std::remove(raw_path_.c_str());
    const size_t total = results_.size();
    if (!ok) progress_.message("amsim: cannot write " + csv_path_ + " or " + raw_path_);
    if (!quiet_) {
        // "completed" here means the points that succeeded, unlike completed_: 10 points with 2
        // failed print 8 completed, 2 failed. Points given to not_run() are among the failed.
        fmt::print("Sweep of {} point{} in {:.2f} s: {} completed, {} failed\n", total,
                   total == 1 ? "" : "s", seconds, total - failed_, failed_);
        fmt::print("wrote {}\n", csv_path_);
        if (raw_size > 0) fmt::print("wrote {}\n", raw_path_);
    }
    bool drawn = true;
    if (plot && !sweep_.plan.measurements.empty()) {
        std::vector<std::string> pictures;
        // These are names without an ending; plot_script() adds .png and .svg to each, in the
        // order of the measurements.
        for (const auto& m : sweep_.plan.measurements)
            pictures.push_back(sweep_.base + ".sweep." + m.name);
        const std::string script_path = sweep_.base + ".sweep.gp";
        std::FILE* f = std::fopen(script_path.c_str(), "we");
        std::string error;
        if (!f) {
            error = "cannot write " + script_path;
            drawn = false;
        } else {
            const std::string script = plot_script(sweep_, results_, pictures);
            drawn = std::fputs(script.c_str(), f) >= 0;
            // The close is tested first, so the file is closed even when writing the script
            // failed.
            drawn = std::fclose(f) == 0 && drawn;
            if (!drawn) error = "cannot write " + script_path;
        }
        if (drawn) drawn = sc::output::run_gnuplot(script_path, error);
        if (!drawn) {
            progress_.message("amsim: --plot: " + error);
        } else if (!quiet_) {
            for (const auto& p : pictures) fmt::print("wrote {}.png\nwrote {}.svg\n", p, p);
        }
    } else if (plot) {
        progress_.message("amsim: --plot: the netlist has no .meas to draw");
    }
    // One failed point is enough for the failing exit status, even though the files are complete.
    // So is a picture that could not be drawn, but asking for a plot without measurements only
    // gives the message.
    return failed_ > 0 || !ok || !drawn ? exit_failed : exit_ok;
}

}  // namespace sweep
