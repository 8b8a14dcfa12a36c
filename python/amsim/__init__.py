"""Run amsim netlists from Python and get their results as numpy arrays.

    import amsim
    r = amsim.run("rc.cir", params={"r1": "2k"})
    r.time, r["v(out)"]          # the first transient, float64 arrays
    r.op["out"]                  # the first operating point
    r.ac.freq, r.ac["v(out)"]    # the first AC analysis, complex arrays
    amsim.inspect("stdparts.d")  # a unit's ports, generics, architectures

docs/python.md describes every call.
"""

import csv
import os
import tempfile

import numpy as np

from . import _amsim

__all__ = ["Error", "Analysis", "Result", "Point", "run", "sweep", "inspect"]

#: Raised with the one line amsim prints for the same fault (file:line, what to change).
Error = _amsim.Error


class Analysis:
    """One analysis of a run, as amsim ran it.

    kind is "op", "tran" or "ac"; label names it as amsim's files do
    ("tran", "tran2"). A transient has .time, an AC analysis .freq, and
    a["v(out)"] is a column (float64, complex128 for AC); an operating point
    has .op, a dict of every net, quantity and branch value. completed is
    False, and failure holds amsim's line, when it stopped early.
    """

    def __init__(self, data):
        self.kind = data["kind"]
        self.label = data["label"]
        self.completed = data["completed"]
        self.failure = data["failure"] or None
        self.columns = data["columns"]
        self.op = _OpTable(data["op"])
        self.signals = data["signals"]
        axis = data["axis"]
        self.time = axis if self.kind in ("tran", "pss") else None
        # A .pss: converged, periods, extrapolations, residual, start (the
        # settled period's start; its points are on an axis from 0), worst.
        self.pss = data.get("pss")
        self.freq = axis if self.kind == "ac" else None

    @property
    def names(self):
        return list(self.columns)

    def __getitem__(self, name):
        try:
            return self.columns[name]
        except KeyError:
            pass
        key = name.lower()
        for k, v in self.columns.items():
            if k.lower() == key:
                return v
        raise KeyError(f"{self.label} has no trace {name!r} (it has {', '.join(self.columns)})")

    def __contains__(self, name):
        try:
            self[name]
            return True
        except KeyError:
            return False

    def __repr__(self):
        n = len(self.time if self.time is not None else self.freq if self.freq is not None else [])
        return f"<amsim.Analysis {self.label}: {n} points, {len(self.columns)} traces>"


class _OpTable(dict):
    """The operating point: net names ("out"), branches ("i(R1)"); v(out) reads out."""

    def __getitem__(self, name):
        if dict.__contains__(self, name):
            return dict.__getitem__(self, name)
        low = name.lower()
        if low.startswith("v(") and low.endswith(")"):
            inner = name[2:-1]
            if dict.__contains__(self, inner):
                return dict.__getitem__(self, inner)
        for k, v in self.items():
            if k.lower() == low:
                return v
        raise KeyError(f"the operating point has no value {name!r} (it has {', '.join(self)})")


class Result:
    """Every analysis of one run, with shortcuts to the first of each kind.

    r.time and r["v(out)"]: the first transient; r.op: the first operating
    point; r.ac: the first AC analysis; r.signals: the first transient's
    event signals, name -> (times, values); r.meas: the .meas results by
    name (None for one without a value); r.four: the .four tables, one dict
    per item and analysis (item, unit, analysis, thd in %, and arrays
    harmonic, frequency, magnitude, phase, normalized_magnitude,
    normalized_phase, harmonic 0 the DC component); r.stats: the solver's
    counts; r.reports: the models' reports, one line each.
    """

    def __init__(self, data):
        self.analyses = [Analysis(a) for a in data["analyses"]]
        self.meas = data["meas"]
        self.four = data.get("four", [])
        self.stats = data["stats"]
        self.reports = data["reports"]

    def _first(self, kind):
        for a in self.analyses:
            if a.kind == kind:
                return a
        return None

    @property
    def tran(self):
        return self._first("tran")

    @property
    def ac(self):
        return self._first("ac")

    @property
    def op(self):
        a = self._first("op")
        return a.op if a is not None else None

    @property
    def time(self):
        a = self._need("tran")
        return a.time

    @property
    def signals(self):
        a = self.tran
        return a.signals if a is not None else {}

    @property
    def completed(self):
        return all(a.completed for a in self.analyses)

    @property
    def failure(self):
        for a in self.analyses:
            if a.failure:
                return a.failure
        return None

    def _need(self, kind):
        a = self._first(kind)
        if a is None:
            have = ", ".join(x.label for x in self.analyses) or "none"
            raise KeyError(f"the netlist runs no .{kind} (its analyses: {have})")
        return a

    def __getitem__(self, name):
        return self._need("tran")[name]

    def __repr__(self):
        return f"<amsim.Result: {', '.join(a.label for a in self.analyses)}>"


