#!/usr/bin/env bash
# Cost of thermctl serve: CPU and memory of the daemon at its default interval (1 s) on two
# simulated boards with all three sensors each, scraped every 15 s as Prometheus would.
# Prints one line per sample (elapsed s, CPU % of one core since start and over the last
# period, resident and peak memory) and a summary.
# Usage: serve_soak.sh [PATH/TO/thermctl] [SECONDS (default 3600)] [SAMPLE PERIOD (default 60)]
set -euo pipefail

thermctl=${1:-build/bin/thermctl}
duration=${2:-3600}
period=${3:-60}
scrape=15
ticks=$(getconf CLK_TCK)

log=$(mktemp /tmp/serve-soak-XXXXXX)
BRIDGELINK_SIM=0,1 "$thermctl" serve --listen 127.0.0.1:0 >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$log"' EXIT
port=""
for _ in $(seq 50); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p' "$log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$log" >&2; echo "serve_soak: the daemon did not start" >&2; exit 1; }

cpuTicks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
memory() { awk '/^VmRSS|^VmHWM/ {printf "%s %s kB  ", $1, $2}' "/proc/$pid/status"; }

# Every series of the six sensors must be there, or the figures measure a daemon doing less.
sleep 2
series=$(curl -fs "http://127.0.0.1:$port/metrics" | grep -c '^thermctl_temperature_celsius{')
[ "$series" = 6 ] || { echo "serve_soak: $series temperature series, expected 6" >&2; exit 1; }

start=$(date +%s.%N)
startTicks=$(cpuTicks)
lastTicks=$startTicks
lastTime=$start
printf '%8s %10s %10s  %s\n' seconds cpu%-total cpu%-last memory
elapsed=0
while [ "$elapsed" -lt "$duration" ]; do
  for _ in $(seq $((period / scrape))); do
    sleep "$scrape"
    curl -fs -o /dev/null "http://127.0.0.1:$port/metrics"
  done
  sleep $((period % scrape))
  now=$(date +%s.%N)
  nowTicks=$(cpuTicks)
  elapsed=$(awk -v a="$start" -v b="$now" 'BEGIN {printf "%d", b - a}')
  total=$(awk -v t=$((nowTicks - startTicks)) -v s="$start" -v n="$now" -v hz="$ticks" \
    'BEGIN {printf "%.3f", 100 * t / hz / (n - s)}')
  last=$(awk -v t=$((nowTicks - lastTicks)) -v s="$lastTime" -v n="$now" -v hz="$ticks" \
    'BEGIN {printf "%.3f", 100 * t / hz / (n - s)}')
  printf '%8s %10s %10s  %s\n' "$elapsed" "$total" "$last" "$(memory)"
  lastTicks=$nowTicks
  lastTime=$now
done
echo "serve_soak: $(curl -fs "http://127.0.0.1:$port/metrics" |
  sed -n 's/^thermctl_cycle_duration_seconds_count{board="0"} /cycles of board 0: /p')"
