#!/usr/bin/env python3
"""Reads a binary SPICE raw file the way a user's script would, standard
library only, and prints what it found:

    plot <Plotname>
    flags <Flags>
    var <index> <name> <type>          one line per variable
    points <count>
    trailing <bytes>                   data after the counted points
    <hex> <hex> ...                    one line per point, float.hex() of each double

Stops with a non-zero status and one line on stderr when the file is not a
raw file it can read. Reads only the points the header counts, so a file
still being written (or cut short) reads as far as its header says.
"""
import struct
import sys


def fail(message):
    sys.stderr.write("read_raw: " + message + "\n")
    sys.exit(1)


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    marker = data.find(b"Binary:\n")
    if marker < 0:
        fail("no Binary: section")
    header = data[:marker].decode("ascii", errors="replace").split("\n")
    body = data[marker + len(b"Binary:\n"):]

    fields = {}
    variables = []
    in_variables = False
    for line in header:
        if not line.strip():
            continue
        if in_variables:
            parts = line.split()
            if len(parts) < 3:
                fail("bad variable line: " + line)
            variables.append((int(parts[0]), parts[1], parts[2]))
            continue
        key, sep, value = line.partition(":")
        if not sep:
            fail("bad header line: " + line)
        if key == "Variables":
            in_variables = True
            continue
        fields[key] = value.strip()

    for key in ("Plotname", "Flags", "No. Variables", "No. Points"):
        if key not in fields:
            fail("no " + key + " line")
    nvars = int(fields["No. Variables"])
    npoints = int(fields["No. Points"])
    if len(variables) != nvars:
        fail("%d variables listed, %d declared" % (len(variables), nvars))
    if [v[0] for v in variables] != list(range(nvars)):
        fail("variable indices out of order")
    flags = fields["Flags"].split()
    per_value = 2 if "complex" in flags else 1
    width = nvars * per_value
    need = npoints * width * 8
    if len(body) < need:
        fail("%d points declared, only %d bytes of data" % (npoints, len(body)))
    values = struct.unpack("=%dd" % (npoints * width), body[:need])
    rows = [values[i * width:(i + 1) * width] for i in range(npoints)]
    return fields, variables, rows, len(body) - need


def main():
    if len(sys.argv) != 2:
        fail("usage: read_raw.py FILE")
    fields, variables, rows, trailing = read_raw(sys.argv[1])
    out = ["plot " + fields["Plotname"], "flags " + fields["Flags"]]
    for index, name, kind in variables:
        out.append("var %d %s %s" % (index, name, kind))
    out.append("points %d" % len(rows))
    out.append("trailing %d" % trailing)
    for row in rows:
        out.append(" ".join(x.hex() for x in row))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
