"""What kt4x0 adds to a call: a register read and a KT420 monitoring cycle through Python, against
the same loop run in C++ inside the module, on the simulated board. The two alternate in batches
in one process, so that both see the same machine at the same moment; the figure is the median
of the paired differences.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_overhead.py [PAIRS]
"""

import os
import statistics
import sys
import time

os.environ.setdefault("BRIDGELINK_SIM", "0")
import kt4x0  # noqa: E402

pairs = int(sys.argv[1]) if len(sys.argv) > 1 else 200


def batch_size(call, target=0.005):
    """Calls per batch so that a batch takes about `target` seconds."""
    n = 1
    while True:
        start = time.perf_counter()
        for _ in range(n):
            call()
        if time.perf_counter() - start > target:
            return n
        n *= 2


with kt4x0.open(0, simulate=True) as board:
    sensor = board.sensor("KT420")
    transport = board._transport
    model = kt4x0.SENSORS.index("KT420")
    cases = [
        ("register read (thyst)", lambda: sensor.read_register("thyst"), 0),
        ("KT420 cycle", sensor.cycle, 1),
    ]
    print(f"{'call':<24}{'C++ µs':>10}{'Python µs':>12}{'overhead µs':>14}{'IQR µs':>10}")
    for label, call, what in cases:
        n = batch_size(call)
        native, python, differences = [], [], []
        for pair in range(pairs):
            # Alternate which goes first, so that neither always follows the other.
            order = (0, 1) if pair % 2 == 0 else (1, 0)
            times = [0.0, 0.0]
            for side in order:
                if side == 0:
                    times[0] = transport.native_loop(model, what, n) / n * 1e6
                else:
                    start = time.perf_counter()
                    for _ in range(n):
                        call()
                    times[1] = (time.perf_counter() - start) / n * 1e6
            native.append(times[0])
            python.append(times[1])
            differences.append(times[1] - times[0])
        quartiles = statistics.quantiles(differences, n=4)
        print(
            f"{label:<24}{statistics.median(native):>10.2f}{statistics.median(python):>12.2f}"
            f"{statistics.median(differences):>14.2f}{quartiles[2] - quartiles[0]:>10.2f}"
        )
