"""The amsim Python module against closed forms, and its errors against amsim's.

Run by ctest (PYTHONPATH=build/python, AMSIM=build/bin/amsim).
"""

import math
import os
import shutil
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest

import amsim

SOURCE = Path(__file__).resolve().parents[2]
AMSIM = os.path.abspath(os.environ.get("AMSIM", str(SOURCE / "build" / "bin" / "amsim")))

# 1 V through R into 1 uF held at 0 V at the operating point: tau = R C.
RC = """* RC charge
.param r=1k
V1 in 0 DC 1
R1 in out {r}
Qc cval DC 1u
Xc stdparts.c c=cval p=out m=0 use_v0=true v0=0
.tran 10u 5m
.probe v(out) i(R1)
.meas tran vend find v(out) at=2m
.end
"""


def test_rc_charge_follows_the_exponential():
    r = amsim.run(text=RC, reltol=1e-6)
    t, v = r.time, r["v(out)"]
    assert t.dtype == np.float64 and v.dtype == np.float64
    assert t[0] == 0.0 and t[-1] == pytest.approx(5e-3, rel=1e-12)
    assert np.all(np.diff(t) > 0)
    # Every accepted point, not a decimated copy: a 5 ms run at 10 us steps
    # has hundreds of them.
    assert len(t) > 100
    exact = 1.0 - np.exp(-t / 1e-3)
    assert np.max(np.abs(v - exact)) < 1e-4  # volts, at reltol 1e-6
    # The resistor's current is what the capacitor takes: (1 - v) / R.
    assert np.max(np.abs(r["i(R1)"] - (1.0 - v) / 1e3)) < 1e-9
    assert r.meas["vend"] == pytest.approx(1.0 - math.exp(-2.0), abs=1e-4)
    assert r.stats["time_points"] == len(t) - 1 or r.stats["time_points"] >= len(t) - 1


@pytest.mark.parametrize("value, tau", [(2000, 2e-3), ("2k", 2e-3), ("500", 0.5e-3), (4.7e3, 4.7e-3)])
def test_params_override_the_netlist(value, tau):
    r = amsim.run(text=RC, params={"r": value}, reltol=1e-6)
    t, v = r.time, r["v(out)"]
    assert np.max(np.abs(v - (1.0 - np.exp(-t / tau)))) < 1e-4


def test_run_reads_a_file(tmp_path):
    path = tmp_path / "rc.cir"
    path.write_text(RC)
    by_file = amsim.run(path, reltol=1e-6)
    by_text = amsim.run(text=RC, reltol=1e-6)
    np.testing.assert_array_equal(by_file.time, by_text.time)
    np.testing.assert_array_equal(by_file["v(out)"], by_text["v(out)"])
    assert not list(tmp_path.glob("rc.*.csv")) and not list(tmp_path.glob("rc.csv"))


def test_an_rl_operating_point():
    # 10 V into 5 ohm in series with an inductor left free at the operating
    # point: a short at DC.
    r = amsim.run(text="""* RL at DC
V1 in 0 DC 10
R1 in mid 5
Ql lval DC 1m
Xl stdparts.l l=lval p=mid m=0 use_i0=false
.op
.end
""")
    assert r.op["in"] == pytest.approx(10.0, abs=1e-9)
    assert r.op["v(mid)"] == pytest.approx(0.0, abs=1e-6)
    assert r.op["i(R1)"] == pytest.approx(2.0, rel=1e-6)
    assert r.analyses[0].kind == "op"


def test_the_ac_corner_of_an_rc_lowpass():
    r = amsim.run(SOURCE / "examples" / "rc_lowpass_ac.cir")
    f, h = r.ac.freq, r.ac["v(out)"]
    assert h.dtype == np.complex128
    assert f[0] == pytest.approx(1.0) and f[-1] == pytest.approx(1e5)
    exact = 1.0 / (1.0 + 2j * math.pi * f * 1e3 * 1e-6)
    np.testing.assert_allclose(h, exact, rtol=1e-6)
    # At the corner 1/(2 pi R C) the gain is 1/sqrt(2) and the phase -45 degrees.
    fc = 1.0 / (2 * math.pi * 1e-3)
    gain = np.interp(math.log10(fc), np.log10(f), np.abs(h))
    assert gain == pytest.approx(1 / math.sqrt(2), rel=2e-3)


