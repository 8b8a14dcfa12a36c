// The three converter assemblies through the real kernel: each against the
// same children wired by hand at top level in the same run (the waveforms
// agree to rounding), the example circuits against textbook values (the
// diode bridge's and the thyristor bridge's mean DC voltage, the inverter's
// fundamental current and its carrier sidebands), and an assembly whose
// children's library is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amsim_run.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// ---- running a netlist ---------------------------------------------------------------

// One trace of a run: a node's value, the difference of two nodes, or the
// current of a built-in element.
struct probe_item {
    std::string plus, minus, element;
    static probe_item v(const std::string& p, const std::string& m = "") { return {p, m, ""}; }
    static probe_item i(const std::string& e) { return {"", "", e}; }
};

struct waves : sc::TranObserver {
    sc::Simulator* sim = nullptr;
    std::vector<const sc::Node*> plus, minus;
    std::vector<const sc::Instance*> elements;
    std::vector<double> time;
    std::vector<std::vector<double>> values;  // [trace][point]
    long rejected_steps = 0;                  // of the whole run

    void point(double t) override {
        time.push_back(t);
        for (size_t k = 0; k < values.size(); ++k) {
            double v = 0.0;
            if (elements[k]) {
                v = sim->builtin_current(*elements[k]);
            } else {
                v = sim->value(plus[k]) - (minus[k] ? sim->value(minus[k]) : 0.0);
            }
            values[k].push_back(v);
        }
    }
};

waves run(const sc::netlist::Netlist& nl, const std::vector<probe_item>& traces) {
    sc::Simulator sim;
    sim.load(nl);
    sim.finalize();
    waves w;
    w.sim = &sim;
    for (const probe_item& t : traces) {
        const sc::Node* p = t.plus.empty() ? nullptr : sim.circuit.find_node(t.plus);
        const sc::Node* m = t.minus.empty() ? nullptr : sim.circuit.find_node(t.minus);
        const sc::Instance* e = t.element.empty() ? nullptr : sim.circuit.find_instance(t.element);
        EXPECT_TRUE(p || e) << "no trace " << t.plus << t.element;
        w.plus.push_back(p);
        w.minus.push_back(m);
        w.elements.push_back(e);
        w.values.emplace_back();
    }
    const sc::netlist::Analysis& tran = nl.analyses.at(0);
    const sc::TranSettings s{tran.args.at(0), tran.args.at(1), 0.0, 0.0};
    const sc::TranResult r = sim.run_tran(s, &w);
    EXPECT_TRUE(r.completed) << r.failure;
    w.rejected_steps = sim.stats.rejected_steps;
    w.sim = nullptr;
    return w;
}

waves run_text(const std::string& text, const std::vector<probe_item>& traces) {
    return run(sc::netlist::parse_netlist(text, "assemblies.cir"), traces);
}

std::string example(const std::string& name) {
    return std::string(AMS_SOURCE_DIR) + "/examples/" + name;
}

// The largest difference between two traces of one run, relative to the
// largest magnitude either reaches.
double relative_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double scale = 0.0, worst = 0.0;
    for (size_t k = 0; k < a.size(); ++k) {
        scale = std::max({scale, std::fabs(a[k]), std::fabs(b[k])});
        worst = std::max(worst, std::fabs(a[k] - b[k]));
    }
    return scale > 0.0 ? worst / scale : worst;
}

// The linear interpolation of a trace at t.
double at(const waves& w, size_t trace, double t) {
    const auto it = std::lower_bound(w.time.begin(), w.time.end(), t);
    if (it == w.time.begin()) return w.values[trace].front();
    if (it == w.time.end()) return w.values[trace].back();
    const size_t k = size_t(it - w.time.begin());
    const double t0 = w.time[k - 1], t1 = w.time[k];
    const double a = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
    return w.values[trace][k - 1] + a * (w.values[trace][k] - w.values[trace][k - 1]);
}

