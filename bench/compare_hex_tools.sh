#!/usr/bin/env bash
# Times `bridgelink hex` against objcopy and srec_cat as whole processes, each turning the same
# 256 KiB Intel HEX image (16- and 32-byte records) into a binary file.
# Usage: bench/compare_hex_tools.sh [BUILD_DIR]      (needs hyperfine, objcopy, srec_cat)
set -euo pipefail
build=${1:-build}
tool=$(cd "$build" && pwd)/bin/bridgelink
for needed in hyperfine objcopy srec_cat python3; do
    command -v "$needed" >/dev/null || { echo "compare_hex_tools.sh: $needed not found" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "compare_hex_tools.sh: $tool not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for width in 16 32; do
    python3 - "$width" "$work/image$width.hex" <<'PY'
import random, sys
width, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(12345)
lines = []
for at in range(0, 0x40000, width):
    if at % 0x10000 == 0:
        high = at >> 16
        lines.append(":02000004%04X%02X" % (high, (-(6 + high)) & 0xFF))
    data = bytes(rng.randrange(256) for _ in range(width))
    fields = bytes([width, (at >> 8) & 0xFF, at & 0xFF, 0]) + data
    lines.append(":" + fields.hex().upper() + "%02X" % ((-sum(fields)) & 0xFF))
lines.append(":00000001FF")
open(path, "w").write("\n".join(lines) + "\n")
PY
done

for width in 16 32; do
    hex=$work/image$width.hex
    echo "== 256 KiB image, $width-byte records ($(stat -c %s "$hex") bytes of text)"
    hyperfine --warmup 5 --min-runs 50 -N \
        "$tool hex --extended --output $work/bridgelink.bin $hex" \
        "objcopy -I ihex -O binary $hex $work/objcopy.bin" \
        "srec_cat $hex -intel -o $work/srec.bin -binary"
    cmp "$work/bridgelink.bin" "$work/objcopy.bin" && echo "images identical"
done
