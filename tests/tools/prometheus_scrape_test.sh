#!/usr/bin/env bash
# thermctl serve on two simulated boards, scraped by a real Prometheus server on loopback; the
# readings are then asked back through Prometheus's query API. Skipped (77) without prometheus.
# With "tls", the daemon serves HTTPS with basic authentication from a web configuration (a
# self-signed certificate made here), and Prometheus scrapes it the way its documentation says.
# Usage: prometheus_scrape_test.sh PATH/TO/thermctl [tls]
set -euo pipefail

thermctl=$1
mode=${2:-plain}
command -v prometheus >/dev/null || { echo "prometheus not installed: skipped"; exit 77; }
command -v curl >/dev/null || { echo "curl not installed: skipped"; exit 77; }
if [ "$mode" = tls ]; then
  command -v openssl >/dev/null || { echo "openssl not installed: skipped"; exit 77; }
fi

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

web=()
scheme=http
if [ "$mode" = tls ]; then
  scheme=https
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/server.key" -out "$work/server.crt" \
    2>/dev/null
  hash=$(/usr/bin/python3 -W ignore -c \
    'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))')
  cat >"$work/web.yml" <<YAML
tls_server_config:
  cert_file: server.crt
  key_file: server.key
basic_auth_users:
  prometheus: '$hash'
YAML
  web=(--web.config.file "$work/web.yml")
fi

# The daemon picks a free port itself and says which.
BRIDGELINK_SIM=0,1 BRIDGELINK_SIM_TEMP=23.5 "$thermctl" serve --listen 127.0.0.1:0 \
  --interval 0.2 "${web[@]}" >"$work/thermctl.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n "s|.*$scheme://127\\.0\\.0\\.1:\\([0-9]*\\)/metrics.*|\\1|p" "$work/thermctl.log")
  [ -n "$port" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || fail "thermctl serve ended"
  sleep 0.1
done
[ -n "$port" ] || fail "thermctl serve did not start"

if [ "$mode" = tls ]; then
  # Plain HTTP gets no answer, a wrong or missing password gets 401.
  ! curl -fs "http://127.0.0.1:$port/metrics" >/dev/null 2>&1 || fail "plain HTTP was answered"
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/server.crt" \
    "https://127.0.0.1:$port/metrics")
  [ "$code" = 401 ] || fail "no password gave $code"
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/server.crt" \
    -u prometheus:wrong "https://127.0.0.1:$port/metrics")
  [ "$code" = 401 ] || fail "a wrong password gave $code"
  echo "ok: plain HTTP refused, 401 without the right password"
fi

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: thermctl
    scheme: $scheme
    static_configs:
      - targets: ['127.0.0.1:$port']
YAML
if [ "$mode" = tls ]; then
  cat >>"$work/prometheus.yml" <<YAML
    tls_config:
      ca_file: $work/server.crt
    basic_auth:
      username: prometheus
      password: s3cret
YAML
fi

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
# Boards found by serve are labelled by their serial numbers, and their info tells where they are.
expect 'thermctl_ain_volts{board="SIM1",sensor="KT420",input="ain4"}' 2
expect 'count(thermctl_board_info{board="SIM1",location="0-1",serial="SIM1"})' 1
echo "Prometheus scraped thermctl serve ($scheme) on port $port"