// The mean of a trace over [t0, t1], by the trapezoids of its accepted points.
double mean(const waves& w, size_t trace, double t0, double t1) {
    double sum = 0.0;
    for (size_t k = 1; k < w.time.size(); ++k) {
        const double a = std::max(w.time[k - 1], t0), b = std::min(w.time[k], t1);
        if (b <= a) continue;
        sum += 0.5 * (at(w, trace, a) + at(w, trace, b)) * (b - a);
    }
    return sum / (t1 - t0);
}

// The complex amplitude of the frequency f = h / (t1 - t0) over the whole
// periods [t0, t1]: the trace resampled on 2^16 points and transformed.
struct spectrum {
    double window;
    std::vector<std::complex<double>> bins;  // bins[h]: amplitude at h / window
    double amplitude(double f) const { return std::abs(bins.at(size_t(std::lround(f * window)))); }
};

spectrum fourier(const waves& w, size_t trace, double t0, double t1, size_t highest_bin) {
    const size_t n = 1 << 16;
    std::vector<double> x(n);
    for (size_t k = 0; k < n; ++k) x[k] = at(w, trace, t0 + (t1 - t0) * double(k) / double(n));
    spectrum s{t1 - t0, {}};
    for (size_t h = 0; h <= highest_bin; ++h) {
        std::complex<double> sum = 0.0;
        const double step = -2.0 * pi * double(h) / double(n);
        for (size_t k = 0; k < n; ++k) sum += x[k] * std::polar(1.0, step * double(k));
        s.bins.push_back(sum * (h == 0 ? 1.0 : 2.0) / double(n));
    }
    return s;
}

// ---- equivalence: each assembly against its children wired by hand -----------------------

const std::string three_phase_400v =
    ".param vll=400\n"
    "Va a 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 0)\n"
    "Vb b 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 -120)\n"
    "Vc c 0 SIN(0 {vll*sqrt(2/3)} 50 0 0 120)\n";

// Both copies share the sources and hence every time point; only the
// order of their unknowns in the one system differs.
constexpr double rounding = 1e-9;

TEST(AssemblyEquivalence, DiodeBridgeIsItsSixDiodes) {
    for (const auto& [arch, diodes] : {std::pair<const char*, const char*>{"equiv", "equiv"},
                                       std::pair<const char*, const char*>{"exp", "behav"}}) {
        SCOPED_TRACE(arch);
        std::string text = "* diode bridge twice\n" + three_phase_400v;
        text += std::string("Xbr stdparts.rectifier_6pulse(") + arch +
                ") a=a b=b c=c p=p1 m=m1 vf=0.7 rb=2m\n";
        const char* ends[][2] = {{"a", "p2"}, {"b", "p2"}, {"c", "p2"},
                                 {"m2", "a"}, {"m2", "b"}, {"m2", "c"}};
        for (int k = 0; k < 6; ++k) {
            text += "Xd" + std::to_string(k + 1) + " stdparts.d(" + diodes + ") p=" + ends[k][0] +
                    " m=" + ends[k][1] + " isat=1e-12 vt=0.035 rr=100k vf=0.7 rb=2m\n";
        }
        text += "R1 p1 m1 20\nR2 p2 m2 20\n.tran 20u 30m\n.end\n";
        const waves w =
            run_text(text, {probe_item::v("p1", "m1"), probe_item::v("p2", "m2"),
                            probe_item::v("p1"), probe_item::v("p2"), probe_item::v("Xbr.d4.i"),
                            probe_item::v("Xd4.i"), probe_item::i("R1"), probe_item::i("R2")});
        ASSERT_GT(w.time.size(), 500u);
        for (size_t k = 0; k < 8; k += 2) {
            EXPECT_LT(relative_difference(w.values[k], w.values[k + 1]), rounding) << k;
        }
        EXPECT_GT(mean(w, 0, 10e-3, 30e-3), 500.0);  // the bridge conducts
    }
}

