#!/usr/bin/env bash
# The programs on a bridge library that has only the eight original exports (a stand-in built
# here, forwarding to the built library with a simulated board behind it): they work by device
# index, and say once which extension is missing and what is lost.
#   eight_exports_test.sh CC STAND_IN_SOURCE LIBRARY SONAME THERMBENCH THERMCTL
set -u
cc=$1 source=$2 library=$3 soname=$4 thermbench=$5 thermctl=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/bin" "$work/lib" "$work/shots"
"$cc" -shared -fPIC -o "$work/lib/$soname" -DREAL_LIBRARY="\"$library\"" "$source" -ldl ||
    fail "the stand-in does not build"
exports=$(nm -D --defined-only "$work/lib/$soname" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
[ "$exports" = "BulkDownload BulkUpload GetDevices LoadFirmWare LoopBulkDownload ProgramFPGA RetrievePipeInfo VendorIORequest " ] ||
    fail "the stand-in exports $exports"
# Copies, so that each program finds the stand-in beside it (bin/../lib) before any other.
cp "$thermbench" "$thermctl" "$work/bin/"

export BRIDGELINK_SIM=0
"$work/bin/thermctl" read 0 >"$work/out" 2>"$work/err" || fail "thermctl read: $(cat "$work/err")"
grep -q '^0x' "$work/out" || fail "thermctl read printed: $(cat "$work/out")"
[ "$(grep -c 'has no DescribeDevices' "$work/err")" = 1 ] ||
    fail "thermctl does not say once that DescribeDevices is missing: $(cat "$work/err")"
grep -q 'device index' "$work/err" || fail "thermctl does not say what is lost: $(cat "$work/err")"

QT_QPA_PLATFORM=offscreen timeout 60 "$work/bin/thermbench" --simulate --screenshots "$work/shots" \
    >/dev/null 2>"$work/err" || fail "thermbench: $(cat "$work/err")"
[ "$(grep -c 'has no DescribeDevices' "$work/err")" = 1 ] ||
    fail "thermbench does not say once that DescribeDevices is missing: $(cat "$work/err")"
ls "$work/shots" | grep -q png || fail "thermbench saved no pictures"

# The service logs the loss of pinning and serves the board all the same.
timeout 10 "$work/bin/thermctl" serve --listen 127.0.0.1:0 --interval 0.1 \
    >"$work/out" 2>"$work/err" &
sleep 3
grep -q 'has no DescribeDevices' "$work/err" || fail "serve: $(cat "$work/err")"
grep -q 'down' "$work/err" && fail "serve: a board went down: $(cat "$work/err")"
wait
echo "all passed"