def _options(reltol=None, abstol=None, vntol=None, method=None, extra=None):
    out = {}
    for name, value in (("reltol", reltol), ("abstol", abstol), ("vntol", vntol), ("method", method)):
        if value is not None:
            out[name] = value
    out.update(extra or {})
    return out


def run(path=None, *, text=None, params=None, reltol=None, abstol=None, vntol=None,
        method=None, options=None, verbose=False, check=True):
    """Run a netlist (a file, or text=...) in this process and return a Result.

    params overrides the netlist's .param values: numbers, or strings as
    in a netlist ("2k", "10u"). reltol, abstol, vntol, method and options
    (any other .options name) override the netlist's options. A netlist,
    elaboration or probe fault raises amsim.Error with amsim's line; so does
    an analysis that fails, unless check=False, when the result keeps what
    ran (completed False, failure its line). Nothing is printed unless
    verbose=True, which prints the models' reports to standard error.
    """
    if path is not None and text is None:
        path = str(path)
    data = _amsim.run(path, text, dict(params or {}),
                      _options(reltol, abstol, vntol, method, options), bool(verbose))
    result = Result(data)
    if check and result.failure:
        raise Error(result.failure)
    return result


class Point(Result):
    """One point of a sweep: a Result of its analyses, with

    index (in point order), label ("r=2000"), params (each stepped
    parameter's value), ok, and error: None, or why the point failed (a
    failed point has no analyses and every .meas value None). The plots of a
    point hold its analog traces at every accepted point; event signals and
    statistics stay with a plain run.
    """

    def __init__(self, info, row, plots, measurements, kinds=()):
        analyses = []
        counts = {}
        for k, (plotname, names, axis, columns) in enumerate(plots):
            # A settled period's plot is a transient's: the netlist says which.
            kind = kinds[k] if len(kinds) == len(plots) else {
                "Operating Point": "op", "Transient Analysis": "tran",
                "AC Analysis": "ac"}.get(plotname, plotname)
            counts[kind] = counts.get(kind, 0) + 1
            data = {"kind": kind, "label": kind + (str(counts[kind]) if counts[kind] > 1 else ""),
                    "completed": True, "failure": "", "signals": {}, "units": [],
                    "axis": axis if kind != "op" else np.empty(0),
                    "columns": dict(zip(names, columns)) if kind != "op" else {},
                    "op": {n: float(c[0]) for n, c in zip(names, columns)} if kind == "op" else {}}
            analyses.append(data)
        meas = {}
        for name in measurements:
            text = row.get(name, "")
            meas[name] = float(text) if text not in ("", None) else None
        super().__init__({"analyses": analyses, "meas": meas, "stats": {}, "reports": []})
        self.index = info["index"]
        self.label = info["label"]
        self.params = dict(info["params"])
        self.ok = row.get("status") == "ok"
        self.error = None if self.ok else (row.get("message") or "the point failed")

    def __repr__(self):
        state = "ok" if self.ok else "failed: " + self.error
        return f"<amsim.Point {self.index} ({self.label}): {state}>"