TEST(AssemblyEquivalence, ThyristorBridgeIsItsSeventeenChildren) {
    std::string text = "* thyristor bridge twice\n" + three_phase_400v +
                       "Qlf lfront DC 100u\nQld lend DC 10m\nQcd cend DC 1u\n"
                       "Xbr stdparts.rectifier_6pulse_thyristor l_front=lfront l_end=lend "
                       "c_end=cend a_in=a b_in=b c_in=c p_out=p1 m_out=m1 pwm_freq=50 "
                       "pwm_phase=198\n";
    // By hand: the same children in the same order, with the bridge's values.
    const char* lines[] = {"a", "b", "c"};
    for (int k = 0; k < 3; ++k) {
        text += std::string("Xl") + lines[k] + " stdparts.l l=lfront p=" + lines[k] + " m=hnet_" +
                std::to_string(k + 1) + " i0=0 use_i0=false\n";
    }
    const char* thyristors[][2] = {{"hnet_1", "hnet_4"}, {"m2", "hnet_3"},     {"hnet_2", "hnet_4"},
                                   {"m2", "hnet_1"},     {"hnet_3", "hnet_4"}, {"m2", "hnet_2"}};
    for (int k = 0; k < 6; ++k) {
        const std::string n = std::to_string(k + 1);
        text += "Xt" + n + " gridparts.thyristor_ideal gate=hs_" + n + " powerloss=hloss" + n +
                " anode=" + thyristors[k][0] + " cathode=" + thyristors[k][1] +
                " ron=1e-5 goff=1e-5 vknee=0.8\n";
    }
    text += "Qduty hduty DC 0.05\n";
    for (int k = 0; k < 6; ++k) {
        const std::string n = std::to_string(k + 1);
        text += "Xp" + n + " gridparts.pwm_b duty_cycle=hduty bval=hs_" + n +
                " freq=50 phase=" + std::to_string(198 + 240 + 60 * k) + "\n";
    }
    text +=
        "Xlf stdparts.l l=lend p=hnet_4 m=p2 i0=0 use_i0=false\n"
        "Xcf stdparts.c c=cend p=p2 m=m2 v0=0 use_v0=false\n"
        "R1 p1 m1 20\nR2 p2 m2 20\n.tran 10u 60m\n.end\n";
    const waves w = run_text(
        text, {probe_item::v("p1", "m1"), probe_item::v("p2", "m2"), probe_item::v("Xbr.net_4"),
               probe_item::v("hnet_4"), probe_item::v("Xbr.la.i"), probe_item::v("Xla.i"),
               probe_item::v("Xbr.thyristor_ideal2.i"), probe_item::v("Xt2.i"), probe_item::i("R1"),
               probe_item::i("R2")});
    ASSERT_GT(w.time.size(), 500u);
    // A bridge node held only by off thyristors (goff 1e-5 S) is badly
    // conditioned: there the copies agree to the Newton tolerance, which the
    // first iteration from the predicted point already meets, not to rounding.
    constexpr double newton_agreement = 1e-5;
    for (size_t k = 0; k < 10; k += 2) {
        EXPECT_LT(relative_difference(w.values[k], w.values[k + 1]), newton_agreement) << k;
    }
    EXPECT_GT(mean(w, 0, 40e-3, 60e-3), 400.0);  // fired and conducting
}

