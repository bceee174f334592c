"""Logs a KT420 to CSV: python3 log_csv.py [FILE] (on the simulated board; --real for board 0)."""
import csv, sys
import kt4x0

with kt4x0.open(0, simulate="--real" not in sys.argv) as board, open(
        next((a for a in sys.argv[1:] if not a.startswith("--")), "kt420.csv"), "w", newline="") as f:
    out = csv.writer(f)
    out.writerow(["time", "elapsed_s", "temperature_c", "thyst_c", "oti_c", "oti_active", "ain1_v", "ain2_v", "ain3_v", "ain4_v"])
    for r in board.watch("KT420", interval=0.5, count=10):
        out.writerow([r.time.isoformat(), r.elapsed, r.temperature, r.thyst, r.oti, int(r.oti_active), *r.ain])
