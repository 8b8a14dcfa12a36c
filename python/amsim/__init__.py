"""Run amsim netlists from Python and get their results as numpy arrays.

    import amsim
    r = amsim.run("rc.cir", params={"r1": "2k"})
    r.time, r["v(out)"]          # the first transient, float64 arrays
    r.op["out"]                  # the first operating point
    r.ac.freq, r.ac["v(out)"]    # the first AC analysis, complex arrays
    amsim.inspect("stdparts.d")  # a unit's ports, generics, architectures

docs/python.md describes every call.
"""

from . import _amsim

__all__ = ["Error", "Analysis", "Result", "run", "inspect"]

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
        self.time = axis if self.kind == "tran" else None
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
    name (None for one without a value); r.stats: the solver's counts;
    r.reports: the models' reports, one line each.
    """

    def __init__(self, data):
        self.analyses = [Analysis(a) for a in data["analyses"]]
        self.meas = data["meas"]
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


def inspect(unit, libs=None):
    """A unit's interface ("stdparts.d") as plain data, read through the kernel's loader.

    Returns a dict: unit, path, summary, ports (name, class, type, unit,
    default, meaning), generics (name, type, literals, unit, default (None
    when it must be given), meaning), architectures (the first the default)
    and probes. libs maps further design library names to folders.
    """
    return _amsim.inspect(unit, dict(libs or {}))
