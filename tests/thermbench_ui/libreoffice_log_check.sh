#!/bin/sh
# A log written by the program opens in LibreOffice with its columns and numbers.
# Usage: libreoffice_log_check.sh SAMPLE_LOG_WRITER. Exits 77 (skipped) without LibreOffice.
set -eu
office=$(command -v libreoffice || command -v soffice || true)
if [ -z "$office" ]; then
    echo "LibreOffice is not installed: skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" "$work/sample.xls"
# The log is tab-separated 8-bit text (Windows-1252) whatever its extension says.
# Read as tab-separated Windows-1252; written back comma-separated UTF-8.
HOME="$work" "$office" --headless --infilter="Text - txt - csv (StarCalc):9,34,1" \
    --convert-to "csv:Text - txt - csv (StarCalc):44,34,76" --outdir "$work/out" \
    "$work/sample.xls" >/dev/null 2>&1
csv="$work/out/sample.csv"
[ -s "$csv" ] || { echo "no CSV written"; exit 1; }
cat "$csv"
# Six columns: Time, Temp, Ain1-Ain4.
grep -q '^Time,Temp.*C,Ain1,Ain2,Ain3,Ain4' "$csv" || { echo "column titles missing"; exit 1; }
# The time column is read as a time of day, shown in the locale's clock format.
rows=$(awk -F, '/^12:00:0[0-2]( PM)?,/ && NF == 6 && $2 ~ /-5\.5/ && $3 ~ /\.63/ && $6 ~ /2\.5/' \
    "$csv" | wc -l)
[ "$rows" -eq 3 ] || { echo "expected 3 data rows, found $rows"; exit 1; }
echo "LibreOffice read the log: 3 rows of 6 columns"
