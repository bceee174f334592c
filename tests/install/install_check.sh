#!/usr/bin/env bash
# Builds the Debian packages with scripts/build-debs, checks their upload files, lintian,
# hardening-check and the debug symbols of every ELF file, unpacks them into a scratch root and
# runs the installed programs from there;
# then installs the tree with cmake --install into a prefix and builds small programs against the
# installed library through its CMake package and pkg-config.
# Usage: install_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_check: $*" >&2; exit 1; }

# Nothing from the build tree or the environment may help the installed programs; no
# registration step either: XDG_DATA_DIRS names no folder, so hostscope-call must find the
# classes the package registered, beside its own prefix.
unset BRIDGELINK_SIM BRIDGELINK_SIM_EEPROM BRIDGELINK_USB_IDS LD_LIBRARY_PATH PYTHONPATH
export XDG_DATA_HOME=$scratch/data XDG_DATA_DIRS=$scratch/none
export QT_QPA_PLATFORM=offscreen
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

echo "== packages (scripts/build-debs; kept in $build/debs for the next run)"
"$source/scripts/build-debs" "$build/debs" || fail "scripts/build-debs failed"
packages=("$build"/debs/*.deb)
[ ${#packages[@]} -eq 7 ] || fail "expected 7 packages, got ${#packages[@]}"
for p in "${packages[@]}"; do dpkg-deb -f "$p" Package Version Depends Recommends; echo; done
version=$(dpkg-deb -f "${packages[0]}" Version)
# A local build sorts above the release it was made from, so that apt installs it over that.
dpkg --compare-versions "$version" gt "@PROJECT_VERSION@-1" ||
    fail "version $version does not sort above @PROJECT_VERSION@-1"

echo "== the upload files: each .changes lists exactly the files beside it"
for dir in "$build/debs" "$build/debs/dbgsym"; do
    changes=("$dir"/*.changes)
    [ ${#changes[@]} -eq 1 ] && [ -f "${changes[0]}" ] || fail "$dir: expected one .changes"
    listed=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ //p' "${changes[0]}")
    [ -n "$listed" ] || fail "${changes[0]} lists no files"
    (cd "$dir" && awk '{ print $1 "  " $3 }' <<<"$listed" | sha256sum --quiet --strict -c -) ||
        fail "${changes[0]} lists files that are missing or differ"
    for file in "$dir"/*.deb "$dir"/*.buildinfo; do
        [ -e "$file" ] || continue
        awk '{ print $3 }' <<<"$listed" | grep -qxF "$(basename "$file")" ||
            fail "${changes[0]} does not list $(basename "$file")"
    done
done
grep -q '\.buildinfo$' <(sed -n '/^Files:/,$p' "$build"/debs/*.changes) || fail "no .buildinfo listed"

echo "== lintian, on the packages through their .changes"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps installs it)"
lintian --tag-display-limit 0 --fail-on error,warning "$build"/debs/*.changes \
    "$build"/debs/dbgsym/*.changes || fail "lintian reports errors or warnings"

echo "== hardening-check and detached debug symbols for every ELF file"
command -v hardening-check >/dev/null || fail "hardening-check is missing (package devscripts)"
root=$scratch/root
for p in "${packages[@]}"; do dpkg-deb -x "$p" "$root"; done
debug=$scratch/debug
for p in "$build"/debs/dbgsym/*.deb; do dpkg-deb -x "$p" "$debug"; done
elves=0
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    elves=$((elves + 1))
    id=$(readelf -n "$file" | sed -n 's/^ *Build ID: *//p')
    [ -n "$id" ] || fail "$file has no GNU build ID"
    symbols=$debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ -f "$symbols" ] || fail "$file has no debug symbols in a -dbgsym package"
    # grep from a process substitution: with pipefail, grep -q ending before readelf has written
    # everything would fail the pipe through readelf's SIGPIPE.
    grep -q '\.debug_info' <(readelf -S "$symbols") || fail "$symbols holds no .debug_info"
    # Control-flow integrity is not asked: Debian 12 builds nothing with it (its C start files
    # carry no IBT/SHSTK notes, so no program or library can keep them; /usr/bin/cmake and
    # libusb fail that check too).
    hardening-check --nocfprotection --verbose "$file" >"$scratch/hardening" && continue
    cat "$scratch/hardening"
    fail "hardening-check: $file"
