#!/usr/bin/env bash
# The shell completions offer the commands, options and values of their tools.
# Usage: completion_check.sh COMPLETIONS_DIR
set -uo pipefail
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed"; exit 77; }
source "$framework"
for f in "$1"/*; do source "$f"; done
failed=0
expect() {
    local function=$1 want=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    if [ "${COMPREPLY[*]}" != "$want" ]; then
        echo "[$*]: got '${COMPREPLY[*]}', want '$want'"
        failed=1
    fi
}
expect _bridgelink "list vendor pipes load fpga bulk-write bulk-read hex install-board udev-rule" bridgelink ""
expect _bridgelink "--json --verbose" bridgelink list --
expect _bridgelink "--force" bridgelink install-board --
expect _bridgelink "--extended --json --output" bridgelink hex --
expect _thermctl "KT410 KT420 KT430" thermctl --sensor ""
expect _thermctl "watch" thermctl --sensor KT420 wa
expect _thermctl "tsv csv json" thermctl watch --format ""
expect _thermctl "temperature config1 thyst oti adc config2" thermctl read ""
expect _hostscope_call "Hostscope.CPU" hostscope-call Hostscope.C
expect _hostscope_call "CPUGetCPUUsage CPUGetCPUUsageAverage" hostscope-call Hostscope.CPU CPUG
expect _hostscope_register "--unregister" hostscope-register --un
expect _thermbench "--simulate" thermbench --sim
expect _thermbench "offscreen" thermbench -platform off
exit $failed
