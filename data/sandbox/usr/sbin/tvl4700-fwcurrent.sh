#!/bin/sh
# Stand-in for the instrument's installed firmware version script (PC build).  Prints
# etc/standin/tvl4700-fwcurrent.out of the sandbox when that file exists (tests write it),
# otherwise the line below.
# The sandbox from the script's own path, and its log folder: no process
# started for either (the programs run these scripts often).
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
root=$(cd "$here/../.." && pwd -P) || exit 1
[ -d "$root/var/log" ] || mkdir -p "$root/var/log"
echo "tvl4700-fwcurrent.sh $*" >> "$root/var/log/standin.log"
if [ -f "$root/etc/standin/tvl4700-fwcurrent.out" ]; then
    cat "$root/etc/standin/tvl4700-fwcurrent.out"
    exit 0
fi
echo "1.0.0"