done < <(find "$root" -type f -print0)
[ $elves -ge 10 ] || fail "only $elves ELF files found"

echo "== nothing depends on the build path"
# The full check, two builds at two paths compared, is scripts/check-reproducible; these are the
# two ways the path got in: named in a file, or hashed into a build ID at link time through a
# search path that install then rewrote (the build tree keeps the file as it was linked).
tree=$build/debs/.work/kt4x0-evaluation-suite
if grep -rlF "$tree" "$root" "$debug"; then fail "the files above name the build tree $tree"; fi
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    if grep -E 'RUNPATH|RPATH' <(readelf -d "$file") | grep -qF "$tree"; then
        fail "$file is linked with a search path into the build tree, which its build ID keeps"
    fi
done < <(find "$tree"/obj-* -type f \( -name '*.so*' -o -perm -u+x \) -print0)

echo "== multiarch paths, no search paths on programs"
lib=$root/usr/lib/$triplet
for file in libbridgelink.so.@PROJECT_VERSION_MAJOR@ pkgconfig/bridgelink.pc \
    cmake/Bridgelink/BridgelinkConfig.cmake bridgelink/bridgelink-sim.so \
    hostscope/libhostscope.so.@PROJECT_VERSION_MAJOR@; do
    [ -e "$lib/$file" ] || fail "no $lib/$file"
