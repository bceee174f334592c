#!/bin/sh
# Builds the HEX reader's fuzz target with the fuzz preset (clang, libFuzzer, ASan, UBSan) in a
# tree of its own and runs it over the seed corpus for a bounded time, so that the fuzz build
# cannot rot unseen. New inputs go to a scratch folder, not into the committed corpus.
# Usage: run_fuzzer.sh SOURCE_DIR FUZZ_BUILD_DIR SECONDS. Exit 77 (skipped) without clang.
set -eu
source_dir=$1
build_dir=$2
seconds=$3

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run_fuzzer: clang++ is not installed (scripts/install-deps installs it)" >&2
    exit 77
fi
cd "$source_dir"
cmake --preset fuzz -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target hex_reader_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
"$build_dir/bin/hex_reader_fuzzer" -max_total_time="$seconds" -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$source_dir/tests/fuzz/corpus" \
    || { status=$?; for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
             [ -e "$crash" ] && { echo "run_fuzzer: input that failed ($crash):"; od -c "$crash" | head -40; }
         done; exit "$status"; }