def test_every_analysis_is_kept():
    r = amsim.run(text=RC.replace(".end", ".op\n.tran 10u 1m\n.end"), reltol=1e-6)
    assert [a.label for a in r.analyses] == ["tran", "op", "tran2"]
    assert r.analyses[2].time[-1] == pytest.approx(1e-3)
    assert r.op["out"] == pytest.approx(0.0, abs=1e-9)  # held at v0 = 0


def test_event_signals_come_as_times_and_values():
    r = amsim.run(SOURCE / "examples" / "rectifier_thyristor.cir", params={"alpha": 30})
    times, values = r.signals["Xbr.s_1"]
    assert len(times) == len(values) and len(times) >= 8
    # The firing pulses of thyristor 1 repeat at 50 Hz.
    rises = times[1:][np.diff(values) > 0]
    assert np.allclose(np.diff(rises), 20e-3, atol=1e-6)


def test_two_runs_in_threads_do_not_interfere():
    results = {}

    def one(tau):
        results[tau] = amsim.run(text=RC, params={"r": tau / 1e-6}, reltol=1e-6)

    threads = [threading.Thread(target=one, args=(tau,)) for tau in (1e-3, 3e-3, 0.5e-3, 2e-3)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for tau, r in results.items():
        assert np.max(np.abs(r["v(out)"] - (1.0 - np.exp(-r.time / tau)))) < 1e-4


def test_bridges_in_threads_match_the_same_runs_one_after_the_other():
    # Event processes, child units and latches: a run on a thread beside
    # another gives bit for bit what it gives alone.
    path = SOURCE / "examples" / "rectifier_thyristor.cir"
    alone = {a: amsim.run(path, params={"alpha": a}) for a in (30, 60)}
    together = {}

    def one(a):
        together[a] = amsim.run(path, params={"alpha": a})

    threads = [threading.Thread(target=one, args=(a,)) for a in (30, 60, 30, 60)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for a in (30, 60):
        np.testing.assert_array_equal(together[a].time, alone[a].time)
        np.testing.assert_array_equal(together[a]["v(dcp,dcm)"], alone[a]["v(dcp,dcm)"])
        for name, (times, values) in alone[a].signals.items():
            np.testing.assert_array_equal(together[a].signals[name][0], times)
            np.testing.assert_array_equal(together[a].signals[name][1], values)


def test_the_interpreter_runs_on_while_a_simulation_runs():
    # The lock is released inside the engine: the main thread keeps counting
    # while a thread simulates, where a held lock would stop it until the end.
    path = SOURCE / "examples" / "rectifier_thyristor.cir"
    done = threading.Event()
    spans = []

    def simulate():
        import time

        start = time.perf_counter()
        amsim.run(path, params={"alpha": 30})
        spans.append(time.perf_counter() - start)
        done.set()

    th = threading.Thread(target=simulate)
    counted = 0
    th.start()
    while not done.is_set():
        counted += 1
    th.join()
    assert spans and spans[0] > 0.01
    # Measured: millions of rounds over the run; a held lock leaves a few.
    assert counted > 10000


def test_pss_measurements_are_over_the_settled_period():
    r = amsim.run(
        text="""* RC square wave
V1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)
R1 in out 1k
C1 out 0 10u
.pss 1k
.meas pss vlow min v(out)
.end
"""
    )
    q = math.exp(-1e-3 / 20e-3)
    assert r.analyses[0].kind == "pss"
    assert abs(r.meas["vlow"] - q / (1 + q)) < 1e-4
    assert r.analyses[0].time[0] == 0.0


def test_fourier_tables_come_as_arrays():
    # sin + sin(3x)/3 on 0.5 V: THD 100/3 %; the 5 Hz line has no whole
    # period in 40 ms, and so no table.
    r = amsim.run(text="""* two harmonics in series
V1 a 0 SIN(0.5 1 50)
V3 b a SIN(0 {1/3} 150)
R1 b 0 1k
.tran 20u 40m
.four 50 4 v(b) i(R1)
.four 5 v(a)
""")
    assert [(f["item"], f["analysis"]) for f in r.four] == [("v(b)", "tran"), ("i(R1)", "tran")]
    v = r.four[0]
    assert v["unit"] == "V"
    assert list(v["harmonic"]) == [0, 1, 2, 3, 4]
    assert list(v["frequency"]) == [0.0, 50.0, 100.0, 150.0, 200.0]
    assert v["magnitude"] == pytest.approx([0.5, 1.0, 0.0, 1.0 / 3, 0.0], abs=2e-5)
    assert v["thd"] == pytest.approx(100.0 / 3, abs=5e-3)
    assert r.four[1]["magnitude"][1] == pytest.approx(1e-3, rel=1e-4)


def test_a_failed_analysis_is_kept_when_asked():
    # A pulse source at a negative frequency loops at zero delay: the
    # transient fails at t = 0 after its operating point.
    path = SOURCE / "tests" / "bad" / "pwm_freq_negative.cir"
    r = amsim.run(path, check=False)
    assert not r.completed and "transient failed" in r.failure
    with pytest.raises(amsim.Error, match="transient failed"):
        amsim.run(path)


def test_the_options_are_checked():
    with pytest.raises(amsim.Error, match="unknown integration method 'rk4'"):
        amsim.run(text=RC, method="rk4")
    with pytest.raises(amsim.Error, match="option reltol needs a positive number"):
        amsim.run(text=RC, reltol=-1)
    # Backward Euler's first-order error is far above the trapezoidal rule's
    # at the same tolerance: the option reaches the integrator.
    errors = {}
    for method in ("trap", "euler"):
        r = amsim.run(text=RC, method=method, reltol=1e-6)
        errors[method] = np.max(np.abs(r["v(out)"] - (1.0 - np.exp(-r.time / 1e-3))))
    assert errors["trap"] < 1e-4 < errors["euler"] < 1e-2


def bad_cases():
    table = SOURCE / "tests" / "bad" / "expected.txt"
    for line in table.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, status, _ = line.split(" ", 2)
        path = SOURCE / "tests" / "bad" / name
        if status not in ("1", "2") or name.endswith("/") or not path.is_file():
            continue
        if "@" in path.read_text(errors="replace") or name.startswith("unreadable"):
            continue
        yield name


@pytest.mark.parametrize("name", list(bad_cases()))
def test_errors_say_what_amsim_says(name, tmp_path):
    shutil.copy(SOURCE / "tests" / "bad" / name, tmp_path / name)
    for extra in (SOURCE / "tests" / "bad").iterdir():
        if extra.is_file() and extra.suffix != ".cir":
            shutil.copy(extra, tmp_path / extra.name)
    printed = subprocess.run([AMSIM, name, "-o", "out", "-q"], cwd=tmp_path,
                             capture_output=True, text=True)
    assert printed.returncode in (1, 2)
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with pytest.raises(amsim.Error) as caught:
            amsim.run(name)
    finally:
        os.chdir(cwd)
    assert str(caught.value) == printed.stderr.splitlines()[0]


def test_inspect_reads_the_diode():
    d = amsim.inspect("stdparts.d")
    assert d["unit"] == "stdparts.d"
    assert [p["name"] for p in d["ports"]] == ["p", "m"]
    assert all(p["class"] == "terminal" for p in d["ports"])
    names = [g["name"] for g in d["generics"]]
    assert names and len(set(names)) == len(names)
    assert d["architectures"]
    listed = subprocess.run([AMSIM, "inspect", "stdparts.d"], capture_output=True, text=True)
    assert listed.returncode == 0
    for g in d["generics"]:
        assert g["name"] in listed.stdout
        if g["default"] is not None:
            assert g["default"] in listed.stdout
    for a in d["architectures"]:
        assert a in listed.stdout


def test_inspect_takes_names_in_any_case():
    assert amsim.inspect("STDPARTS.D") == amsim.inspect("stdparts.d")


@pytest.mark.parametrize("unit", ["stdparts", "nolib.d", "stdparts.nosuch", ".d"])
def test_inspect_errors_say_what_amsim_says(unit):
    printed = subprocess.run([AMSIM, "inspect", unit], capture_output=True, text=True)
    assert printed.returncode == 2
    with pytest.raises(amsim.Error) as caught:
        amsim.inspect(unit)
    assert str(caught.value) == printed.stderr.splitlines()[0]


def test_a_run_prints_nothing_unless_asked(capfd):
    amsim.run(SOURCE / "examples" / "rectifier_thyristor.cir")
    amsim.run(SOURCE / "tests" / "bad" / "pwm_freq_negative.cir", check=False)
    with pytest.raises(amsim.Error):
        amsim.run(SOURCE / "tests" / "bad" / "port_unknown.cir")
    points = amsim.sweep(SOURCE / "tests" / "bad" / "pwm_freq_negative.cir", step={})
    assert len(points) == 1 and not points[0].ok
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_sweep_points_follow_the_formula():
    values = [500, "1k", 2e3, 4.7e3]
    points = amsim.sweep(text=RC, step={"r": values}, jobs=2)
    assert [p.index for p in points] == [0, 1, 2, 3]
    for p, tau in zip(points, (0.5e-3, 1e-3, 2e-3, 4.7e-3)):
        assert p.ok and p.error is None
        assert p.params["r"] == pytest.approx(tau / 1e-6)
        # The measurement and the whole waveform, at full precision.
        assert p.meas["vend"] == pytest.approx(1.0 - math.exp(-2e-3 / tau), abs=2e-3)
        assert np.max(np.abs(p["v(out)"] - (1.0 - np.exp(-p.time / tau)))) < 2e-3
    # Each point's waveform is what a plain run of it gives.
    one = amsim.run(text=RC, params={"r": 2e3})
    np.testing.assert_array_equal(points[2].time, one.time)
    np.testing.assert_array_equal(points[2]["v(out)"], one["v(out)"])


def test_a_swept_settled_period_is_a_pss_analysis():
    points = amsim.sweep(text="""* RC square wave, settled
.param r=1k
V1 in 0 PULSE(0 1 0 1n 1n 0.5m 1m)
R1 in out {r}
C1 out 0 10u
.pss 1k
.meas pss vlow min v(out)
""", step={"r": [1e3, 2e3]})
    for p in points:
        assert p.ok, p.error
        assert [a.kind for a in p.analyses] == ["pss"]
        assert p.analyses[0].time[0] == 0.0
        assert p.analyses[0].time[-1] == pytest.approx(1e-3, rel=1e-9)
        q = math.exp(-0.5e-3 / (p.params["r"] * 10e-6))
        assert p.meas["vlow"] == pytest.approx(q / (1 + q), abs=1e-5)


def test_a_failed_point_carries_its_message():
    # A pulse source at a negative frequency loops at zero delay: that point fails.
    text = RC.replace(".param r=1k", ".param r=1k f=1k\nQd d DC 0.5\n"
                      "Xp gridparts.pwm_b duty_cycle=d bval=gate freq={f}")
    points = amsim.sweep(text=text, step={"f": [1e3, -1, 2e3]})
    assert [p.ok for p in points] == [True, False, True]
    assert "delta cycles" in points[1].error and not points[1].analyses
    assert points[1].meas["vend"] is None
    for p in (points[0], points[2]):
        assert p.meas["vend"] == pytest.approx(1.0 - math.exp(-2.0), abs=2e-3)


def test_a_bad_sweep_raises():
    with pytest.raises(amsim.Error, match="no .param 'nosuch'"):
        amsim.sweep(text=RC, step={"nosuch": [1, 2]})


@pytest.mark.parametrize("verbose", [False, True])
def test_reports_are_kept_and_printed_when_asked(verbose, capfd):
    # The star point of an RL load in star has no DC path: one warning,
    # once even when an .op circuit and a .tran circuit both meet it.
    text = (SOURCE / "tests" / "circuits" / "star_rl.cir").read_text().replace(".end", ".op\n.end")
    r = amsim.run(text=text, verbose=verbose)
    assert len(r.reports) == 1 and "no DC path at the operating point to star" in r.reports[0]
    assert r.op["star"] == pytest.approx(0.0, abs=1e-6)
    _, err = capfd.readouterr()
    assert err == (r.reports[0] + "\n" if verbose else "")
