#include "plot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "output/gnuplot.h"
#include "units.h"

namespace amsim {

namespace {

using sc::output::PlotRecorder;
using sc::output::TraceInfo;

constexpr int kWidth = 1000;
constexpr int kTitleSpace = 44;        // pixels above the first panel, for a title of one line
constexpr int kTitleLine = 16;         // each further line of the title
constexpr size_t kTitleColumns = 130;  // characters of a title line at 10 points
constexpr int kAxisSpace = 52;         // below the last panel: tick labels and the axis name
constexpr int kGap = 10;               // between panels
constexpr int kAnalogHeight = 230;
constexpr int kValueHeight = 120;  // an integer or real signal
constexpr int kLaneHeight = 28;    // one boolean signal
// Traces of one unit share a panel while their peaks are within this factor.
constexpr double kSizeRatio = 8.0;

std::string quoted(const std::string& text) { return sc::output::gnuplot_string(text); }

std::string number(double v) {
    if (!std::isfinite(v)) return "NaN";
    return fmt::format("{:.10g}", v);
}

double signal_number(const TraceInfo& info, uint64_t word) {
    if (info.signal_is_real) {
        double d;
        std::memcpy(&d, &word, sizeof d);
        return d;
    }
    return double(int64_t(word));
}

// A real signal starts at the lowest real until it is first assigned: that
// is no value to scale an axis to.
bool defined(double v) { return std::isfinite(v) && std::fabs(v) < 1e300; }

struct Panel {
    enum class Kind { Analog, Lanes, Value, Magnitude, Phase };
    Kind kind = Kind::Analog;
    std::string unit;
    std::vector<size_t> items;  // analog traces, or signals
    int height = kAnalogHeight;
    std::vector<size_t>
        analog_lanes;  // Lanes: 0/1 analog traces (gate quantities), above the signals
};

// Whether a trace has a point gnuplot can draw: a run that stopped at its
// first step, or a magnitude that is zero everywhere, has none, and a panel
// of such traces only is an error to gnuplot.
bool drawable(const PlotRecorder& data, const Picture& picture, size_t trace) {
    const size_t width = data.values_per_point();
    const auto& v = data.values();
    for (size_t p = 0; p * width < v.size(); ++p) {
        if (picture.frequency) {
            const double mag = std::hypot(v[p * width + 2 * trace], v[p * width + 2 * trace + 1]);
            if (std::isfinite(mag) && mag > 0.0) return true;
        } else if (std::isfinite(v[p * width + trace])) {
            return true;
        }
    }
    return false;
}

// What the picture holds, top to bottom; the traces left out for want of a
// point to draw are named in `left_out`.
std::vector<Panel> layout(const PlotRecorder& data, const Picture& picture,
                          std::vector<std::string>& left_out) {
    std::vector<Panel> panels;
    const auto& analog = data.analog();
    std::vector<char> shown(analog.size(), 0);
    for (size_t i = 0; i < analog.size(); ++i) {
        shown[i] = drawable(data, picture, i);
        if (!shown[i]) left_out.push_back(analog[i].name);
    }
    if (picture.frequency) {
        // Volts and amperes in decibels have no common reference: a
        // magnitude panel per unit, one phase panel for all.
        Panel phase{Panel::Kind::Phase, "", {}, 200};
        for (size_t i = 0; i < analog.size(); ++i) {
            if (!shown[i]) continue;
            auto it = std::find_if(panels.begin(), panels.end(),
                                   [&](const Panel& p) { return p.unit == analog[i].unit; });
            if (it == panels.end()) {
                panels.push_back({Panel::Kind::Magnitude, analog[i].unit, {i}, 230});
            } else {
                it->items.push_back(i);
            }
            phase.items.push_back(i);
        }
        if (phase.items.empty()) return panels;
        panels.push_back(phase);
        return panels;
    }
    // A unit-less quantity that is only ever 0 or 1 is a gate: a lane of its own.
    std::vector<char> gate(analog.size(), 0);
    {
        const size_t width = data.values_per_point();
        for (size_t i = 0; i < analog.size(); ++i) {
            if (!shown[i] || !analog[i].unit.empty()) continue;
            bool only = true;
            for (size_t p = 0; only && p * width < data.values().size(); ++p) {
                const double v = data.values()[p * width + i];
                only = !std::isfinite(v) || v == 0.0 || v == 1.0;
            }
            gate[i] = only;
        }
    }
    // One panel per unit, in the order the units first appear; within a unit,
    // traces of very different size (a 3 V gate drive beside a 100 V switch
    // node) get panels of their own, so that each fills its axis.
    std::vector<double> peak(analog.size(), 0.0);
    const size_t width = data.values_per_point();
    for (size_t p = 0; p * width < data.values().size(); ++p) {
        for (size_t i = 0; i < analog.size(); ++i) {
            const double v = std::fabs(data.values()[p * width + i]);
            if (std::isfinite(v)) peak[i] = std::max(peak[i], v);
        }
    }
    // Rounding noise about zero (1e-15 beside 1) counts as zero, which fits anywhere.
    std::map<std::string, double> unit_peak;
    for (size_t i = 0; i < analog.size(); ++i) {
        unit_peak[analog[i].unit] = std::max(unit_peak[analog[i].unit], peak[i]);
    }
    for (size_t i = 0; i < analog.size(); ++i) {
        if (peak[i] < 1e-9 * unit_peak[analog[i].unit]) peak[i] = 0.0;
    }
    auto similar = [&](const Panel& p, size_t i) {
        if (p.unit != analog[i].unit) return false;
        for (size_t j : p.items) {
            const double lo = std::min(peak[i], peak[j]), hi = std::max(peak[i], peak[j]);
            if (hi > kSizeRatio * lo && lo > 0.0) return false;
        }
        return true;
    };
    for (size_t i = 0; i < analog.size(); ++i) {
        if (!shown[i] || gate[i]) continue;
        auto it = std::find_if(panels.begin(), panels.end(),
                               [&](const Panel& p) { return similar(p, i); });
        if (it == panels.end()) {
            panels.push_back({Panel::Kind::Analog, analog[i].unit, {i}, kAnalogHeight});
        } else {
            it->items.push_back(i);
        }
    }
    // Many panels of one picture would each be thin: lower them a little.
    if (panels.size() > 3) {
        for (Panel& p : panels) p.height = kAnalogHeight * 3 / 4;
    }
    // Two-valued signals share one panel of lanes; others get a panel with an axis.
    Panel lanes{Panel::Kind::Lanes, "", {}, 0};
    std::vector<Panel> values;
    for (size_t s = 0; s < data.signals().size(); ++s) {
        const auto& changes = data.changes()[s];
        if (changes.empty()) continue;
        bool any = false;
        for (const auto& c : changes)
            any = any || defined(signal_number(data.signals()[s], c.value));
        if (!any) {
            left_out.push_back(data.signals()[s].name);
            continue;
        }
        // A real signal of 0 and 1 only is a gate drive too.
        bool two_valued = true;
        for (const auto& c : changes) {
            const double v = signal_number(data.signals()[s], c.value);
            two_valued = two_valued && (v == 0.0 || v == 1.0 || !defined(v));
        }
        if (two_valued) {
            lanes.items.push_back(s);
        } else {
            values.push_back({Panel::Kind::Value, "", {s}, kValueHeight});
        }
    }
    for (size_t i = 0; i < analog.size(); ++i) {
        if (gate[i]) lanes.analog_lanes.push_back(i);
    }
    if (!lanes.items.empty() || !lanes.analog_lanes.empty()) {
        lanes.height = 24 + kLaneHeight * int(lanes.items.size() + lanes.analog_lanes.size());
        panels.push_back(lanes);
    }
    for (auto& v : values) panels.push_back(v);
    return panels;
}

double largest_magnitude(const PlotRecorder& data, const Panel& panel) {
    double m = 0.0;
    const size_t width = data.values_per_point();
    const auto& v = data.values();
    for (size_t p = 0; p * width < v.size(); ++p) {
        for (size_t i : panel.items) {
            const double x = std::fabs(v[p * width + i]);
            if (std::isfinite(x)) m = std::max(m, x);
        }
    }
    return m;
}

// A title wrapped at word boundaries to what fits across the picture.
std::vector<std::string> title_lines(const std::string& title) {
    std::vector<std::string> lines{""};
    size_t at = 0;
    while (at < title.size()) {
        size_t end = title.find(' ', at);
        if (end == std::string::npos) end = title.size();
        const std::string word = title.substr(at, end - at);
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > kTitleColumns)
            lines.push_back("");
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        at = end + 1;
    }
    return lines;
}

int title_space(const Picture& picture) {
    std::string title = picture.title;
    if (!picture.note.empty()) title += " (" + picture.note + ")";
    return kTitleSpace + kTitleLine * (int(title_lines(title).size()) - 1);
}

// The commands that draw every panel; the same for each terminal.
std::string plot_commands(const PlotRecorder& data, const Picture& picture,
                          const std::vector<Panel>& panels, int height) {
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    std::string title = picture.title;
    // A title is a netlist's first comment line, often cut mid-sentence.
    while (!title.empty() && (title.back() == ',' || title.back() == ';' || title.back() == ':' ||
                              title.back() == ' ')) {
        title.pop_back();
    }
    if (title.empty()) title = "amsim";
    if (!picture.note.empty()) title += " (" + picture.note + ")";
    std::string title_expr;
    for (const std::string& l : title_lines(title)) {
        title_expr += (title_expr.empty() ? "" : ".\"\\n\".") + quoted(l);
    }
    line("set multiplot title " + title_expr);

    // Same left and right margins in every panel keep the time axes aligned.
    size_t longest_lane = 0, longest_key = 0;
    for (const Panel& p : panels) {
        for (size_t i : p.items) {
            if (p.kind == Panel::Kind::Lanes) {
                longest_lane = std::max(longest_lane, data.signals()[i].name.size());
            } else if (p.kind != Panel::Kind::Value) {
                longest_key = std::max(longest_key, data.analog()[i].name.size());
            }
        }
    }
    for (const Panel& p : panels) {
        for (size_t i : p.analog_lanes)
            longest_lane = std::max(longest_lane, data.analog()[i].name.size());
    }
    line(fmt::format("set lmargin {}", std::max<size_t>(11, longest_lane + 3)));
    line(fmt::format("set rmargin {}", longest_key ? std::min<size_t>(48, longest_key + 8) : 4));

    const Scale xs = picture.frequency
                         ? Scale{}
                         : scale_for(std::max(std::fabs(picture.from), std::fabs(picture.to)));
    const std::string x_expr =
        picture.frequency ? "($1)" : fmt::format("($1*{})", number(xs.factor));
    if (picture.log_axis) {
        line("set logscale x");
        line("set mxtics 10");
        line("set format x '%.0s%c'");
    }
    line(fmt::format("set xrange [{}:{}]", number(picture.from * xs.factor),
                     number(picture.to * xs.factor)));
    const std::string x_label = picture.frequency ? "frequency (Hz)" : "time (" + xs.prefix + "s)";
    const std::string x_format = picture.log_axis ? "'%.0s%c'" : "'%g'";

    int top = title_space(picture);
    for (size_t k = 0; k < panels.size(); ++k) {
        const Panel& p = panels[k];
        const bool last = k + 1 == panels.size();
        line(fmt::format("set tmargin at screen {:.5f}", 1.0 - double(top) / height));
        line(fmt::format("set bmargin at screen {:.5f}", 1.0 - double(top + p.height) / height));
        top += p.height + kGap;
        line(last ? "set format x " + x_format : "set format x ''");
        line(last ? "set xlabel " + quoted(x_label) : "unset xlabel");
        line("set autoscale y");
        line("set ytics autofreq");
        line("set format y '%g'");
        line("set grid xtics mxtics ytics");
        // A little room above and below, so that no trace runs along the frame.
        if (p.kind == Panel::Kind::Lanes) {
            line("set offsets 0, 0, 0, 0");
        } else {
            line("set autoscale yfix");
            line("set offsets 0, 0, graph 0.05, graph 0.05");
        }
        std::vector<std::string> parts;
        switch (p.kind) {
        case Panel::Kind::Analog: {
            // Headroom, so that a peak of 999 uA reads as 1 mA and not as 1000 uA at the top tick.
            const Scale ys =
                p.unit.empty() ? Scale{} : scale_for(1.05 * largest_magnitude(data, p));
            const std::string name = quantity_of_unit(p.unit);
            line("set ylabel " +
                 quoted(p.unit.empty() ? name : name + " (" + ys.prefix + p.unit + ")"));
            line("set key outside right top samplen 2");
            for (size_t i : p.items) {
                parts.push_back(fmt::format("$analog using {}:(${}*{}) with lines lw 1.5 title {}",
                                            x_expr, i + 2, number(ys.factor),
                                            quoted(data.analog()[i].name)));
            }
            break;
        }
        case Panel::Kind::Magnitude:
        case Panel::Kind::Phase: {
            const bool mag = p.kind == Panel::Kind::Magnitude;
            line("set ylabel " + quoted(mag ? "magnitude (dB" + p.unit + ")" : "phase (°)"));
            if (!mag) line("set ytics 45");
            line("set key outside right top samplen 2");
            for (size_t i : p.items) {
                // One colour per trace in every panel, so that a phase reads against its magnitude.
                parts.push_back(fmt::format("$analog using 1:{} with lines lt {} lw 1.5 title {}",
                                            2 + 2 * i + (mag ? 0 : 1), i + 1,
                                            quoted(data.analog()[i].name)));
            }
            break;
        }
        case Panel::Kind::Lanes: {
            // The first lane on top; each lane 0 at its base, 1 at base + 0.8.
            const size_t gates = p.analog_lanes.size();
            const size_t n = gates + p.items.size();
            std::string tics;
            for (size_t j = 0; j < n; ++j) {
                const double base = 1.5 * double(n - 1 - j);
                const bool analog_lane = j < gates;
                const size_t at = analog_lane ? p.analog_lanes[j] : p.items[j - gates];
                const std::string& name =
                    analog_lane ? data.analog()[at].name : data.signals()[at].name;
                tics += fmt::format("{}{} {}", j ? ", " : "", quoted(name), number(base + 0.4));
                parts.push_back(
                    analog_lane
                        ? fmt::format("$analog using {}:(${}*0.8+{}) with lines lw 1.5 notitle",
                                      x_expr, at + 2, number(base))
                        : fmt::format("$signal{} using {}:($2*0.8+{}) with steps lw 1.5 notitle",
                                      at, x_expr, number(base)));
            }
            line("unset ylabel");
            line("set ytics (" + tics + ")");
            line(fmt::format("set yrange [-0.35:{}]", number(1.5 * double(n - 1) + 1.15)));
            line("set grid xtics mxtics noytics");
            line("unset key");
            break;
        }
        case Panel::Kind::Value: {
            const size_t s = p.items[0];
            line("set ylabel " + quoted(data.signals()[s].name));
            line("unset key");
            parts.push_back(
                fmt::format("$signal{} using {}:2 with steps lw 1.5 notitle", s, x_expr));
            break;
        }
        }
        std::string plot = "plot ";
        for (size_t i = 0; i < parts.size(); ++i) plot += (i ? ", \\\n     " : "") + parts[i];
        line(plot);
        if (p.kind == Panel::Kind::Lanes) line("set autoscale y");
    }
    line("unset multiplot");
    return out;
}

}  // namespace

