"""What kt4x0 adds to a call: a register read and a KT420 monitoring cycle through Python,
against the same through C++ (build/bin/python_baseline_bench), on the simulated board.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_overhead.py [build]
"""

import json
import os
import subprocess
import sys
import timeit

os.environ.setdefault("BRIDGELINK_SIM", "0")
import kt4x0  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"


def per_call(function, seconds=1.0):
    """Microseconds per call: the best of five runs of about a second each."""
    number = 10
    while timeit.timeit(function, number=number) < seconds / 5:
        number *= 2
    return min(timeit.repeat(function, number=number, repeat=5)) / number * 1e6


native = json.loads(
    subprocess.run(
        [os.path.join(build, "bin", "python_baseline_bench"), "--benchmark_format=json"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
)
cxx = {b["name"]: b["real_time"] / 1e3 for b in native["benchmarks"]}  # ns to µs

with kt4x0.open(0, simulate=True) as board:
    sensor = board.sensor("KT420")
    python = {
        "BM_RegisterRead": per_call(lambda: sensor.read_register("thyst")),
        "BM_Kt420Cycle": per_call(sensor.cycle),
    }

print(f"{'call':<28}{'C++ µs':>10}{'Python µs':>12}{'overhead µs':>14}")
for name, label in [("BM_RegisterRead", "register read (thyst)"), ("BM_Kt420Cycle", "KT420 cycle")]:
    print(f"{label:<28}{cxx[name]:>10.2f}{python[name]:>12.2f}{python[name] - cxx[name]:>14.2f}")