done
if ls "$root"/usr/lib/*.so* >/dev/null 2>&1; then fail "libraries outside the multiarch folder"; fi
for program in "$root"/usr/bin/*; do
    if grep -Eq 'RUNPATH|RPATH' <(readelf -d "$program"); then fail "$program has a search path"; fi
done
if ldd "$lib/libbridgelink.so.@PROJECT_VERSION_MAJOR@" | grep -q simboard; then
    fail "the library links the simulated board"
fi
grep -q 'NEEDED.*libstdc++' <(readelf -d "$root/usr/bin/bridgelink") ||
    fail "bridgelink does not use the shared C++ runtime"

echo "== the service's life cycle, the udev rule"
scripts=$scratch/control
dpkg-deb -e "$build"/debs/bridgelink-tools_*.deb "$scripts"
grep -q 'deb-systemd-invoke.*stop.*thermctl-serve.service' "$scripts/prerm" ||
    fail "prerm does not stop the service"
grep -q 'deb-systemd-helper purge.*thermctl-serve.service' "$scripts/postrm" ||
    fail "postrm leaves the enable link after purge"
grep -q 'daemon-reload' "$scripts/postinst" || fail "postinst does not reload systemd"
# On upgrade ($2 set) the action is a restart, which deb-systemd-invoke carries out for a service
# that is enabled or running; a fresh install starts nothing that is not enabled.
grep -q '_dh_action=restart' "$scripts/postinst" &&
    grep -q "deb-systemd-invoke \$_dh_action 'thermctl-serve.service'" "$scripts/postinst" ||
    fail "postinst does not restart the service on upgrade"
[ -s "$root/lib/systemd/system/thermctl-serve.service" ] || fail "no system unit"
grep -q '^WantedBy=default.target' "$root/usr/lib/systemd/user/thermctl-serve.service" ||
    fail "no user unit"
grep -q 'ATTR{idVendor}=="04b4"' "$root/lib/udev/rules.d/60-bridgelink.rules" || fail "udev rule"
# The programs and the Python module load the library by name: no shlibs dependency comes for it.
for p in bridgelink-tools thermbench python3-kt4x0; do
    dpkg-deb -f "$build"/debs/${p}_*.deb Depends | grep -q 'libbridgelink2 (>= ' ||
        fail "$p does not depend on libbridgelink2"
done
grep -q 'Depends:.*qt6-qpa-plugins' <(dpkg-deb -f "$build"/debs/thermbench_*.deb) ||
    fail "thermbench does not depend on qt6-qpa-plugins"
grep -q 'bridgelink-sim' <(dpkg-deb -f "$build"/debs/thermbench_*.deb Recommends) ||
    fail "thermbench does not recommend bridgelink-sim"
grep -q '^libbridgelink.so.@PROJECT_VERSION_MAJOR@ libbridgelink2 #MINVER#' \
    <(dpkg-deb --ctrl-tarfile "$build"/debs/libbridgelink2_*.deb | tar -xO ./symbols) ||
    fail "no symbols file"
grep -qx 'libbridgelink @PROJECT_VERSION_MAJOR@ libbridgelink2 (>= @PROJECT_VERSION@)' \
    <(dpkg-deb --ctrl-tarfile "$build"/debs/libbridgelink2_*.deb | tar -xO ./shlibs) ||
    fail "shlibs does not promise the ABI per major version"

echo "== documentation: the README and the guides once, in libbridgelink2"
doc=$root/usr/share/doc
for file in libbridgelink2/README.md.gz libbridgelink2/docs/main-tab.png \
    bridgelink-tools/examples/firmware.hex \
    bridgelink-tools/examples/prometheus/thermctl_alerts.yml python3-kt4x0/examples/log_csv.py; do
    [ -s "$doc/$file" ] || fail "no $doc/$file"
done
for guide in "$source"/docs/*.md; do
    name=$(basename "$guide")
    [ -s "$doc/libbridgelink2/docs/$name" ] || [ -s "$doc/libbridgelink2/docs/$name.gz" ] ||
        fail "the guide $name is not installed"
done
shipped=$(find "$doc" \( -name 'README.md*' -o -name '*.png' \) ! -path "$doc/libbridgelink2/*")
[ -z "$shipped" ] || fail "documentation shipped twice: $shipped"
for p in bridgelink-tools thermbench python3-kt4x0; do
    grep -q '/usr/share/doc/libbridgelink2/docs/' "$doc/$p/README.Debian" ||
        fail "$p does not point to the guides"
done
page=$(man -l "$root/usr/share/man/man1/thermctl.1.gz" 2>/dev/null)
for section in ENVIRONMENT FILES "EXIT STATUS" EXAMPLES METRICS; do
    grep -q "^$section" <<<"$page" || fail "thermctl(1) has no $section"
done
grep -q 'thermctl_cycle_failures_total' <<<"$page" || fail "thermctl(1) lacks the metrics"
grep -q 'BRIDGELINK_LOCK_DIR' <<<"$page" || fail "thermctl(1) lacks BRIDGELINK_LOCK_DIR"
for completion in bridgelink thermctl thermbench hostscope-call hostscope-register; do
    bash -n "$root/usr/share/bash-completion/completions/$completion"
done

echo "== the programs, run from the scratch root"
bin=$root/usr/bin
for program in bridgelink thermctl thermbench hostscope-register hostscope-call; do
    [ "$("$bin/$program" --version)" = "$program @PROJECT_VERSION@" ] || fail "$program --version"
done
"$bin/thermctl" --simulate read temperature | grep -q '°C' || fail "thermctl --simulate read"
"$bin/bridgelink" --simulate list | grep -q 'usable' || fail "bridgelink --simulate list"
"$bin/bridgelink" --simulate list --verbose | grep -q "USB ID list: $root/usr/share/bridgelink/usb-ids" ||
    fail "bridgelink list --verbose"
"$bin/bridgelink" udev-rule | grep -q '^SUBSYSTEM=="usb".*ATTR{idProduct}=="8613"' ||
    fail "bridgelink udev-rule"
BRIDGELINK_SIM_EEPROM=none "$bin/bridgelink" --simulate install-board | grep -q 'the board answers' ||
    fail "bridgelink install-board"
# Registered by the package itself.
"$bin/hostscope-call" Hostscope.OS OSStringValue | grep -q 'Operating System' ||
    fail "hostscope-call without registration"
# A user's registration names the soname link, which outlives an upgrade.
"$bin/hostscope-register" "$lib/hostscope/libhostscope.so.@PROJECT_VERSION@" >/dev/null
grep -qx "Library=$lib/hostscope/libhostscope.so.@PROJECT_VERSION_MAJOR@" \
    "$XDG_DATA_HOME/hostscope/classes/Hostscope.CPU.class" || fail "registration of the soname"
"$bin/hostscope-register" -u "$lib/hostscope/libhostscope.so.@PROJECT_VERSION_MAJOR@" >/dev/null
mkdir -p "$scratch/shots"
"$bin/thermbench" --simulate --screenshots "$scratch/shots" || fail "thermbench --simulate"
[ -s "$scratch/shots/main-tab.png" ] || fail "no screenshot of the window"
# The Python module links the library, which an unpacked root has outside the loader's path.
LD_LIBRARY_PATH=$lib PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c "
import kt4x0, sys
assert kt4x0.__file__.startswith('$root/'), kt4x0.__file__
with kt4x0.open(0, simulate=True) as board:
    t = board.sensor('KT420').temperature
    assert -55 < t < 150, t
" || fail "python3 -c 'import kt4x0' from the scratch root"

echo "== programs built against the packages' development files"
mkdir -p "$scratch/consumer"
cat >"$scratch/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Bridgelink 2 REQUIRED)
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
# On an installed system pkg-config gives only -lbridgelink: the folders are the system's own.
[ "$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs bridgelink | xargs)" = -lbridgelink ] ||
    fail "bridgelink.pc gives more than -lbridgelink"
cc -o "$scratch/pc" "$scratch/consumer/main.c" \
    $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --define-variable=prefix="$root/usr" --cflags --libs bridgelink)
[ "$(BRIDGELINK_SIM=0,2 LD_LIBRARY_PATH=$lib "$scratch/pc")" = 2 ] || fail "a pkg-config consumer"
cmake -S "$scratch/consumer" -B "$scratch/consumer/packages" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$scratch/consumer/packages" >/dev/null
[ "$(BRIDGELINK_SIM=0,2 LD_LIBRARY_PATH=$lib "$scratch/consumer/packages/consumer")" = 2 ] ||
    fail "a CMake consumer of the packages"

echo "== the library without its simulator"
rm -rf "$lib/bridgelink"
if "$bin/thermctl" --simulate read temperature 2>"$scratch/err"; then fail "simulated without simulator"; fi
grep -q 'bridgelink-sim' "$scratch/err" || { cat "$scratch/err"; fail "no word of the missing simulator"; }

echo "== cmake --install into a prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/thermctl" --simulate --sensor KT420 read adc >/dev/null || fail "installed thermctl"
BRIDGELINK_SIM_EEPROM=none "$prefix/bin/thermctl" --simulate --load-firmware read temperature \
    >/dev/null 2>&1 || fail "installed thermctl --load-firmware"
"$prefix/bin/hostscope-call" Hostscope.CPU CPUGetCPUUsage >/dev/null ||
    fail "hostscope-call from the prefix without registration"
[ -s "$prefix/share/systemd/user/thermctl-serve.service" ] || fail "no user unit under the prefix"
prefixLib=$(dirname "$(find "$prefix" -name 'libbridgelink.so' | head -n 1)")
cmake -S "$scratch/consumer" -B "$scratch/consumer/prefix" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer/prefix" >/dev/null
[ "$(BRIDGELINK_SIM=0,2 LD_LIBRARY_PATH=$prefixLib "$scratch/consumer/prefix/consumer")" = 2 ] ||
    fail "a program built against the installed library"
PKG_CONFIG_PATH=$prefixLib/pkgconfig pkg-config --cflags bridgelink | grep -q -- "-I$prefix/include" ||
    fail "pkg-config of the prefix"
echo "install_check: all good"