std::string gnuplot_script(const PlotRecorder& data, const Picture& picture,
                           std::vector<std::string>* left_out) {
    std::vector<std::string> unused;
    const std::vector<Panel> panels = layout(data, picture, left_out ? *left_out : unused);
    if (panels.empty()) return {};
    int height = title_space(picture) + kAxisSpace;
    for (const Panel& p : panels) height += p.height + kGap;
    height -= kGap;

    std::string out = "# amsim: " + picture.base + "\nreset\nset encoding utf8\n";
    out += "set datafile separator whitespace\n";
    // The data, once, for both files.
    const size_t width = data.values_per_point();
    const auto& x = data.abscissa();
    const auto& v = data.values();
    out += "$analog << EOD\n";
    for (size_t p = 0; p < x.size(); ++p) {
        out += number(x[p]);
        if (picture.frequency) {
            for (size_t i = 0; i + 1 < width; i += 2) {
                const double re = v[p * width + i], im = v[p * width + i + 1];
                const double mag = std::hypot(re, im);
                out += " " + (mag > 0.0 ? number(20.0 * std::log10(mag)) : std::string("NaN"));
                out += " " + number(std::atan2(im, re) * 180.0 / M_PI);
            }
        } else {
            for (size_t i = 0; i < width; ++i) out += " " + number(v[p * width + i]);
        }
        out += "\n";
    }
    out += "EOD\n";
    const double end = data.complete() ? std::max(picture.to, data.end()) : data.end();
    for (size_t s = 0; s < data.signals().size(); ++s) {
        const auto& changes = data.changes()[s];
        if (changes.empty()) continue;
        out += fmt::format("$signal{} << EOD\n", s);
        auto value = [&](uint64_t word) {
            const double y = signal_number(data.signals()[s], word);
            return defined(y) ? number(y) : std::string("NaN");
        };
        for (const auto& c : changes) out += number(c.time) + " " + value(c.value) + "\n";
        // Steps end at the last point: hold the last value there.
        if (end > changes.back().time)
            out += number(end) + " " + value(changes.back().value) + "\n";
        out += "EOD\n";
    }
    const std::string commands = plot_commands(data, picture, panels, height);
    out += fmt::format(
        "set terminal pngcairo size {},{} font 'sans,10' noenhanced background '#ffffff'\n", kWidth,
        height);
    out += "set output " + quoted(picture.base + ".png") + "\n" + commands;
    out +=
        fmt::format("set terminal svg size {},{} font 'sans,10' noenhanced background '#ffffff'\n",
                    kWidth, height);
    out += "set output " + quoted(picture.base + ".svg") + "\n" + commands;
    out += "unset output\n";
    return out;
}

