#!/usr/bin/env bash
# The thermctl-serve unit as installed, checked by systemd itself: any complaint fails.
set -euo pipefail
thermctl=$1
unit_in=$2
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s|@THERMCTL@|$thermctl|" "$unit_in" >"$scratch/thermctl-serve.service"
if ! output=$(systemd-analyze verify --man=no "$scratch/thermctl-serve.service" 2>&1); then
  echo "$output"
  exit 1
fi
if [ -n "$output" ]; then
  echo "systemd-analyze complains:"
  echo "$output"
  exit 1
fi
# What the service relies on: its own user, the boards' group, no root, bounded resources.
for line in DynamicUser=yes SupplementaryGroups=plugdev ReadWritePaths=-/run/lock \
  SystemCallFilter=@system-service MemoryMax= TasksMax= NoNewPrivileges=yes; do
  grep -q "^$line" "$scratch/thermctl-serve.service" || { echo "missing: $line"; exit 1; }
done
echo "thermctl-serve.service verified"
