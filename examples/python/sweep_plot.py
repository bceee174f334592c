"""Sweeps the simulated temperature through the setpoints and plots temperature, setpoints and
the over-temperature state against time to a PNG.

    python3 sweep_plot.py [OUTPUT.png]

Needs matplotlib (Debian: python3-matplotlib); without it the script says so and ends.
"""

import sys
import time

import kt4x0


def main() -> int:
    try:
        import matplotlib  # type: ignore[import]

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt  # type: ignore[import]
    except ImportError:
        print("sweep_plot: matplotlib is not installed (sudo apt install python3-matplotlib)",
              file=sys.stderr)
        return 1
    output = sys.argv[1] if len(sys.argv) > 1 else "sweep.png"
    with kt4x0.open(0, simulate=True) as board:
        sensor = board.sensor("KT420")
        sensor.thyst, sensor.oti = 50.0, 70.0
        times: list[float] = []
        temperatures: list[float] = []
        active: list[bool] = []
        start = time.monotonic()
        for celsius in list(range(40, 81, 2)) + list(range(80, 39, -2)):
            board.simulation.temperature = float(celsius)
            time.sleep(0.12)  # the next conversion
            reading = sensor.cycle()
            times.append(time.monotonic() - start)
            temperatures.append(reading.temperature)
            active.append(reading.oti_active)
    figure, axes = plt.subplots(figsize=(8, 4))
    axes.plot(times, temperatures, label="temperature")
    axes.axhline(70.0, color="red", linestyle="--", label="OTI")
    axes.axhline(50.0, color="orange", linestyle="--", label="Thyst")
    axes.fill_between(times, 35, 85, where=active, color="red", alpha=0.15, label="OTI active")
    axes.set_xlabel("time (s)")
    axes.set_ylabel("°C")
    axes.set_title("KT420 on the simulated board: OTI trip and hysteresis")
    axes.legend(loc="upper left")
    figure.tight_layout()
    figure.savefig(output, dpi=100)
    print(f"sweep_plot: wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
