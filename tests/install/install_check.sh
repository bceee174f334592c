#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, unpacks them into a scratch root and runs
# the installed programs from there; then installs the tree with cmake --install into a prefix
# and builds a small program against the installed library through its CMake package and
# pkg-config. Usage: install_check.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_check: $*" >&2; exit 1; }

# Nothing from the build tree or the environment may help the installed programs.
unset BRIDGELINK_SIM BRIDGELINK_SIM_EEPROM BRIDGELINK_USB_IDS LD_LIBRARY_PATH
export XDG_DATA_HOME=$scratch/data XDG_DATA_DIRS=$scratch/none
export QT_QPA_PLATFORM=offscreen

echo "== packages"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
packages=("$scratch"/packages/*.deb)
[ ${#packages[@]} -eq 6 ] || fail "expected 6 packages, got ${#packages[@]}"
for p in "${packages[@]}"; do dpkg-deb -f "$p" Package Version Depends; done

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps installs it)"
lintian --tag-display-limit 0 "${packages[@]}" >"$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
if grep -q '^E:' "$scratch/lintian.log"; then fail "lintian reports errors"; fi

echo "== the unpacked packages"
root=$scratch/root
for p in "${packages[@]}"; do dpkg-deb -x "$p" "$root"; done
bin=$root/usr/bin
[ "$("$bin/bridgelink" --version)" = "bridgelink @PROJECT_VERSION@" ] || fail "bridgelink --version"
for program in thermctl thermbench hostscope-register hostscope-call; do
    [ "$("$bin/$program" --version)" = "$program @PROJECT_VERSION@" ] || fail "$program --version"
done
if ldd "$root"/usr/lib/libbridgelink.so.@PROJECT_VERSION_MAJOR@ | grep -q simboard; then
    fail "the library links the simulated board"
fi
"$bin/thermctl" --simulate read temperature | grep -q '°C' || fail "thermctl --simulate read"
"$bin/bridgelink" --simulate list | grep -q 'usable' || fail "bridgelink --simulate list"
# The board firmware is installed where install-board finds it.
[ -s "$root/usr/share/bridgelink/firmware/board-firmware.hex" ] || fail "no board firmware"
BRIDGELINK_SIM_EEPROM=none "$bin/bridgelink" --simulate install-board | grep -q 'the board answers' ||
    fail "bridgelink install-board"
"$bin/hostscope-register" "$root/usr/lib/libhostscope.so.@PROJECT_VERSION_MAJOR@"
"$bin/hostscope-call" Hostscope.OS OSStringValue | grep -q 'Operating System' ||
    fail "hostscope-call"
"$bin/hostscope-register" -u "$root/usr/lib/libhostscope.so.@PROJECT_VERSION_MAJOR@"
mkdir -p "$scratch/shots"
"$bin/thermbench" --simulate --screenshots "$scratch/shots" || fail "thermbench --simulate"
[ -s "$scratch/shots/main-tab.png" ] || fail "no screenshot of the window"
man -l "$root/usr/share/man/man1/thermctl.1.gz" 2>/dev/null | grep -q 'thermctl' || fail "man page"
bash -n "$root/usr/share/bash-completion/completions/bridgelink"
grep -q 'ATTR{idVendor}=="04b4"' "$root/usr/lib/udev/rules.d/60-bridgelink.rules" || fail "udev rule"

echo "== the library without its simulator"
rm -rf "$root/usr/lib/bridgelink"
if "$bin/thermctl" --simulate read temperature 2>"$scratch/err"; then fail "simulated without simulator"; fi
grep -q 'bridgelink-sim' "$scratch/err" || { cat "$scratch/err"; fail "no word of the missing simulator"; }

echo "== cmake --install into a prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/thermctl" --simulate --sensor KT420 read adc >/dev/null || fail "installed thermctl"
BRIDGELINK_SIM_EEPROM=none "$prefix/bin/thermctl" --simulate --load-firmware read temperature \
    >/dev/null 2>&1 || fail "installed thermctl --load-firmware"
mkdir -p "$scratch/consumer"
cat >"$scratch/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Bridgelink REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE Bridgelink::bridgelink)
CMAKE
cat >"$scratch/consumer/main.c" <<'C'
#include <bridgelink/bridgelink.h>
#include <stdio.h>
int main(void) {
    char slots[BRIDGELINK_MAX_DEVICES * BRIDGELINK_SLOT_SIZE];
    printf("%d\n", GetDevices(slots));
    return 0;
}
C
cmake -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer/build" >/dev/null
[ "$(BRIDGELINK_SIM=0,2 LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer/build/consumer")" = 2 ] ||
    fail "a program built against the installed library"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs bridgelink | grep -q -- '-lbridgelink' ||
    fail "pkg-config"
cc -o "$scratch/pc" "$scratch/consumer/main.c" \
    $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs bridgelink)
echo "install_check: all good"
