#!/usr/bin/env python3
"""Runtime to the cut-off against the simulator's largest internal step.

Runs the plain sample models (models/src) with ngspice as a study run does
(the same loads, `stop when` at EMIN, the simulator's own points written with
wrdata), once per largest internal step (TMAX) given on the command line
(default 1 2 5 10 30 60 s; the first is the reference), and prints per run
the runtime to the cut-off (interpolated between the points around it), its
difference from the reference, the rows written, ngspice's wall time and the
charge delivered. Work files go to a temporary folder.

    python3 bench/solver_step.py [--interp] [TMAX ...]

--interp adds `.options interp` (output interpolated at 1 s): with TMAX
above 1 s its time column runs slow, and the runtimes come out far too short.
"""
import os, shutil, subprocess, sys, tempfile, time
SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "models", "src")
HERE = tempfile.mkdtemp(prefix="battsim-step-")
for name in os.listdir(SOURCES):
    shutil.copy(os.path.join(SOURCES, name), HERE)
MODELS = {
    "LIPO850": ("LIPO850.cir", "LIPO850P.cir", 0.85, 3.0, 4.1),
    "NIMH650D": ("NIMH650D.cir", "NIMH650DP.cir", 6.5, 1.0, 1.4),
}
def load_cards(kind, value, cutoff):
    if kind == "I":
        return f"iload aa 0 pulse(0 {value} 0 1)\n"
    if kind == "P":
        return f"bload aa 0 I = min(time, 1)*{value}/max(v(aa), {max(cutoff*0.1,1e-3)})\n"
    return f"rload aa mid {value}\nxsw mid 0 dum 0 sw1\nvcont dum 0 pulse(0 1 0 1)\n"
def run(model, kind, value, tmax, interp=False):
    circ, par, irat, emin, emax = MODELS[model]
    name = f"{model}_{kind}{value}_{tmax}{'i' if interp else ''}"
    net = f"* m\n.INCLUDE {circ}\n.INCLUDE {par}\nx1 cell 0 battery\nvsense cell aa 0\n"
    net += load_cards(kind, value, emin)
    if interp: net += ".options interp\n"
    net += (".control\nset wr_singlescale\nset wr_vecnames\n"
            f"stop when v(aa) < {emin}\ntran 1 18000 0 {tmax}\n"
            f"wrdata {name}.txt v(aa) i(vsense)\nquit 0\n.endc\n.end\n")
    with open(os.path.join(HERE, name + ".cir"), "w") as f: f.write(net)
    t0 = time.monotonic()
    subprocess.run(["ngspice", "-n", "-b", name + ".cir"], cwd=HERE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
    wall = time.monotonic() - t0
    rows = []
    with open(os.path.join(HERE, name + ".txt")) as f:
        next(f)
        for line in f:
            p = line.split()
            rows.append((float(p[0]), float(p[1]), float(p[2])))
    cross = None
    for a, b in zip(rows, rows[1:]):
        if a[1] >= emin and b[1] < emin:
            cross = a[0] + (b[0]-a[0]) * (a[1]-emin)/(a[1]-b[1]); break
    ah = sum((b[0]-a[0])*(a[2]+b[2])/2 for a, b in zip(rows, rows[1:]) if b[0] <= (cross or 1e99)) / 3600
    return cross, wall, len(rows), ah
CASES = [("LIPO850", "I", v) for v in (0.425, 0.85, 1.7)] + [("LIPO850", "P", v) for v in (1.6, 3.2, 6.4)] + [("LIPO850", "R", v) for v in (4.4, 2.2)] \
      + [("NIMH650D", "I", v) for v in (3.25, 6.5, 13)] + [("NIMH650D", "P", v) for v in (4, 8, 16)] + [("NIMH650D", "R", v) for v in (0.2, 0.1)]
INTERP = "--interp" in sys.argv[1:]
TMAX = [float(x) for x in sys.argv[1:] if x != "--interp"] or [1, 2, 5, 10, 30, 60]
for model, kind, value in CASES:
    base = None
    for tmax in TMAX:
        cross, wall, n, ah = run(model, kind, value, tmax, INTERP)
        if base is None: base = cross
        rel = (cross/base - 1)*100 if (cross and base) else float("nan")
        print(f"{model} {kind}={value} tmax={tmax:g}: runtime {cross} s ({rel:+.4f} %), {n} rows, {wall:.2f} s wall, Ah to end {ah:.5f}", flush=True)
shutil.rmtree(HERE)
