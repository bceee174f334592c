#!/usr/bin/env bash
# What a scraper sees from thermctl serve and from Debian's prometheus-node-exporter (one
# collector) side by side, on loopback, under the same hostile clients:
#   1. 2048 connections from 127.0.0.2-5, each trickling a request byte every 2 s;
#   2. 16 clients guessing passwords (bcrypt cost 10) while an authorised client scrapes;
#   3. the time to refuse a wrong password for a known and for an unknown user, at costs 5
#      and 12.
# Usage: hostile_clients.sh [PATH/TO/thermctl] [PATH/TO/hostile_clients_bench]
set -euo pipefail

thermctl=${1:-build/bin/thermctl}
bench=${2:-build/bin/hostile_clients_bench}
exporter=$(command -v prometheus-node-exporter || true)
[ -n "$exporter" ] || { echo "prometheus-node-exporter is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/hostile-clients-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

hashOf() {  # PASSWORD COST
  /usr/bin/python3 -W ignore -c 'import crypt, sys
print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=2 ** int(sys.argv[2]))))' "$1" "$2"
}

freePort() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts both servers with the web configuration given (or none); sets thermctlPort and
# exporterPort.
startBoth() {
  local config=$1 web=() log
  [ -n "$config" ] && web=(--web.config.file "$config")
  log=$(mktemp "$work/thermctl-XXXXXX")
  BRIDGELINK_SIM=0,1 BRIDGELINK_SIM_FAULTS= "$thermctl" serve --listen 127.0.0.1:0 "${web[@]}" \
    >"$log" 2>&1 &
  pids+=($!)
  thermctlPort=""
  for _ in $(seq 100); do
    thermctlPort=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p' "$log")
    [ -n "$thermctlPort" ] && break
    sleep 0.1
  done
  [ -n "$thermctlPort" ] || { cat "$log" >&2; exit 1; }
  exporterPort=$(freePort)
  "$exporter" --web.listen-address="127.0.0.1:$exporterPort" --collector.disable-defaults \
    --collector.loadavg "${web[@]}" >"$work/exporter.log" 2>&1 &
  pids+=($!)
  sleep 1
}

stopBoth() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

ulimit -n "$(ulimit -Hn)"
echo "== 1. 2048 trickling connections, 512 from each of 127.0.0.2-5"
startBoth ""
echo "-- thermctl serve"; "$bench" "$thermctlPort" trickle 2048
echo "-- node exporter"; "$bench" "$exporterPort" trickle 2048
stopBoth

echo "== 2. 16 clients guessing passwords, bcrypt cost 10"
printf 'basic_auth_users:\n  prometheus: %s\n' "'$(hashOf s3cret 10)'" >"$work/web10.yml"
startBoth "$work/web10.yml"
echo "-- thermctl serve"; "$bench" "$thermctlPort" guess prometheus s3cret
echo "-- node exporter"; "$bench" "$exporterPort" guess prometheus s3cret
stopBoth

for cost in 5 12; do
  echo "== 3. refusing a wrong password, bcrypt cost $cost"
  printf 'basic_auth_users:\n  prometheus: %s\n' "'$(hashOf s3cret "$cost")'" >"$work/web.yml"
  startBoth "$work/web.yml"
  echo "-- thermctl serve"; "$bench" "$thermctlPort" users prometheus
  echo "-- node exporter"; "$bench" "$exporterPort" users prometheus
  stopBoth
done