// The bridge fed by 1 kHz complementary gates, phases 1/3 period apart, into
// a star RL load; by hand, the 30 children of its six legs.
TEST(AssemblyEquivalence, ConverterBridgeIsItsThirtyChildren) {
    for (const char* arch : {"equiv", "behav"}) {
        SCOPED_TRACE(arch);
        std::string text = "* converter bridge twice\nVdc p 0 400\nQcs cs DC 1n\n";
        const char* legs[] = {"11", "12", "21", "22", "31", "32"};
        for (int phase = 0; phase < 3; ++phase) {
            const std::string delay = std::to_string(phase * 333) + "u";
            text += std::string("Qg") + legs[2 * phase] + " g" + legs[2 * phase] + " PULSE(-1 1 " +
                    delay + " 1u 1u 420u 1m)\n";
            text += std::string("Qg") + legs[2 * phase + 1] + " g" + legs[2 * phase + 1] +
                    " PULSE(1 -1 " + delay + " 1u 1u 420u 1m)\n";
        }
        text += std::string("Xinv stdparts.tprc(") + arch + ") c_val=cs";
        for (const char* s : legs) text += std::string(" ctrl") + s + "=g" + s;
        for (const char* s : legs) {
            text += std::string(" i") + s + "=i" + s + " v" + s + "=v" + s;
        }
        text += " p=p n=0 a=pa b=pb c=pc sw_vf=0.9 diode_vf=0.7\n";
        const char* phases[] = {"a", "b", "c"};
        for (int k = 0; k < 6; ++k) {
            const std::string s = legs[k], x = std::string("h") + phases[k / 2];
            const std::string net = "hnet_" + std::to_string(k + 1);
            const bool upper = k % 2 == 0;
            const std::string hi = upper ? net : x, lo = upper ? x : net;
            text += "Xsw" + s + " stdparts.igbt(" + arch + ") ctrl=g" + s + " c=" + hi +
                    " e=" + lo + " isat=1e-12 vt=0.035 rr=100k vf=0.9 rb=1m\n";
            text += "Xdiode" + s + " stdparts.d(" + arch + ") p=" + lo + " m=" + hi +
                    " isat=1e-12 vt=0.035 rr=100k vf=0.7 rb=1m\n";
            text += "Xc" + s + " stdparts.c c=cs p=" + hi + " m=" + lo + " v0=0 use_v0=false\n";
            text += "Xam" + s + " stdparts.am i=hi" + s +
                    (upper ? " p=p m=" + net : " p=" + net + " m=0") + "\n";
            text += "Xvm" + s + " stdparts.vm v=hv" + s + " p=" + hi + " m=" + lo + "\n";
        }
        for (const std::string copy : {"p", "h"}) {
            for (const char* ph : phases) {
                text += "R" + copy + ph + " " + copy + ph + " " + copy + "l" + ph + " 10\n";
                text += "Xl" + copy + ph + " stdparts.l l=lval p=" + copy + "l" + ph +
                        " m=" + copy + "star use_i0=false\n";
            }
        }
        text += "Ql lval DC 10m\n.tran 2u 4m\n.end\n";
        const waves w = run_text(
            text, {probe_item::v("pa", "pb"), probe_item::v("ha", "hb"), probe_item::i("Rpa"),
                   probe_item::i("Rha"), probe_item::v("i12"), probe_item::v("hi12"),
                   probe_item::v("v31"), probe_item::v("hv31"), probe_item::v("Xinv.net_3"),
                   probe_item::v("hnet_3"), probe_item::v("Xinv.c22.i"), probe_item::v("Xc22.i")});
        ASSERT_GT(w.time.size(), 500u);
        for (size_t k = 0; k < 12; k += 2) {
            EXPECT_LT(relative_difference(w.values[k], w.values[k + 1]), rounding) << k;
        }
        // It switches: the line voltage reaches both rails.
        double highest = 0.0;
        for (double v : w.values[0]) highest = std::max(highest, std::fabs(v));
        EXPECT_GT(highest, 390.0);
    }
}

// ---- the examples against textbook values -----------------------------------------------

// 3 sqrt(2) / pi = 1.35: the mean of the six-pulse envelope per volt line-to-line.
constexpr double six_pulse = 1.35;

TEST(AssemblyExamples, DiodeBridgeMeanIsTheEnvelopeLessTwoDiodeDrops) {
    const waves w = run(sc::netlist::read_netlist_file(example("rectifier_6pulse.cir")),
                        {probe_item::v("dcp", "dcm"), probe_item::i("Rl")});
    // Two whole periods once the start has died away.
    const double vd = mean(w, 0, 60e-3, 100e-3);
    const double id = mean(w, 1, 60e-3, 100e-3);
    const double drop = 2.0 * (0.8 + 1e-3 * id);  // vf + rb i of the two conducting diodes
    const double expected = six_pulse * 400.0 - drop;
    EXPECT_NEAR(vd, expected, 0.01 * expected) << "mean " << vd;
    EXPECT_NEAR(id, vd / 20.0, 0.01 * id);
}

