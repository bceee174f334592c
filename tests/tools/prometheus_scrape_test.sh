#!/usr/bin/env bash
# thermctl serve on two simulated boards, scraped by a real Prometheus server on loopback; the
# readings are then asked back through Prometheus's query API. Skipped (77) without prometheus.
# Usage: prometheus_scrape_test.sh PATH/TO/thermctl
set -euo pipefail

thermctl=$1
command -v prometheus >/dev/null || { echo "prometheus not installed: skipped"; exit 77; }
command -v curl >/dev/null || { echo "curl not installed: skipped"; exit 77; }

work=$(mktemp -d /tmp/prometheus-scrape-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- thermctl:" >&2; cat "$work/thermctl.log" >&2 || true
  echo "--- prometheus (tail):" >&2; tail -n 20 "$work/prometheus.log" >&2 || true
  exit 1
}

# The daemon picks a free port itself and says which.
BRIDGELINK_SIM=0,1 BRIDGELINK_SIM_TEMP=23.5 "$thermctl" serve --listen 127.0.0.1:0 \
  --interval 0.2 >"$work/thermctl.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p' "$work/thermctl.log")
  [ -n "$port" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || fail "thermctl serve ended"
  sleep 0.1
done
[ -n "$port" ] || fail "thermctl serve did not start"

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: thermctl
    static_configs:
      - targets: ['127.0.0.1:$port']
YAML

# Prometheus cannot be told to pick a port: try a few at random until one binds.
api=""
for _ in 1 2 3 4 5; do
  promPort=$((20000 + RANDOM % 40000))
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$promPort" >"$work/prometheus.log" 2>&1 &
  promPid=$!
  for _ in $(seq 150); do
    if curl -fs "http://127.0.0.1:$promPort/-/ready" >/dev/null 2>&1; then
      api="http://127.0.0.1:$promPort/api/v1/query"
      break
    fi
    kill -0 "$promPid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -n "$api" ]; then pids+=("$promPid"); break; fi
  kill "$promPid" 2>/dev/null || true
  wait "$promPid" 2>/dev/null || true
done
[ -n "$api" ] || fail "prometheus did not start"

# The single value of an instant query, or empty.
query() {
  curl -fsG "$api" --data-urlencode "query=$1" |
    sed -n 's/.*"value":\[[0-9.e+]*,"\([^"]*\)"\].*/\1/p'
}

# Two scrapes of the daemon.
scrapes=""
for _ in $(seq 150); do
  scrapes=$(query 'count_over_time(up{job="thermctl"}[10m])')
  [ -n "$scrapes" ] && [ "$scrapes" -ge 2 ] && break
  sleep 0.2
done
[ -n "$scrapes" ] && [ "$scrapes" -ge 2 ] || fail "fewer than two scrapes ($scrapes)"
[ "$(query 'up{job="thermctl"}')" = 1 ] || fail "the scrape target is not up"

expect() {
  local got
  got=$(query "$1")
  [ "$got" = "$2" ] || fail "$1 gives '$got', expected '$2'"
  echo "ok: $1 = $2"
}
# One series per board and sensor, each at the simulated temperature.
expect 'count(count by (board, sensor) (thermctl_temperature_celsius))' 6
expect 'count(thermctl_temperature_celsius == 23.5)' 6
expect 'count(count by (board) (thermctl_temperature_celsius))' 2
expect 'count(thermctl_up == 1)' 2
expect 'count(count by (board) (thermctl_up))' 2
expect 'sum(thermctl_transfer_failures_total)' 0
expect 'thermctl_ain_volts{board="1",sensor="KT420",input="ain4"}' 2
echo "Prometheus scraped thermctl serve on port $port"