def _read_raw(path):
    """The plots of a binary raw file, in order: (plotname, title, names, axis, columns)."""
    plots = []
    if not os.path.exists(path):
        return plots
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        end = data.index(b"Binary:\n", pos)
        header = data[pos:end].decode("utf-8", "replace").split("\n")
        pos = end + len(b"Binary:\n")
        fields, names, in_vars = {}, [], False
        for line in header:
            if in_vars and line.startswith("\t"):
                names.append(line.split("\t")[2])
                continue
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
            in_vars = key.strip() == "Variables"
        complex_values = "complex" in fields.get("Flags", "")
        width = len(names) * (2 if complex_values else 1)
        points = int(fields["No. Points"])
        values = np.frombuffer(data, dtype="<f8", count=points * width, offset=pos)
        pos += points * width * 8
        values = values.reshape(points, width)
        if complex_values:
            values = values[:, 0::2] + 1j * values[:, 1::2]
        plotname = fields.get("Plotname", "")
        if plotname == "Operating Point":
            axis, columns = None, [values[:, k].copy() for k in range(len(names))]
        else:
            axis = values[:, 0].real.copy()
            names = names[1:]
            columns = [values[:, k + 1].copy() for k in range(len(names))]
        plots.append((plotname, fields.get("Title", ""), names, axis, columns))
    return plots


def sweep(path=None, *, text=None, step=None, params=None, jobs=0, max_time=0.0, max_steps=0):
    """Run a netlist over parameter values on the sweep tool's process pool.

    step maps each parameter to its values ({"r": [1e3, 2e3]}; several
    parameters make a grid, the first outermost), added to the netlist's
    own .step and .mc lines; params fixes others for every point; jobs is
    the number of points at a time (0: one per core). Returns one Point per
    point, in point order. A point that fails carries its message (.error)
    and the others run; a fault of the netlist itself raises amsim.Error.
    """
    steps = []
    for name, values in (step or {}).items():
        values = [values] if isinstance(values, (str, int, float)) else list(values)
        if not values:
            raise Error(f"step {name!r} has no values")
        steps.append(name + "=" + ",".join(_amsim_value(v) for v in values))
    with tempfile.TemporaryDirectory(prefix="amsim-sweep-") as folder:
        if text is not None:
            netlist = os.path.join(folder, "netlist.cir")
            with open(netlist, "w") as f:
                f.write(text)
        elif path is not None:
            netlist = str(path)
        else:
            raise Error("amsim.sweep needs a netlist: a path, or text=...")
        out = os.path.join(folder, "out")
        try:
            info = _amsim.sweep(netlist, steps, dict(params or {}), int(jobs), out,
                                float(max_time), int(max_steps))
        except Error as e:
            if text is not None:
                raise Error(str(e).replace(netlist, "<text>")) from None
            raise
        rows = {}
        table = info["base"] + ".sweep.csv"
        if os.path.exists(table):
            with open(table, newline="") as f:
                for row in csv.DictReader(f):
                    rows[int(row["point"])] = row
        plots = _read_raw(info["base"] + ".sweep.raw")
    points, at = [], 0
    for p in info["points"]:
        row = rows.get(p["index"], {"status": "failed", "message": "the point has no result"})
        mine = []
        if row.get("status") == "ok":
            suffix = f"[{p['label']}]"
            while at < len(plots) and (not p["label"] or plots[at][1].endswith(suffix)):
                mine.append(plots[at][:1] + plots[at][2:])
                at += 1
                if not p["label"]:
                    break
        points.append(Point(p, row, mine, info["measurements"], info.get("analyses", ())))
    return points


def _amsim_value(v):
    return repr(float(v)) if isinstance(v, (int, float)) else str(v)


def inspect(unit, libs=None):
    """A unit's interface ("stdparts.d") as plain data, read through the kernel's loader.

    Returns a dict: unit, path, summary, ports (name, class, type, unit,
    default, meaning), generics (name, type, literals, unit, default (None
    when it must be given), meaning), architectures (the first the default)
    and probes. libs maps further design library names to folders.
    """
    return _amsim.inspect(unit, dict(libs or {}))
