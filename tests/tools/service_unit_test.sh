#!/usr/bin/env bash
# The thermctl-serve units as installed, checked by systemd itself: any complaint fails.
# Usage: service_unit_test.sh THERMCTL UNIT_FOLDER (packaging/systemd)
set -euo pipefail
thermctl=$1
units=$2
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
for kind in system user; do
  mkdir "$scratch/$kind"
  unit=$scratch/$kind/thermctl-serve.service
  sed "s|@THERMCTL@|$thermctl|" "$units/thermctl-serve.$kind.service.in" >"$unit"
  if ! output=$(XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze "--$kind" verify --man=no "$unit" 2>&1)
  then
    echo "$kind unit: $output"
    exit 1
  fi
  if [ -n "$output" ]; then
    echo "systemd-analyze complains of the $kind unit:"
    echo "$output"
    exit 1
  fi
done
# What the system service relies on: its own user, the boards' group, no root, bounded
# resources; a user unit is wanted by the user's session, not by a system target.
for line in DynamicUser=yes SupplementaryGroups=plugdev ReadWritePaths=-/run/lock \
  SystemCallFilter=@system-service MemoryMax= TasksMax= NoNewPrivileges=yes \
  WantedBy=multi-user.target; do
  grep -q "^$line" "$scratch/system/thermctl-serve.service" || { echo "missing: $line"; exit 1; }
done
grep -q '^WantedBy=default.target' "$scratch/user/thermctl-serve.service" ||
  { echo "the user unit is not wanted by default.target"; exit 1; }
if grep -Eq '^(DynamicUser|SupplementaryGroups|WantedBy=multi-user)' "$scratch/user/thermctl-serve.service"
then
  echo "the user unit carries settings of the system unit"
  exit 1
fi
echo "thermctl-serve units verified"