TEST(AssemblyExamples, ThyristorBridgeMeanFollowsTheFiringAngle) {
    for (double alpha : {15.0, 30.0, 45.0}) {
        SCOPED_TRACE(alpha);
        sc::netlist::ReadOptions options;
        options.overrides.push_back({"alpha", std::to_string(alpha)});
        const waves w =
            run(sc::netlist::read_netlist_file(example("rectifier_thyristor.cir"), options),
                {probe_item::v("dcp", "dcm"), probe_item::i("Rl")});
        const double vd = mean(w, 0, 60e-3, 100e-3);
        const double id = mean(w, 1, 60e-3, 100e-3);
        // The allowance for commutation overlap: 3 w Ls Id / pi with the
        // example's 100 uH per line (0.7 V at 23 A). The thyristors' own
        // 0.8 V each stays inside the tolerance.
        const double overlap = 3.0 * 2.0 * pi * 50.0 * 100e-6 * id / pi;
        const double expected = six_pulse * 400.0 * std::cos(alpha * pi / 180.0) - overlap;
        EXPECT_NEAR(vd, expected, 0.02 * expected) << "mean " << vd;
    }
}

TEST(AssemblyExamples, InverterCurrentFundamentalAndLineVoltageSidebands) {
    const waves w = run(sc::netlist::read_netlist_file(example("inverter.cir")),
                        {probe_item::i("Ra"), probe_item::v("pa", "pb")});
    // Three whole 50 Hz periods after the start; bins are 1/60 ms apart.
    const double t0 = 40e-3, t1 = 100e-3, f0 = 50.0, fc = 1000.0;
    const spectrum current = fourier(w, 0, t0, t1, size_t(60e-3 * f0) + 1);
    const double expected = 200.0 / std::abs(std::complex<double>(10.0, 2.0 * pi * f0 * 10e-3));
    EXPECT_NEAR(current.amplitude(f0), expected, 0.02 * expected);

    const spectrum line = fourier(w, 1, t0, t1, size_t(60e-3 * 2.6 * fc));
    const double fundamental = line.amplitude(f0);
    EXPECT_NEAR(fundamental, std::sqrt(3.0) * 200.0, 0.02 * std::sqrt(3.0) * 200.0);
    // The 5th and 7th harmonics stay small; the carrier and its multiples do
    // not appear themselves, their sidebands do.
    for (double h : {5.0, 7.0}) {
        EXPECT_LT(line.amplitude(h * f0), 0.02 * fundamental) << h;
    }
    for (double f : {fc, 2.0 * fc}) EXPECT_LT(line.amplitude(f), 0.02 * fundamental) << f;
    double first_group = 0.0, second_group = 0.0;
    for (double k : {-2.0, -1.0, 1.0, 2.0}) {
        EXPECT_GT(line.amplitude(fc + k * f0), 0.1 * fundamental) << fc + k * f0;
        first_group += line.amplitude(fc + k * f0);
        second_group += line.amplitude(2.0 * fc + k * f0);
    }
    EXPECT_GT(second_group, 0.2 * fundamental);
    // Above the fundamental, the strongest line lies in the first sideband group.
    double strongest = 0.0, strongest_f = 0.0;
    for (size_t h = size_t(2.0 * f0 * line.window); h < line.bins.size(); ++h) {
        if (std::abs(line.bins[h]) > strongest) {
            strongest = std::abs(line.bins[h]);
            strongest_f = double(h) / line.window;
        }
    }
    EXPECT_NEAR(strongest_f, fc, 2.0 * f0);
    EXPECT_GT(first_group, 0.5 * fundamental);
    // Each commutation's diode takes over at the end of its snubber's ramp,
    // inside Newton: a rejected step holding that switch brackets it. The
    // steps used to creep up on it, three rejections a commutation (2,895
    // in the run; 2,278 with the bracket).
    EXPECT_LE(w.rejected_steps, 2500);
}

