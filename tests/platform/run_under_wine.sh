#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, setting the prefix up when it is
# missing or incomplete.
# Usage: run_under_wine.sh <wine> <prefix folder> <program.exe>
set -u
wine=$1
prefix=$2
program=$3

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# Neither Mono nor Gecko is needed; without this, setting up a prefix asks to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# Made in a clean environment and checked whole before use (see the script).
sh "$(dirname "$0")/../../scripts/wine_prefix.sh" "$prefix" || exit 1

"$wine" "$program"
status=$?

# The Wine server of this prefix would linger for a few seconds holding our output open.
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] && "$wineserver" -k >/dev/null 2>&1
exit $status
