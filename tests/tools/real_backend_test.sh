#!/usr/bin/env bash
# The programs on the real backend (libusb, no simulated board, no board needed): none may die of a
# signal or hang, also when libusb's device monitor wakes up for a USB device plugged in. The
# uevent is sent inside a private network namespace, so that no other process on the machine
# receives it.
# Usage: real_backend_test.sh THERMCTL BRIDGELINK THERMBENCH PYTHON|- PYTHONPATH|-
set -u
thermctl=$1 bridgelink=$2 thermbench=$3 python=$4 pythonpath=$5
here=$(cd "$(dirname "$0")" && pwd)

if [ "${REAL_BACKEND_IN_NAMESPACE:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
        echo "SKIP: sending a uevent needs root and a private network namespace (unshare -n)"
        exit 77
    fi
    REAL_BACKEND_IN_NAMESPACE=1 exec unshare -n "$0" "$@"
fi

# A new namespace's loopback starts down.
ip link set lo up 2>/dev/null || /usr/bin/python3 -c '
import fcntl, socket, struct
s = socket.socket()
req = struct.pack("16sH", b"lo", 0)
flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, req))[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))'

unset BRIDGELINK_SIM BRIDGELINK_SIM_TEMP BRIDGELINK_SIM_FAULTS BRIDGELINK_SIM_EEPROM
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BRIDGELINK_LOCK_DIR=$work
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
uevent() { /usr/bin/python3 "$here/send_uevent.py" "${1:-add}"; }

# A program that ends by itself: its status must be one of the expected ones.
expect_status() {
    local what=$1 expected=$2
    shift 2
    timeout 30 "$@" >"$work/out" 2>&1 </dev/null
    local status=$?
    if [ "$status" != "$expected" ]; then
        fail "$what: status $status (expected $expected)"
        sed 's/^/    /' "$work/out"
    fi
}

expect_status "thermctl read" 1 "$thermctl" read temperature
expect_status "thermctl --load-firmware" 1 "$thermctl" --load-firmware read temperature
expect_status "bridgelink install-board" 1 "$bridgelink" install-board
# Without a board the download cannot start; on a platform with nobody to click a message box the
# program must end rather than wait for a click.
expect_status "thermbench --load-firmware (offscreen)" 1 \
    env QT_QPA_PLATFORM=offscreen "$thermbench" --load-firmware
expect_status "thermbench (offscreen)" 1 env QT_QPA_PLATFORM=offscreen "$thermbench"

# The Python module lists boards and fails to open one, then the device monitor wakes up.
if [ "$python" != - ]; then
    for run in 1 2 3; do
        expect_status "python listing and open, run $run" 0 env PYTHONPATH="$pythonpath" \
            "$python" -c '
import subprocess, sys, time
import kt4x0
assert kt4x0.boards() == [], kt4x0.boards()
try:
    kt4x0.open(0)
    sys.exit("kt4x0.open(0) found a board")
except kt4x0.TransferError:
    pass
subprocess.run(["/usr/bin/python3", sys.argv[1]], check=True)
time.sleep(0.3)
' "$here/send_uevent.py"
    done
fi

# Starts serve with these arguments on a free loopback port: sets serve (its pid) and port (empty
# when it did not say it serves within 10 s).
start_serve() {
    "$thermctl" serve "$@" --listen 127.0.0.1:0 >"$work/serve.err" 2>&1 &
    serve=$!
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/metrics.*|\1|p' "$work/serve.err")
        [ -n "$port" ] && break
        sleep 0.1
    done
}

# serve keeps serving through a hotplug event and ends with 0 on SIGTERM.
start_serve --device 0
scrape() {
    local pattern='^thermctl_up{board="0"} 0'
    [ $# -gt 0 ] && pattern=$1
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    printf 'GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
    timeout 5 cat <&3 | grep -q "$pattern"
    local found=$?
    exec 3<&-
    return $found
}
if [ -z "$port" ]; then
    fail "serve did not start"
    cat "$work/serve.err"
    kill -TERM "$serve"
else
    uevent add
    sleep 0.3
    uevent remove
    sleep 0.3
    scrape || fail "serve does not answer after the uevents"
    kill -TERM "$serve"
fi
wait "$serve"
status=$?
[ "$status" = 0 ] || fail "serve ended with status $status on SIGTERM"

# Without boards and without --device, serve stays up, serves its own health, and waits for them.
start_serve
if [ -z "$port" ]; then
    fail "serve without boards did not start"
    cat "$work/serve.err"
else
    sleep 2.5  # past a rescan
    kill -0 "$serve" 2>/dev/null || fail "serve without boards ended"
    scrape '^thermctl_boards 0$' || fail "serve without boards does not export thermctl_boards 0"
fi
kill -TERM "$serve" 2>/dev/null
wait "$serve"
status=$?
[ "$status" = 0 ] || fail "serve without boards ended with status $status on SIGTERM"

[ "$failures" = 0 ] && echo "real backend: all programs ended as expected"
exit $((failures > 0))