Drawn draw_picture(const PlotRecorder& data, const Picture& picture, std::string& error,
                   std::vector<std::string>& left_out) {
    const std::string script = gnuplot_script(data, picture, &left_out);
    if (script.empty()) {
        error = data.abscissa().empty() && !data.analog().empty()
                    ? "no point was computed"
                    : "no trace or signal has a point to draw";
        return Drawn::Nothing;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/amsim-plot-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        error = fmt::format("cannot write a temporary file in {}: {}", tmp && *tmp ? tmp : "/tmp",
                            std::strerror(errno));
        return Drawn::Failed;
    }
    bool written = ::write(fd, script.data(), script.size()) == ssize_t(script.size());
    written = (::close(fd) == 0) && written;
    if (!written) {
        error = "cannot write the temporary file " + path;
        std::remove(path.c_str());
        return Drawn::Failed;
    }
    const bool drawn = sc::output::run_gnuplot(path, error);
    std::remove(path.c_str());
    if (!drawn) return Drawn::Failed;
    for (const char* ext : {".png", ".svg"}) {
        struct stat st {};
        if (stat((picture.base + ext).c_str(), &st) != 0 || st.st_size == 0) {
            error = "gnuplot wrote no " + picture.base + ext;
            return Drawn::Failed;
        }
    }
    return Drawn::Yes;
}

}  // namespace amsim