// At tight tolerances an IGBT or diode sitting at its knee can make full
// Newton steps alternate between its two segments; the run must still reach
// its end, and agree with the default run.
TEST(AssemblyExamples, InverterRunsToTheEndAtTightTolerances) {
    std::ifstream in(example("inverter.cir"));
    std::stringstream text;
    text << in.rdbuf();
    std::string loose = text.str();
    const size_t tran = loose.find(".tran 10u 100m");
    ASSERT_NE(tran, std::string::npos);
    loose.replace(tran, 14, ".tran 10u 20m");
    std::string tight = loose;
    tight.insert(tight.find(".tran"), ".options reltol=1e-4 vntol=1e-7 abstol=1e-12\n");
    const waves a = run_text(loose, {probe_item::i("Ra")});
    const waves b = run_text(tight, {probe_item::i("Ra")});
    ASSERT_FALSE(b.time.empty());
    EXPECT_DOUBLE_EQ(b.time.back(), 20e-3);
    // 19.1 A amplitude: the two agree to well within a percent of it.
    for (double t = 1e-3; t < 20e-3; t += 0.5e-3) {
        EXPECT_NEAR(at(a, 0, t), at(b, 0, t), 0.1) << t;
    }
}

TEST(AssemblyExamples, RunWithAmsimFromTheRepositoryRoot) {
    const std::string out = amsim_run::fresh_folder("assembly_examples");
    for (const char* name : {"rectifier_6pulse", "rectifier_thyristor", "inverter"}) {
        const amsim_run::Outcome r =
            amsim_run::run(std::string("examples/") + name + ".cir -q -o " + amsim_run::quoted(out),
                           AMS_SOURCE_DIR, 120);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(std::filesystem::exists(out + "/" + name + ".csv")) << name;
    }
}

// ---- bad input ------------------------------------------------------------------------------

TEST(AssemblyBadInput, AMissingChildLibraryStopsBeforeSimulating) {
    const std::string folder = amsim_run::fresh_folder("assembly_missing");
    const std::string empty = folder + "/empty";
    std::filesystem::create_directories(empty);
    // stdparts keeps its libraries; gridparts, where the thyristors and the
    // pulse sources live, points at a folder without them.
    const std::string text =
        "* thyristor bridge without its gridparts children\n.lib gridparts " + empty + "\n" +
        three_phase_400v +
        "Qlf lfront DC 100u\nQld lend DC 10m\nQcd cend DC 1u\n"
        "Xbr stdparts.rectifier_6pulse_thyristor l_front=lfront l_end=lend c_end=cend a_in=a "
        "b_in=b c_in=c p_out=dcp m_out=dcm pwm_freq=50\nRl dcp dcm 20\n.tran 10u 20m\n.end\n";
    std::ofstream(folder + "/missing.cir") << text;

    const amsim_run::Outcome r = amsim_run::run("missing.cir", folder);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("gridparts.thyristor_ideal"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Xbr.thyristor_ideal1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("thyristor_ideal.so not found"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing.csv"));

    // The rest is elaborated: every child is asked for, the filter elements are built.
    sc::Simulator sim;
    sim.trace.enabled = true;
    EXPECT_THROW(sim.load(sc::netlist::parse_netlist(text, folder + "/missing.cir")),
                 sc::netlist::NetlistError);
    size_t requests = 0;
    for (const sc::TraceRecord& t : sim.trace.records()) {
        requests += t.instance_path == "Xbr" && t.operation == "vhdl_add_child_device";
    }
    EXPECT_EQ(requests, 17u);
    for (const char* built : {"Xbr.la", "Xbr.lb", "Xbr.lc", "Xbr.lf", "Xbr.cf"}) {
        EXPECT_NE(sim.circuit.find_instance(built), nullptr) << built;
    }
    EXPECT_EQ(sim.circuit.find_instance("Xbr.thyristor_ideal1"), nullptr);
}

}  // namespace
