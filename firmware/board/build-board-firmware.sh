#!/usr/bin/env bash
# Builds the board firmware with SDCC into OUTDIR (default: beside this script):
# board-firmware.hex, the image, and board-firmware.symbols, the address of each function.
# Usage: build-board-firmware.sh [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
# Code and data below 0x2000: the image fits the 8 KB of an FX2 as well as an FX2LP's 16 KB, and
# a download writes it into internal RAM directly, without the loader.
size=0x1E00

command -v sdcc >/dev/null || { echo "build-board-firmware.sh: sdcc not found (apt-get install sdcc)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

for unit in board i2c; do
    sdcc -mmcs51 --model-small --std-c99 -c "$here/$unit.c" -o "$work/$unit.rel"
done
sdcc -mmcs51 --model-small --code-loc 0x0000 --code-size $size --xram-size 0 \
    -o "$work/board.ihx" "$work/board.rel" "$work/i2c.rel"
makebin -p "$work/board.ihx" "$work/board.bin"
used=$(stat -c %s "$work/board.bin")
if [ "$used" -gt $((size)) ]; then
    echo "build-board-firmware.sh: the firmware is $used bytes, more than $((size))" >&2
    exit 1
fi
packihx "$work/board.ihx" > "$work/board-firmware.hex" 2>/dev/null
# Function labels of the code area in the relocated listings: "ADDRESS NAME".
awk '/\.area /{ code = ($0 ~ /\.area CSEG/) }
     code && /^ *[0-9A-F]+ +[0-9]+ _[A-Za-z0-9_]+:/ { sub(":", "", $3); sub("^_", "", $3); print $1, $3 }' \
    "$work/board.rst" "$work/i2c.rst" > "$work/board-firmware.symbols"
cp "$work/board-firmware.hex" "$work/board-firmware.symbols" "$out/"
