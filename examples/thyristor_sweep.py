#!/usr/bin/env python3
"""The six-pulse thyristor bridge over firing angles, notebook style.

    PYTHONPATH=build/python python3 examples/thyristor_sweep.py [out.png]

Runs examples/rectifier_thyristor.cir (400 V, 50 Hz, 100 uH per line, 10 mH
and 20 ohm on the DC side) at firing angles 0 to 75 degrees on the sweep
tool's process pool, takes the mean DC voltage over the last 40 ms of each
point (two grid periods, after the DC current has settled), and compares it
with the ideal bridge's 3 sqrt(2)/pi * 400 V * cos(alpha) = 1.35 * 400 V *
cos(alpha). The bridge loses a little to the commutation overlap
(3 w L Id / pi) and to two conducting thyristors (0.8 V each): about 2 V
below the formula up to 65 degrees. From about 70 degrees the DC current no
longer flows through the whole period (discontinuous conduction at 10 mH
and 20 ohm) and the mean rises above the formula, which assumes it does.

Prints the table; with gnuplot on the PATH also draws the picture
(out.png, default build/thyristor_sweep.png). matplotlib is not needed.
"""

import math
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np

import amsim

HERE = Path(__file__).resolve().parent
NETLIST = HERE / "rectifier_thyristor.cir"
VLL = 400.0

# %% Run the points: one process each, as many at a time as there are cores.
angles = list(range(0, 80, 5))
points = amsim.sweep(NETLIST, step={"alpha": angles})

# %% The mean DC voltage of each point over its last two periods, from
# every accepted time point (trapezoidal average over the uneven steps).
rows = []
for p in points:
    alpha = p.params["alpha"]
    ideal = 3 * math.sqrt(2) / math.pi * VLL * math.cos(math.radians(alpha))
    if not p.ok:
        rows.append((alpha, ideal, None, p.error))
        continue
    t, v = p.time, p["v(dcp,dcm)"]
    window = t >= t[-1] - 40e-3
    mean = np.trapz(v[window], t[window]) / (t[window][-1] - t[window][0])
    rows.append((alpha, ideal, mean, None))

print(f"{'alpha':>6} {'1.35 V cos(alpha)':>18} {'mean v(dc)':>11} {'difference':>11}")
for alpha, ideal, mean, error in rows:
    if mean is None:
        print(f"{alpha:6.0f} {ideal:18.1f}   failed: {error}")
    else:
        print(f"{alpha:6.0f} {ideal:18.1f} {mean:11.1f} {mean - ideal:11.1f}")

# %% The picture, drawn by gnuplot (the project's plotter) when it is there.
out = Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parent / "build" / "thyristor_sweep.png"
if shutil.which("gnuplot"):
    data = "\n".join(f"{a} {i} {m}" for a, i, m, _ in rows if m is not None)
    script = f"""set terminal pngcairo size 900,560
set output '{out}'
set title 'Six-pulse thyristor bridge, 400 V 50 Hz, 20 ohm: mean DC voltage'
set xlabel 'firing angle alpha (degrees)'
set ylabel 'V'
set grid
set key bottom left
$d << EOD
{data}
EOD
plot $d using 1:2 with lines lw 2 title '1.35 V_{{LL}} cos(alpha)', \\
     $d using 1:3 with points pt 7 ps 1.2 title 'simulated mean v(dcp,dcm)'
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"wrote {out}")
else:
    print("gnuplot is not on the PATH: no picture")
