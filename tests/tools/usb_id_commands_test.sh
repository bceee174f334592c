#!/usr/bin/env bash
# bridgelink udev-rule and list --verbose: the rule for the IDs in effect is the packaged rule
# plus the IDs that BRIDGELINK_USB_IDS adds, a bad entry is named and skipped, and the listing
# names the list and where each ID comes from.
# Usage: usb_id_commands_test.sh BRIDGELINK PACKAGED_RULE ID_LIST
set -uo pipefail
bridgelink=$1
packaged=$2
list=$3
fail() { echo "usb_id_commands_test: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset BRIDGELINK_SIM BRIDGELINK_USB_IDS

"$bridgelink" udev-rule >"$scratch/rule" 2>"$scratch/err" || fail "udev-rule failed: $(cat "$scratch/err")"
diff <(grep -v '^#' "$packaged") <(grep -v '^#' "$scratch/rule") || fail "not the packaged rule"
grep -q '^# Save as /etc/udev/rules.d/60-bridgelink.rules' "$scratch/rule" || fail "no file name"
[ ! -s "$scratch/err" ] || fail "udev-rule complains: $(cat "$scratch/err")"

BRIDGELINK_USB_IDS='04b4:1004, 04b4 1005,1234:abcd' "$bridgelink" udev-rule >"$scratch/rule" \
    2>"$scratch/err" || fail "udev-rule with BRIDGELINK_USB_IDS failed"
[ "$(grep -c '^SUBSYSTEM' "$scratch/rule")" = 3 ] || fail "expected 3 rules: $(cat "$scratch/rule")"
grep -q 'ATTR{idVendor}=="1234", ATTR{idProduct}=="abcd", MODE="0660", GROUP="plugdev", TAG+="uaccess"' \
    "$scratch/rule" || fail "no rule for 1234:abcd"
grep -q 'BRIDGELINK_USB_IDS entry 2: "04b4 1005" is not a VID:PID; skipped' "$scratch/err" ||
    fail "the bad entry is not named: $(cat "$scratch/err")"

BRIDGELINK_SIM=0 BRIDGELINK_USB_IDS=04b4:1004 "$bridgelink" list --verbose >"$scratch/out" ||
    fail "list --verbose failed"
grep -q "^USB ID list: $list\$" "$scratch/out" || fail "the list is not named: $(cat "$scratch/out")"
grep -Pq "^  04b4:8613\t$list line [0-9]+\$" "$scratch/out" || fail "no origin of 04b4:8613"
grep -Pq '^  04b4:1004\tBRIDGELINK_USB_IDS$' "$scratch/out" || fail "no origin of 04b4:1004"
if "$bridgelink" list --verbose --json >/dev/null 2>&1; then fail "--verbose --json accepted"; fi
echo "usb_id_commands_test: all good"
